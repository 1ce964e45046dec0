// The host's messenger: keeps every message the plug-in shows the user.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "qn/iquorin.h"

namespace hostkit {

struct Message {
    std::string caption;
    std::string text;
    int kind;
};

class Messenger final : public qn::IMessenger {
public:
    void message(const char* caption, const char* text, int kind) override {
        std::lock_guard lock(mutex_);  // notified under it: a woken waiter may destroy us
        messages_.push_back({caption != nullptr ? caption : "", text != nullptr ? text : "", kind});
        changed_.notify_all();
    }

    /// True once at least count messages arrived, false after the timeout.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    }

    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

}  // namespace hostkit
