#include "device/timepix_device.h"

#include <algorithm>
#include <stdexcept>

#include "device/base/hw_event.h"
#include "qn/status_codes.h"
#include "sdk/sdk_log_sink.h"

namespace brix {

namespace {

std::uint32_t parseSerial(std::string_view text) {
    const bool hex = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!hex) throw std::invalid_argument("serial is not hexadecimal: " + std::string(text));
    // Long serials keep their low 32 bits.
    std::uint64_t value = 0;
    for (char c : text) {
        const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0')
                                        : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        value = (value << 4) | digit;
    }
    return static_cast<std::uint32_t>(value);
}

const char* logStem(DeviceType type) {
    switch (type) {
        case DeviceType::Tpx1: return "koratpx1";
        case DeviceType::Tpx2: return "tpx2";
        case DeviceType::Tpx3: return "tpx3";
    }
    return "unknown";
}

void fillRecords(DeviceType type, qn::_DevInfo& info, qn::_DevMpxInfo& mpx) {
    const bool tpx1 = type == DeviceType::Tpx1;
    const bool tpx3 = type == DeviceType::Tpx3;
    info.familyName = tpx1 ? "KORA" : tpx3 ? "eVor" : nullptr;
    info.modelCode = tpx1 ? 1000u : tpx3 ? 18u : 0u;
    info.interfaceCode = 3;
    mpx.chipType = tpx1 ? 2u : tpx3 ? 4u : 0u;
    mpx.acqTimeMin = 1e-7;
    mpx.acqTimeMax = 107.0;
    mpx.acqModes = tpx3 ? 2u : 0u;
    mpx.triggerTypes = 4;
    mpx.interfaceFlags = 1;
    mpx.chipFlags = tpx3 ? 3u : 0u;
}

}  // namespace

std::string_view serialText(std::string_view connectionString) {
    const auto colon = connectionString.rfind(':');
    return colon == std::string_view::npos ? connectionString
                                           : connectionString.substr(colon + 1);
}

TimepixDevice::TimepixDevice(DeviceType type, std::string_view connection,
                             std::string_view productName, qn::IQuorin* hostCore)
    : host(hostCore),
      name(productName),
      connectionString(connection),
      deviceType(type) {
    const std::string_view serial = serialText(connectionString);
    devInfo.serialNumber = parseSerial(serial);
    fillRecords(type, devInfo, devMpxInfo);
    const char* directory = host != nullptr ? host->logDirectory() : nullptr;
    logFileName = logFilePath(directory != nullptr ? directory : "",
                              std::string(logStem(type)) + "_" + std::string(serial) + ".log");
    sdk = std::make_unique<SdkWrapper>(logFileName);
}

int TimepixDevice::init() {
    if (int status = sdk->openDevice(connectionString)) return status;
    opened = true;
    if (int status = sdk->findAndPowerOnBoards()) {
        sdk->closeDevice();
        opened = false;
        return status;
    }
    powered = true;
    if (!sdk->isSuperSpeed()) {
        // The device object is thrown away on this failure: leave nothing open behind it.
        close();
        return qn::status::kConditionNotMet;
    }
    float lower = 0.0f;
    float upper = 0.0f;
    for (int attempt = 0; attempt < 5; ++attempt) {
        lower = upper = 0.0f;
        if (int status = sdk->getBiasRange(lower, upper)) {
            close();
            return status;
        }
        const float span = upper - lower;
        if (span > 0.001f && span < 500.1f) break;
    }
    devMpxInfo.biasMin = lower;
    devMpxInfo.biasMax = upper;
    if (int status = sdk->refreshChip()) {
        close();
        return status;
    }
    chipIds.clear();
    if (std::string id = sdk->getChipID(); !id.empty()) chipIds.push_back(std::move(id));
    devMpxInfo.chipCount = static_cast<std::uint32_t>(chipIds.size());
    devMpxInfo.pixelCount = devMpxInfo.chipCount * 65536u;
    return 0;
}

int TimepixDevice::close() {
    std::lock_guard guard(closeMutex);
    int off = 0;
    int closed = 0;
    if (powered) off = sdk->powerOffBoards();
    if (opened) closed = sdk->closeDevice();
    powered = false;
    opened = false;
    return off | closed;
}

int TimepixDevice::getDevInfo(qn::_DevInfo* info) const {
    if (info == nullptr) return qn::status::kNullPointer;
    *info = devInfo;
    return 0;
}

int TimepixDevice::getDevMpxInfo(qn::_DevMpxInfo* info) const {
    if (info == nullptr) return qn::status::kNullPointer;
    *info = devMpxInfo;
    return 0;
}

int TimepixDevice::addChipIDsTo(qn::IStrList* list) const {
    if (list == nullptr) return qn::status::kNullPointer;
    for (const auto& id : chipIds) list->add(id.c_str());
    return 0;
}

std::vector<std::string> TimepixDevice::getMonitors() {
    int count = 0;
    if (sdk->getMonitorCount(count) != 0) return {};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string monitor;
        if (sdk->getMonitorName(i, monitor) != 0) return {};
        names.push_back(std::move(monitor));
    }
    return names;
}

unsigned TimepixDevice::getAdcCount() {
    int count = 0;
    return sdk->getMonitorCount(count) == 0 && count > 0 ? static_cast<unsigned>(count) : 0u;
}

float TimepixDevice::getAdcValue(unsigned index) {
    if (index >= getAdcCount()) return 0.0f;
    float value = 0.0f;
    return sdk->getMonitor(static_cast<int>(index), value) == 0 ? value : 0.0f;
}

int TimepixDevice::getSensorTemperature(float& value) {
    float reading = 0.0f;
    if (sdk->getMonitorValue("T_SENS", reading) != 0) return qn::status::kConditionNotMet;
    value = reading;
    return 0;
}

int TimepixDevice::getBiasValue(const char* monitor, double* value) {
    float reading = 0.0f;
    const int status = sdk->getMonitorValue(monitor, reading);
    if (value != nullptr) *value = reading;
    return status;
}

int TimepixDevice::setBias(double volts) {
    if (devMpxInfo.biasMin == 0.0 && devMpxInfo.biasMax == 0.0) return qn::status::kOutOfRange;
    const double clamped = std::clamp(volts, devMpxInfo.biasMin, devMpxInfo.biasMax);
    return sdk->setBiasVoltage(static_cast<float>(clamped));
}

int TimepixDevice::setPolarity(bool positive) { return sdk->setPolarity(positive); }

int TimepixDevice::setPixelConfiguration(const unsigned char* cfg, std::size_t size,
                                         const Tpx3CellEncoder& encoder) {
    // Shorter input would be read past its end.
    if (cfg == nullptr || size < kMatrixPixels) return qn::status::kOutOfRange;
    pixelCfgBuffer.assign(cfg, cfg + size);
    return sdk->loadConfiguration(buildTpx3ReadoutMatrix(cfg, encoder));
}

int TimepixDevice::setPixelConfiguration(const unsigned char* cfg, std::size_t size,
                                         const TpxCellEncoder& encoder) {
    if (cfg == nullptr || size < kMatrixPixels) return qn::status::kOutOfRange;
    pixelCfgBuffer.assign(cfg, cfg + size);
    return sdk->loadConfiguration(buildTpxReadoutMatrix(cfg, encoder));
}

int TimepixDevice::getPixelConfiguration(
    void* out, std::size_t size, const std::function<qn::_TPX3PixCfg(const char&)>& decoder) {
    if (out == nullptr) return qn::status::kNullPointer;
    auto* bytes = static_cast<unsigned char*>(out);
    std::fill(bytes, bytes + size, 0);
    if (pixelCfgBuffer.empty()) return 0;
    for (std::size_t i = 0; i < size && i < pixelCfgBuffer.size(); ++i) {
        bytes[i] = pixelCfgBuffer[i] & 0x3F;
    }
    const char bad = 0x3F;
    const auto badCode = std::bit_cast<unsigned char>(decoder(bad));
    for (int pixel : sdk->getBadPixels()) {
        if (pixel >= 0 && static_cast<std::size_t>(pixel) < size) {
            bytes[static_cast<std::size_t>(pixel)] = badCode;
        }
    }
    return 0;
}

int TimepixDevice::configureAcquisition(std::uint64_t count, float seconds) {
    frameCount = count;
    aborting = false;
    acqTime = seconds;
    return sdk->setTriggerMode(0);
}

int TimepixDevice::abort() {
    aborting = true;
    // A host thread may abort while the worker closes the readout (a close asked for from a
    // callback): the SDK context must not go away under the abort.
    std::lock_guard guard(closeMutex);
    return opened ? sdk->acquisitionAbort() : 0;
}

bool TimepixDevice::abortAndWait(BusyFlag& busy, std::chrono::milliseconds timeout) {
    constexpr std::chrono::milliseconds kAbortRepeat{100};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (busy) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return false;
        abort();
        busy.waitReleased(std::min(left, kAbortRepeat));
    }
    return true;
}

void TimepixDevice::abortAndWaitBeforeDestruction(BusyFlag& busy) {
    if (abortAndWait(busy, kWorkerStopTimeout)) return;
    if (host != nullptr) {
        host->logMsg(0, 0, "%s", "The acquisition does not end after an abort; still waiting for it");
    }
    busy.take();
    busy.release();
}

void TimepixDevice::requestClose() {
    closeRequested = true;
    abort();
}

bool TimepixDevice::closeIfRequested() {
    if (!closeRequested.exchange(false)) return false;
    close();
    return true;
}

void TimepixDevice::waitForSoftwareTrigger() {
    using namespace std::chrono_literals;
    while (softwareTrigger.wait(100ms)) {
        if (aborting) return;
    }
}

int TimepixDevice::runSingleAcquisition() {
    if (int status = sdk->setShutterDuration(acqTime)) return status;
    waitForSoftwareTrigger();
    if (int status = sdk->acqusitionBegin()) return status;
    // An abort that came before the begin found nothing to stop: stop here instead.
    if (aborting) return windUp(0);
    if (int status = sdk->trigger()) return windUp(status);
    // A failed end still leaves the acquisition begun in the SDK, which would refuse the next.
    if (int status = sdk->acuisitionEnd()) return windUp(status);
    return 0;
}

int TimepixDevice::windUp(int status) {
    sdk->acquisitionAbort();
    return status;
}

void TimepixDevice::sequentialAcquisition(HwEventDispatcher& dispatcher,
                                          AcquisitionDataMode mode) {
    if (int status = sdk->configureAcquisition(AcquisitionMode::Sequential, deviceType, mode)) {
        dispatcher.setEvent(AcqError, status, false);
        dispatcher.setEvent(AcqFinished, 0, false);
        return;
    }
    bool abortRaised = false;
    for (std::uint64_t i = 0; i < frameCount; ++i) {
        if (aborting) {
            dispatcher.setEvent(AcqAborted, 0, false);
            abortRaised = true;
            break;
        }
        int status = runSingleAcquisition();
        // A frame the SDK could not hand over would show the previous frame's data.
        if (status == 0) status = sdk->takeDeliveryStatus();
        // A frame cut short by an abort is neither a frame nor a failure: the abort ends it.
        if (aborting) continue;
        if (status != 0) {
            dispatcher.setEvent(AcqError, status, false);
            break;
        }
        dispatcher.setEvent(FrameReady, static_cast<long>(i), false);
    }
    if (!abortRaised) dispatcher.setEvent(aborting ? AcqAborted : AcqFinished, 0, false);
}

qn::IMpxFrame* TimepixDevice::getFrame(FrameTypes type) {
    qn::IFrameFactory* factory = host != nullptr ? host->frameFactory() : nullptr;
    if (factory == nullptr) return nullptr;
    return factory->createFrame(static_cast<std::uint32_t>(getChipCount() * 256), 256,
                                static_cast<int>(type));
}

}  // namespace brix
