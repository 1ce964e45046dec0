#include "device/hw_event_dispatcher.h"

#include <chrono>
#include <system_error>

namespace brix {

namespace {
constexpr std::chrono::milliseconds kWakeSlice{500};

struct Unlocker {
    ThreadSyncObject& lock;
    ~Unlocker() { lock.unlock(); }
};
}  // namespace

struct HwEventDispatcher::Shared {
    ThreadSyncObject lock;
    ThreadEvent wakeEvent;
    // The queued slot, under lock. Numbered so that a delivery is matched to what was queued
    // when it began: a later event queued meanwhile still waits.
    unsigned int pendingEvent = 0;
    long pendingData = 0;
    std::atomic<std::uint64_t> queuedCount{0};  // written under lock
    std::mutex deliveredMutex;
    std::condition_variable delivered;
    std::uint64_t deliveredCount = 0;  // under deliveredMutex
    std::atomic<std::uint64_t> currentRun{0};
    std::atomic<bool> finished{true};
};

struct HwEventDispatcher::Run {
    std::uint64_t id = 0;
    std::atomic<bool> running{false};
    ThreadEvent startedEvent;
    std::shared_ptr<Shared> shared;
};

HwEventDispatcher::HwEventDispatcher() : shared(std::make_shared<Shared>()) {}

HwEventDispatcher::~HwEventDispatcher() { stopAndJoin(); }

void HwEventDispatcher::startThread() {
    stopAndJoin();  // a finished thread from an earlier run
    shared->lock.lock();
    {
        Unlocker unlocker{shared->lock};
        // Events queued while no thread ran are dropped.
        std::lock_guard guard(shared->deliveredMutex);
        shared->deliveredCount = shared->queuedCount.load();
    }
    auto next = std::make_shared<Run>();
    next->id = shared->currentRun.load() + 1;
    next->shared = shared;
    next->running = true;
    shared->currentRun = next->id;
    shared->finished = false;
    shared->wakeEvent.reset();
    run = next;
    try {
        deliveryThread = std::thread(threadWrapFunc, this);
    } catch (const std::system_error&) {
        run->running = false;
        shared->finished = true;
        return;
    }
    while (!next->startedEvent.wait(kWakeSlice)) {
    }
}

void HwEventDispatcher::stopThread() {
    shared->lock.lock();
    Unlocker unlocker{shared->lock};
    if (run) run->running = false;
    shared->wakeEvent.set();
}

void HwEventDispatcher::stopThreadAndWait() { stopAndJoin(); }

void HwEventDispatcher::stopAndJoin() {
    stopThread();
    if (!deliveryThread.joinable()) return;
    if (deliveryThread.get_id() == std::this_thread::get_id()) {
        // Stopped from its own callback: it cannot join itself. It ends once the callback
        // returns and keeps only its own reference to the shared state.
        deliveryThread.detach();
        return;
    }
    deliveryThread.join();
}

void HwEventDispatcher::setEvent(unsigned int event, long data, bool queued) {
    shared->lock.lock();
    Unlocker unlocker{shared->lock};
    if (queued) {
        shared->pendingEvent = event;
        shared->pendingData = data;
        ++shared->queuedCount;
        shared->wakeEvent.set();
        return;
    }
    if (Callback cb = callback.load()) cb(event, data, callbackUserData.load());
}

void HwEventDispatcher::threadFunc() {
    // Copied before the start is confirmed: from here on the thread needs nothing of this
    // object except under its own run's flag.
    std::shared_ptr<Run> mine = run;
    mine->startedEvent.set();
    deliver(*this, *mine->shared, *mine);
}

void HwEventDispatcher::deliver(HwEventDispatcher& self, Shared& s, Run& mine) {
    while (mine.running) {
        if (!s.wakeEvent.wait(kWakeSlice)) continue;
        s.lock.lock();
        Unlocker unlocker{s.lock};
        // Checked under the lock: once it is false, self may be gone.
        if (!mine.running) break;
        std::uint64_t taken = 0;
        {
            std::lock_guard guard(s.deliveredMutex);
            if (s.deliveredCount == s.queuedCount) continue;  // a wake from stopThread
            taken = s.queuedCount.load();
        }
        if (Callback cb = self.callback.load()) {
            try {
                cb(s.pendingEvent, s.pendingData, self.callbackUserData.load());
            } catch (...) {
                // The receiver reports its own failures; one bad delivery must not end the
                // thread.
            }
        }
        {
            std::lock_guard guard(s.deliveredMutex);
            if (s.deliveredCount < taken) s.deliveredCount = taken;
        }
        s.delivered.notify_all();
    }
    if (s.currentRun.load() == mine.id) {
        {
            std::lock_guard guard(s.deliveredMutex);
            s.finished = true;
        }
        s.delivered.notify_all();
    }
}

bool HwEventDispatcher::isFinished() const { return shared->finished.load(); }

bool HwEventDispatcher::inCallback() const { return shared->lock.ownedByCaller(); }

bool HwEventDispatcher::waitForQueuedDelivery(std::chrono::milliseconds timeout) {
    Shared& s = *shared;
    // Not under the dispatcher lock: a callback that takes long must not stretch the timeout.
    const std::uint64_t queued = s.queuedCount.load();
    std::unique_lock guard(s.deliveredMutex);
    return s.delivered.wait_for(guard, timeout,
                                [&] { return s.deliveredCount >= queued || s.finished; });
}

void HwEventDispatcher::threadWrapFunc(void* self) {
    static_cast<HwEventDispatcher*>(self)->threadFunc();
}

}  // namespace brix
