/*
 * Takes a series of frames and stores each as an image and a text matrix. The main function
 * prepares the folder and the device, registers a FrameSaver for the device's events, starts the
 * series and waits. Saving happens inside the event callback, which counts successes and flags
 * failures in atomics; a condition variable tells the waiting function that the series has ended.
 * The exit code is 2 for a folder or device that cannot be used, 1 for other failures, and 0 when
 * the requested number of frames was saved without an error.
 */
#include "host/cli/frames_command.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/cli/device_choice.h"
#include "host/cli/last_error.h"
#include "host/cli/preview_image.h"
#include "host/cli/text_matrix.h"
#include "host/kit/frame.h"
#include "qn/hw_event.h"
#include "qn/idata.h"

namespace hostcli {

namespace {

// What one pixel of a device frame means to a reader: counts, or ToT.
double pixelValue(const hostkit::Frame& frame, std::uint64_t i, bool timepix3, bool tot) {
    if (!timepix3) return frame.pixel(i);
    const std::uint64_t packed = frame.pixelsAs<std::uint64_t>()[i];
    // ToA and ToT: ToT (10 bits) from bit 14; event and iToT: the event count from bit 14.
    return static_cast<double>(tot ? (packed >> 14) & 0x3FFu : packed >> 14);
}

// Saves each frame from the FrameReady callback, while the device still holds its data.
class FrameSaver {
public:
    // The device, options and streams are held by reference and must outlive the saver.
    FrameSaver(qn::IHwDev& dev, const FramesOptions& options, std::ostream& out, std::ostream& err)
        : dev_(dev),
          options_(options),
          out_(out),
          err_(err),
          timepix3_(dev.deviceType() == qn::kDeviceTypeTpx3) {}

    // The device takes a plain function and a user pointer, so this static function leads back to
    // the object.
    static void onEvent(unsigned int code, long data, void* user) {
        static_cast<FrameSaver*>(user)->handle(code, data);
    }

    // False means the timeout passed first. An end signalled before the wait began is still seen,
    // because ended_ is tested under the lock.
    bool waitForEnd(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return endedSignal_.wait_for(lock, timeout, [&] { return ended_; });
    }

    std::atomic<std::uint32_t> saved{0};
    std::atomic<bool> failed{false};

private:
    // AcqError marks the series as failed but does not end the wait; only AcqFinished or
    // AcqAborted does.
    void handle(unsigned int code, long data) {
        if (code == qn::FrameReady) save(static_cast<std::uint32_t>(data));
        if (code == qn::AcqError) {
            err_ << "qnhost: frame error (" << StatusText{static_cast<int>(data)} << ")\n";
            failed = true;
        }
        if (code != qn::AcqFinished && code != qn::AcqAborted) return;
        std::lock_guard lock(mutex_);
        // Set before ended_, so the woken thread already sees the failure when it works out the
        // exit code.
        if (code == qn::AcqAborted) failed = true;
        ended_ = true;
        endedSignal_.notify_all();
    }

    void save(std::uint32_t index) {
        // The cast also gives null when there is no data at all, so one test covers both cases.
        auto* frame = dynamic_cast<hostkit::Frame*>(dev_.lastData());
        if (frame == nullptr) {
            err_ << "qnhost: frame " << index << " has no data\n";
            failed = true;
            return;
        }
        std::vector<double> values(frame->size());
        for (std::uint64_t i = 0; i < values.size(); ++i) {
            values[i] = pixelValue(*frame, i, timepix3_, options_.tot);
        }
        char stem[32];
        // The number is padded to at least four digits: index 7 gives frame_0007, index 12345
        // keeps its five.
        std::snprintf(stem, sizeof stem, "frame_%04u", index);
        const auto base = std::filesystem::path(options_.outputDirectory) / stem;
        try {
            writeImagePng(base.string() + ".png", frame->width(), frame->height(), values,
                          {options_.tot ? "ToT" : "counts", options_.logScale, 3});
            writeTextMatrix(base.string() + ".txt", frame->width(), frame->height(), values);
            out_ << "saved:     " << base.string() << ".png, .txt\n";
            // Reached only after both files are written; a frame whose text file fails is not
            // counted, though its image may exist.
            ++saved;
        } catch (const std::exception& e) {
            // Write errors are caught here, so they do not travel through the device code that
            // called back, and later frames still get their turn.
            err_ << "qnhost: " << e.what() << "\n";
            failed = true;
        }
        // Releases the frame after a failed write as well, since the catch above does not return.
        frame->decRefCount();
    }

    qn::IHwDev& dev_;
    const FramesOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    const bool timepix3_;
    std::mutex mutex_;
    std::condition_variable endedSignal_;
    bool ended_ = false;
};

// A frame file of an earlier series: frame_NNNN.png or frame_NNNN.txt.
bool isFrameFile(const std::string& name) {
    if (!name.starts_with("frame_") || !(name.ends_with(".png") || name.ends_with(".txt")))
        return false;
    // Ten is the prefix of 6 plus an extension of 4: "frame_0012.png" leaves "0012", and
    // "frame_.png" leaves nothing and is refused.
    const std::string_view number(name.data() + 6, name.size() - 10);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

// The frames of two series would mix in one folder, some overwritten and some not.
bool holdsFrames(const std::string& folder) {
    // A folder that does not exist sets error, skips the loop and counts as holding no frames.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (isFrameFile(entry->path().filename().string())) return true;
    }
    return false;
}

// The mode chosen here decides the bit layout that pixelValue unpacks, so both must be given the
// same tot flag.
void configureTimepix3(qn::IHwDevTpx3& dev, bool tot) {
    qn::_Tpx3GeneralConfig config{};
    config.polarity = 1;
    config.operationMode = tot ? 0 : 2;  // ToA and ToT, or event count and iToT
    config.vcoEnabled = 1;
    config.dataDriven = 0;
    dev.setGeneralConfig(config);
}

}  // namespace

int frames(qn::IHwLib& library, qn::IQuorin& host, const FramesOptions& options, std::ostream& out,
           std::ostream& err) {
    // Checked before the folder is created or the library opened, so a refusal changes nothing.
    if (holdsFrames(options.outputDirectory)) {
        err << "qnhost: " << options.outputDirectory
            << " already holds frames; choose a new folder\n";
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(options.outputDirectory, error);
    if (error) {
        err << "qnhost: cannot create " << options.outputDirectory << ": " << error.message()
            << "\n";
        return 1;
    }
    if (int status = library.open(&host)) {
        err << "qnhost: the plug-in cannot enumerate readouts (" << StatusText{status} << ")\n";
        return 1;
    }
    // Once the library is open, each return below has to close it first.
    qn::IHwDev* dev = chooseDevice(library, options.device, 0);
    if (dev == nullptr) {
        err << "qnhost: " << noDeviceText(library, options.device, 0) << "\n";
        library.close();
        return 2;
    }
    if (dev->deviceType() == qn::kDeviceTypeTpx3) {
        configureTimepix3(static_cast<qn::IHwDevTpx3&>(*dev), options.tot);
    } else if (options.tot) {
        err << "qnhost: --tot needs a Timepix3 device\n";
        library.close();
        return 1;
    }
    auto& mpx = static_cast<qn::IHwDevMpx&>(*dev);
    int code = 0;
    FrameSaver saver(*dev, options, out, err);
    // Registered before the start, so that an early frame or end event is not missed.
    dev->setEventFunc(&FrameSaver::onEvent, &saver);
    if (int status = mpx.startAcquisition(options.count, options.seconds)) {
        err << "qnhost: the series did not start (" << StatusText{status}
            << "): " << lastErrorText(*dev) << "\n";
        code = 1;
    } else if (!saver.waitForEnd(
                   std::chrono::seconds(static_cast<long>(options.seconds * options.count) + 60))) {
        err << "qnhost: the series did not end; stopping it\n";
        mpx.stopAcquisition();
        // Gives the stop time to deliver its end event before the callback is removed.
        saver.waitForEnd(std::chrono::seconds(10));
        code = 1;
    }
    // The saver is a local object, so the device must drop its pointer before this function
    // returns.
    dev->setEventFunc(nullptr, nullptr);
    // Comparing the count also catches frames that never arrived and raised no error event.
    if (saver.failed || saver.saved != options.count) code = 1;
    out << "frames:    " << saver.saved << " of " << options.count << " saved in "
        << options.outputDirectory << "\n";
    library.close();
    return code;
}

}  // namespace hostcli
