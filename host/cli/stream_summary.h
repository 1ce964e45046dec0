// The summary qnhost prints at the end of a data-driven run: how it ended, what it measured,
// saved and lost, its clusters, and on the simulated readout whether that is what the readout
// sent. Each part returns false when it found a fault, which makes qnhost's exit code 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "host/cli/cluster_run.h"
#include "host/cli/hit_tally.h"
#include "host/cli/simulator_link.h"
#include "host/kit/data_driven_session.h"
#include "qn/ihwdev.h"

namespace hostcli {

/// The device a run streams from, and what it streams.
struct StreamTarget {
    qn::IHwDevTpx3* dev = nullptr;
    qn::_DevInfo info{};
    std::optional<SimulatorLink> simulator;
    std::string connection;                     // the simulator's name for the device
    std::optional<BrixSimRecording> recording;  // of a replay
    double recordedSeconds = 0.0;
    double shutterSeconds = 0.0;
};

/// How a run ended, as its summary tells it.
struct StreamEnding {
    std::chrono::steady_clock::time_point end{};  // the end event, or the summary's start
    std::chrono::duration<double> took{};         // from the start to the end
    std::optional<std::chrono::steady_clock::time_point> stopRequestedAt;
    int interruption = 0;  // the signal that stopped the run
    bool stoppedFromPage = false;
    bool raw = false;                   // the file keeps the packets undecoded
    std::optional<BrixSimStats> sent;   // what the simulated readout measured
    std::optional<HitTally> savedHits;  // what a pixel file holds
    std::string lost;                   // empty when nothing was lost
};

/// The summary's first lines: the device, how the run ended, its lag, hits and losses. Returns
/// false when the run lagged too long or lost data.
bool printEnding(const StreamTarget& target, const hostkit::DataDrivenSession& session,
                 const std::string& file, const ChecksumTerm& checksumTerm, StreamEnding& ending,
                 std::ostream& out, std::ostream& err);

/// The clusters' summary; false when a hit that arrived, or that the file holds, went
/// unclustered, or the cluster file fell short.
bool endClusters(ClusterRun& clusters, const ClusterOptions& options,
                 const hostkit::DataDrivenSession& session, const std::string& file,
                 const StreamEnding& ending, std::ostream& out, std::ostream& err);

/// The saved file's .info again, with what the run measured and lost; false when it cannot be
/// written.
bool completeInfoFile(const StreamTarget& target, const hostkit::DataDrivenSession& session,
                      const std::string& file, const StreamEnding& ending, std::ostream& err);

/// What the simulated readout sent against what arrived, or what the file holds; false when
/// they differ.
bool compareWithReadout(const BrixSimStats& sent, const HitTally& received, const std::string& file,
                        const StreamEnding& ending, std::ostream& out, std::ostream& err);

}  // namespace hostcli
