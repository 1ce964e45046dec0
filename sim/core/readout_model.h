// Register-level state of one readout: boards, DACs, sense-DAC selection, bias, monitors,
// modes, shutter time and its clock. Pure logic; the shell serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/profile.h"

namespace brix::sim {

class ReadoutModel {
public:
    explicit ReadoutModel(ReadoutProfile profile);

    const ReadoutProfile& profile() const { return profile_; }
    // Back to the state after plugging in: boards off, DACs and bias at their defaults.
    void powerCycle();

    int boardIndex(const char* name) const;
    int boardPowered(const char* name, int& powered) const;
    int setBoardPower(const char* name, bool on);
    bool chipPowered() const;

    int dacIndex(const char* name) const;
    int dacGet(const char* name, int& value) const;
    int dacSet(const char* name, int value);
    int senseSelect(const char* name);

    int biasRange(const char* name, float& min, float& max) const;
    int biasSet(const char* name, float volts);

    int monitorIndex(const char* name) const;
    int monitorType(const char* name, bool& isInt) const;
    int monitorValue(const char* name, double& value) const;
    int setMonitor(const char* name, double value);

    int selectChipMode(const char* mode);
    const std::string& chipMode() const { return chipMode_; }
    int selectTriggerMode(const char* id);
    void setPolarity(int flag) { polarity_ = flag; }
    int setShutter(float seconds);
    double shutterSeconds() const { return shutterSeconds_; }

    void setBadPixels(std::vector<int> pixels) { profile_.badPixels = std::move(pixels); }
    void setSource(SourceSetup source);
    void setPacing(Pacing pacing) { profile_.pacing = pacing; }
    void setReadoutBuffer(std::uint64_t bytes) { profile_.readoutBufferBytes = bytes; }

    // Rising time of a new shutter of the given length; the readout clock moves past it.
    std::uint64_t takeShutter(std::uint64_t durationTicks);

private:
    double derivedMonitor(const MonitorSetup& m) const;
    double senseVoltage() const;

    ReadoutProfile profile_;
    std::vector<bool> powered_;
    std::vector<int> dacValues_;
    std::vector<double> monitorValues_;
    std::vector<bool> monitorSet_;
    int senseIndex_ = -1;
    float bias_ = 0.0f;
    int polarity_ = 0;
    std::string chipMode_;
    std::string triggerMode_;
    double shutterSeconds_ = 0.1;
    std::uint64_t clock_ = 0;
};

}  // namespace brix::sim
