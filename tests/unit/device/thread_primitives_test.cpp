// Owner-checked recursive lock, auto-reset event, joined worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/thread_event.h"
#include "base/thread_sync_object.h"
#include "base/worker_thread.h"

namespace {

using namespace std::chrono_literals;
using brix::ThreadEvent;
using brix::ThreadSyncObject;

TEST(ThreadSyncObject, OnlyTheOwnerCanUnlockAndLockIsRecursive) {
    ThreadSyncObject lock;
    EXPECT_FALSE(lock.unlock());
    lock.lock();
    lock.lock();
    EXPECT_EQ(lock.count(), 2u);
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.unlock(); }).get());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.tryLock(); }).get());
    EXPECT_EQ(lock.count(), 2u);
    EXPECT_TRUE(lock.unlock());
    EXPECT_TRUE(lock.unlock());
    EXPECT_EQ(lock.count(), 0u);
    EXPECT_FALSE(lock.unlock());
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool got = lock.tryLock();
                    if (got) lock.unlock();
                    return got;
                }).get());
}

TEST(ThreadEvent, SetBeforeWaitIsConsumedOnceAndWaitTimesOut) {
    ThreadEvent event;
    event.set();
    EXPECT_TRUE(event.wait(0ms));
    EXPECT_FALSE(event.wait(1ms));
    event.set();
    event.reset();
    EXPECT_FALSE(event.wait(1ms));
}

TEST(ThreadEvent, WakesAWaiterOnAnotherThread) {
    ThreadEvent event;
    auto waiter = std::async(std::launch::async, [&] { return event.wait(10s); });
    event.set();
    EXPECT_TRUE(waiter.get());
}

// Whatever the worker does has ended once join or the next start returns: nothing of it
// runs on after its owner is gone.
TEST(WorkerThread, JoinAndTheNextStartWaitForTheRunToEnd) {
    std::atomic<int> ended{0};
    ThreadEvent release;
    brix::WorkerThread worker;
    const auto run = [&] {
        release.wait(10s);
        ++ended;
    };
    ASSERT_TRUE(worker.start(run));
    release.set();
    ASSERT_TRUE(worker.start(run));  // waits for the first run
    EXPECT_EQ(ended.load(), 1);
    release.set();
    worker.join();
    EXPECT_EQ(ended.load(), 2);
    worker.join();  // nothing runs: returns at once
}

}  // namespace
