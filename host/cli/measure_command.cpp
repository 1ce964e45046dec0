/*
 * Runs one timed acquisition on the first Timepix3 device and counts its hits as they arrive. The
 * measuring thread opens the library, configures the device, registers a Session for its events
 * and then sleeps on a condition variable, while the event thread decodes each ready block. An end
 * event or the timeout wakes it to print the summary and, on request, a preview image. The hit
 * count and failure flag pass from the event thread to the measuring thread through the session,
 * and taking its mutex at the end event makes them visible after a successful wait.
 */
#include "cli/measure_command.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "cli/png_writer.h"
#include "kit/frame.h"
#include "qn/idata.h"

namespace hostcli {

namespace {

constexpr unsigned kAcqFinished = 2, kDataReady = 3, kAcqError = 4, kAcqAborted = 6;
// Told to a pixel data object whose hits the host has read: it may reuse its array.
constexpr int kPixelsTaken = 4;

// What the host does on each event: decode ready blocks, take the hits, free the array.
// Every event of one device arrives on one thread at a time.
class Session {
public:
    explicit Session(qn::IHwDevTpx3& dev) : dev_(dev) {}

    static void onEvent(unsigned int code, long, void* user) {
        static_cast<Session*>(user)->handle(code);
    }

    // The predicate lets an end event that came before the wait count at once, and sends a
    // spurious wake-up back to sleep. False means the timeout passed without an end event.
    bool waitForEnd(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, timeout, [&] { return ended; });
    }

    std::uint64_t hits = 0;
    bool failed = false;

private:
    // An error is an end too, so that the waiter does not sit out its whole timeout. Data-ready
    // events leave at the second line without touching the lock.
    void handle(unsigned int code) {
        if (code == kDataReady) takeHits();
        if (code != kAcqFinished && code != kAcqAborted && code != kAcqError) return;
        // Notified under the lock: the waiter may destroy this session as soon as it wakes.
        std::lock_guard lock(mutex_);
        // Keeps an earlier error when a finished or aborted event follows it.
        failed = failed || code == kAcqError;
        ended = true;
        ended_.notify_all();
    }

    // The hits must be copied into buffer_ before kPixelsTaken is sent, because that event lets
    // the pixel object reuse its array.
    void takeHits() {
        auto* pixels = static_cast<qn::ITpx3Pixels*>(dev_.lastData());
        pixels->onEvent(static_cast<int>(kDataReady));
        const std::uint64_t count = pixels->pixelCount();
        if (count == 0) return;
        // The vector lives as long as the session, so a block no larger than an earlier one needs
        // no new allocation.
        buffer_.resize(count);
        if (pixels->rawPixels(buffer_.data(), count) == 0) hits += count;
        pixels->onEvent(kPixelsTaken);
    }

    qn::IHwDevTpx3& dev_;
    std::vector<qn::_RawTpx3Pixel> buffer_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool ended = false;
};

// The downcast relies on the device type compared just before it. Returns null when no device in
// the list is a Timepix3.
qn::IHwDevTpx3* firstTimepix3(qn::IHwLib& library) {
    qn::PtrList<qn::IHwDev*> devices;
    library.deviceList(&devices);
    for (std::uint32_t i = 0; i < devices.size(); ++i) {
        if (devices.get(i)->deviceType() == qn::kDeviceTypeTpx3) {
            return static_cast<qn::IHwDevTpx3*>(devices.get(i));
        }
    }
    return nullptr;
}

void writePreview(qn::ITpx3Pixels& pixels, const std::string& path, std::ostream& out) {
    pixels.setFrameType(0);  // all hits since the start, not only the recent ones
    // The cast gives null both for a missing frame and for one of another class, so either ends in
    // the message below.
    auto* frame = dynamic_cast<hostkit::Frame*>(pixels.previewMpxFrame());
    hostkit::Frame* events = frame != nullptr ? frame->findSubFrame("Event") : nullptr;
    if (events == nullptr) {
        out << "no preview frame\n";
        return;
    }
    std::vector<double> values(events->size());
    for (std::uint64_t i = 0; i < values.size(); ++i) values[i] = events->pixel(i);
    writeGreyPng(path, events->width(), events->height(), values);
    // The frame is released last: its size and pixels are read through events, which belongs to
    // it, up to this point.
    frame->decRefCount();
    out << "preview:   " << path << "\n";
}

}  // namespace

int measure(qn::IHwLib& library, qn::IQuorin& host, const MeasureOptions& options,
            std::ostream& out) {
    if (int status = library.open(&host)) {
        out << "qnhost: the plug-in cannot enumerate readouts (status " << status << ")\n";
        return 1;
    }
    qn::IHwDevTpx3* dev = firstTimepix3(library);
    if (dev == nullptr) {
        out << "qnhost: no Timepix3 device\n";
        library.close();
        return 1;
    }
    // Value-initialised, so that fields not set below reach the device as zero.
    qn::_Tpx3GeneralConfig config{};
    config.polarity = 1;
    config.operationMode = 0;  // ToA and ToT
    config.vcoEnabled = 1;
    config.dataDriven = 1;
    dev->setGeneralConfig(config);
    if (qn::IParamList* params = dev->parameters()) {
        if (options.bufferMiB != 0) params->get("DDBuffSize")->setU32(options.bufferMiB);
        if (options.blockMiB != 0) params->get("DDBlockSize")->setU32(options.blockMiB);
    }

    Session session(*dev);
    // Registered before the start, so that an early block or end event is not missed.
    dev->setEventFunc(&Session::onEvent, &session);
    const auto start = std::chrono::steady_clock::now();
    int code = 0;
    if (int status = dev->startAcquisition(1, options.seconds)) {
        out << "qnhost: the acquisition did not start (status " << status << ")\n";
        // The wait allows a minute beyond the shutter time. The cast drops the fraction: 2.5
        // seconds gives 2 + 60 = 62.
        code = 1;
    } else if (!session.waitForEnd(std::chrono::seconds(static_cast<long>(options.seconds) + 60))) {
        out << "qnhost: the acquisition did not end\n";
        code = 1;
    } else {
        // The rate uses the time from just before the start until the wait ended, not the shutter
        // time: 5,000,000 hits over 2.5 s print as 2 Mhits/s.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        out << "device:    " << dev->deviceName() << "\n"
            << "shutter:   " << options.seconds << " s\n"
            << "hits:      " << session.hits << "\n"
            << "rate:      " << static_cast<double>(session.hits) / took.count() / 1e6
            << " Mhits/s over " << took.count() << " s\n";
        // An acquisition that ended in an error still prints its summary and gets its preview;
        // only the exit code tells.
        if (session.failed) code = 1;
        auto* pixels = static_cast<qn::ITpx3Pixels*>(dev->lastData());
        if (!options.previewPath.empty()) writePreview(*pixels, options.previewPath, out);
    }
    // The device holds a pointer to the session on this stack, so it is withdrawn on each path
    // that registered it, before the session goes away.
    dev->setEventFunc(nullptr, nullptr);
    library.close();
    return code;
}

}  // namespace hostcli
