// Records the events a device hands to the host's callback and lets a test wait for one.
#pragma once

#include <chrono>
#include <condition_variable>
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
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& e : events_) seen += e.code == code;
            return seen >= count;
        });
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
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace testsupport
