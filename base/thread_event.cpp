#include "base/thread_event.h"

namespace brix {

void ThreadEvent::set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    condition_.notify_one();
}

void ThreadEvent::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool ThreadEvent::wait(std::chrono::milliseconds slice) {
    // A monotonic deadline: a wall-clock step must not stretch or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + slice;
    std::unique_lock lock(mutex_);
    if (!condition_.wait_until(lock, deadline, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
}

}  // namespace brix
