// Marks a device's acquisition as running: taken by the start, released by the worker as
// its last act. Waiting for it and taking it are one step, and waits can be bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brix {

class BusyFlag {
public:
    /// Waits until no acquisition runs, then marks one as running.
    void take();
    /// Releases and wakes every waiter. After it returns the owner may be gone, so it is the
    /// worker's last touch of its device.
    void release();
    /// True once released; false when timeout passed first.
    bool waitReleased(std::chrono::milliseconds timeout);
    bool isTaken() const;
    explicit operator bool() const { return isTaken(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool taken_ = false;
};

}  // namespace brix
