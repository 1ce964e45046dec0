#include "host/cli/stream_command.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iomanip>
#include <string>
#include <system_error>
#include <vector>

#include "host/cli/cluster_command.h"
#include "host/cli/device_choice.h"
#include "host/cli/hit_tally.h"
#include "host/cli/last_error.h"
#include "host/cli/output_paths.h"
#include "host/cli/periodic_timer.h"
#include "host/cli/preview_image.h"
#include "host/cli/progress_line.h"
#include "host/cli/run_metadata.h"
#include "host/cli/saved_files.h"
#include "host/cli/sdk_log.h"
#include "host/cli/simulator_link.h"
#include "host/cli/software_versions.h"
#include "host/cli/stop_signals.h"
#include "host/cli/stream_figures.h"
#include "host/kit/data_driven_session.h"
#include "host/kit/frame.h"
#include "qn/idata.h"

namespace hostcli {

namespace {

using Clock = std::chrono::steady_clock;

// A replay's shutter closes this long after its recording's last packet is due.
constexpr double kReplayMarginSeconds = 1e-3;

double ticksToSeconds(std::uint64_t ticks) { return static_cast<double>(ticks) * 25e-9; }

// How often the acquisition loop looks for a stop signal and refreshes the progress line.
constexpr auto kStopCheck = std::chrono::milliseconds(250);

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

void configure(qn::IHwDevTpx3& dev, const StreamOptions& options) {
    qn::_Tpx3GeneralConfig config{};
    config.polarity = 1;
    config.operationMode = 0;  // ToA and ToT
    config.vcoEnabled = 1;
    config.dataDriven = 1;
    dev.setGeneralConfig(config);
    if (qn::IParamList* params = dev.parameters()) {
        if (options.bufferMiB != 0) params->get("DDBuffSize")->setU32(options.bufferMiB);
        if (options.blockMiB != 0) params->get("DDBlockSize")->setU32(options.blockMiB);
    }
}

// Writes the pixel data object's preview frame; false (with the reason on err) when it could not.
bool writePreview(qn::IHwDevTpx3& dev, const PreviewOptions& options, std::ostream& err) {
    auto* pixels = static_cast<qn::ITpx3Pixels*>(dev.lastData());
    if (pixels == nullptr) return false;
    pixels->setFrameType(options.sums ? 0 : 1);
    auto* frame = dynamic_cast<hostkit::Frame*>(pixels->previewMpxFrame());
    const char* plane = options.tot ? "ToT" : "Event";
    hostkit::Frame* values = frame != nullptr ? frame->findSubFrame(plane) : nullptr;
    bool written = false;
    if (values == nullptr) {
        err << "qnhost: the device gave no " << plane << " preview\n";
    } else {
        std::vector<double> pixelValues(values->size());
        for (std::uint64_t i = 0; i < pixelValues.size(); ++i) pixelValues[i] = values->pixel(i);
        try {
            writeImagePng(options.path, values->width(), values->height(), pixelValues,
                          {options.tot ? "ToT" : "counts", options.logScale, 3});
            written = true;
        } catch (const std::exception& e) {
            err << "qnhost: " << e.what() << "\n";
        }
    }
    if (frame != nullptr) frame->decRefCount();
    return written;
}

ChecksumTerm term(const SimulatorLink& simulator) {
    return [&simulator](std::uint32_t index, std::uint32_t tot, std::uint32_t ftoa) {
        return simulator.checksumTerm(index, tot, ftoa);
    };
}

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

// The device and settings a run's files are to name; the start time is set at the start.
RunStart describeDevice(qn::IHwDevTpx3& dev, const qn::_DevInfo& info, double shutterSeconds) {
    RunStart start;
    start.deviceKind = deviceKindName(dev.deviceType());
    char serial[16];
    std::snprintf(serial, sizeof serial, "%x", info.serialNumber);
    start.serial = serial;
    qn::StrList chips;
    dev.chipIDList(&chips);
    for (std::uint32_t i = 0; i < chips.size(); ++i)
        start.chipIds += (i != 0 ? ", " : "") + std::string(chips.get(i));
    double volts = 0.0, amperes = 0.0;
    if (dev.biasVoltageCurrentSense(&volts, &amperes) == 0) start.biasVolts = volts;
    start.acqSeconds = shutterSeconds;
    if (qn::IParamList* params = dev.parameters()) {
        if (qn::IParam* ring = params->get("DDBuffSize")) start.ringMiB = ring->getU32();
        if (qn::IParam* block = params->get("DDBlockSize")) start.readBlockMiB = block->getU32();
    }
    start.pluginVersion = stringParameter(dev, "HwLibVer");
    start.firmware = stringParameter(dev, "Firmware");
    start.sdkLibrary = loadedSdkPath();
    return start;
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

// Why the device failed, in its own words and the SDK log's.
void explainFailure(qn::IHwDevTpx3& dev, const SdkLogErrors& sdkLog, std::ostream& err) {
    err << "qnhost: the device says: " << lastErrorText(dev) << "\n";
    constexpr std::size_t kShown = 10;
    const auto lines = sdkLog.sinceStart();
    for (std::size_t i = 0; i < lines.size() && i < kShown; ++i)
        err << "qnhost: SDK log: " << lines[i] << "\n";
    if (lines.size() > kShown)
        err << "qnhost: " << lines.size() - kShown << " more errors in " << sdkLog.path() << "\n";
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

// What can be refused before a device is touched: the files the run will write and options
// that do not go together. Returns why, empty when the run may start.
std::string checkOptions(const StreamOptions& options) {
    if (options.blockMiB != 0 && options.bufferMiB != 0 && options.blockMiB > options.bufferMiB)
        return "the read block (--block-mib) must fit the ring (--buffer-mib)";
    if (!options.file.empty()) {
        if (std::string problem = checkNewFile(options.file); !problem.empty()) return problem;
    }
    if (!options.clusters.file.empty()) {
        if (std::string problem = checkClusterOptions(options.clusters); !problem.empty())
            return problem;
    }
    if (!options.preview.path.empty()) return checkWritableFile(options.preview.path);
    return {};
}

}  // namespace

int stream(qn::IHwLib& library, qn::IQuorin& host, const StreamOptions& options, std::ostream& out,
           std::ostream& err) {
    if (std::string problem = checkOptions(options); !problem.empty()) {
        err << "qnhost: " << problem << "\n";
        return 2;
    }
    LiveFeed live(options.live);
    if (!live.open(out, err)) return 2;
    if (int status = library.open(&host)) {
        err << "qnhost: the plug-in cannot enumerate readouts (" << StatusText{status} << ")\n";
        return 1;
    }
    // The kind first: only a Timepix3 device is an IHwDevTpx3.
    qn::IHwDev* chosen = chooseDevice(library, options.device, qn::kDeviceTypeTpx3);
    if (chosen == nullptr || chosen->deviceType() != qn::kDeviceTypeTpx3) {
        err << "qnhost: " << noDeviceText(library, options.device, qn::kDeviceTypeTpx3) << "\n";
        library.close();
        return 2;
    }
    auto* dev = static_cast<qn::IHwDevTpx3*>(chosen);
    qn::_DevInfo info{};
    dev->devInfo(&info);
    const auto simulator = SimulatorLink::find();
    const std::string connection = SimulatorLink::connection(info.serialNumber);
    std::optional<BrixSimRecording> recording;
    if (!options.replayFile.empty()) {
        if (!simulator) {
            err << "qnhost: --replay needs the simulated readout\n";
            library.close();
            return 1;
        }
        std::string reason;
        recording = simulator->readRecording(options.replayFile, reason);
        if (!recording) {
            err << "qnhost: cannot replay " << options.replayFile << ": " << reason << "\n";
            library.close();
            return 1;
        }
        if (int status = simulator->replay(connection, options.replayFile)) {
            err << "qnhost: cannot replay " << options.replayFile << " (" << StatusText{status}
                << ")\n";
            library.close();
            return 1;
        }
    }
    configure(*dev, options);
    // A replay lasts as long as its recording: the shutter stays open until its last packet.
    const double recordedSeconds = recording ? ticksToSeconds(recording->span_ticks) : 0.0;
    const double shutterSeconds =
        recording ? recordedSeconds + kReplayMarginSeconds : options.seconds;

    const std::string& file = options.file;
    int code = 0;
    HitTally received;
    const ChecksumTerm checksumTerm = simulator ? term(*simulator) : ChecksumTerm{};
    // Clustering follows the file the run saves to, or is fed what the host reads.
    std::optional<ClusterRun> clusters;
    if (!options.clusters.file.empty()) {
        ClusterOptions clusterOptions = options.clusters;
        clusterOptions.logScale = options.preview.logScale;
        clusters.emplace(clusterOptions);
        if (!clusters->problem().empty()) {
            err << "qnhost: " << clusters->problem() << "\n";
            library.close();
            return 1;
        }
    }
    hostkit::DataDrivenSession::PixelSink sink;
    if (simulator || (clusters && file.empty())) {
        sink = [&](std::span<const qn::_RawTpx3Pixel> hits) {
            if (simulator) addHits(received, hits, checksumTerm);
            if (clusters) clusters->feed(hits);
        };
    }
    // The session outlives the library's close: only then has the device stopped calling it.
    hostkit::DataDrivenSession session(*dev, file, sink);
    RunStart runStart = describeDevice(*dev, info, shutterSeconds);
    session.onFirstData(
        [&runStart](qn::ITpx3Pixels& pixels) { describeRunStart(pixels, runStart); });
    // A second signal ends the process between two saves, so the file ends on a whole record.
    const StopSignals signals([&session](int signal) {
        const auto held = session.holdSaves();
        constexpr char kText[] = "qnhost: interrupted again; ending at once\n";
        const auto written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
        (void)written;
        std::_Exit(128 + signal);
    });
    const SdkLogErrors sdkLog(host.logDirectory() != nullptr ? host.logDirectory() : "",
                              info.serialNumber);
    runStart.startTimeUtc = utcNow();
    if (clusters) {
        if (file.empty()) {
            clusters->startFeeding();
        } else {
            clusters->startFollowing(file);
        }
    }
    if (int status = session.start(shutterSeconds)) {
        err << "qnhost: the acquisition did not start (" << StatusText{status} << ")\n";
        explainFailure(*dev, sdkLog, err);
        library.close();
        return 1;
    }
    const auto start = session.startedAt();
    live.begin(start, runStart, dev->deviceName(), file);
    const auto clusterProgress = [&clusters]() -> std::optional<ClusterProgress> {
        if (!clusters) return std::nullopt;
        return ClusterProgress{clusters->clustersSoFar(), clusters->lateHitsSoFar()};
    };
    const auto deadline = start + seconds(shutterSeconds + 60.0);
    const bool previewing = options.preview.everySeconds > 0 && !options.preview.path.empty();
    PeriodicTimer previews(
        start, previewing ? seconds(options.preview.everySeconds) : Clock::duration::zero());
    ProgressLine progress(start, shutterSeconds, file);
    std::optional<Clock::time_point> stopRequestedAt;
    // The loop sleeps until the next preview is due, or for a slice in which it notices a stop
    // signal and refreshes the progress line.
    for (auto now = start; now <= deadline; now = Clock::now()) {
        const auto wake =
            std::min({previews.next(), live.nextUpdate(), now + kStopCheck, deadline});
        if (session.waitForEnd(std::chrono::ceil<std::chrono::milliseconds>(wake - now))) break;
        now = Clock::now();
        if ((StopSignals::first() != 0 || live.stopRequested()) && !stopRequestedAt) {
            // The device hands over what it holds; DataReady goes on saving it until the end.
            dev->stopAcquisition();
            stopRequestedAt = now;
        }
        if (options.progress)
            progress.print(now, session.hitsSoFar(), session.dataReadyEvents(), out,
                           clusterProgress());
        live.update(now, *dev, session, simulator ? simulator->lastStats(connection) : std::nullopt,
                    stopRequestedAt.has_value(), clusterProgress());
        if (previews.due(now)) {
            writePreview(*dev, options.preview, err);
            previews.done(Clock::now());
        }
    }
    if (options.progress) out << "\n";
    if (!session.ended()) {
        err << "qnhost: the acquisition did not end; stopping it\n";
        dev->stopAcquisition();
        if (!session.waitForEnd(std::chrono::seconds(10)))
            err << "qnhost: the device did not stop\n";
        code = 1;
    }
    // The hits took from the start to the end event to arrive; a stop closed the shutter early.
    const auto end = session.ended() ? session.endedAt() : Clock::now();
    const std::chrono::duration<double> took = end - start;
    const std::chrono::duration<double> shutterOpen =
        std::min(seconds(shutterSeconds), stopRequestedAt.value_or(end) - start);
    const bool stopRequested = stopRequestedAt.has_value();
    const int interruption = StopSignals::first();
    const bool stoppedFromPage = interruption == 0 && stopRequestedAt && live.stopRequested();
    const bool raw = file.ends_with("t3r");
    // After an error the device may still be handing over blocks: nothing to compare yet.
    std::optional<BrixSimStats> sent;
    if (simulator && !session.failed()) sent = simulator->lastStats(connection);
    out << "device:    " << dev->deviceName() << "\n";
    if (interruption != 0) {
        const std::chrono::duration<double> stoppedAfter = stopRequestedAt.value_or(end) - start;
        out << "stopped:   interrupted by " << (interruption == SIGINT ? "SIGINT" : "SIGTERM")
            << " after " << std::setprecision(3) << stoppedAfter.count() << " s\n"
            << std::defaultfloat;
    }
    if (stoppedFromPage) out << "stopped:   from the live page\n";
    out << "shutter:   " << shutterSeconds << " s";
    if (recording) out << ", the recording's " << recordedSeconds << " s";
    out << " (" << std::setprecision(3) << took.count() << " s with set-up and read-out)\n"
        << std::defaultfloat;
    const StreamLag lag = streamLag(sent ? std::optional(sent->lag_us) : std::nullopt,
                                    shutterOpen.count(), took.count());
    printLag(lag, out);
    if (!lagAcceptable(lag, err)) code = 1;
    if (!raw) {  // a raw save keeps the packets undecoded
        out << "hits:      " << session.hits() << "\n";
        if (recording) {
            printRate(session.hits(), recordedSeconds, true, out);
        } else {
            printRate(session.hits(), took.count(), false, out);
        }
    }
    out << "DataReady: " << session.dataReadyEvents() << " events\n";
    if (!file.empty() && !simulator) out << "saved:     " << file << "\n";
    const auto savedHits =
        file.empty() || raw ? std::optional<HitTally>{} : tallyPixelFile(file, checksumTerm);
    const std::string notSaved =
        notSavedText(file, session.saveStatus(), sent, savedHits, session.hits());
    const std::string lost = lossText(*dev, {droppedByReadoutText(sent, stopRequested), notSaved});
    out << "lost:      " << (lost.empty() ? "nothing" : lost) << "\n";
    if (!lost.empty()) {
        err << "qnhost: data lost: " << lost << "\n";
        code = 1;
    }
    if (clusters) {
        const ClusterOutcome outcome = clusters->end();
        if (!reportClusters(options.clusters, outcome, out, err)) code = 1;
        const std::chrono::duration<double> behind = Clock::now() - end;
        if (behind.count() > 0.1)
            out << "           clustered " << std::setprecision(2) << behind.count()
                << " s after the stream ended\n"
                << std::defaultfloat;
        // Every hit that arrived, or that the file holds, is in a cluster.
        const std::optional<std::uint64_t> arrived =
            file.empty() ? std::optional(session.hits())
            : raw        ? (sent ? std::optional(sent->hits) : std::nullopt)
                         : std::optional(savedHits ? savedHits->hits : session.hits());
        const std::uint64_t clustered = outcome.counts.hits + outcome.counts.droppedHits;
        if (arrived && clustered != *arrived) {
            err << "qnhost: clustered " << clustered << " of " << *arrived << " hits\n";
            code = 1;
        }
    }
    const bool abortedByDevice = session.aborted() && !stopRequested;
    if (abortedByDevice) err << "qnhost: the acquisition was aborted\n";
    if (session.failed()) err << "qnhost: the device reported an acquisition error\n";
    if (abortedByDevice || session.failed()) {
        explainFailure(*dev, sdkLog, err);
        code = 1;
    }
    if (int status = session.saveStatus()) {
        err << "qnhost: saving failed (" << StatusText{status} << ")\n";
        code = 1;
    }
    auto* pixels = static_cast<qn::ITpx3Pixels*>(dev->lastData());
    if (!file.empty() && pixels != nullptr && std::filesystem::exists(file)) {
        RunEnd runEnd;
        runEnd.savedHits = raw ? 0 : savedHits ? savedHits->hits : session.hits();
        runEnd.savedPackets = raw ? rawPacketsOnDisk(file) : 0;
        const double span = recording ? recordedSeconds : took.count();
        runEnd.hitRate = span > 0.0 ? static_cast<double>(session.hits()) / span : 0.0;
        runEnd.losses = lost.empty() ? "nothing" : lost;
        if (sent) {
            runEnd.simulatorHits = sent->hits;
            runEnd.simulatorChecksum = sent->checksum;
        }
        describeRunEnd(*pixels, runEnd);
        if (int status = rewriteInfoFile(*pixels, file)) {
            err << "qnhost: cannot write " << file << ".info again (" << StatusText{status}
                << ")\n";
            code = 1;
        }
    }
    if (sent) {
        const HitTally sentHits{sent->hits, sent->checksum};
        out << "readout:   " << sent->hits << " hits in " << sent->packets << " packets sent, "
            << sent->dropped_hits << " hits dropped\n";
        if (file.empty()) {
            if (!compare("received", received, sentHits, out, err)) code = 1;
        } else if (raw) {
            if (!compareRaw(file, sent->packets, out, err)) code = 1;
        } else if (!compare(file, savedHits, sentHits, out, err)) {
            code = 1;
        }
    }
    if (!options.preview.path.empty()) {
        if (writePreview(*dev, options.preview, err)) {
            out << "preview:   " << options.preview.path << "\n";
        } else {
            code = 1;
        }
    }
    live.end(*dev, session, lost, code, interruption, stoppedFromPage);
    library.close();
    live.hold(out);
    // A Stop from the page ends the run as Ctrl-C does.
    return interruption != 0 ? 128 + interruption : stoppedFromPage ? 128 + SIGINT : code;
}

}  // namespace hostcli
