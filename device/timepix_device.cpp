/*
 * Drives one Timepix-family detector through the SDK wrapper. Construction parses the serial and
 * fills the info records, init() opens, powers and queries the hardware, and close() undoes as
 * much of that as was reached. A measurement is prepared by configureAcquisition() and run by
 * sequentialAcquisition(), which reports frames, errors and the end through the dispatcher. Other
 * threads steer it through the atomic-style flags for abort and close, while closeMutex_ keeps
 * close() and the SDK abort apart.
 */
#include "device/timepix_device.h"

#include <algorithm>
#include <stdexcept>

#include "base/hw_event.h"
#include "qn/status_codes.h"
#include "sdk/sdk_log_sink.h"

namespace brix {

namespace {

std::uint32_t parseSerial(std::string_view text) {
    // The empty text needs its own test, since all_of is true for an empty range.
    const bool hex = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!hex) throw std::invalid_argument("serial is not hexadecimal: " + std::string(text));
    // Long serials keep their low 32 bits.
    std::uint64_t value = 0;
    // Higher digits are shifted out: "1A2B3C4D5" ends as 0xA2B3C4D5.
    for (char c : text) {
        // Only hex digits get here, so anything above '9' is a letter; OR with 0x20 makes it lower
        // case, and 'B' gives 11.
        const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0')
                                        : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        value = (value << 4) | digit;
    }
    return static_cast<std::uint32_t>(value);
}

const char* logStem(DeviceType type) {
    switch (type) {
        case DeviceType::Tpx1:
            return "koratpx1";
        case DeviceType::Tpx2:
            return "tpx2";
        case DeviceType::Tpx3:
            return "tpx3";
    }
    return "unknown";
}

// Fills what is known from the type alone; the bias limits and the chip and pixel counts come from
// init().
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

// Text after the last colon, so "a:b:1F" gives "1F"; without a colon it is the whole string. The
// result is a view into the argument and must not outlive it.
std::string_view serialText(std::string_view connectionString) {
    const auto colon = connectionString.rfind(':');
    return colon == std::string_view::npos ? connectionString : connectionString.substr(colon + 1);
}

TimepixDevice::TimepixDevice(DeviceType type, std::string_view connection,
                             std::string_view productName, qn::IQuorin* hostCore)
    : host_(hostCore), name_(productName), connectionString_(connection), deviceType_(type) {
    // Taken from the member, not from the parameter, so the view stays valid along with the
    // object's own copy.
    const std::string_view serial = serialText(connectionString_);
    // Throws std::invalid_argument for a serial that is not hexadecimal, so no device object comes
    // into being.
    devInfo_.serialNumber = parseSerial(serial);
    fillRecords(type, devInfo_, devMpxInfo_);
    const char* directory = host_ != nullptr ? host_->logDirectory() : nullptr;
    logFileName_ = logFilePath(directory != nullptr ? directory : "",
                               std::string(logStem(type)) + "_" + std::string(serial) + ".log");
    sdk_ = std::make_unique<SdkWrapper>(logFileName_);
}

// Each step that fails undoes the earlier ones before its status is returned, so a failed init()
// leaves opened_ and powered_ false.
int TimepixDevice::init() {
    if (int status = sdk_->openDevice(connectionString_)) return status;
    opened_ = true;
    if (int status = sdk_->findAndPowerOnBoards()) {
        sdk_->closeDevice();
        opened_ = false;
        return status;
    }
    powered_ = true;
    if (!sdk_->isSuperSpeed()) {
        // The device object is thrown away on this failure: leave nothing open behind it.
        close();
        return qn::status::kConditionNotMet;
    }
    float lower = 0.0f;
    float upper = 0.0f;
    // Reads again, at most five times, until the span lies between 0.001 and 500.1; a failing call
    // ends init() at once. A range still at 0 to 0 afterwards makes setBias() refuse.
    for (int attempt = 0; attempt < 5; ++attempt) {
        lower = upper = 0.0f;
        if (int status = sdk_->getBiasRange(lower, upper)) {
            close();
            return status;
        }
        const float span = upper - lower;
        if (span > 0.001f && span < 500.1f) break;
    }
    devMpxInfo_.biasMin = lower;
    devMpxInfo_.biasMax = upper;
    if (int status = sdk_->refreshChip()) {
        close();
        return status;
    }
    chipIds_.clear();
    // An empty id adds no chip, which leaves both the chip count and the pixel count at 0.
    if (std::string id = sdk_->getChipID(); !id.empty()) chipIds_.push_back(std::move(id));
    devMpxInfo_.chipCount = static_cast<std::uint32_t>(chipIds_.size());
    devMpxInfo_.pixelCount = devMpxInfo_.chipCount * 65536u;
    return 0;
}

// The two flags limit the work to what init() reached and make a repeated call do nothing and
// return 0. Boards are powered off while the device is still open.
int TimepixDevice::close() {
    std::lock_guard guard(closeMutex_);
    int off = 0;
    int closed = 0;
    if (powered_) off = sdk_->powerOffBoards();
    if (opened_) closed = sdk_->closeDevice();
    powered_ = false;
    opened_ = false;
    // Zero only when both steps succeeded; if both fail, the combined value may match neither
    // status.
    return off | closed;
}

int TimepixDevice::getDevInfo(qn::_DevInfo* info) const {
    if (info == nullptr) return qn::status::kNullPointer;
    *info = devInfo_;
    return 0;
}

int TimepixDevice::getDevMpxInfo(qn::_DevMpxInfo* info) const {
    if (info == nullptr) return qn::status::kNullPointer;
    *info = devMpxInfo_;
    return 0;
}

int TimepixDevice::addChipIDsTo(qn::IStrList* list) const {
    if (list == nullptr) return qn::status::kNullPointer;
    for (const auto& id : chipIds_) list->add(id.c_str());
    return 0;
}

// All or nothing: one name that cannot be read empties the whole list, so positions in a returned
// list match the monitor indexes.
std::vector<std::string> TimepixDevice::getMonitors() {
    int count = 0;
    if (sdk_->getMonitorCount(count) != 0) return {};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string monitor;
        if (sdk_->getMonitorName(i, monitor) != 0) return {};
        names.push_back(std::move(monitor));
    }
    return names;
}

// A failed query or a negative count becomes 0, which makes getAdcValue() reject every index.
unsigned TimepixDevice::getAdcCount() {
    int count = 0;
    return sdk_->getMonitorCount(count) == 0 && count > 0 ? static_cast<unsigned>(count) : 0u;
}

float TimepixDevice::getAdcValue(unsigned index) {
    if (index >= getAdcCount()) return 0.0f;
    float value = 0.0f;
    // A failed reading also gives 0, so the caller cannot tell it from a measured zero.
    return sdk_->getMonitor(static_cast<int>(index), value) == 0 ? value : 0.0f;
}

// On failure value keeps what the caller had in it.
int TimepixDevice::getSensorTemperature(float& value) {
    float reading = 0.0f;
    if (sdk_->getMonitorValue("T_SENS", reading) != 0) return qn::status::kConditionNotMet;
    value = reading;
    return 0;
}

// The reading is stored whatever the status, so callers must check the status first; value may be
// null.
int TimepixDevice::getBiasValue(const char* monitor, double* value) {
    float reading = 0.0f;
    const int status = sdk_->getMonitorValue(monitor, reading);
    if (value != nullptr) *value = reading;
    return status;
}

int TimepixDevice::setBias(double volts) {
    if (devMpxInfo_.biasMin == 0.0 && devMpxInfo_.biasMax == 0.0) return qn::status::kOutOfRange;
    // With limits of 0 and 100, a request for 150 sends 100 and reports no error for the
    // difference.
    const double clamped = std::clamp(volts, devMpxInfo_.biasMin, devMpxInfo_.biasMax);
    return sdk_->setBiasVoltage(static_cast<float>(clamped));
}

int TimepixDevice::setPolarity(bool positive) { return sdk_->setPolarity(positive); }

int TimepixDevice::setPixelConfiguration(const unsigned char* cfg, std::size_t size,
                                         const Tpx3CellEncoder& encoder) {
    // Shorter input would be read past its end.
    if (cfg == nullptr || size < kMatrixPixels) return qn::status::kOutOfRange;
    // The host's bytes are kept as given, before encoding and loading, so getPixelConfiguration()
    // returns them even when the load fails.
    pixelCfgBuffer_.assign(cfg, cfg + size);
    return sdk_->loadConfiguration(buildTpx3ReadoutMatrix(cfg, encoder));
}

int TimepixDevice::setPixelConfiguration(const unsigned char* cfg, std::size_t size,
                                         const TpxCellEncoder& encoder) {
    // The encoder reads a full matrix, so the same minimum length holds here.
    if (cfg == nullptr || size < kMatrixPixels) return qn::status::kOutOfRange;
    pixelCfgBuffer_.assign(cfg, cfg + size);
    return sdk_->loadConfiguration(buildTpxReadoutMatrix(cfg, encoder));
}

int TimepixDevice::getPixelConfiguration(
    void* out, std::size_t size, const std::function<qn::_TPX3PixCfg(const char&)>& decoder) {
    if (out == nullptr) return qn::status::kNullPointer;
    auto* bytes = static_cast<unsigned char*>(out);
    // Clears the whole output first: bytes beyond the stored configuration stay 0, and so does
    // everything when none was ever set.
    std::fill(bytes, bytes + size, 0);
    if (pixelCfgBuffer_.empty()) return 0;
    for (std::size_t i = 0; i < size && i < pixelCfgBuffer_.size(); ++i) {
        // Only the low six bits go back to the host: 0xC5 returns as 0x05.
        bytes[i] = pixelCfgBuffer_[i] & 0x3F;
    }
    const char bad = 0x3F;
    const auto badCode = std::bit_cast<unsigned char>(decoder(bad));
    // Bad pixels are written last, so they override the stored configuration; indexes outside the
    // output are skipped.
    for (int pixel : sdk_->getBadPixels()) {
        if (pixel >= 0 && static_cast<std::size_t>(pixel) < size) {
            bytes[static_cast<std::size_t>(pixel)] = badCode;
        }
    }
    return 0;
}

int TimepixDevice::configureAcquisition(std::uint64_t count, float seconds) {
    frameCount_ = count;
    // Forgets an earlier abort, so this must run before the acquisition starts and not while one
    // is being aborted.
    aborting_ = false;
    acqTime_ = seconds;
    return sdk_->setTriggerMode(0);
}

int TimepixDevice::abort() {
    // Set before the event, so that a waiter woken by it already finds the flag.
    aborting_ = true;
    softwareTrigger_.set();  // a shutter still waiting for its trigger does not wait on
    // A host thread may abort while the worker closes the readout (a close asked for from a
    // callback): the SDK context must not go away under the abort.
    std::lock_guard guard(closeMutex_);
    return opened_ ? sdk_->acquisitionAbort() : 0;
}

// Repeats the abort at least every 100 ms, because one that arrives before the SDK acquisition has
// begun finds nothing to stop. With a timeout of 250 ms the waits last about 100, 100 and 50 ms.
// False means that the acquisition still runs.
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
    if (host_ != nullptr) {
        host_->logMsg(0, 0, "%s",
                      "The acquisition does not end after an abort; still waiting for it");
    }
    // Taking the flag waits without limit for the worker's release, and giving it back restores
    // the idle state. The worker itself must not come here while it holds the flag, as it would
    // wait for its own release.
    busy.take();
    busy.release();
}

void TimepixDevice::requestClose() {
    // Set before the abort, so that a worker stopped by it already finds the request in
    // closeIfRequested().
    closeRequested_ = true;
    abort();
}

bool TimepixDevice::closeIfRequested() {
    // The exchange consumes the request, so only one caller acts on it.
    if (!closeRequested_.exchange(false)) return false;
    close();
    return true;
}

void TimepixDevice::waitForSoftwareTrigger() {
    using namespace std::chrono_literals;
    while (softwareTrigger_.wait(100ms)) {
        if (aborting_) return;
    }
}

// Takes one frame: shutter time, begin, trigger, end. Failures up to the begin return directly;
// later ones go through windUp(), since the SDK then has an acquisition open. An abort noticed
// after the begin returns 0, so the caller must look at aborting_ as well.
int TimepixDevice::runSingleAcquisition() {
    if (int status = sdk_->setShutterDuration(acqTime_)) return status;
    waitForSoftwareTrigger();
    if (int status = sdk_->acqusitionBegin()) return status;
    // An abort that came before the begin found nothing to stop: stop here instead.
    if (aborting_) return windUp(0);
    if (int status = sdk_->trigger()) return windUp(status);
    // A failed end still leaves the acquisition begun in the SDK, which would refuse the next.
    if (int status = sdk_->acuisitionEnd()) return windUp(status);
    return 0;
}

int TimepixDevice::windUp(int status) {
    // The result of this abort is dropped so that the caller gets the status that led here.
    sdk_->acquisitionAbort();
    return status;
}

// Raises its events unqueued, so each callback has returned before the next frame begins. A failed
// configuration still ends with AcqFinished after the AcqError, so the host hears of an end in
// that case too.
void TimepixDevice::sequentialAcquisition(HwEventDispatcher& dispatcher, AcquisitionDataMode mode) {
    if (int status = sdk_->configureAcquisition(AcquisitionMode::Sequential, deviceType_, mode)) {
        dispatcher.setEvent(AcqError, status, false);
        dispatcher.setEvent(AcqFinished, 0, false);
        return;
    }
    bool abortRaised = false;
    for (std::uint64_t i = 0; i < frameCount_; ++i) {
        if (aborting_) {
            dispatcher.setEvent(AcqAborted, 0, false);
            abortRaised = true;
            break;
        }
        int status = runSingleAcquisition();
        // A frame the SDK could not hand over would show the previous frame's data.
        if (status == 0) status = sdk_->takeDeliveryStatus();
        // A frame cut short by an abort is neither a frame nor a failure: the abort ends it.
        if (aborting_) continue;
        if (status != 0) {
            dispatcher.setEvent(AcqError, status, false);
            break;
        }
        dispatcher.setEvent(FrameReady, static_cast<long>(i), false);
    }
    // Sends the end event unless the loop already did. If an abort cuts short the last of three
    // frames, the loop ends at i = 3 without its check at the top, and AcqAborted is sent here.
    // After an error the end is AcqFinished, unless an abort came as well.
    if (!abortRaised) dispatcher.setEvent(aborting_ ? AcqAborted : AcqFinished, 0, false);
}

// Null without a host or a frame factory, so callers must check. Chips lie side by side: one gives
// a frame of 256 by 256, and the width grows by 256 for each further one.
qn::IMpxFrame* TimepixDevice::getFrame(FrameTypes type) {
    qn::IFrameFactory* factory = host_ != nullptr ? host_->frameFactory() : nullptr;
    if (factory == nullptr) return nullptr;
    return factory->createFrame(static_cast<std::uint32_t>(getChipCount() * 256), 256,
                                static_cast<int>(type));
}

}  // namespace brix
