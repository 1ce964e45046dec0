/*
 * Pairs a mutex with an owner id and a hold count, so that unlock() can refuse a caller that does
 * not hold it.
 */
#include "device/base/thread_sync_object.h"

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
    if (!mutex_.try_lock_for(timeout)) return false;
    acquired();
    return true;
}

bool ThreadSyncObject::unlock() {
    if (!ownedByCaller()) return false;
    // Owner and count change before the mutex is released.
    if (count_.fetch_sub(1) == 1) owner_.store(std::thread::id{});
    // After this another thread may store its own id, which a later reset would wipe.
    mutex_.unlock();
    return true;
}

}  // namespace brix
