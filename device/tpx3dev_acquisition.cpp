// Starting and stopping Timepix3 acquisitions, and sequential frames into host frames.
#include "base/guarded.h"
#include "base/hw_event.h"
#include "device/tpx3dev.h"
#include "device/wall_clock.h"
#include "pixels/tpx3pixelsdax.h"
#include "qn/status_codes.h"

namespace brix {

namespace {

constexpr const char* kStartFromCallback =
    "An acquisition is still ending: start the next one after its end event has returned";

// Also gates data-driven starts, because startAcquisition asks it whichever path is chosen.
// dataDrivenAcqFunc later narrows the choice to ToaTot.
bool sequentialMode(std::uint32_t mode) {
    return mode == static_cast<std::uint32_t>(AcquisitionDataMode::ToaTot) ||
           mode == static_cast<std::uint32_t>(AcquisitionDataMode::EventItot);
}

}  // namespace

int Tpx3Dev::startAcquisition(unsigned int frameCount, double seconds) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (insideOwnCallback()) {
            // The running acquisition ends only after this callback returns.
            lastErrorText_ = kStartFromCallback;
            return qn::status::kConditionNotMet;
        }
        // From here on, a return that starts no worker has to call releaseBusy itself. Once the
        // worker runs, releasing busy is its job.
        busy_.take();
        int configured = 0;
        {
            std::lock_guard guard(lock_);
            configured = device_->configureAcquisition(frameCount, static_cast<float>(seconds));
            acqTime_ = seconds;
        }
        if (configured != 0) {
            lastErrorText_ = kSdkError;
            releaseBusy();
            return configured;
        }
        // From here busy keeps other starts out. Events go out without the device lock, which
        // a host's event callback may need (lastData, readMatrix).
        setDeviceStatus(0, "");
        if (!sequentialMode(operationMode_)) {
            lastErrorText_ = "Unsupported acquisition mode";
            releaseBusy();
            return qn::status::kOutOfRange;
        }
        // Sizes are compared after rounding to whole write blocks. With DDBuffSize 600 the ring
        // gets 569 write blocks; DDBlockSize 700 asks for 664 and is refused, while DDBlockDivider
        // 2 cuts that to 332, which fits. A read block of 0 passes here and is turned down by
        // initDataDrivenBuffer on the worker.
        if (const DataDrivenSizes sizes = dataDrivenSizes();
            dataDriven_ && sizes.readBlock > sizes.buffer) {
            // A read block the ring cannot hold would grow the ring to its size.
            lastErrorText_ =
                "The data-driven read block (DDBlockSize) is larger than the buffer (DDBuffSize)";
            releaseBusy();
            return qn::status::kOutOfRange;
        }
        // Both times are set before the worker starts, since its releaseBusy computes the duration
        // from acqStartTime_. A duration of 0 tells lastAcqTime that the acquisition is still
        // running.
        acqStartTime_ = wallClockSeconds();
        lastAcqDuration_ = 0.0;
        if (!worker_.start([this] { runWorker(); })) {
            releaseBusy();
            return qn::status::kConditionNotMet;
        }
        return 0;
    });
}

void Tpx3Dev::runWorker() noexcept {
    guarded(host_, [&] {
        if (dataDriven_) {
            dataDrivenAcqFunc();
        } else {
            acqFunc();
        }
    });
}

void Tpx3Dev::acqFunc() {
    // The mode is atomic and may differ from what startAcquisition checked. setAbortEvent already
    // releases busy, so this path must return without releasing it again.
    if (!sequentialMode(operationMode_)) {
        setAbortEvent(
            "Only EventItot and ToaTot modes are supported in sequential acquisition mode, "
            "aborting.");
        return;
    }
    // Whatever fails inside, busy is released: the device must not stay busy for ever.
    guarded(host_, [&] {
        device_->sequentialAcquisition(dispatcher_,
                                       static_cast<AcquisitionDataMode>(operationMode_.load()));
    });
    releaseBusy();
}

// Only passes the abort on and reports 0 whatever comes of it; the end shows in the events and in
// busy being released.
int Tpx3Dev::stopAcquisition() noexcept {
    guarded(host_, [&] { device_->abort(); });
    return 0;
}

void Tpx3Dev::releaseBusy() {
    lastAcqDuration_ = wallClockSeconds() - acqStartTime_;
    // Closing and giving back the buffers must come before the release, or a new start could take
    // busy while they are being torn down.
    if (device_->closeIfRequested()) releaseDataBuffers();
    busy_.release();
}

void Tpx3Dev::setAbortEvent(std::string_view message) {
    dispatcher_.setEvent(AcqAborted, 0, false);
    // The message goes out before busy is released: once it is, the device may be destroyed.
    if (host_ != nullptr && host_->messenger() != nullptr) {
        host_->messenger()->message("Unsupported mode", std::string(message).c_str(), 2);
    }
    releaseBusy();
}

// Running time until releaseBusy stores the final one: started at 100.0 s, a call at 102.5 s gives
// 2.5, and after an end at 105.0 s it stays 5.0.
double Tpx3Dev::lastAcqTime() const noexcept {
    const double duration = lastAcqDuration_;
    return duration != 0.0 ? duration : wallClockSeconds() - acqStartTime_;
}

qn::IData* Tpx3Dev::lastData() noexcept {
    return guarded(host_, static_cast<qn::IData*>(nullptr), [&]() -> qn::IData* {
        if (dataDriven_) return pixelData_.get();
        qn::IMpxFrame* frame = device_->getFrame(FrameTypes::Tpx3);
        if (frame == nullptr) return nullptr;
        qn::RefDataBuff<unsigned long> view;
        frame->data(&view, 0.0);
        // readMatrix takes lock_, which is not recursive, so this method must not hold it here.
        readMatrix(view.data(), view.size());
        return frame;
    });
}

// Pixels without a packet keep the value the caller's array had. A null array is accepted and
// leaves nothing to do.
int Tpx3Dev::readMatrix(unsigned long* data, std::size_t count) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        std::lock_guard guard(lock_);
        if (data == nullptr) return 0;
        const std::span<unsigned long> frame(data, count);
        // Before the first sequential acquisition of the current mode there is no list.
        const auto convert = [&](auto packets) { convertPacketsToFrame(frame, packets); };
        // The packet type picks the convertPacketsToFrame overload. Each overload checks
        // operationMode_ again, so a list of the other type leaves the frame untouched.
        if (!sdk_->withAcquisitionPackets<EventItotPacket>(convert)) {
            sdk_->withAcquisitionPackets<ToaTotPacket>(convert);
        }
        return 0;
    });
}

void Tpx3Dev::convertPacketsToFrame(std::span<unsigned long> frame,
                                    std::span<const EventItotPacket> packets) const {
    if (operationMode_ != static_cast<std::uint32_t>(AcquisitionDataMode::EventItot)) return;
    for (const auto& p : packets) {
        // The event count sits above 14 bits of iTot: count 3 and iTot 100 give 3 * 16384 + 100 =
        // 49252. Indexes beyond the caller's array are skipped.
        if (p.pixelIndex < frame.size()) frame[p.pixelIndex] = (p.eventCount << 14) | p.iTot;
    }
}

void Tpx3Dev::convertPacketsToFrame(std::span<unsigned long> frame,
                                    std::span<const ToaTotPacket> packets) const {
    if (operationMode_ != static_cast<std::uint32_t>(AcquisitionDataMode::ToaTot)) return;
    for (const auto& p : packets) {
        if (p.pixelIndex >= frame.size()) continue;
        // Cutting to 32 bits before widening keeps the upper half of the 64-bit pixel clear.
        const std::uint64_t tot = static_cast<std::uint32_t>(p.tot << 14);
        // The low 4 bits of toa move to bits 24 to 27 and the rest goes to the bottom, with tot
        // from bit 14 up. For toa 0x1235 and tot 10 the parts are 0x05000000, 0x28000 and 0x123,
        // together 0x05028123.
        frame[p.pixelIndex] = ((p.toa << 24) & 0x0F000000u) | tot | (p.toa >> 4);
    }
}

}  // namespace brix
