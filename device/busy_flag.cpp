#include "device/busy_flag.h"

namespace brix {

void BusyFlag::take() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !taken_; });
    taken_ = true;
}

void BusyFlag::release() {
    // Notified under the lock: a waiter that then destroys the device cannot do so before
    // this call has let go of the flag.
    std::lock_guard lock(mutex_);
    taken_ = false;
    released_.notify_all();
}

bool BusyFlag::waitReleased(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, timeout, [this] { return !taken_; });
}

bool BusyFlag::isTaken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

}  // namespace brix
