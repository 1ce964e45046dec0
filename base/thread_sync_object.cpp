#include "base/thread_sync_object.h"

namespace brix {

void ThreadSyncObject::acquired() {
    count_.fetch_add(1);
    owner_.store(std::this_thread::get_id());
}

void ThreadSyncObject::lock() {
    mutex_.lock();
    acquired();
}

bool ThreadSyncObject::tryLock() {
    if (!mutex_.try_lock()) return false;
    acquired();
    return true;
}

bool ThreadSyncObject::tryLockFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock wait(releaseMutex_);
    ++timedWaiters_;
    bool locked = tryLock();
    while (!locked && released_.wait_until(wait, deadline) == std::cv_status::no_timeout) {
        locked = tryLock();
    }
    if (!locked) locked = tryLock();
    --timedWaiters_;
    return locked;
}

bool ThreadSyncObject::unlock() {
    if (!ownedByCaller()) return false;
    // Owner and count change before the mutex is released.
    const bool released = count_.fetch_sub(1) == 1;
    if (released) owner_.store(std::thread::id{});
    mutex_.unlock();
    // A timed waiter counts itself before it tries the lock. Both sides change the count
    // (adding 0 here), so one of them comes second: either the waiter's try sees this release,
    // or this sees the waiter.
    if (released && timedWaiters_.fetch_add(0) != 0) {
        std::lock_guard wake(releaseMutex_);
        released_.notify_all();
    }
    return true;
}

}  // namespace brix
