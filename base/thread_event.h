// Auto-reset event: set() wakes one waiter; wait() returns true once per set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brix {

class ThreadEvent {
public:
    void set();
    void reset();
    /// Waits at most slice; true when the event was signalled (and consumed).
    bool wait(std::chrono::milliseconds slice);

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool signalled_ = false;
};

}  // namespace brix
