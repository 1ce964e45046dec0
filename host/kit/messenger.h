// The host's messenger: keeps every message the plug-in shows the user.
#pragma once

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
        std::lock_guard lock(mutex_);
        messages_.push_back({caption != nullptr ? caption : "", text != nullptr ? text : "", kind});
    }

    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

}  // namespace hostkit
