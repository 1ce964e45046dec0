// Records the events a device hands to the host's callback and lets a test wait for one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

namespace testsupport {

struct Event {
    unsigned int code;
    long data;
    bool operator==(const Event&) const = default;
};

class EventRecorder {
public:
    static void callback(unsigned int code, long data, void* user) {
        auto* self = static_cast<EventRecorder*>(user);
        // Notified under the lock: a waiter that then destroys the recorder cannot do so
        // before this call has let go of it.
        std::lock_guard lock(self->mutex_);
        self->events_.push_back({code, data});
        self->changed_.notify_all();
    }

    /// True once an event with this code arrived, false after the timeout.
    bool waitFor(unsigned int code, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waitForCount(code, 1, timeout);
    }

    /// True once count events with this code arrived, false after the timeout.
    bool waitForCount(unsigned int code, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waitUntil(
            timeout, [&](const Event& e) { return e.code == code; }, count);
    }

    /// True once an event with any of these codes arrived, false after the timeout.
    bool waitForAnyOf(std::initializer_list<unsigned int> codes,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waitUntil(
            timeout,
            [&](const Event& e) {
                return std::find(codes.begin(), codes.end(), e.code) != codes.end();
            },
            1);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    template <typename Match>
    bool waitUntil(std::chrono::milliseconds timeout, Match match, std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), match)) >=
                   count;
        });
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace testsupport
