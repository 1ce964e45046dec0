// Log lines of one context, formatted by its option bytes and handed to the registered
// function one at a time, whichever thread they come from.
#pragma once

#include "brix_sdk.h"

#include <mutex>
#include <string_view>

namespace brix::sim {

class Logger {
public:
    void set(BrixLogFunc func, void* user, BrixLogOptions options);
    void log(Severity severity, std::string_view source, std::string_view text);

private:
    std::mutex mutex_;
    BrixLogFunc func_ = nullptr;
    void* user_ = nullptr;
    BrixLogOptions options_{};
};

}  // namespace brix::sim
