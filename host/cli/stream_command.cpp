#include "host/cli/stream_command.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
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
#include "host/cli/sdk_log.h"
#include "host/cli/simulator_link.h"
#include "host/cli/software_versions.h"
#include "host/cli/stop_signals.h"
#include "host/cli/stream_summary.h"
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

// Makes the simulated readout stream a recording; returns the exit code of a failure, else 0.
int armReplay(const std::string& path, StreamTarget& target, std::ostream& err) {
    if (!target.simulator) {
        err << "qnhost: --replay needs the simulated readout\n";
        return 1;
    }
    std::string reason;
    target.recording = target.simulator->readRecording(path, reason);
    if (!target.recording) {
        err << "qnhost: cannot replay " << path << ": " << reason << "\n";
        return 1;
    }
    if (int status = target.simulator->replay(target.connection, path)) {
        err << "qnhost: cannot replay " << path << " (" << StatusText{status} << ")\n";
        return 1;
    }
    return 0;
}

// Opens the library, picks the Timepix3 device and arms a replay. Returns the exit code of a
// failure, with the library closed again, else 0.
int openTarget(qn::IHwLib& library, qn::IQuorin& host, const StreamOptions& options,
               StreamTarget& target, std::ostream& err) {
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
    target.dev = static_cast<qn::IHwDevTpx3*>(chosen);
    target.dev->devInfo(&target.info);
    target.simulator = SimulatorLink::find();
    target.connection = SimulatorLink::connection(target.info.serialNumber);
    if (!options.replayFile.empty()) {
        if (int code = armReplay(options.replayFile, target, err)) {
            library.close();
            return code;
        }
    }
    // A replay lasts as long as its recording: the shutter stays open until its last packet.
    const auto& recording = target.recording;
    target.recordedSeconds = recording ? ticksToSeconds(recording->span_ticks) : 0.0;
    target.shutterSeconds =
        recording ? target.recordedSeconds + kReplayMarginSeconds : options.seconds;
    return 0;
}

// Follows the acquisition until it ends, or a minute past its shutter: the progress line, the
// live page and the previews, and a stop asked for by a signal or from the page. Returns when
// the stop was asked for.
std::optional<Clock::time_point> watch(const StreamTarget& target,
                                       hostkit::DataDrivenSession& session,
                                       const StreamOptions& options, LiveFeed& live,
                                       const std::optional<ClusterRun>& clusters, std::ostream& out,
                                       std::ostream& err) {
    qn::IHwDevTpx3& dev = *target.dev;
    const auto start = session.startedAt();
    const auto clusterProgress = [&clusters]() -> std::optional<ClusterProgress> {
        if (!clusters) return std::nullopt;
        return ClusterProgress{clusters->clustersSoFar(), clusters->lateHitsSoFar()};
    };
    const auto deadline = start + seconds(target.shutterSeconds + 60.0);
    const bool previewing = options.preview.everySeconds > 0 && !options.preview.path.empty();
    PeriodicTimer previews(
        start, previewing ? seconds(options.preview.everySeconds) : Clock::duration::zero());
    ProgressLine progress(start, target.shutterSeconds, options.file);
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
            dev.stopAcquisition();
            stopRequestedAt = now;
        }
        if (options.progress)
            progress.print(now, session.hitsSoFar(), session.dataReadyEvents(), out,
                           clusterProgress());
        live.update(
            now, dev, session,
            target.simulator ? target.simulator->lastStats(target.connection) : std::nullopt,
            stopRequestedAt.has_value(), clusterProgress());
        if (previews.due(now)) {
            writePreview(dev, options.preview, err);
            previews.done(Clock::now());
        }
    }
    if (options.progress) out << "\n";
    return stopRequestedAt;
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
    StreamTarget target;
    if (int code = openTarget(library, host, options, target, err)) return code;
    qn::IHwDevTpx3& dev = *target.dev;
    const auto& simulator = target.simulator;
    configure(dev, options);

    const std::string& file = options.file;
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
    hostkit::DataDrivenSession session(dev, file, sink);
    RunStart runStart = describeDevice(dev, target.info, target.shutterSeconds);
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
                              target.info.serialNumber);
    runStart.startTimeUtc = utcNow();
    if (clusters) {
        if (file.empty()) {
            clusters->startFeeding();
        } else {
            clusters->startFollowing(file);
        }
    }
    if (int status = session.start(target.shutterSeconds)) {
        err << "qnhost: the acquisition did not start (" << StatusText{status} << ")\n";
        explainFailure(dev, sdkLog, err);
        library.close();
        return 1;
    }
    live.begin(session.startedAt(), runStart, dev.deviceName(), file);

    StreamEnding ending;
    ending.stopRequestedAt = watch(target, session, options, live, clusters, out, err);
    int code = 0;
    if (!session.ended()) {
        err << "qnhost: the acquisition did not end; stopping it\n";
        dev.stopAcquisition();
        if (!session.waitForEnd(std::chrono::seconds(10)))
            err << "qnhost: the device did not stop\n";
        code = 1;
    }
    const bool stopRequested = ending.stopRequestedAt.has_value();
    ending.interruption = StopSignals::first();
    ending.stoppedFromPage = ending.interruption == 0 && stopRequested && live.stopRequested();
    ending.raw = file.ends_with("t3r");
    // After an error the device may still be handing over blocks: nothing to compare yet.
    if (simulator && !session.failed()) ending.sent = simulator->lastStats(target.connection);
    if (!printEnding(target, session, file, checksumTerm, ending, out, err)) code = 1;
    if (clusters && !endClusters(*clusters, options.clusters, session, file, ending, out, err))
        code = 1;
    const bool abortedByDevice = session.aborted() && !stopRequested;
    if (abortedByDevice) err << "qnhost: the acquisition was aborted\n";
    if (session.failed()) err << "qnhost: the device reported an acquisition error\n";
    if (abortedByDevice || session.failed()) {
        explainFailure(dev, sdkLog, err);
        code = 1;
    }
    if (int status = session.saveStatus()) {
        err << "qnhost: saving failed (" << StatusText{status} << ")\n";
        code = 1;
    }
    if (!completeInfoFile(target, session, file, ending, err)) code = 1;
    if (ending.sent && !compareWithReadout(*ending.sent, received, file, ending, out, err))
        code = 1;
    if (!options.preview.path.empty()) {
        if (writePreview(dev, options.preview, err)) {
            out << "preview:   " << options.preview.path << "\n";
        } else {
            code = 1;
        }
    }
    live.end(dev, session, ending.lost, code, ending.interruption, ending.stoppedFromPage);
    library.close();
    live.hold(out);
    // A Stop from the page ends the run as Ctrl-C does.
    const int interruption = ending.interruption;
    return interruption != 0 ? 128 + interruption : ending.stoppedFromPage ? 128 + SIGINT : code;
}

}  // namespace hostcli
