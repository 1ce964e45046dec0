// Hands device events to the host's callback: at once on the raising thread, or queued to a
// delivery thread that runs while a data-driven acquisition lasts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device/thread_event.h"
#include "device/thread_sync_object.h"

namespace brix {

class HwEventDispatcher {
public:
    using Callback = void (*)(unsigned int event, long data, void* user);

    HwEventDispatcher() = default;
    HwEventDispatcher(const HwEventDispatcher&) = delete;
    HwEventDispatcher& operator=(const HwEventDispatcher&) = delete;
    /// Stops the delivery thread and waits for it; a pending queued event is dropped.
    virtual ~HwEventDispatcher();

    /// Returns once the delivery thread runs, or at once when it cannot be created.
    virtual void startThread();
    virtual void stopThread();
    virtual void stopThreadAndWait();
    /// queued: only the latest queued event waits for the delivery thread. Not queued: the
    /// callback runs now on this thread. Either way under the dispatcher's recursive lock, so
    /// callbacks of one device never overlap and a callback may raise events itself.
    virtual void setEvent(unsigned int event, long data, bool queued);
    virtual void threadFunc();

    static void threadWrapFunc(void* self);

    bool isFinished() const { return finished.load(); }
    /// Waits until the queued event has reached the callback (or no thread runs to deliver
    /// it); false when timeout passed first.
    bool waitForQueuedDelivery(std::chrono::milliseconds timeout);

    // Owner-written: the device installs its receiver here.
    std::atomic<void*> callbackUserData{nullptr};
    std::atomic<Callback> callback{nullptr};

private:
    void stopAndJoin();
    void markDelivered();

    std::atomic<bool> running{false};
    ThreadEvent wakeEvent;
    ThreadEvent startedEvent;
    ThreadSyncObject lock;
    unsigned int pendingEvent = 0;
    long pendingData = 0;
    std::atomic<bool> finished{true};
    std::atomic<bool> pending{false};  // a queued event waits for the delivery thread
    std::mutex deliveredMutex;
    std::condition_variable delivered;
    // Joined, not detached: a plug-in unloaded right after a measurement must not leave a
    // thread running in its unmapped code.
    std::thread deliveryThread;
};

}  // namespace brix
