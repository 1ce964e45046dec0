// The Timepix3 device's control surface: identity, bias, DACs, configuration, temperature.
#include "device/tpx3dev.h"

#include <algorithm>
#include <array>
#include <bit>

#include "base/guarded.h"
#include "base/hw_event.h"
#include "pixels/tpx3pixelsdax.h"
#include "qn/status_codes.h"

namespace brix {

namespace {
// Error texts are kept as plain pointers, so they must be literals or otherwise outlive their use.
constexpr const char* kNoLastError = "No last error";
// Absolute zero in degrees Celsius: no real reading can equal it, so it marks a failed
// measurement.
constexpr float kNoTemperature = -273.15f;
}  // namespace

Tpx3Dev::Tpx3Dev(std::string_view connectionString, std::string_view product, qn::IQuorin* hostCore)
    : TimepixHostDevice(DeviceType::Tpx3, connectionString, product, hostCore),
      pixelData_(std::make_unique<HwDax::Tpx3PixelsDax>(hostCore, false)) {}

Tpx3Dev::~Tpx3Dev() { stopBeforeDestruction(); }

void Tpx3Dev::releaseDataBuffers() { pixelData_->reinit(0, 0, 0); }

// Reading the text also resets it in one atomic step: an error is reported once, and one set just
// after the exchange stays for the next call.
const char* Tpx3Dev::lastError() const noexcept { return lastErrorText_.exchange(kNoLastError); }

int Tpx3Dev::resetMedipix() noexcept { return qn::status::kNotSupported; }
int Tpx3Dev::eraseMatrix() noexcept { return qn::status::kNotSupported; }
int Tpx3Dev::setDacs(const unsigned short*, std::size_t, int) noexcept {
    return qn::status::kNotSupported;
}
int Tpx3Dev::doSensorRefresh() noexcept { return qn::status::kNotSupported; }

// Reads the output of whichever sense DAC is selected, so senseDac has to be called first.
// temperature can change that selection in between.
int Tpx3Dev::analogValue(unsigned int, double* value) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        float reading = 0.0f;
        const int result = sdk_->getMonitorValue("U_TPX_DAC_OUT", reading);
        if (value != nullptr) *value = reading;
        return result;
    });
}

int Tpx3Dev::setBias(double volts) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        std::lock_guard guard(lock_);
        const int result = device_->setBias(volts);
        if (result == qn::status::kOutOfRange) {
            lastErrorText_ = "Bias out of bounds";
        } else if (result != 0) {
            lastErrorText_ = kSdkError;
        }
        return result;
    });
}

int Tpx3Dev::biasVoltageCurrentSense(double* voltage, double* current) const noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        std::lock_guard guard(lock_);
        // During an acquisition the readout is not asked: the call returns 0 and leaves both
        // outputs as they were.
        if (busy_) return 0;
        if (voltage != nullptr) {
            if (int result = device_->getBiasVoltage(voltage)) return result;
        }
        return current != nullptr ? device_->getBiasCurrent(current) : 0;
    });
}

// setGeneralConfig calls this with lock_ already held, so locking here would take the same mutex
// twice.
int Tpx3Dev::setPolarity(int, bool positive) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        polarity_ = positive;
        const int result = device_->setPolarity(positive);
        if (result != 0) lastErrorText_ = kSdkError;
        return result;
    });
}

int Tpx3Dev::devTpx3Info(qn::_DevTpx3Info* info) const noexcept {
    if (info == nullptr) return qn::status::kNullPointer;
    *info = tpx3Info_;
    return 0;
}

char Tpx3Dev::createBinaryCell(const qn::_TPX3PixCfg& cell) { return tpx3CellCode(cell); }

qn::_TPX3PixCfg Tpx3Dev::unwrapBinaryCell(const char& code) {
    // The mask keeps 6 bits and removes the sign a negative char brings: 0xC5 becomes 0x05 and
    // 0xFF becomes 0x3F. std::bit_cast compiles only while the cell struct is exactly one byte.
    return std::bit_cast<qn::_TPX3PixCfg>(static_cast<unsigned char>(code & 0x3F));
}

int Tpx3Dev::setPixelCfg(const unsigned char* cfg, std::size_t size) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        const int result =
            device_->setPixelConfiguration(cfg, size, Tpx3CellEncoder(createBinaryCell));
        if (result != 0) lastErrorText_ = kSdkError;
        return result;
    });
}

int Tpx3Dev::readPixelCfg(unsigned char* cfg, std::size_t size) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        const int result = device_->getPixelConfiguration(cfg, size, unwrapBinaryCell);
        if (result != 0) lastErrorText_ = kSdkError;
        return result;
    });
}

int Tpx3Dev::setDac(unsigned int, unsigned int dac, unsigned short value) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        std::lock_guard guard(lock_);
        return sdk_->setDac(static_cast<int>(dac), value);
    });
}

int Tpx3Dev::senseDac(unsigned int, unsigned int dac) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        std::lock_guard guard(lock_);
        // The SDK's sense DACs are numbered from 1.
        const int result = sdk_->selectSenseDac(static_cast<int>(dac) + 1);
        if (result != 0) lastErrorText_ = kSdkError;
        return result;
    });
}

int Tpx3Dev::setGeneralConfig(qn::_Tpx3GeneralConfig config) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        std::lock_guard guard(lock_);
        // Only bit 0 decides: 3 means positive, 2 negative. The settings below are just stored,
        // without a call to the readout.
        setPolarity(0, (config.polarity & 1u) != 0);
        operationMode_ = config.operationMode;
        vcoEnabled_ = config.vcoEnabled != 0;
        dataDriven_ = config.dataDriven != 0;
        return 0;
    });
}

int Tpx3Dev::setTestPulseCfg(unsigned int, double, unsigned char, bool, bool,
                             const unsigned char*) noexcept {
    return qn::status::kNotSupported;
}

// Selecting must precede the read, as the monitor shows the selected DAC. senseIndex is the SDK's
// own number: 19 here is 18 for senseDac. The caller holds lock_, which keeps senseDac from
// changing the selection in between.
int Tpx3Dev::selectAndReadDac(int senseIndex, float& value) {
    if (int result = sdk_->selectSenseDac(senseIndex)) return result;
    return sdk_->getMonitorValue("U_TPX_DAC_OUT", value);
}

int Tpx3Dev::getTemperatureFromSenseDac(float& out) {
    std::array<float, 5> samples{};
    for (float& sample : samples) {
        float a = 0.0f;
        float b = 0.0f;
        if (int result = selectAndReadDac(19, a)) return result;
        if (int result = selectAndReadDac(20, b)) return result;
        // With a = 0.60 and b = 0.66 the difference of 0.06 gives 62 - 31.98 = 30.02.
        sample = 62.0f - 533.0f * (b - a);
    }
    // The median drops outliers: 30, 31, 90, 30.5 and 29 give 30.5. nth_element only has to place
    // the third smallest, not sort the rest.
    std::nth_element(samples.begin(), samples.begin() + 2, samples.end());
    out = samples[2];
    return 0;
}

double Tpx3Dev::temperature() const noexcept {
    return guarded(host_, static_cast<double>(kNoTemperature), [&] {
        std::lock_guard guard(lock_);
        // busy_ is tested first, so a running acquisition is not disturbed by the connection
        // check. Without a new measurement the last stored value is returned, which is
        // kNoTemperature after a failure.
        if (busy_ || !device_->isConnected() || device_->getChipCount() == 0) {
            return static_cast<double>(lastTemperature_.load());
        }
        auto* self = const_cast<Tpx3Dev*>(this);  // measuring changes the sense-DAC selection
        float t = 0.0f;
        // The sense DACs are measured only when the sensor reading fails, so the selection
        // analogValue depends on changes only then.
        if (device_->getSensorTemperature(t) == 0 || self->getTemperatureFromSenseDac(t) == 0) {
            lastTemperature_ = t;
        } else {
            lastTemperature_ = kNoTemperature;
        }
        return static_cast<double>(lastTemperature_.load());
    });
}

void Tpx3Dev::setDeviceStatus(int newStatus, const char* text) {
    // Status and text are set before the event, so a callback that asks for them sees the new
    // ones.
    status_ = newStatus;
    statusText_ = text != nullptr ? text : "";
    dispatcher_.setEvent(StatusChanged, newStatus, false);
}

}  // namespace brix
