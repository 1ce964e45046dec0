// The live progress line of a data-driven run: time, what came in and how fast it comes now.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace hostcli {

/// The rate of a growing count over about the last second: a progress line shows what comes
/// in now, not an average that still carries the start-up.
class RecentRate {
public:
    using Clock = std::chrono::steady_clock;
    explicit RecentRate(Clock::duration window = std::chrono::seconds(1)) : window_(window) {}
    /// Adds a sample and returns the count per second since the oldest sample in the window
    /// (0 until two samples are apart in time).
    double add(Clock::time_point when, std::uint64_t count);

private:
    Clock::duration window_;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

/// Clusters finished so far, and the hits that came too late to be clustered exactly.
struct ClusterProgress {
    std::uint64_t clusters = 0;
    std::uint64_t lateHits = 0;
};

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    /// file: the file the run saves to (its size is shown; a raw file's packets stand in for
    /// hits, since a raw save decodes nothing), or empty.
    ProgressLine(Clock::time_point start, double requestedSeconds, std::string file);

    /// Rewrites the line in place.
    void print(Clock::time_point now, std::uint64_t hits, std::uint64_t dataReady,
               std::ostream& out, std::optional<ClusterProgress> clusters = std::nullopt);

private:
    Clock::time_point start_;
    double requestedSeconds_;
    std::string file_;
    bool raw_;
    RecentRate rate_;
};

}  // namespace hostcli
