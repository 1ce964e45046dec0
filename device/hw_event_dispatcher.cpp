#include "device/hw_event_dispatcher.h"

#include <chrono>
#include <exception>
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
    ThreadSyncObject lock;  // held for every callback
    ThreadEvent wakeEvent;
    // The queued slot, under its own mutex, which no callback holds: queuing an event never
    // waits for a callback in progress (the data-driven reader would stall behind the host's
    // decoding). Numbered so that a delivery is matched to what was queued when it began: a
    // later event queued meanwhile still waits.
    std::mutex slotMutex;
    unsigned int pendingEvent = 0;
    long pendingData = 0;
    std::atomic<std::uint64_t> queuedCount{0};  // written under slotMutex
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

HwEventDispatcher::HwEventDispatcher() : shared_(std::make_shared<Shared>()) {}

HwEventDispatcher::~HwEventDispatcher() { stopAndJoin(); }

void HwEventDispatcher::startThread() {
    stopAndJoin();  // a finished thread from an earlier run
    shared_->lock.lock();
    {
        Unlocker unlocker{shared_->lock};
        // Events queued while no thread ran are dropped.
        std::lock_guard guard(shared_->deliveredMutex);
        shared_->deliveredCount = shared_->queuedCount.load();
    }
    auto next = std::make_shared<Run>();
    next->id = shared_->currentRun.load() + 1;
    next->shared = shared_;
    next->running = true;
    shared_->currentRun = next->id;
    shared_->finished = false;
    shared_->wakeEvent.reset();
    run_ = next;
    try {
        deliveryThread_ = std::thread(threadWrapFunc, this);
    } catch (const std::system_error&) {
        run_->running = false;
        shared_->finished = true;
        return;
    }
    while (!next->startedEvent.wait(kWakeSlice)) {}
}

void HwEventDispatcher::stopThread() {
    shared_->lock.lock();
    Unlocker unlocker{shared_->lock};
    if (run_) run_->running = false;
    shared_->wakeEvent.set();
}

void HwEventDispatcher::stopThreadAndWait() { stopAndJoin(); }

void HwEventDispatcher::stopAndJoin() {
    stopThread();
    if (!deliveryThread_.joinable()) return;
    if (deliveryThread_.get_id() == std::this_thread::get_id()) {
        // Stopped from its own callback: it cannot join itself. It ends once the callback
        // returns and keeps only its own reference to the shared state.
        deliveryThread_.detach();
        return;
    }
    deliveryThread_.join();
}

void HwEventDispatcher::setEvent(unsigned int event, long data, bool queued) {
    if (queued) {
        {
            std::lock_guard slot(shared_->slotMutex);
            shared_->pendingEvent = event;
            shared_->pendingData = data;
            ++shared_->queuedCount;
        }
        shared_->wakeEvent.set();
        return;
    }
    shared_->lock.lock();
    Unlocker unlocker{shared_->lock};
    if (Callback cb = callback.load()) cb(event, data, callbackUserData.load());
}

void HwEventDispatcher::reportDroppedThrow(const char* what) noexcept {
    qn::IQuorin* receiver = host.load();
    if (receiver == nullptr || throwReported_.exchange(true)) return;
    try {
        receiver->logMsg(0, 0, "A device event's callback threw (%s); later ones are not logged.",
                         what);
    } catch (...) {
        // A host whose log throws has nowhere else to hear of it.
    }
}

void HwEventDispatcher::threadFunc() {
    // Copied before the start is confirmed: from here on the thread needs nothing of this
    // object except under its own run's flag.
    std::shared_ptr<Run> mine = run_;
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
        unsigned int event = 0;
        long data = 0;
        {
            std::lock_guard slot(s.slotMutex);
            taken = s.queuedCount.load();
            event = s.pendingEvent;
            data = s.pendingData;
        }
        {
            std::lock_guard guard(s.deliveredMutex);
            if (s.deliveredCount == taken) continue;  // a wake from stopThread
        }
        if (Callback cb = self.callback.load()) {
            // One bad delivery must not end the thread.
            try {
                cb(event, data, self.callbackUserData.load());
            } catch (const std::exception& e) {
                self.reportDroppedThrow(e.what());
            } catch (...) {
                self.reportDroppedThrow("an exception of unknown type");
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

bool HwEventDispatcher::isFinished() const { return shared_->finished.load(); }

bool HwEventDispatcher::inCallback() const { return shared_->lock.ownedByCaller(); }

bool HwEventDispatcher::waitForQueuedDelivery(std::chrono::milliseconds timeout) {
    Shared& s = *shared_;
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
