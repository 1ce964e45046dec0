// Owner-checked recursive lock, auto-reset event, detached thread creation.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "device/base/create_thread.h"
#include "device/base/thread_event.h"
#include "device/base/thread_sync_object.h"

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

TEST(CreateThread, RunsTheFunctionDetached) {
    ThreadEvent done;
    ASSERT_TRUE(
        brix::createThread([](void* arg) { static_cast<ThreadEvent*>(arg)->set(); }, &done));
    EXPECT_TRUE(done.wait(10s));
}

}  // namespace
