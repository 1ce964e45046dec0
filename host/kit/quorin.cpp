/*
 * Formats and stores the plug-in's log lines and creates its parameter lists. Log text is built
 * before the lock is taken; echoing and storing then happen under one lock, so both show the same
 * order.
 */
#include "host/kit/quorin.h"

#include <cstdarg>

#include "host/kit/param_list.h"

namespace hostkit {

void Quorin::logMsg(int source, int level, const char* format, ...) {
    std::string text;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        va_list measure;
        // Measuring uses up a va_list, so it works on a copy and args stays fresh for the real
        // formatting.
        va_copy(measure, args);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (length > 0) {
            // One extra byte for the terminator vsnprintf writes, dropped again below: "42" has
            // length 2, is formatted into 3 bytes and ends as 2. With a null format, an error or
            // an empty result the line is still logged, with empty text.
            text.resize(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, args);
            text.pop_back();
        }
        va_end(args);
    }
    std::lock_guard lock(logMutex_);
    if (echo_ != nullptr) std::fprintf(echo_, "[host log %d] %s\n", level, text.c_str());
    logLines_.push_back({source, level, std::move(text)});
}

qn::IParamList* Quorin::createParamList() { return new ParamList; }

// Waits for a line being printed, so once this returns the former stream is no longer written to.
// Null turns the echo off.
void Quorin::setEcho(std::FILE* stream) {
    std::lock_guard lock(logMutex_);
    echo_ = stream;
}

std::vector<LogLine> Quorin::logLines() const {
    std::lock_guard lock(logMutex_);
    return logLines_;
}

}  // namespace hostkit
