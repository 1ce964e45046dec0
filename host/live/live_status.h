// What the live view shows of a run: the acquisition fills it each turn of its loop and hands
// it to the board as one snapshot; the server only ever reads copies of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hostlive {

/// Clusters found so far, when the run clusters its hits.
struct LiveClusters {
    std::uint64_t count = 0;
    double perSecond = 0.0;
};

enum class LivePhase { Running, Stopping, Ended };

struct LiveStatus {
    LivePhase phase = LivePhase::Running;
    double elapsedSeconds = 0.0;
    double requestedSeconds = 0.0;
    /// Hits so far, or packets for a raw save (which decodes nothing); counted says which.
    std::uint64_t count = 0;
    std::string counted = "hits";
    double perSecond = 0.0;  ///< the count's rate over about the last second
    std::uint64_t bytesWritten = 0;
    std::uint64_t dataReadyEvents = 0;
    std::string device;
    /// The device's settings and the run's, as name and value texts, in the order shown.
    std::vector<std::pair<std::string, std::string>> settings;
    /// What was lost so far, one text each ("120 hits dropped by the readout"); empty: nothing.
    std::vector<std::string> losses;
    std::optional<LiveClusters> clusters;
    /// How the run ended, once it has ("finished", "stopped from the live page", ...).
    std::string outcome;
};

/// One preview of the detector: hit counts and summed ToT per pixel, row after row.
struct LiveImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> counts;
    std::vector<float> totSums;
};

}  // namespace hostlive
