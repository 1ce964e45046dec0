#include "host/cli/stream_summary.h"

#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <iomanip>

#include "host/cli/cluster_command.h"
#include "host/cli/last_error.h"
#include "host/cli/run_metadata.h"
#include "host/cli/saved_files.h"
#include "host/cli/stream_figures.h"
#include "qn/idata.h"

namespace hostcli {

namespace {

using Clock = std::chrono::steady_clock;

// One summary line of what arrived where; false, with the reason on err, when hits are missing.
bool compare(const std::string& what, const std::optional<HitTally>& got, const HitTally& sent,
             std::ostream& out, std::ostream& err) {
    if (!got) {
        err << "qnhost: cannot read back " << what << "\n";
        return false;
    }
    const bool same = got->hits == sent.hits && got->checksum == sent.checksum;
    out << (what == "received" ? "received:  " : "saved:     " + what + ": ") << got->hits
        << " hits, " << (same ? "the same as sent" : "NOT the hits sent") << "\n";
    if (!same) {
        err << "qnhost: " << what << " differs from what the readout sent (" << got->hits << " of "
            << sent.hits << " hits)\n";
    }
    return same;
}

// The device's own counts of what its last acquisition lost, and the host's texts of other
// losses; empty when nothing was lost.
std::string lossText(qn::IHwDevTpx3& dev, std::initializer_list<std::string> otherLosses) {
    const struct {
        const char* item;
        const char* what;
    } counts[] = {{"FailedDeliveries", "failed deliveries"},
                  {"DroppedRawPackets", "raw packets dropped"},
                  {"UndecodedRawBytes", "raw bytes left undecoded"},
                  {"DroppedPixels", "hits that did not fit the pixel array"}};
    std::string lost;
    // An acquisition that failed early produced no counts: asking for them would be an error.
    if (auto* pixels = static_cast<qn::ITpx3Pixels*>(dev.lastData())) {
        for (const auto& count : counts) {
            std::uint64_t value = 0;
            if (pixels->hasMetaData(count.item) &&
                pixels->metaDataRaw(count.item, &value, sizeof value) == 0 && value != 0) {
                lost += (lost.empty() ? "" : ", ") + std::to_string(value) + " " + count.what;
            }
        }
    }
    for (const std::string& other : otherLosses)
        if (!other.empty()) lost += (lost.empty() ? "" : ", ") + other;
    return lost;
}

// What the simulated readout measured but never delivered: its buffer was full while the host
// lagged, or it still held the data at a stop.
std::string droppedByReadoutText(const std::optional<BrixSimStats>& sent, bool stopped) {
    if (!sent || (sent->dropped_hits == 0 && sent->dropped_packets == 0)) return {};
    return std::to_string(sent->dropped_hits) + " hits (" + std::to_string(sent->dropped_packets) +
           " packets) dropped by the readout " +
           (stopped ? "at the stop or while the host lagged" : "while the host lagged");
}

// What a save did not store: counted against what the readout sent where the simulator tells
// it, else only known from the save's status.
std::string notSavedText(const std::string& file, int saveStatus,
                         const std::optional<BrixSimStats>& sent,
                         const std::optional<HitTally>& savedHits, std::uint64_t hitsSaved) {
    if (file.empty()) return {};
    if (sent) {
        const bool raw = file.ends_with("t3r");
        const std::uint64_t wanted = raw ? sent->packets : sent->hits;
        const std::uint64_t stored = raw         ? rawPacketsOnDisk(file)
                                     : savedHits ? savedHits->hits
                                                 : hitsSaved;
        if (stored < wanted)
            return std::to_string(wanted - stored) + (raw ? " packets" : " hits") + " not saved";
    }
    if (saveStatus != 0) return "data not saved (save status " + std::to_string(saveStatus) + ")";
    return {};
}

// A raw file holds the 16-byte header and every packet sent but the filler.
bool compareRaw(const std::string& file, std::uint64_t packetsSent, std::ostream& out,
                std::ostream& err) {
    const std::uint64_t bytes = bytesOnDisk(file);
    const std::uint64_t packets = rawPacketsOnDisk(file);
    const bool same = bytes >= 16 && (bytes - 16) % 6 == 0 && packets == packetsSent;
    out << "saved:     " << file << ": " << packets << " packets, "
        << (same ? "the same as sent" : "NOT the packets sent") << "\n";
    if (!same)
        err << "qnhost: " << file << " holds " << packets << " of " << packetsSent << " packets\n";
    return same;
}

}  // namespace

// The summary's first lines: the device, how the run ended, its lag, hits and losses. Returns
// false when the run lagged too long or lost data.
bool printEnding(const StreamTarget& target, const hostkit::DataDrivenSession& session,
                 const std::string& file, const ChecksumTerm& checksumTerm, StreamEnding& ending,
                 std::ostream& out, std::ostream& err) {
    bool good = true;
    const auto start = session.startedAt();
    ending.end = session.ended() ? session.endedAt() : Clock::now();
    const auto end = ending.end;
    // The hits took from the start to the end event to arrive; a stop closed the shutter early.
    ending.took = end - start;
    const std::chrono::duration<double> shutterOpen = std::min<std::chrono::duration<double>>(
        std::chrono::duration<double>(target.shutterSeconds),
        ending.stopRequestedAt.value_or(end) - start);
    out << "device:    " << target.dev->deviceName() << "\n";
    if (ending.interruption != 0) {
        const std::chrono::duration<double> stoppedAfter =
            ending.stopRequestedAt.value_or(end) - start;
        out << "stopped:   interrupted by "
            << (ending.interruption == SIGINT ? "SIGINT" : "SIGTERM") << " after "
            << std::setprecision(3) << stoppedAfter.count() << " s\n"
            << std::defaultfloat;
    }
    if (ending.stoppedFromPage) out << "stopped:   from the live page\n";
    out << "shutter:   " << target.shutterSeconds << " s";
    if (target.recording) out << ", the recording's " << target.recordedSeconds << " s";
    out << " (" << std::setprecision(3) << ending.took.count() << " s with set-up and read-out)\n"
        << std::defaultfloat;
    const auto& sent = ending.sent;
    const StreamLag lag = streamLag(sent ? std::optional(sent->lag_us) : std::nullopt,
                                    shutterOpen.count(), ending.took.count());
    printLag(lag, out);
    if (!lagAcceptable(lag, err)) good = false;
    if (!ending.raw) {
        out << "hits:      " << session.hits() << "\n";
        if (target.recording) {
            printRate(session.hits(), target.recordedSeconds, true, out);
        } else {
            printRate(session.hits(), ending.took.count(), false, out);
        }
    }
    out << "DataReady: " << session.dataReadyEvents() << " events\n";
    if (!file.empty() && !target.simulator) out << "saved:     " << file << "\n";
    if (!file.empty() && !ending.raw) ending.savedHits = tallyPixelFile(file, checksumTerm);
    const std::string notSaved =
        notSavedText(file, session.saveStatus(), sent, ending.savedHits, session.hits());
    ending.lost = lossText(
        *target.dev, {droppedByReadoutText(sent, ending.stopRequestedAt.has_value()), notSaved});
    out << "lost:      " << (ending.lost.empty() ? "nothing" : ending.lost) << "\n";
    if (!ending.lost.empty()) {
        err << "qnhost: data lost: " << ending.lost << "\n";
        good = false;
    }
    return good;
}

// The clusters' summary; false when a hit that arrived, or that the file holds, went
// unclustered, or the cluster file fell short.
bool endClusters(ClusterRun& clusters, const ClusterOptions& options,
                 const hostkit::DataDrivenSession& session, const std::string& file,
                 const StreamEnding& ending, std::ostream& out, std::ostream& err) {
    const ClusterOutcome outcome = clusters.end();
    bool good = reportClusters(options, outcome, out, err);
    const std::chrono::duration<double> behind = Clock::now() - ending.end;
    if (behind.count() > 0.1)
        out << "           clustered " << std::setprecision(2) << behind.count()
            << " s after the stream ended\n"
            << std::defaultfloat;
    const std::optional<std::uint64_t> arrived =
        file.empty() ? std::optional(session.hits())
        : ending.raw ? (ending.sent ? std::optional(ending.sent->hits) : std::nullopt)
                     : std::optional(ending.savedHits ? ending.savedHits->hits : session.hits());
    const std::uint64_t clustered = outcome.counts.hits + outcome.counts.droppedHits;
    if (arrived && clustered != *arrived) {
        err << "qnhost: clustered " << clustered << " of " << *arrived << " hits\n";
        good = false;
    }
    return good;
}

// The saved file's .info again, with what the run measured and lost; false when it cannot be
// written.
bool completeInfoFile(const StreamTarget& target, const hostkit::DataDrivenSession& session,
                      const std::string& file, const StreamEnding& ending, std::ostream& err) {
    auto* pixels = static_cast<qn::ITpx3Pixels*>(target.dev->lastData());
    if (file.empty() || pixels == nullptr || !std::filesystem::exists(file)) return true;
    RunEnd runEnd;
    runEnd.savedHits = ending.raw ? 0 : ending.savedHits ? ending.savedHits->hits : session.hits();
    runEnd.savedPackets = ending.raw ? rawPacketsOnDisk(file) : 0;
    const double span = target.recording ? target.recordedSeconds : ending.took.count();
    runEnd.hitRate = span > 0.0 ? static_cast<double>(session.hits()) / span : 0.0;
    runEnd.losses = ending.lost.empty() ? "nothing" : ending.lost;
    if (ending.sent) {
        runEnd.simulatorHits = ending.sent->hits;
        runEnd.simulatorChecksum = ending.sent->checksum;
    }
    describeRunEnd(*pixels, runEnd);
    if (int status = rewriteInfoFile(*pixels, file)) {
        err << "qnhost: cannot write " << file << ".info again (" << StatusText{status} << ")\n";
        return false;
    }
    return true;
}

// What the simulated readout sent against what arrived, or what the file holds; false when
// they differ.
bool compareWithReadout(const BrixSimStats& sent, const HitTally& received, const std::string& file,
                        const StreamEnding& ending, std::ostream& out, std::ostream& err) {
    const HitTally sentHits{sent.hits, sent.checksum};
    out << "readout:   " << sent.hits << " hits in " << sent.packets << " packets sent, "
        << sent.dropped_hits << " hits dropped\n";
    if (file.empty()) return compare("received", received, sentHits, out, err);
    if (ending.raw) return compareRaw(file, sent.packets, out, err);
    return compare(file, ending.savedHits, sentHits, out, err);
}

}  // namespace hostcli
