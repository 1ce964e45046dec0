/*
 * Formats one log line by the option bytes and passes it to the registered function. The mutex is
 * held from the first test to the end of that call, so lines from several threads do not mix and
 * set() cannot swap the function halfway. It is not recursive: the function must not call back
 * into the same Logger.
 */
#include "sim/shell/logger.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace brix::sim {
namespace {

const char* severityName(Severity s) {
    switch (s) {
        case BRIX_SEVERITY_FATAL:
            return "FATAL";
        case BRIX_SEVERITY_ERROR:
            return "ERROR";
        case BRIX_SEVERITY_WARNING:
            return "WARN";
        case BRIX_SEVERITY_INFO:
            return "INFO";
        case BRIX_SEVERITY_DEBUG:
            return "DEBUG";
        case BRIX_SEVERITY_CHATTER:
            return "CHATTER";
    }
    // Reached by a value outside the named severities.
    return "LOG";
}

const char* colourOf(Severity s) {
    // Relies on the more severe levels having the smaller values.
    if (s <= BRIX_SEVERITY_ERROR) return "\x1b[31m";
    if (s == BRIX_SEVERITY_WARNING) return "\x1b[33m";
    return "\x1b[0m";
}

std::string timeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Keeps the part below one second; %06lld pads it, so 345 microseconds print as .000345. The
    // time is UTC.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(micros));
    return text;
}

}  // namespace

void Logger::set(BrixLogFunc func, void* user, BrixLogOptions options) {
    std::lock_guard lock(mutex_);
    func_ = func;
    user_ = user;
    options_ = options;
}

// Option bytes: 0 time stamp, 1 colour, 2 thread, 3 source.
void Logger::log(Severity severity, std::string_view source, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!func_) return;
    std::string line;
    if (options_.bytes[1]) line += colourOf(severity);
    if (options_.bytes[0]) line += timeStamp();
    line += severityName(severity);
    // The remainder shortens the hash to at most five digits, so two threads can show the same
    // tag.
    if (options_.bytes[2])
        line += " [" +
                std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 100000) +
                "]";
    if (options_.bytes[3] && !source.empty()) (line += " ") += source;
    line += ": ";
    line += text;
    if (options_.bytes[1]) line += "\x1b[0m";
    line += '\n';
    // The text lives only until this call returns.
    func_(line.c_str(), severity, user_);
}

}  // namespace brix::sim
