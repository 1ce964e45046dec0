// Destination of the SDK's log lines: one stream, written verbatim, one writer at a time.
#pragma once

#include <fstream>
#include <mutex>
#include <ostream>
#include <string_view>

#include "brix_sdk.h"

namespace brix {

class SdkLogSink {
public:
    /// An empty path logs to standard output; a file that cannot be created swallows lines.
    explicit SdkLogSink(std::string_view path);

    /// The SDK's log callback; user is the sink. Chatter (severity 9) is dropped.
    static void write(const char* text, Severity severity, void* user) noexcept;

private:
    std::mutex mutex_;  // the SDK logs from several threads at once
    std::ofstream file_;
    std::ostream* stream_;
};

}  // namespace brix
