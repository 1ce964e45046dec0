// When work that repeats at a pace the user chose (a preview every S seconds) is due next, so
// that a loop can sleep exactly until then instead of polling in fixed slices.
#pragma once

#include <chrono>

namespace hostcli {

class PeriodicTimer {
public:
    using Clock = std::chrono::steady_clock;

    /// First due one period after start; a period of zero (or less) is never due.
    PeriodicTimer(Clock::time_point start, Clock::duration period);

    bool due(Clock::time_point now) const { return now >= next_; }
    /// Clock::time_point::max() when never due.
    Clock::time_point next() const { return next_; }
    /// The work is done at now: due again on the start's grid, or at once when the work
    /// took longer than a period (slots it missed are skipped, not made up).
    void done(Clock::time_point now);

private:
    Clock::duration period_;
    Clock::time_point next_;
};

}  // namespace hostcli
