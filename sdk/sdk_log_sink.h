// Destination of the SDK's log lines: one stream, written verbatim, one writer at a time.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "brix_sdk.h"

namespace brix {

/// The log file name inside directory; an empty directory means the current one.
std::string logFilePath(std::string_view directory, std::string_view fileName);

class SdkLogSink {
public:
    /// An empty path logs to standard output. A file that cannot be opened swallows lines, and
    /// so does anything but a regular file: a symbolic link planted under the name is not
    /// followed. The first sink of a file starts it empty; one opened while another sink
    /// (in this or another process) still writes to it appends instead of cutting it.
    explicit SdkLogSink(std::string_view path);
    ~SdkLogSink();
    SdkLogSink(const SdkLogSink&) = delete;
    SdkLogSink& operator=(const SdkLogSink&) = delete;

    /// The SDK's log callback; user is the sink. Chatter (severity 9) is dropped.
    static void write(const char* text, Severity severity, void* user) noexcept;

private:
    std::mutex mutex_;  // the SDK logs from several threads at once
    std::FILE* file_;   // null when the log file could not be opened
    std::atomic<bool> lineLostReported_{false};
};

}  // namespace brix
