#include "sdk/sdk_log_sink.h"

#include <iostream>
#include <string>

namespace brix {

SdkLogSink::SdkLogSink(std::string_view path) : stream_(&std::cout) {
    if (path.empty()) return;
    file_.open(std::string(path), std::ios::out | std::ios::trunc);
    stream_ = &file_;  // also when opening failed: the failed stream swallows the lines
}

void SdkLogSink::write(const char* text, Severity severity, void* user) noexcept {
    if (severity == BRIX_SEVERITY_CHATTER || user == nullptr) return;
    auto* self = static_cast<SdkLogSink*>(user);
    try {
        std::lock_guard lock(self->mutex_);
        if (text != nullptr) *self->stream_ << text;
        self->stream_->flush();
    } catch (...) {
        // Logging must never throw into the SDK's thread.
    }
}

}  // namespace brix
