// Recursive lock that remembers its owner thread, so that only the owner can release it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace brix {

class ThreadSyncObject {
public:
    ThreadSyncObject() = default;
    ThreadSyncObject(const ThreadSyncObject&) = delete;
    ThreadSyncObject& operator=(const ThreadSyncObject&) = delete;
    virtual ~ThreadSyncObject() = default;

    void lock();
    /// Non-blocking attempt; true when the lock is now held.
    bool tryLock();
    /// Waits at most timeout for the lock; true when it is now held.
    bool tryLockFor(std::chrono::milliseconds timeout);
    /// False, changing nothing, when the calling thread is not the owner.
    bool unlock();

    /// Recursion depth of the owner; 0 when free.
    std::uint32_t count() const { return count_.load(); }
    bool ownedByCaller() const { return owner_.load() == std::this_thread::get_id(); }

private:
    void acquired();

    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<std::uint32_t> count_{0};
    // Timed waiters sleep here until an owner lets go; an unlock with none waiting skips it.
    std::mutex releaseMutex_;
    std::condition_variable released_;
    std::atomic<std::uint32_t> timedWaiters_{0};
};

}  // namespace brix
