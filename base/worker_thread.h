// A thread that runs plug-in code and is always joined: by the next start, by whoever ends
// its owner, or by its own destructor. A plug-in unloaded right after its devices were closed
// must not leave a thread running in its unmapped code, so none is ever detached.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace brix {

class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { join(); }

    /// Waits for the previous run, then runs body on a new thread. False, with nothing run,
    /// when the thread cannot be created.
    bool start(std::function<void()> body) noexcept;
    /// Waits until the thread has ended; returns at once when none was started. From the
    /// thread itself it cannot wait: the thread is then let go, and ends on its own.
    void join() noexcept;

private:
    std::mutex mutex_;  // start and join from different host threads
    std::thread thread_;
};

}  // namespace brix
