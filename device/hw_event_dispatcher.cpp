#include "device/hw_event_dispatcher.h"

#include <chrono>
#include <system_error>

namespace brix {

namespace {
constexpr std::chrono::milliseconds kWakeSlice{500};
}  // namespace

HwEventDispatcher::~HwEventDispatcher() { stopAndJoin(); }

void HwEventDispatcher::startThread() {
    stopAndJoin();  // a finished thread from an earlier run
    finished = false;
    startedEvent.reset();
    wakeEvent.reset();
    try {
        deliveryThread = std::thread(threadWrapFunc, this);
    } catch (const std::system_error&) {
        finished = true;
        return;
    }
    while (!startedEvent.wait(kWakeSlice)) {
    }
}

void HwEventDispatcher::stopThread() {
    lock.lock();
    running = false;
    wakeEvent.set();
    lock.unlock();
}

void HwEventDispatcher::stopThreadAndWait() { stopAndJoin(); }

void HwEventDispatcher::stopAndJoin() {
    stopThread();
    if (!deliveryThread.joinable()) return;
    // A callback on the delivery thread may stop it; it is joined on the next start.
    if (deliveryThread.get_id() == std::this_thread::get_id()) return;
    deliveryThread.join();
}

namespace {
struct Unlocker {
    ThreadSyncObject& lock;
    ~Unlocker() { lock.unlock(); }
};
}  // namespace

void HwEventDispatcher::setEvent(unsigned int event, long data, bool queued) {
    lock.lock();
    Unlocker unlocker{lock};
    if (queued) {
        pendingEvent = event;
        pendingData = data;
        pending = true;
        wakeEvent.set();
        return;
    }
    if (Callback cb = callback.load()) cb(event, data, callbackUserData.load());
}

void HwEventDispatcher::threadFunc() {
    running = true;
    finished = false;
    startedEvent.set();
    while (running) {
        if (!wakeEvent.wait(kWakeSlice)) continue;
        if (!running) break;
        lock.lock();
        Unlocker unlocker{lock};
        if (!running) break;
        wakeEvent.reset();  // a set that came while the lock was awaited is absorbed
        if (Callback cb = callback.load()) {
            try {
                cb(pendingEvent, pendingData, callbackUserData.load());
            } catch (...) {
                // The receiver reports its own failures; one bad delivery must not end the
                // thread.
            }
        }
        markDelivered();
    }
    finished = true;
    markDelivered();
}

void HwEventDispatcher::markDelivered() {
    {
        std::lock_guard guard(deliveredMutex);
        pending = false;
    }
    delivered.notify_all();
}

bool HwEventDispatcher::waitForQueuedDelivery(std::chrono::milliseconds timeout) {
    std::unique_lock guard(deliveredMutex);
    return delivered.wait_for(guard, timeout, [this] { return !pending || finished; });
}

void HwEventDispatcher::threadWrapFunc(void* self) {
    static_cast<HwEventDispatcher*>(self)->threadFunc();
}

}  // namespace brix
