#include "host/cli/stream_command.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <string>
#include <system_error>
#include <vector>

#include "host/cli/device_choice.h"
#include "host/cli/hit_tally.h"
#include "host/cli/last_error.h"
#include "host/cli/preview_image.h"
#include "host/cli/sdk_log.h"
#include "host/cli/simulator_link.h"
#include "host/cli/stop_signals.h"
#include "host/kit/data_driven_session.h"
#include "host/kit/frame.h"
#include "qn/idata.h"

namespace hostcli {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t bytesOnDisk(const std::string& file) {
    std::error_code error;
    const auto size = file.empty() ? 0 : std::filesystem::file_size(file, error);
    return error ? 0 : size;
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

void printProgress(double elapsed, double requested, std::uint64_t hits, std::uint64_t bytes,
                   std::uint64_t dataReady, std::ostream& out) {
    const double span = std::max(elapsed, 1e-3);
    out << "\r" << std::fixed << std::setprecision(1) << elapsed << " / " << requested << " s  "
        << std::setprecision(2) << static_cast<double>(hits) / span / 1e6 << " Mhits/s  "
        << static_cast<double>(bytes) / span / 1e6 << " MB/s  " << dataReady << " DataReady   "
        << std::defaultfloat << std::flush;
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

// The device's own counts of what its last acquisition lost, and what the save did not store;
// false when anything was lost.
bool reportLosses(qn::IHwDevTpx3& dev, const std::string& notSaved, std::ostream& out,
                  std::ostream& err) {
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
    if (!notSaved.empty()) lost += (lost.empty() ? "" : ", ") + notSaved;
    out << "lost:      " << (lost.empty() ? "nothing" : lost) << "\n";
    if (!lost.empty()) err << "qnhost: data lost: " << lost << "\n";
    return lost.empty();
}

std::uint64_t rawPacketsOnDisk(const std::string& file) {
    const std::uint64_t bytes = bytesOnDisk(file);
    return bytes >= 16 ? (bytes - 16) / 6 : 0;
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

}  // namespace

int stream(qn::IHwLib& library, qn::IQuorin& host, const StreamOptions& options, std::ostream& out,
           std::ostream& err) {
    if (int status = library.open(&host)) {
        err << "qnhost: the plug-in cannot enumerate readouts (status " << status << ")\n";
        return 1;
    }
    auto* dev =
        static_cast<qn::IHwDevTpx3*>(chooseDevice(library, options.device, qn::kDeviceTypeTpx3));
    if (dev == nullptr || dev->deviceType() != qn::kDeviceTypeTpx3) {
        err << "qnhost: no Timepix3 device" << (options.device ? " at that index" : "") << "\n";
        library.close();
        return 1;
    }
    qn::_DevInfo info{};
    dev->devInfo(&info);
    const auto simulator = SimulatorLink::find();
    const std::string connection = SimulatorLink::connection(info.serialNumber);
    if (!options.replayFile.empty()) {
        if (!simulator) {
            err << "qnhost: --replay needs the simulated readout\n";
            library.close();
            return 1;
        }
        if (int status = simulator->replay(connection, options.replayFile)) {
            err << "qnhost: cannot replay " << options.replayFile << " (status " << status << ")\n";
            library.close();
            return 1;
        }
    }
    configure(*dev, options);

    const std::string& file = options.file;
    if (!file.empty() && std::filesystem::exists(file)) {
        err << "qnhost: " << file << " exists; saving appends to a file, choose a new name\n";
        library.close();
        return 2;
    }
    int code = 0;
    HitTally received;
    const ChecksumTerm checksumTerm = simulator ? term(*simulator) : ChecksumTerm{};
    hostkit::DataDrivenSession::PixelSink sink;
    if (simulator) {
        sink = [&](std::span<const qn::_RawTpx3Pixel> hits) {
            addHits(received, hits, checksumTerm);
        };
    }
    // The session outlives the library's close: only then has the device stopped calling it.
    hostkit::DataDrivenSession session(*dev, file, sink);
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
    const auto start = Clock::now();
    if (int status = session.start(options.seconds)) {
        err << "qnhost: the acquisition did not start (status " << status << ")\n";
        explainFailure(*dev, sdkLog, err);
        library.close();
        return 1;
    }
    const auto deadline = start + std::chrono::duration<double>(options.seconds + 60.0);
    auto nextPreview = start + std::chrono::duration<double>(options.preview.everySeconds);
    bool stopRequested = false;
    while (!session.waitForEnd(std::chrono::milliseconds(250))) {
        const auto now = Clock::now();
        if (now > deadline) break;
        if (StopSignals::first() != 0 && !stopRequested) {
            // The device hands over what it holds; DataReady goes on saving it until the end.
            dev->stopAcquisition();
            stopRequested = true;
        }
        const std::chrono::duration<double> elapsed = now - start;
        if (options.progress) {
            printProgress(elapsed.count(), options.seconds, session.hits(), bytesOnDisk(file),
                          session.dataReadyEvents(), out);
        }
        if (options.preview.everySeconds > 0 && !options.preview.path.empty() &&
            now >= nextPreview) {
            writePreview(*dev, options.preview, err);
            nextPreview = now + std::chrono::duration<double>(options.preview.everySeconds);
        }
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    if (options.progress) out << "\n";
    if (!session.ended()) {
        err << "qnhost: the acquisition did not end; stopping it\n";
        dev->stopAcquisition();
        if (!session.waitForEnd(std::chrono::seconds(10)))
            err << "qnhost: the device did not stop\n";
        code = 1;
    }
    const int interruption = StopSignals::first();
    const bool raw = file.ends_with("t3r");
    out << "device:    " << dev->deviceName() << "\n";
    if (interruption != 0) {
        out << "stopped:   interrupted by " << (interruption == SIGINT ? "SIGINT" : "SIGTERM")
            << " after " << std::setprecision(3) << took.count() << " s\n"
            << std::defaultfloat;
    }
    out << "shutter:   " << options.seconds << " s (" << std::setprecision(3) << took.count()
        << " s with set-up and read-out)\n"
        << std::defaultfloat;
    if (!raw) {  // a raw save keeps the packets undecoded
        // An interrupted shutter closed early: the rate is over the time it was open at most.
        const double shutter =
            interruption != 0 ? std::min(options.seconds, took.count()) : options.seconds;
        out << "hits:      " << session.hits() << "\n"
            << "rate:      " << std::setprecision(4)
            << static_cast<double>(session.hits()) / shutter / 1e6 << " Mhits/s over the shutter\n"
            << std::defaultfloat;
    }
    if (!file.empty() && !simulator) out << "saved:     " << file << "\n";
    // After an error the device may still be handing over blocks: nothing to compare yet.
    std::optional<BrixSimStats> sent;
    if (simulator && !session.failed()) sent = simulator->lastStats(connection);
    const auto savedHits =
        file.empty() || raw ? std::optional<HitTally>{} : tallyPixelFile(file, checksumTerm);
    if (!reportLosses(*dev,
                      notSavedText(file, session.saveStatus(), sent, savedHits, session.hits()),
                      out, err))
        code = 1;
    const bool abortedByDevice = session.aborted() && !stopRequested;
    if (abortedByDevice) err << "qnhost: the acquisition was aborted\n";
    if (session.failed()) err << "qnhost: the device reported an acquisition error\n";
    if (abortedByDevice || session.failed()) {
        explainFailure(*dev, sdkLog, err);
        code = 1;
    }
    if (int status = session.saveStatus()) {
        err << "qnhost: saving failed (status " << status << ")\n";
        code = 1;
    }
    if (sent) {
        const HitTally sentHits{sent->hits, sent->checksum};
        out << "readout:   " << sent->hits << " hits in " << sent->packets << " packets sent\n";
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
    library.close();
    return interruption != 0 ? 128 + interruption : code;
}

}  // namespace hostcli
