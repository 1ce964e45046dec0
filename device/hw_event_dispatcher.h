// Hands device events to the host's callback: at once on the raising thread, or queued to a
// delivery thread that runs while a data-driven acquisition lasts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/thread_event.h"
#include "base/thread_sync_object.h"
#include "qn/iquorin.h"

namespace brix {

class HwEventDispatcher {
public:
    using Callback = void (*)(unsigned int event, long data, void* user);

    HwEventDispatcher();
    HwEventDispatcher(const HwEventDispatcher&) = delete;
    HwEventDispatcher& operator=(const HwEventDispatcher&) = delete;
    /// Stops the delivery thread and waits for it; a pending queued event is dropped. From
    /// inside a callback on the delivery thread it does not wait: the thread ends once that
    /// callback returns, touching nothing of this object.
    virtual ~HwEventDispatcher();

    /// Returns once the delivery thread runs, or at once when it cannot be created. A
    /// callback on the delivery thread may call it: the old thread ends after that callback.
    virtual void startThread();
    virtual void stopThread();
    virtual void stopThreadAndWait();
    /// queued: returns at once, also while a callback runs; only the latest queued event waits
    /// for the delivery thread. Not queued: the callback runs now on this thread. Every
    /// callback runs under the dispatcher's recursive lock, so callbacks of one device never
    /// overlap and a callback may raise events itself.
    virtual void setEvent(unsigned int event, long data, bool queued);
    virtual void threadFunc();

    static void threadWrapFunc(void* self);

    bool isFinished() const;
    /// True on a thread that is inside one of this dispatcher's callbacks right now.
    bool inCallback() const;
    /// Waits until the queued event has reached the callback (or no thread runs to deliver
    /// it); false when timeout passed first.
    bool waitForQueuedDelivery(std::chrono::milliseconds timeout);

    // Owner-written: the device installs its receiver here, and the host that hears, once,
    // of a queued callback that threw (a synchronous one throws to its caller).
    std::atomic<void*> callbackUserData{nullptr};
    std::atomic<Callback> callback{nullptr};
    std::atomic<qn::IQuorin*> host{nullptr};

private:
    // Everything a delivery thread touches once it runs. The thread holds its own reference,
    // so that a callback may stop, restart or delete the dispatcher from that very thread.
    struct Shared;
    // One started delivery thread: its own stop flag, so an old thread left to end by itself
    // never takes the events of a newer one.
    struct Run;

    static void deliver(HwEventDispatcher& self, Shared& shared, Run& run);
    // The delivery thread goes on after a callback that threw: the first is logged.
    void reportDroppedThrow(const char* what) noexcept;
    void stopAndJoin();

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Run> run_;
    // Joined, not detached: a plug-in unloaded right after a measurement must not leave a
    // thread running in its unmapped code. Only a thread stopped from its own callback is
    // let go, since it cannot join itself.
    std::thread deliveryThread_;
    std::atomic<bool> throwReported_{false};
};

}  // namespace brix
