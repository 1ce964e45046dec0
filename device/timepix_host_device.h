// What both device kinds do the same way for the host: identity, the readout's state, the
// host's event callback, opening and closing, chip IDs, ADCs, the software trigger and the
// operations neither kind supports. Each kind adds its acquisitions and chip controls.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/worker_thread.h"
#include "device/busy_flag.h"
#include "device/host_event_func.h"
#include "device/hw_event_dispatcher.h"
#include "device/timepix_device.h"
#include "qn/ihwdev.h"
#include "qn/iquorin.h"
#include "qn/status_codes.h"

namespace brix {

template <typename Interface>
class TimepixHostDevice : public Interface {
public:
    // qn::IHwDev
    int devInfo(qn::_DevInfo* info) const noexcept override;
    int initDevice() noexcept override;
    int closeDevice() noexcept override;
    bool isConnected() const noexcept override;
    bool isBusy() const noexcept override { return false; }
    void setEventFunc(qn::EventFunc func, void* user) noexcept override;
    qn::IParamList* parameters() const noexcept override { return paramList_.get(); }
    qn::IParamList* inDeviceConfigParameters() const noexcept override { return nullptr; }
    void setLogMsgFunc(qn::LogMsgFunc, void*) noexcept override {}
    const char* deviceName() const noexcept override { return productName_.c_str(); }
    void* privateInterface() noexcept override { return nullptr; }
    const char* deviceStatusText() const noexcept override { return statusText_.c_str(); }
    int deviceStatus() const noexcept override { return status_; }
    void setIDevice(qn::IDev*) noexcept override {}
    int sendRawData(unsigned char*, std::size_t, std::size_t, std::size_t,
                    std::size_t) noexcept override {
        return qn::status::kNotSupported;
    }
    int receiveRawData(unsigned char*, std::size_t, std::size_t, std::size_t,
                       std::size_t) noexcept override {
        return qn::status::kNotSupported;
    }

    // qn::IHwDevMpx
    int devMpxInfo(qn::_DevMpxInfo* info) const noexcept override;
    double lastAcqStartTime() const noexcept override { return 0.0; }
    int chipIDList(qn::IStrList* list) const noexcept override;
    unsigned int adcCount() const noexcept override;
    double adcValue(unsigned int index) const noexcept override;
    int doSoftwareTrigger(unsigned int) noexcept override;
    bool isConfigurationInDeviceSupported() const noexcept override { return false; }
    bool hasConfigurationInDevice() const noexcept override { return false; }
    int loadConfigurationFromDevice(qn::ISettingsBin*) noexcept override;
    int saveConfigurationToDevice(qn::ISettingsBin*) noexcept override;
    int chipsLayout(unsigned int*, unsigned int*, unsigned int*,
                    unsigned int*) const noexcept override {
        return qn::status::kNotSupported;
    }
    bool isTriggerMaster() const noexcept override { return true; }

    /// Calls the host's event callback; the dispatcher's receiver.
    virtual void hwEventFunc(unsigned int event, long data);
    static void hwEventFuncWrapper(unsigned int event, long data, void* user) noexcept;

protected:
    /// Throws when the connection string's serial is not hexadecimal; talks to no readout.
    TimepixHostDevice(DeviceType type, std::string_view connectionString, std::string_view name,
                      qn::IQuorin* host);
    ~TimepixHostDevice() = default;

    /// For the kind's destructor, before its own parts go: aborts a running acquisition and
    /// waits for its worker, which uses every part of the device until it has ended.
    void stopBeforeDestruction();
    /// True when called from inside the running acquisition's own event callback, which that
    /// acquisition waits for: a start from there cannot wait for it to end.
    bool insideOwnCallback() const { return busy_ && dispatcher_.inCallback(); }

    /// The host parameters, once the readout is open.
    virtual void createParameters() = 0;
    /// What a closed device gives back besides the readout.
    virtual void releaseDataBuffers() {}
    /// The text lastError() hands out next; a kind without one ignores it.
    virtual void setLastError(const char*) {}

    std::unique_ptr<TimepixDevice> device_;
    SdkWrapper* sdk_;
    qn::IQuorin* host_;
    std::unique_ptr<qn::IParamList> paramList_;
    HostEventFunc hostEvent_;
    HwEventDispatcher dispatcher_;
    BusyFlag busy_;
    WorkerThread worker_;  // the acquisition; busy is released just before it ends
    std::string statusText_;
    std::atomic<int> status_{0};
    std::string productName_;
};

extern template class TimepixHostDevice<qn::IHwDevMpx2>;
extern template class TimepixHostDevice<qn::IHwDevTpx3>;

}  // namespace brix
