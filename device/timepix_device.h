// The chip-independent core that both device kinds own: identity records, readout opening
// and power, bias, monitors, pixel configuration, and the frame-by-frame acquisition loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_event.h"
#include "device/busy_flag.h"
#include "device/hw_event_dispatcher.h"
#include "device/pixel_config_codec.h"
#include "qn/containers.h"
#include "qn/dev_records.h"
#include "qn/idata.h"
#include "qn/iquorin.h"
#include "sdk/acquisition_types.h"
#include "sdk/sdk_wrapper.h"

namespace brix {

/// Element type code of the frames a device kind asks the host for.
enum class FrameTypes : std::uint8_t { Tpx1 = 2, Tpx3 = 7 };

/// How long closing waits for an aborted acquisition's worker before it gives up.
inline constexpr std::chrono::seconds kWorkerStopTimeout{60};

/// The serial text of a connection string: what follows its last ':'.
std::string_view serialText(std::string_view connectionString);

class TimepixDevice {
public:
    /// Throws std::invalid_argument when the serial text is not a non-empty run of
    /// hexadecimal digits: it names the log file, so nothing else may pass.
    TimepixDevice(DeviceType type, std::string_view connectionString, std::string_view name,
                  qn::IQuorin* host);

    int init();
    /// Powers the boards off and closes the readout; safe in any state and twice.
    int close();

    int getDevInfo(qn::_DevInfo* info) const;
    int getDevMpxInfo(qn::_DevMpxInfo* info) const;
    std::string_view getName() const { return name_; }
    SdkWrapper& getSdk() { return *sdk_; }
    const SdkWrapper& getSdk() const { return *sdk_; }
    /// Open, and the readout still answers: an unplugged readout is not connected.
    bool isConnected() const { return opened_ && sdk_->isReachable(); }
    std::size_t getChipCount() const { return chipIds_.size(); }
    std::vector<std::string> getChipIDs() const { return chipIds_; }
    /// Adds every chip ID to the host's list, in order; -1005 for a null list.
    int addChipIDsTo(qn::IStrList* list) const;
    const std::string& getLogFileName() const { return logFileName_; }

    std::vector<std::string> getMonitors();
    unsigned getAdcCount();
    float getAdcValue(unsigned index);
    int getSensorTemperature(float& value);
    int getBiasValue(const char* monitor, double* value);
    int getBiasVoltage(double* value) { return getBiasValue("U_BIAS", value); }
    int getBiasCurrent(double* value) { return getBiasValue("I_BIAS", value); }
    int setBias(double volts);
    int setPolarity(bool positive);

    /// Timepix3 matrix: 65,536 host bytes in, the packed readout matrix loaded.
    int setPixelConfiguration(const unsigned char* cfg, std::size_t size,
                              const Tpx3CellEncoder& encoder);
    /// Timepix matrix: 65,536 host bytes in, one readout byte per pixel loaded.
    int setPixelConfiguration(const unsigned char* cfg, std::size_t size,
                              const TpxCellEncoder& encoder);
    /// The stored host bytes limited to 6 bits; bad pixels as 0x3F. Always 0.
    int getPixelConfiguration(void* out, std::size_t size,
                              const std::function<qn::_TPX3PixCfg(const char&)>& decoder);

    int configureAcquisition(std::uint64_t count, float seconds);
    int abort();
    bool getAborting() const { return aborting_; }
    /// Aborts the acquisition that holds busy until its worker releases busy; false when
    /// timeout passed first. The abort is repeated: one that lands before the acquisition
    /// has begun in the SDK finds nothing to stop.
    bool abortAndWait(BusyFlag& busy, std::chrono::milliseconds timeout);
    /// For a destructor: as abortAndWait, but never returns while the worker still runs,
    /// since it uses the object being destroyed.
    void abortAndWaitBeforeDestruction(BusyFlag& busy);
    /// A close asked for inside the acquisition's own event callback, where its worker
    /// cannot be waited for: aborts, and the worker closes via closeIfRequested.
    void requestClose();
    /// The worker's last step before it releases busy; true when it closed.
    bool closeIfRequested();
    void setSoftwareTrigger() { softwareTrigger_.set(); }
    void waitForSoftwareTrigger();
    /// One shutter: begin, trigger, end. Whatever fails after the begin, or an abort, aborts
    /// what the SDK began, so the next acquisition finds the readout free.
    int runSingleAcquisition();
    /// Runs the frame series on the calling thread, raising events synchronously. The
    /// caller owns busy and releases it afterwards.
    void sequentialAcquisition(HwEventDispatcher& dispatcher, AcquisitionDataMode mode);

    /// A new host frame of chipCount x 256 by 256 pixels, or null without a frame factory.
    qn::IMpxFrame* getFrame(FrameTypes type);

private:
    int windUp(int status);

    std::unique_ptr<SdkWrapper> sdk_;
    qn::IQuorin* host_;
    qn::_DevInfo devInfo_{};
    qn::_DevMpxInfo devMpxInfo_{};
    ThreadEvent softwareTrigger_;
    std::string name_;
    std::string connectionString_;
    std::vector<std::string> chipIds_;
    std::vector<std::uint8_t> pixelCfgBuffer_;
    DeviceType deviceType_;
    std::atomic<float> acqTime_{0.0f};
    std::atomic<std::uint64_t> frameCount_{0};
    std::atomic<bool> aborting_{false};
    std::atomic<bool> opened_{false};
    std::atomic<bool> powered_{false};
    std::atomic<bool> closeRequested_{false};
    std::mutex closeMutex_;  // a leaf: held around closing and around aborting
    std::string logFileName_;
};

}  // namespace brix
