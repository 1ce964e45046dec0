/*
 * Runs Timepix frame series and translates the host's DAC, matrix and monitor calls into SDK
 * calls. startAcquisition configures the device, then blocks until a worker has finished the
 * series, so a stop comes from another thread or from an event callback. The host fetches results
 * with readMatrix or lastData, both of which first hand back a matrix just stored by writeMatrix.
 * Monitor parameters query the SDK when the host reads them.
 */
#include "device/tpx1dev.h"

#include <algorithm>

#include "base/guarded.h"
#include "device/library_version.h"
#include "qn/status_codes.h"

namespace brix {

Tpx1Dev::Tpx1Dev(std::string_view connectionString, std::string_view product, qn::IQuorin* hostCore)
    : TimepixHostDevice(DeviceType::Tpx1, connectionString, product, hostCore),
      writtenMatrix_(kMatrixPixels, 0) {}

Tpx1Dev::~Tpx1Dev() { stopBeforeDestruction(); }

int Tpx1Dev::startAcquisition(unsigned int frameCount, double seconds) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (insideOwnCallback()) {
            // The running series ends only after this callback returns.
            if (host_ != nullptr) {
                host_->logMsg(0, 0, "%s",
                              "A series is still ending: start the next one after its end event "
                              "has returned");
            }
            return qn::status::kConditionNotMet;
        }
        // Taking busy_ comes before configuring, so the settings of a series in progress are not
        // replaced. A refused configuration gives it back below; otherwise runSeries does.
        busy_.take();
        const int configured =
            device_->configureAcquisition(frameCount, static_cast<float>(seconds));
        if (configured != 0) {
            busy_.release();
            return configured;
        }
        runSeries();
        return 0;
    });
}

void Tpx1Dev::runSeries() {
    // The destructor also runs after a failed start or an exception, so busy_ does not stay taken.
    // closeIfRequested comes first: a close requested in a callback has to finish before a waiting
    // thread sees the device free.
    struct Release {
        Tpx1Dev& self;
        ~Release() {
            self.device_->closeIfRequested();
            self.busy_.release();
        }
    } release{*this};
    const bool started = worker_.start([this] {
        guarded(host_,
                [this] { device_->sequentialAcquisition(dispatcher_, AcquisitionDataMode::Tot); });
    });
    if (started) worker_.join();
}

int Tpx1Dev::stopAcquisition() noexcept {
    guarded(host_, [&] {
        // From the series' own event callback it can only be asked to stop: it ends after
        // the callback returns.
        if (dispatcher_.inCallback()) {
            device_->abort();
            return;
        }
        device_->abortAndWait(busy_, kWorkerStopTimeout);
    });
    return 0;
}

// Only bit 2 counts: modes 4 to 7 are accepted and 3 is refused. Nothing is stored, as runSeries
// passes Tot for every series.
int Tpx1Dev::setAcqMode(unsigned int mode) noexcept {
    return (mode & 4u) != 0 ? 0 : qn::status::kNotSupported;
}

int Tpx1Dev::setDacs(const unsigned short* dacs, std::size_t count, int) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        // The count itself is not used; the query makes a readout that does not answer fail before
        // any DAC is written.
        int sdkCount = 0;
        if (sdk_->getDacCount(sdkCount) != 0) return qn::status::kConditionNotMet;
        if (dacs == nullptr) return count == 0 ? 0 : qn::status::kNullPointer;
        // The host's THLFine (6) and THLCoarse (7) share one register; later values shift
        // down by one.
        for (std::size_t i = 0; i < count; ++i) {
            if (i == 6) continue;
            int value = dacs[i];
            // With THLFine 300 and THLCoarse 2 this gives 300 | 2048 = 2348, written to register
            // 6; entry 8 then goes to register 7. The pair is written only when entry 7 is
            // present, so a list of seven entries sets registers 0 to 5.
            if (i == 7) value = (dacs[6] | dacs[7] << 10) & 0xFFFF;
            const int index = static_cast<int>(i < 6 ? i : i - 1);
            // The first refused DAC ends the loop; those before it keep their new values.
            if (int result = sdk_->setDac(index, value)) return result;
        }
        return 0;
    });
}

int Tpx1Dev::analogValue(unsigned int, double* value) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        float t = 0.0f;
        const int result = device_->getSensorTemperature(t);
        // The output is written even when the reading failed, so callers have to check the result
        // first.
        if (value != nullptr) *value = t;
        return result;
    });
}

int Tpx1Dev::setBias(double volts) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] { return device_->setBias(volts); });
}

// Only the voltage is read: current is left untouched, and a null voltage returns 0 without asking
// the readout.
int Tpx1Dev::biasVoltageCurrentSense(double* voltage, double*) const noexcept {
    return guarded(host_, qn::status::kConditionNotMet,
                   [&] { return voltage == nullptr ? 0 : device_->getBiasVoltage(voltage); });
}

int Tpx1Dev::doSensorRefresh() noexcept { return qn::status::kNotSupported; }

int Tpx1Dev::setPolarity(int, bool positive) noexcept {
    return guarded(host_, qn::status::kConditionNotMet,
                   [&] { return device_->setPolarity(positive); });
}

int Tpx1Dev::devMpx2Info(qn::_DevMpx2Info* info) const noexcept {
    if (info == nullptr) return qn::status::kNullPointer;
    *info = mpx2Info_;
    return 0;
}

int Tpx1Dev::setMpx2Dacs(const unsigned short*, std::size_t, int, int, int, int,
                         unsigned int) noexcept {
    return qn::status::kNotSupported;
}
int Tpx1Dev::setExtDacValue(double) noexcept { return qn::status::kNotSupported; }
int Tpx1Dev::sendTestPulses(unsigned int, double, double) noexcept {
    return qn::status::kNotSupported;
}
int Tpx1Dev::setTimepixClock(double*) noexcept { return qn::status::kNotSupported; }

int Tpx1Dev::writeMatrix(const unsigned short* data, std::size_t count, bool) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        // The readout always loads a whole matrix: a shorter one would be read past its end.
        if (data == nullptr) return qn::status::kNullPointer;
        if (count < kMatrixPixels) return qn::status::kOutOfRange;
        std::copy_n(data, kMatrixPixels, writtenMatrix_.begin());
        std::vector<std::uint8_t> bytes(kMatrixPixels);
        for (std::size_t i = 0; i < kMatrixPixels; ++i) {
            // Bits 6 to 13 survive: 0x2FC0 >> 6 is 0xBF, while 0xFFFF >> 6 is 0x3FF and is cut to
            // 0xFF. The full values remain in writtenMatrix_.
            bytes[i] = static_cast<std::uint8_t>(data[i] >> 6);
        }
        matrixWritten_ = true;
        return sdk_->loadConfiguration(bytes);
    });
}

int Tpx1Dev::readMatrix(unsigned short* data, std::size_t count, bool) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (data == nullptr) return qn::status::kNullPointer;
        if (matrixWritten_) {
            // The stored matrix is handed out once; the next call reads frame data again unless
            // writeMatrix ran in between.
            matrixWritten_ = false;
            for (int pixel : sdk_->getBadPixels()) {
                // An index from the readout outside the matrix marks nothing.
                if (pixel < 0 || static_cast<std::size_t>(pixel) >= writtenMatrix_.size()) continue;
                // Adding one makes the value differ from what was written, with 65535 wrapping to
                // 0, so a host comparing the two sees the bad pixel. writeMatrix refills the copy,
                // so the additions do not build up.
                ++writtenMatrix_[static_cast<std::size_t>(pixel)];
            }
            std::copy_n(writtenMatrix_.begin(), std::min(count, writtenMatrix_.size()), data);
            return 0;
        }
        sdk_->withAcquisitionPackets<std::uint16_t>([&](std::span<const std::uint16_t> frames) {
            // Entries of data beyond the available packets keep their old contents.
            std::copy_n(frames.begin(), std::min(count, frames.size()), data);
        });
        return 0;
    });
}

int Tpx1Dev::setPixelCfg(const unsigned char* cfg, std::size_t size) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        return device_->setPixelConfiguration(cfg, size, TpxCellEncoder(createBinaryCell));
    });
}

// The new frame's buffer is filled through readMatrix, so a matrix still pending from writeMatrix
// lands here too.
qn::IData* Tpx1Dev::lastData() noexcept {
    return guarded(host_, static_cast<qn::IData*>(nullptr), [&]() -> qn::IData* {
        qn::IMpxFrame* frame = device_->getFrame(FrameTypes::Tpx1);
        if (frame == nullptr) return nullptr;
        qn::RefDataBuff<unsigned short> view;
        frame->data(&view, 0.0);
        readMatrix(view.data(), view.size(), false);
        return frame;
    });
}

void Tpx1Dev::createParameters() {
    if (!paramList_) return;
    auto& p = *paramList_;
    p.addString("HwLibVer", "Version of HwLib", kLibraryVersion, nullptr, 0, qn::kParamReadOnly);
    p.addString("Firmware", "Firmaware version", sdk_->getDeviceFirmwareVersion().c_str(), nullptr,
                0, qn::kParamReadOnly);
    p.addString("DeviceName", "Name of the device", "KORA Timepix1", nullptr, 0,
                qn::kParamReadOnly);
    for (const auto& monitor : device_->getMonitors()) {
        // The monitor's name doubles as the lookup key: readMonitorToParameter passes it back to
        // the SDK. The 0 is only a starting value until the first read.
        p.addFloat(monitor.c_str(), monitor.c_str(), 0.0f, monitorCallback,
                   reinterpret_cast<long>(this), qn::kParamReadOnly);
    }
}

int Tpx1Dev::monitorCallback(qn::IParam* param, bool isRead, long user) noexcept {
    auto* self = reinterpret_cast<Tpx1Dev*>(user);
    if (!isRead || self == nullptr) return 0;
    return guarded(self->host_, qn::status::kConditionNotMet,
                   [&] { return self->readMonitorToParameter(param); });
}

int Tpx1Dev::readMonitorToParameter(qn::IParam* param) {
    if (param == nullptr) return qn::status::kNullPointer;
    float value = 0.0f;
    // On a failed reading the parameter keeps its previous value.
    if (int result = sdk_->getMonitor(param->name(), value)) return result;
    param->setFloat(value);
    return 0;
}

}  // namespace brix
