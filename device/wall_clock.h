// Wall-clock time in seconds since the epoch, with microsecond resolution.
#pragma once

#include <sys/time.h>

namespace brix {

inline double wallClockSeconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 1e-6;
}

}  // namespace brix
