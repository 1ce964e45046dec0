// The Timepix (Timepix1) device as the host sees it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/busy_flag.h"
#include "device/host_event_func.h"
#include "device/hw_event_dispatcher.h"
#include "device/timepix_device.h"
#include "qn/ihwdev.h"
#include "qn/iquorin.h"

namespace brix {

class Tpx1Dev final : public qn::IHwDevMpx2 {
public:
    /// Throws when the connection string's serial is not hexadecimal; talks to no readout.
    Tpx1Dev(std::string_view connectionString, std::string_view name, qn::IQuorin* host);
    /// Aborts a running series and waits for it first. Never from its own event callback.
    ~Tpx1Dev();

    // qn::IHwDev
    int deviceType() const noexcept override { return qn::kDeviceTypeTpx1; }
    int devInfo(qn::_DevInfo* info) const noexcept override { return device->getDevInfo(info); }
    int initDevice() noexcept override;
    int closeDevice() noexcept override;
    bool isConnected() const noexcept override { return device->isConnected(); }
    bool isBusy() const noexcept override { return false; }
    void setEventFunc(qn::EventFunc func, void* user) noexcept override;
    qn::IData* lastData() noexcept override;
    qn::IParamList* parameters() const noexcept override { return paramList.get(); }
    qn::IParamList* inDeviceConfigParameters() const noexcept override { return nullptr; }
    const char* lastError() const noexcept override { return ""; }
    void setLogMsgFunc(qn::LogMsgFunc, void*) noexcept override {}
    const char* deviceName() const noexcept override { return name.c_str(); }
    void* privateInterface() noexcept override { return nullptr; }
    const char* deviceStatusText() const noexcept override { return statusText.c_str(); }
    int deviceStatus() const noexcept override { return status; }
    void setIDevice(qn::IDev*) noexcept override {}
    int sendRawData(unsigned char*, std::size_t, std::size_t, std::size_t,
                    std::size_t) noexcept override;
    int receiveRawData(unsigned char*, std::size_t, std::size_t, std::size_t,
                       std::size_t) noexcept override;
    void destroy() noexcept override { closeDevice(); }

    // qn::IHwDevMpx
    int devMpxInfo(qn::_DevMpxInfo* info) const noexcept override;
    int resetMedipix() noexcept override { return 0; }
    int eraseMatrix() noexcept override { return 0; }
    int startAcquisition(unsigned int frameCount, double seconds) noexcept override;
    int stopAcquisition() noexcept override;
    int setAcqMode(unsigned int mode) noexcept override;
    double lastAcqTime() const noexcept override { return 0.0; }
    double lastAcqStartTime() const noexcept override { return 0.0; }
    int setDacs(const unsigned short* dacs, std::size_t count, int chip) noexcept override;
    int analogValue(unsigned int index, double* value) noexcept override;
    int setBias(double volts) noexcept override;
    int biasVoltageCurrentSense(double* voltage, double* current) const noexcept override;
    int doSensorRefresh() noexcept override;
    int setPolarity(int chip, bool positive) noexcept override;
    int chipIDList(qn::IStrList* list) const noexcept override;
    unsigned int adcCount() const noexcept override;
    double adcValue(unsigned int index) const noexcept override;
    int doSoftwareTrigger(unsigned int) noexcept override;
    bool isConfigurationInDeviceSupported() const noexcept override { return false; }
    bool hasConfigurationInDevice() const noexcept override { return false; }
    int loadConfigurationFromDevice(qn::ISettingsBin*) noexcept override;
    int saveConfigurationToDevice(qn::ISettingsBin*) noexcept override;
    int chipsLayout(unsigned int*, unsigned int*, unsigned int*,
                    unsigned int*) const noexcept override;
    bool isTriggerMaster() const noexcept override { return true; }

    // qn::IHwDevMpx2
    int devMpx2Info(qn::_DevMpx2Info* info) const noexcept override;
    int setMpx2Dacs(const unsigned short*, std::size_t, int, int, int, int,
                    unsigned int) noexcept override;
    int setExtDacValue(double) noexcept override;
    int readMatrix(unsigned short* data, std::size_t count, bool) noexcept override;
    int writeMatrix(const unsigned short* data, std::size_t count, bool) noexcept override;
    int setPixelCfg(const unsigned char* cfg, std::size_t size) noexcept override;
    int sendTestPulses(unsigned int, double, double) noexcept override;
    int setTimepixClock(double*) noexcept override;
    bool isTimepix() const noexcept override { return true; }

    static int monitorCallback(qn::IParam* param, bool isRead, long user) noexcept;
    int readMonitorToParameter(qn::IParam* param);

private:
    void createParameters();
    static void acqThreadEntry(Tpx1Dev* self) noexcept;
    /// Runs the series on a worker and waits for it; releases busy afterwards.
    void runSeries();

    std::unique_ptr<TimepixDevice> device;
    qn::IQuorin* host;
    HostEventFunc hostEvent;
    std::unique_ptr<qn::IParamList> paramList;
    HwEventDispatcher dispatcher;
    std::string statusText;
    qn::_DevMpx2Info mpx2Info{};
    SdkWrapper* sdk;
    std::string name;
    std::vector<std::uint16_t> writtenMatrix;
    int status = 0;
    BusyFlag busy;
    bool matrixWritten = false;
};

}  // namespace brix
