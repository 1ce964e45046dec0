/*
 * Runs queued tasks on a fixed set of threads, in first-in order of start. enqueue waits on room_
 * while the backlog is full, and workers wait on work_ while it is empty. shutdown wakes both
 * sides and joins the workers, which first empty the queue.
 */
#include "host/live/bounded_task_queue.h"

namespace hostlive {

// Both numbers must be at least 1: with no threads nothing runs, and with no backlog enqueue waits
// until shutdown.
BoundedTaskQueue::BoundedTaskQueue(std::size_t threads, std::size_t backlog) : backlog_(backlog) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() { shutdown(); }

void BoundedTaskQueue::enqueue(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    // Shutdown ends the wait even when the backlog is full, so the queue may then exceed its
    // limit.
    room_.wait(lock, [&] { return tasks_.size() < backlog_ || shuttingDown_; });
    // Each task closes its connection: it runs even while shutting down, so no socket is left.
    tasks_.push_back(std::move(task));
    lock.unlock();
    work_.notify_one();
}

// May be called again, as the destructor does after an explicit call. It must not run inside a
// task, since a thread cannot join itself.
void BoundedTaskQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (shuttingDown_ && threads_.empty()) return;
        shuttingDown_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void BoundedTaskQueue::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return !tasks_.empty() || shuttingDown_; });
            // Empty after the wait means shutting down; while tasks remain, the worker goes on
            // taking them.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The mutex is free by now, so a long task holds up neither enqueue nor the other workers.
        room_.notify_one();
        task();
    }
}

}  // namespace hostlive
