// qnhost's commands run in-process on a device double, for device answers the simulated SDK
// cannot provoke.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "host/cli/frames_command.h"
#include "host/cli/stream_command.h"
#include "host/kit/quorin.h"
#include "qn/ihwlib.h"
#include "qn/status_codes.h"
#include "tests/support/temp_dir.h"

namespace {

// A Timepix3 device whose start fails before it has any error text: the device interface lets
// lastError() return null then.
class RefusingDevice final : public qn::IHwDevTpx3 {
public:
    // The one call that fails. The other status calls return 0, so that nothing but the start can
    // give a command a reason to stop.
    int startAcquisition(unsigned int, double) override { return qn::status::kConditionNotMet; }
    const char* lastError() const override { return nullptr; }

    int deviceType() const override { return qn::kDeviceTypeTpx3; }
    // Success without writing to the structure: the caller keeps whatever it put there beforehand.
    // The other info calls below do the same.
    int devInfo(qn::_DevInfo*) const override { return 0; }
    int initDevice() override { return 0; }
    int closeDevice() override { return 0; }
    bool isConnected() const override { return true; }
    // Connected and never busy, so the refusal cannot be put down to the device's state.
    bool isBusy() const override { return false; }
    // The callback is dropped and no event is ever raised; a command that waited for one after the
    // refused start would not be woken.
    void setEventFunc(qn::EventFunc, void*) override {}
    qn::IData* lastData() override { return nullptr; }
    // No parameter list at all, so code driven on this double has to manage without parameters.
    qn::IParamList* parameters() const override { return nullptr; }
    qn::IParamList* inDeviceConfigParameters() const override { return nullptr; }
    void setLogMsgFunc(qn::LogMsgFunc, void*) override {}
    const char* deviceName() const override { return "refusing double"; }
    void* privateInterface() override { return nullptr; }
    const char* deviceStatusText() const override { return ""; }
    int deviceStatus() const override { return 0; }
    void setIDevice(qn::IDev*) override {}
    int sendRawData(unsigned char*, std::size_t, std::size_t, std::size_t, std::size_t) override {
        return 0;
    }
    int receiveRawData(unsigned char*, std::size_t, std::size_t, std::size_t,
                       std::size_t) override {
        return 0;
    }
    // Must not delete: the device lives on the test's stack.
    void destroy() override {}

    int devMpxInfo(qn::_DevMpxInfo*) const override { return 0; }
    int resetMedipix() override { return 0; }
    int eraseMatrix() override { return 0; }
    int stopAcquisition() override { return 0; }
    int setAcqMode(unsigned int) override { return 0; }
    double lastAcqTime() const override { return 0; }
    double lastAcqStartTime() const override { return 0; }
    int setDacs(const unsigned short*, std::size_t, int) override { return 0; }
    int analogValue(unsigned int, double*) override { return 0; }
    int setBias(double) override { return 0; }
    int biasVoltageCurrentSense(double*, double*) const override { return 0; }
    int doSensorRefresh() override { return 0; }
    int setPolarity(int, bool) override { return 0; }
    int chipIDList(qn::IStrList*) const override { return 0; }
    unsigned int adcCount() const override { return 0; }
    double adcValue(unsigned int) const override { return 0; }
    int doSoftwareTrigger(unsigned int) override { return 0; }
    bool isConfigurationInDeviceSupported() const override { return false; }
    bool hasConfigurationInDevice() const override { return false; }
    int loadConfigurationFromDevice(qn::ISettingsBin*) override { return 0; }
    int saveConfigurationToDevice(qn::ISettingsBin*) override { return 0; }
    int chipsLayout(unsigned int*, unsigned int*, unsigned int*, unsigned int*) const override {
        return 0;
    }
    bool isTriggerMaster() const override { return false; }

    int devTpx3Info(qn::_DevTpx3Info*) const override { return 0; }
    int readMatrix(unsigned long*, std::size_t) override { return 0; }
    int setPixelCfg(const unsigned char*, std::size_t) override { return 0; }
    int readPixelCfg(unsigned char*, std::size_t) override { return 0; }
    int setDac(unsigned int, unsigned int, unsigned short) override { return 0; }
    int senseDac(unsigned int, unsigned int) override { return 0; }
    int setGeneralConfig(qn::_Tpx3GeneralConfig) override { return 0; }
    int setTestPulseCfg(unsigned int, double, unsigned char, bool, bool,
                        const unsigned char*) override {
        return 0;
    }
    double temperature() const override { return 0; }
    double getShutterStartTime() const override { return 0; }
    double getShutterEndTime() const override { return 0; }
};

// Offers the one device to a command as if discovery had found it. Open and close keep no state,
// so two commands can use the same library one after the other.
class OneDeviceLibrary final : public qn::IHwLib {
public:
    explicit OneDeviceLibrary(qn::IHwDev& device) : device_(device) {}
    int open(qn::IQuorin*) override { return 0; }
    int close() override { return 0; }
    // Hands out a pointer to the borrowed device; it stays the test's property.
    int deviceList(qn::IPtrList<qn::IHwDev*>* list) const override {
        list->add(&device_);
        return 0;
    }
    int refreshDevices() override { return 0; }
    void setLibEventFunc(qn::EventFunc, void*) override {}
    qn::IParamList* parameters() const override { return nullptr; }

private:
    // Not owned, so the device must outlive the library.
    qn::IHwDev& device_;
};

// Both commands meet the same refusal. Each must exit with 1 and print a substitute for the absent
// text together with the status, instead of using the null pointer.
TEST(QnhostOnADeviceDouble, StartRefusedWithoutErrorTextSaysSo) {
    // Declared first and so destroyed last, after the host that works in this folder.
    const brix::test::TempDir temp;
    const std::filesystem::path& folder = temp.path();
    RefusingDevice device;
    OneDeviceLibrary library(device);
    hostkit::Quorin host(folder.string());
    // Separate streams, so that one command's message cannot satisfy the check meant for the
    // other.
    std::ostringstream streamOut, streamErr, framesOut, framesErr;
    EXPECT_EQ(hostcli::stream(library, host, {}, streamOut, streamErr), 1);
    hostcli::FramesOptions frames;
    // Kept under the temporary folder, so that anything the command creates before the refusal
    // goes away with it.
    frames.outputDirectory = (folder / "frames").string();
    EXPECT_EQ(hostcli::frames(library, host, frames, framesOut, framesErr), 1);
    // The number is spelled out and the wording taken from the status table: a changed code value
    // fails here, while a reworded text does not.
    const std::string status =
        std::string("status -1030: ") + qn::status::text(qn::status::kConditionNotMet);
    // Both parts are required of each command, and a failure prints the message that lacked one.
    for (const std::string& err : {streamErr.str(), framesErr.str()}) {
        EXPECT_NE(err.find("no error text"), std::string::npos) << err;
        EXPECT_NE(err.find(status), std::string::npos) << err;
    }
}

}  // namespace
