// What qnhost tells the pixel data object about a run, so that the .info beside each file
// describes it: which device and settings, when and how long, with which software; and when the
// run has ended, what was saved and what was lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qn/idata.h"

namespace hostcli {

struct RunStart {
    std::string deviceKind;
    std::string serial;
    std::string chipIds;
    std::optional<double> biasVolts;  ///< measured; none when the device cannot tell
    double acqSeconds = 0.0;
    std::string startTimeUtc;  ///< ISO 8601
    std::uint32_t ringMiB = 0;
    std::uint32_t readBlockMiB = 0;
    std::string pluginVersion;
    std::string firmware;
    std::string sdkLibrary;
};

struct RunEnd {
    std::uint64_t savedHits = 0;     ///< decoded hits saved; for a raw file none are decoded
    std::uint64_t savedPackets = 0;  ///< raw packets saved
    double hitRate = 0.0;            ///< hits per second, as the summary gives it
    std::string losses;              ///< "nothing", or what was lost
    std::optional<std::uint64_t> simulatorHits;
    std::optional<std::uint64_t> simulatorChecksum;
};

/// The current time in UTC as ISO 8601 with milliseconds ("2026-12-14T21:51:42.123Z").
std::string utcNow();

/// Attached at the run's first data, before anything is saved.
void describeRunStart(qn::ITpx3Pixels& pixels, const RunStart& start);
/// Attached when the run has ended, beside the device's own loss counts.
void describeRunEnd(qn::ITpx3Pixels& pixels, const RunEnd& end);

/// Writes the .info beside file again with every item the object holds now. A save writes the
/// .info of a file whose .info is empty, and with the ring drained it saves nothing else.
/// Returns the save's status.
int rewriteInfoFile(qn::ITpx3Pixels& pixels, const std::string& file);

}  // namespace hostcli
