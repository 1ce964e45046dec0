// Device interfaces a plug-in implements: common, pixel-detector, Timepix and Timepix3.
// Virtual slot order is host ABI; none of them declares a destructor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qn/containers.h"
#include "qn/dev_records.h"

namespace qn {

// Layers the calls a host makes on a plug-in's device: one base for every device, a pixel-detector
// layer on it, and two sibling layers for the chip families. The host works through base pointers
// and casts down by device kind. Results come back through int statuses and out-pointers, while
// events and log text travel the other way through registered callbacks. Forward declarations are
// enough here because host types appear only as pointers.
class IData;
class IDev;
class IParamList;
class ISettingsBin;

/// Device event callback: event code, event data, user pointer.
using EventFunc = void (*)(unsigned int event, long data, void* user);
/// Log-message callback: level, text, user pointer.
using LogMsgFunc = void (*)(unsigned int level, const char* text, void* user);

/// Device kinds reported by deviceType().
inline constexpr int kDeviceTypeTpx1 = 1;
inline constexpr int kDeviceTypeTpx3 = 3;

class IHwDev {
public:
    virtual int deviceType() const = 0;
    // Fills the caller's record. Its familyName is only a pointer, so the text has to outlive the
    // call for as long as the host reads it.
    virtual int devInfo(_DevInfo* info) const = 0;
    virtual int initDevice() = 0;
    virtual int closeDevice() = 0;
    virtual bool isConnected() const = 0;
    virtual bool isBusy() const = 0;
    // The codes are those of HwEvent, and the meaning of the callback's data argument depends on
    // the code: StatusChanged carries the new status, for instance.
    virtual void setEventFunc(EventFunc func, void* user) = 0;
    /// A host frame or a pixel data object, depending on the acquisition.
    virtual IData* lastData() = 0;
    virtual IParamList* parameters() const = 0;
    virtual IParamList* inDeviceConfigParameters() const = 0;
    virtual const char* lastError() const = 0;
    virtual void setLogMsgFunc(LogMsgFunc func, void* user) = 0;
    virtual const char* deviceName() const = 0;
    virtual void* privateInterface() = 0;
    virtual const char* deviceStatusText() const = 0;
    virtual int deviceStatus() const = 0;
    virtual void setIDevice(IDev* device) = 0;
    virtual int sendRawData(unsigned char* data, std::size_t size, std::size_t a, std::size_t b,
                            std::size_t c) = 0;
    virtual int receiveRawData(unsigned char* data, std::size_t size, std::size_t a, std::size_t b,
                               std::size_t c) = 0;
    // Disposal goes through this slot, since the protected destructor keeps a host from deleting
    // through an interface pointer.
    virtual void destroy() = 0;

protected:
    // Not virtual, so it takes no slot in the table.
    ~IHwDev() = default;
};

// These slots follow those of IHwDev, so a method added to the base would shift each one here and
// in both derived interfaces.
class IHwDevMpx : public IHwDev {
public:
    virtual int devMpxInfo(_DevMpxInfo* info) const = 0;
    virtual int resetMedipix() = 0;
    virtual int eraseMatrix() = 0;
    virtual int startAcquisition(unsigned int frameCount, double seconds) = 0;
    virtual int stopAcquisition() = 0;
    virtual int setAcqMode(unsigned int mode) = 0;
    virtual double lastAcqTime() const = 0;
    virtual double lastAcqStartTime() const = 0;
    virtual int setDacs(const unsigned short* dacs, std::size_t count, int chip) = 0;
    // The reading goes to value and the return is left for the status; adcValue returns its
    // reading directly and has no status to report a failure.
    virtual int analogValue(unsigned int index, double* value) = 0;
    virtual int setBias(double volts) = 0;
    virtual int biasVoltageCurrentSense(double* voltage, double* current) const = 0;
    virtual int doSensorRefresh() = 0;
    virtual int setPolarity(int chip, bool positive) = 0;
    virtual int chipIDList(IStrList* list) const = 0;
    virtual unsigned int adcCount() const = 0;
    virtual double adcValue(unsigned int index) const = 0;
    virtual int doSoftwareTrigger(unsigned int value) = 0;
    virtual bool isConfigurationInDeviceSupported() const = 0;
    virtual bool hasConfigurationInDevice() const = 0;
    virtual int loadConfigurationFromDevice(ISettingsBin* settings) = 0;
    virtual int saveConfigurationToDevice(ISettingsBin* settings) = 0;
    virtual int chipsLayout(unsigned int* a, unsigned int* b, unsigned int* c,
                            unsigned int* d) const = 0;
    virtual bool isTriggerMaster() const = 0;

protected:
    ~IHwDevMpx() = default;
};

// A sibling of IHwDevTpx3, not its base. Both declare setPixelCfg with the same signature, but it
// is the sixth method added here and the third added there, so a call through the wrong interface
// would land on setExtDacValue.
class IHwDevMpx2 : public IHwDevMpx {
public:
    virtual int devMpx2Info(_DevMpx2Info* info) const = 0;
    virtual int setMpx2Dacs(const unsigned short* dacs, std::size_t count, int a, int b, int c,
                            int d, unsigned int e) = 0;
    virtual int setExtDacValue(double value) = 0;
    virtual int readMatrix(unsigned short* data, std::size_t count, bool flag) = 0;
    virtual int writeMatrix(const unsigned short* data, std::size_t count, bool flag) = 0;
    virtual int setPixelCfg(const unsigned char* cfg, std::size_t size) = 0;
    virtual int sendTestPulses(unsigned int count, double a, double b) = 0;
    // Takes a pointer, so an implementation can write a clock value back to the caller.
    virtual int setTimepixClock(double* mhz) = 0;
    virtual bool isTimepix() const = 0;

protected:
    ~IHwDevMpx2() = default;
};

class IHwDevTpx3 : public IHwDevMpx {
public:
    virtual int devTpx3Info(_DevTpx3Info* info) const = 0;
    // Elements are unsigned long, against unsigned short in IHwDevMpx2. That type has 64 bits on
    // 64-bit Linux but 32 on Windows, so its width is part of the binary contract.
    virtual int readMatrix(unsigned long* data, std::size_t count) = 0;
    virtual int setPixelCfg(const unsigned char* cfg, std::size_t size) = 0;
    virtual int readPixelCfg(unsigned char* cfg, std::size_t size) = 0;
    virtual int setDac(unsigned int chip, unsigned int dac, unsigned short value) = 0;
    virtual int senseDac(unsigned int chip, unsigned int dac) = 0;
    // The 10-byte record is passed by value, so its size and layout belong to the call itself and
    // must match on both sides.
    virtual int setGeneralConfig(_Tpx3GeneralConfig config) = 0;
    virtual int setTestPulseCfg(unsigned int a, double b, unsigned char c, bool d, bool e,
                                const unsigned char* f) = 0;
    virtual double temperature() const = 0;
    virtual double getShutterStartTime() const = 0;
    virtual double getShutterEndTime() const = 0;

protected:
    ~IHwDevTpx3() = default;
};

}  // namespace qn
