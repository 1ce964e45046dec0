// The figures a data-driven run ends with, as they happened rather than as configured: the
// rate over the time the hits took to arrive, and how far the stream's end lagged behind the
// shutter's.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

namespace hostcli {

/// More lag than this and the host did not keep up with the readout: the run fails.
inline constexpr double kMostLagSeconds = 1.0;

struct StreamLag {
    double seconds = 0.0;
    bool fromReadout = false;  ///< the readout's own figure, else the host's bound
};

/// The readout's figure when it gives one (from the shutter's end to its last delivery);
/// else the host's: from the start plus the time the shutter was open to the end event. The
/// host cannot see the shutter open, so its figure also counts the set-up: at most the lag.
StreamLag streamLag(std::optional<std::uint64_t> readoutLagMicroseconds, double shutterOpenSeconds,
                    double tookSeconds);

/// "lag:" summary line.
void printLag(const StreamLag& lag, std::ostream& out);
/// False, with one line on err that says so, when the stream lagged more than kMostLagSeconds.
bool lagAcceptable(const StreamLag& lag, std::ostream& err);

/// "rate:" summary line: hits over the seconds from the start to the stream's end, or for a
/// replay over the recording's own span.
void printRate(std::uint64_t hits, double seconds, bool recording, std::ostream& out);

}  // namespace hostcli
