/*
 * Runs one thread at a time; start and join both settle the previous one under the same mutex.
 */
#include "base/worker_thread.h"

#include <exception>
#include <system_error>

namespace brix {

namespace {

void joinOrLetGo(std::thread& thread) {
    if (!thread.joinable()) return;
    // A self-join would throw, and the noexcept callers would turn that into std::terminate.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace

bool WorkerThread::start(std::function<void()> body) noexcept {
    std::lock_guard lock(mutex_);
    // Assigning to a still joinable std::thread calls std::terminate, so this comes first.
    joinOrLetGo(thread_);
    try {
        thread_ = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void WorkerThread::join() noexcept {
    std::lock_guard lock(mutex_);
    joinOrLetGo(thread_);
}

}  // namespace brix
