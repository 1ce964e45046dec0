// The Timepix3 device's host parameters: settings, information and monitor read-outs.
#include <cstring>

#include "base/guarded.h"
#include "device/library_version.h"
#include "device/tpx3dev.h"
#include "device/wall_clock.h"

namespace brix {

void Tpx3Dev::createParameters() {
    // A list that already has entries is kept, so a repeated call adds no duplicates.
    if (!paramList_ || paramList_->count() != 0) return;
    auto& p = *paramList_;
    // The device pointer travels through the callback's long argument and is cast back in
    // paramReadSetFunc. This needs a long as wide as a pointer, and a device that outlives the
    // callbacks.
    const long self = reinterpret_cast<long>(this);
    constexpr int info = qn::kParamReadOnly;
    constexpr int setting = qn::kParamSetting;
    p.addString("HwLibVer", "Library Version", kLibraryVersion, nullptr, 0, info);
    p.addString("Firmware", "Fimware version", sdk_->getDeviceFirmwareVersion().c_str(), nullptr, 0,
                info);
    p.addString("DeviceName", "Device Name", std::string(device_->getName()).c_str(), nullptr, 0,
                info);
    p.addBool("DebugLog", "Debug log file", false, paramReadSetFunc, self, setting);
    // Block and buffer sizes are in MiB. dataDrivenSizes repeats these names and defaults as its
    // fallbacks, so change both together.
    p.addU32("DDBlockSize", "Data Driven Read Block Size", 50, paramReadSetFunc, self, setting);
    p.addU32("DDBlockDivider", "Data Driven Block Size Divider", 1, nullptr, 0, setting);
    p.addU32("DDBuffSize", "Data Driven Buffer Size", 600, nullptr, 0, setting);
    p.addU16("DDDummyDataSpeed", "Data Driven Dummy data speed", 24831, nullptr, 0, setting);
    // Written by the data-driven reader when the stream ends, with the number of completed read
    // blocks.
    p.addU32("BlockCount", "Measured block count", 0, nullptr, 0, setting);
    p.addBool("ProcessData", "Process Data", true, nullptr, 0, setting);
    p.addByte("TrgStg",
              "Settings of trigger (0=logical 0, 1 = logical 1, 2 = rising edge, 3 = falling edge)",
              3, nullptr, 0, setting);
    p.addBool("TrgMulti", "Multiple Pulse Trigger", false, nullptr, 0, setting);
    p.addBool("TrgT0SyncReset", "Reset TOA counter and shutter during measurement on trigger",
              false, nullptr, 0, setting);
    p.addBool("TrgTimestamp", "Sends TPX3 global TOA on trigger", false, nullptr, 0, setting);
    p.addBool("TrgReady", "Use trigger ready singnal for synchronization", false, nullptr, 0,
              setting);
    p.addBool("TrgCmos", "Use CMOS trigger input signal for synchronization instead of LVDS", false,
              nullptr, 0, setting);
    p.addDouble("TemperatureChip", "Temperature Chip (deg. C) from TPX3", 0.0, paramReadSetFunc,
                self, info);
    p.addDouble("DacBandGap", "Dac Band Gap", 0.0, paramReadSetFunc, self, info);
    p.addString("IsMaster", "Master Device", "Yes", nullptr, 0, info);
    // The monitor's name doubles as the parameter's name, and readADCs finds the parameter again
    // by it.
    for (const auto& monitor : device_->getMonitors()) {
        p.addFloat(monitor.c_str(), monitor.c_str(), 0.0f, paramReadSetFunc, self, info);
    }
    // Ours, after every parameter a host may know by position.
    p.addDouble("DDHostSilence",
                "Data Driven: seconds the host may free no buffer room before data is dropped",
                kDefaultHostSilence, nullptr, 0, setting);
}

// Acts only on reads, refreshing the value before the host gets it. Writes need no action, and 0
// is returned even if the refresh fails.
int Tpx3Dev::paramReadSetFunc(qn::IParam* param, bool read, long user) noexcept {
    auto* self = reinterpret_cast<Tpx3Dev*>(user);
    if (read && self != nullptr) guarded(self->host_, [&] { self->onReadParam(param); });
    return 0;
}

void Tpx3Dev::onReadParam(qn::IParam* param) {
    const char* name = param != nullptr ? param->name() : nullptr;
    if (name == nullptr || std::strcmp(name, "DDBlockSize") == 0) return;
    if (std::strcmp(name, "TemperatureChip") == 0) {
        // Called for its effect on lastTemperature_, which supplies the value below; the returned
        // number is not used.
        temperature();
        param->setDouble(static_cast<double>(lastTemperature_.load()));
        return;
    }
    // Any other parameter with this callback refreshes all monitors, not just the one being read.
    readADCs();
}

int Tpx3Dev::readADCs() {
    // A host reading ten monitors in a row causes one hardware pass; the other nine reads, if
    // within 0.8 s of its end, use the values already stored.
    if (wallClockSeconds() - lastAdcRead_ < 0.8) return 0;
    int count = 0;
    sdk_->getMonitorCount(count);
    for (int i = 0; i < count; ++i) {
        const double value = adcValue(static_cast<unsigned>(i));
        std::string name;
        // A monitor whose name cannot be read is skipped, and the remaining ones are still
        // updated.
        if (sdk_->getMonitorName(i, name) != 0) continue;
        if (qn::IParam* param = paramList_->get(name.c_str())) {
            param->setFloat(static_cast<float>(value));
        }
    }
    // Taken after the loop, so a slow pass does not use up the 0.8 s interval.
    lastAdcRead_ = wallClockSeconds();
    return 0;
}

}  // namespace brix
