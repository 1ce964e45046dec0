/*
 * Moves the deadline on from the last deadline, not from now, so small delays in the work do not
 * add up.
 */
#include "host/cli/periodic_timer.h"

namespace hostcli {

PeriodicTimer::PeriodicTimer(Clock::time_point start, Clock::duration period)
    : period_(period),
      next_(period > Clock::duration::zero() ? start + period : Clock::time_point::max()) {}

void PeriodicTimer::done(Clock::time_point now) {
    if (period_ <= Clock::duration::zero()) return;
    // With a 2 s period and a deadline at 10 s, work done at 11 s is next due at 12 s.
    next_ += period_;
    if (next_ < now) next_ = now;
}

}  // namespace hostcli
