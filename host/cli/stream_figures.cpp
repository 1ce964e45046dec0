/*
 * Works out and prints the closing figures of a run. streamLag picks the source of the lag and
 * marks it in fromReadout, which printLag and lagAcceptable then use to word the figure as exact
 * or as an upper bound.
 */
#include "host/cli/stream_figures.h"

#include <algorithm>
#include <iomanip>

namespace hostcli {

StreamLag streamLag(std::optional<std::uint64_t> readoutLagMicroseconds, double shutterOpenSeconds,
                    double tookSeconds) {
    if (readoutLagMicroseconds) return {static_cast<double>(*readoutLagMicroseconds) / 1e6, true};
    // A stream that took 5.2 s with the shutter open for 5.0 s gives 0.2 s; a negative difference
    // counts as no lag.
    return {std::max(0.0, tookSeconds - shutterOpenSeconds), false};
}

void printLag(const StreamLag& lag, std::ostream& out) {
    out << "lag:       " << (lag.fromReadout ? "" : "at most ") << std::setprecision(3)
        << lag.seconds << " s from the shutter's end to "
        << (lag.fromReadout ? "the readout's last delivery (the readout's figure)\n"
                            : "the stream's end (the host's clock, set-up included)\n")
        << std::defaultfloat;
}

bool lagAcceptable(const StreamLag& lag, std::ostream& err) {
    // A lag of exactly the limit still passes.
    if (lag.seconds <= kMostLagSeconds) return true;
    err << "qnhost: the host fell behind: "
        << (lag.fromReadout ? "the readout's last delivery came " : "the stream ended up to ")
        << std::setprecision(3) << lag.seconds << " s after the shutter's end (more than "
        << kMostLagSeconds << " s)\n"
        << std::defaultfloat;
    return false;
}

void printRate(std::uint64_t hits, double seconds, bool recording, std::ostream& out) {
    // No elapsed time gives a rate of 0 instead of a division by zero; 3,000,000 hits in 2 s print
    // as 1.5 Mhits/s.
    const double rate = seconds > 0.0 ? static_cast<double>(hits) / seconds : 0.0;
    out << "rate:      " << std::setprecision(4) << rate / 1e6 << " Mhits/s over the "
        << (recording ? "recording's " : "") << std::setprecision(6) << seconds
        << (recording ? " s\n" : " s from the start to the stream's end\n") << std::defaultfloat;
}

}  // namespace hostcli
