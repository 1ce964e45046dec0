// Event dispatcher: synchronous and queued delivery, latest-wins slot, stop and restart,
// re-entry from a callback, destruction while running, restart and deletion from its own
// delivery thread.
#include "device/hw_event_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/hw_event.h"
#include "host/kit/quorin.h"

namespace {

using namespace std::chrono_literals;
using brix::HwEventDispatcher;

struct Delivery {
    unsigned int event;
    long data;
    std::thread::id thread;
};

// Records deliveries and lets a test wait for them.
struct Receiver {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;

    static void receive(unsigned int event, long data, void* user) {
        auto* self = static_cast<Receiver*>(user);
        // Notified under the lock: a waiter may destroy the receiver as soon as it wakes.
        std::lock_guard lock(self->mutex);
        self->deliveries.push_back({event, data, std::this_thread::get_id()});
        self->changed.notify_all();
    }

    bool waitForCount(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return deliveries.size() >= n; });
    }

    std::vector<Delivery> snapshot() {
        std::lock_guard lock(mutex);
        return deliveries;
    }
};

void attach(HwEventDispatcher& d, Receiver& r) {
    d.callback = &Receiver::receive;
    d.callbackUserData = &r;
}

TEST(HwEventDispatcher, SynchronousDeliveryRunsOnTheCallerWithoutAThread) {
    HwEventDispatcher d;
    d.setEvent(brix::FrameReady, 1, false);  // no callback yet: nothing happens
    Receiver r;
    attach(d, r);
    d.setEvent(brix::FrameReady, 7, false);
    const auto got = r.snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, brix::FrameReady);
    EXPECT_EQ(got[0].data, 7);
    EXPECT_EQ(got[0].thread, std::this_thread::get_id());
    d.stopThreadAndWait();  // never started: returns at once
    EXPECT_TRUE(d.isFinished());
}

TEST(HwEventDispatcher, QueuedEventArrivesOnTheDeliveryThread) {
    HwEventDispatcher d;
    Receiver r;
    attach(d, r);
    d.startThread();
    EXPECT_FALSE(d.isFinished());
    d.setEvent(brix::DataReady, 0, true);
    ASSERT_TRUE(r.waitForCount(1));
    const auto got = r.snapshot();
    EXPECT_EQ(got[0].event, brix::DataReady);
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
    d.stopThreadAndWait();
    EXPECT_TRUE(d.isFinished());
}

// Both events are queued from inside a synchronous callback, which holds the dispatcher's
// lock, so the delivery thread cannot take the first before the second replaces it.
TEST(HwEventDispatcher, LatestQueuedEventWins) {
    HwEventDispatcher d;
    Receiver r;
    struct Poster {
        HwEventDispatcher* d;
        Receiver* r;
        static void receive(unsigned int event, long data, void* user) {
            auto* self = static_cast<Poster*>(user);
            if (event == 50) {
                self->d->setEvent(101, 1, true);
                self->d->setEvent(102, 2, true);
                return;
            }
            Receiver::receive(event, data, self->r);
        }
    } poster{&d, &r};
    d.callback = &Poster::receive;
    d.callbackUserData = &poster;
    d.startThread();
    d.setEvent(50, 0, false);
    ASSERT_TRUE(r.waitForCount(1));
    d.stopThreadAndWait();
    const auto got = r.snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 102u);
    EXPECT_EQ(got[0].data, 2);
}

// The data-driven reader queues DataReady while the host is still decoding inside the previous
// one: queuing must not wait for that callback, or the reader stalls behind the host.
TEST(HwEventDispatcher, QueuingDoesNotWaitForACallbackInProgress) {
    constexpr unsigned int kSlow = 70;
    constexpr unsigned int kNext = 71;
    struct Holder {
        Receiver received;
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        static void receive(unsigned int event, long data, void* user) {
            auto* self = static_cast<Holder*>(user);
            if (event == kSlow) {
                std::unique_lock lock(self->mutex);
                self->entered = true;
                self->changed.notify_all();
                self->changed.wait_for(lock, 30s, [&] { return self->released; });
            }
            Receiver::receive(event, data, &self->received);
        }
    } holder;
    HwEventDispatcher d;
    d.callback = &Holder::receive;
    d.callbackUserData = &holder;
    d.startThread();
    d.setEvent(kSlow, 0, true);
    {
        std::unique_lock lock(holder.mutex);
        ASSERT_TRUE(holder.changed.wait_for(lock, 10s, [&] { return holder.entered; }));
    }
    auto queuing = std::async(std::launch::async, [&] { d.setEvent(kNext, 0, true); });
    const bool returned = queuing.wait_for(10s) == std::future_status::ready;
    {
        std::lock_guard lock(holder.mutex);
        holder.released = true;
    }
    holder.changed.notify_all();
    queuing.wait();
    EXPECT_TRUE(returned);
    ASSERT_TRUE(holder.received.waitForCount(2));
    d.stopThreadAndWait();
    EXPECT_EQ(holder.received.snapshot()[1].event, kNext);
}

TEST(HwEventDispatcher, CanBeRestartedAndDropsEventsQueuedWhileStopped) {
    HwEventDispatcher d;
    Receiver r;
    attach(d, r);
    d.startThread();
    d.stopThreadAndWait();
    d.setEvent(200, 0, true);  // no thread: not delivered, slot overwritten later
    d.startThread();
    d.setEvent(201, 0, true);
    ASSERT_TRUE(r.waitForCount(1));
    d.stopThreadAndWait();
    const auto got = r.snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 201u);
}

TEST(HwEventDispatcher, CallbackMayRaiseEventsAgain) {
    HwEventDispatcher d;
    struct Reentrant {
        HwEventDispatcher* d;
        std::vector<unsigned int> seen;
        static void receive(unsigned int event, long, void* user) {
            auto* self = static_cast<Reentrant*>(user);
            self->seen.push_back(event);
            if (event == brix::FrameReady) self->d->setEvent(brix::AcqFinished, 0, false);
        }
    } r{&d, {}};
    d.callback = &Reentrant::receive;
    d.callbackUserData = &r;
    d.setEvent(brix::FrameReady, 0, false);
    EXPECT_EQ(r.seen, (std::vector<unsigned int>{brix::FrameReady, brix::AcqFinished}));
}

TEST(HwEventDispatcher, ThrowingSynchronousCallbackReleasesTheLock) {
    HwEventDispatcher d;
    d.callback = [](unsigned int, long, void*) { throw std::runtime_error("host failed"); };
    EXPECT_THROW(d.setEvent(brix::FrameReady, 0, false), std::runtime_error);
    d.callback = nullptr;
    // Another thread can raise events: the lock was not left held.
    std::thread([&] { d.setEvent(brix::FrameReady, 0, false); }).join();
}

// A queued callback that throws is logged once, and the thread goes on delivering.
TEST(HwEventDispatcher, QueuedCallbackThatThrowsIsLoggedOnceAndDeliveryGoesOn) {
    struct Thrower {
        Receiver receiver;
        static void receive(unsigned int event, long data, void* user) {
            auto* self = static_cast<Thrower*>(user);
            Receiver::receive(event, data, &self->receiver);
            if (event != brix::AcqFinished) throw std::runtime_error("host failed");
        }
    } thrower;
    hostkit::Quorin host;
    HwEventDispatcher d;
    d.callback = &Thrower::receive;
    d.callbackUserData = &thrower;
    d.host = &host;
    d.startThread();
    for (const unsigned int event : {brix::DataReady, brix::FrameReady, brix::AcqFinished}) {
        d.setEvent(event, 0, true);
        ASSERT_TRUE(d.waitForQueuedDelivery(10s));
    }
    EXPECT_EQ(thrower.receiver.snapshot().size(), 3u);
    d.stopThreadAndWait();
    std::vector<std::string> logged;
    for (const auto& line : host.logLines()) logged.push_back(line.text);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "A device event's callback threw (host failed); later ones are not "
                          "logged."}));
}

TEST(HwEventDispatcher, DestructionWhileRunningWaitsForTheThread) {
    Receiver r;
    {
        auto d = std::make_unique<HwEventDispatcher>();
        attach(*d, r);
        d->startThread();
        d->setEvent(brix::DataReady, 0, true);
        ASSERT_TRUE(r.waitForCount(1));
    }
    SUCCEED();  // the thread was joined; TSan and ASan see no access after destruction
}

// A host that starts the next measurement from a queued event restarts the thread that
// delivers it.
TEST(HwEventDispatcher, RestartFromItsOwnDeliveryThreadHandsOverToANewThread) {
    HwEventDispatcher d;
    Receiver r;
    struct Restarter {
        HwEventDispatcher* d;
        Receiver* r;
        static void receive(unsigned int event, long data, void* user) {
            auto* self = static_cast<Restarter*>(user);
            if (event == 1) self->d->startThread();
            Receiver::receive(event, data, self->r);
        }
    } restarter{&d, &r};
    d.callback = &Restarter::receive;
    d.callbackUserData = &restarter;
    d.startThread();
    d.setEvent(brix::FrameReady, 0, true);
    ASSERT_TRUE(r.waitForCount(1));
    d.setEvent(brix::AcqFinished, 0, true);
    ASSERT_TRUE(r.waitForCount(2));
    d.stopThreadAndWait();
    const auto got = r.snapshot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].event, 2u);
    EXPECT_NE(got[0].thread, got[1].thread);
    EXPECT_TRUE(d.isFinished());
}

// The owner may be torn down from a callback on the delivery thread; that thread then ends
// without touching the deleted dispatcher (AddressSanitizer would see it).
TEST(HwEventDispatcher, DeletionFromItsOwnDeliveryThreadLetsTheThreadEnd) {
    Receiver r;
    struct Deleter {
        HwEventDispatcher* d;
        Receiver* r;
        static void receive(unsigned int event, long data, void* user) {
            auto* self = static_cast<Deleter*>(user);
            delete self->d;
            Receiver::receive(event, data, self->r);
        }
    } deleter{new HwEventDispatcher, &r};
    deleter.d->callback = &Deleter::receive;
    deleter.d->callbackUserData = &deleter;
    deleter.d->startThread();
    deleter.d->setEvent(brix::DataReady, 0, true);
    ASSERT_TRUE(r.waitForCount(1));
}

}  // namespace
