/*
 * Keeps the live settings of one readout and answers requests made by name. A name is searched in
 * a list of the profile, and the index found also selects the entry in a parallel vector of live
 * values, so those vectors must keep the profile's sizes and order. A failed search gives a
 * negative status, which the methods hand on unchanged before they touch any state. Derived
 * monitors are not stored but computed at each reading from the bias, the sense selection, the
 * DACs and the board power.
 */
#include "sim/core/readout_model.h"

#include "brix_sim.h"

#include <algorithm>
#include <cmath>

namespace brix::sim {
namespace {

// Returns the index of the first match, or a status. Callers tell the two apart by sign, so the
// error codes must be negative; of duplicate names only the first can be reached.
template <typename List, typename Key>
int find(const List& list, const char* name, Key key) {
    if (!name) return BRIX_SIM_E_NULL;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (key(list[i]) == name) return static_cast<int>(i);
    return BRIX_SIM_E_NOT_FOUND;
}

const std::string& self(const std::string& s) { return s; }

// Sense outputs that carry the chip temperature: their difference falls 1/533 V per degree.
constexpr const char* kBandGap = "BandGap_output";
constexpr const char* kBandGapTemp = "BandGap_Temp";
constexpr double kBandGapVolts = 0.6875;
// Used when the profile has no T_SENS monitor.
constexpr double kFallbackCelsius = 40.0;
// Gap between shutters on the readout clock.
constexpr std::uint64_t kShutterGapTicks = 4000;

}  // namespace

// Monitors and clock are set up here and not in powerCycle, so values set by hand and the elapsed
// readout time survive a power cycle.
ReadoutModel::ReadoutModel(ReadoutProfile profile) : profile_(std::move(profile)) {
    monitorValues_.resize(profile_.monitors.size());
    monitorSet_.resize(profile_.monitors.size());
    for (std::size_t i = 0; i < profile_.monitors.size(); ++i) {
        monitorValues_[i] = profile_.monitors[i].value;
        // A monitor that is not derived counts as set from the start, so it reports its profile
        // value.
        monitorSet_[i] = !profile_.monitors[i].derived;
    }
    clock_ = profile_.source.startTicks;
    powerCycle();
}

void ReadoutModel::powerCycle() {
    powered_.assign(profile_.boards.size(), false);
    dacValues_.clear();
    for (const auto& dac : profile_.dacs) dacValues_.push_back(dac.value);
    senseIndex_ = -1;
    bias_ = 0.0f;
    polarity_ = 0;
    // The first mode listed is the default; the test keeps front() away from an empty list.
    chipMode_ = profile_.chipModes.empty() ? std::string() : profile_.chipModes.front();
    triggerMode_ = profile_.triggerModes.empty() ? std::string() : profile_.triggerModes.front();
}

int ReadoutModel::boardIndex(const char* name) const { return find(profile_.boards, name, self); }

int ReadoutModel::boardPowered(const char* name, int& powered) const {
    const int i = boardIndex(name);
    if (i < 0) return i;
    powered = powered_[static_cast<std::size_t>(i)] ? 1 : 0;
    return 0;
}

int ReadoutModel::setBoardPower(const char* name, bool on) {
    const int i = boardIndex(name);
    if (i < 0) return i;
    powered_[static_cast<std::size_t>(i)] = on;
    // Switching off any board drops the sense selection, and switching it on again does not bring
    // it back.
    if (!on) senseIndex_ = -1;
    return 0;
}

// Needs every board on; a profile without boards counts as powered.
bool ReadoutModel::chipPowered() const {
    return std::all_of(powered_.begin(), powered_.end(), [](bool b) { return b; });
}

int ReadoutModel::dacIndex(const char* name) const {
    return find(profile_.dacs, name,
                [](const DacSetup& d) -> const std::string& { return d.name; });
}

int ReadoutModel::dacGet(const char* name, int& value) const {
    const int i = dacIndex(name);
    if (i < 0) return i;
    value = dacValues_[static_cast<std::size_t>(i)];
    return 0;
}

int ReadoutModel::dacSet(const char* name, int value) {
    const int i = dacIndex(name);
    if (i < 0) return i;
    if (value < 0 || value > profile_.dacs[static_cast<std::size_t>(i)].max)
        return BRIX_SIM_E_RANGE;
    dacValues_[static_cast<std::size_t>(i)] = value;
    return 0;
}

int ReadoutModel::senseSelect(const char* name) {
    const int i = find(profile_.senseDacs, name, self);
    if (i < 0) return i;
    senseIndex_ = i;
    return 0;
}

int ReadoutModel::biasRange(const char* name, float& min, float& max) const {
    if (!name) return BRIX_SIM_E_NULL;
    // A profile without a supply refuses every name, even an empty one.
    if (profile_.biasSupply.empty() || profile_.biasSupply != name) return BRIX_SIM_E_NOT_FOUND;
    min = profile_.biasMin;
    max = profile_.biasMax;
    return 0;
}

int ReadoutModel::biasSet(const char* name, float volts) {
    float min = 0, max = 0;
    if (const int status = biasRange(name, min, max)) return status;
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(volts >= min && volts <= max)) return BRIX_SIM_E_RANGE;
    bias_ = volts;
    return 0;
}

int ReadoutModel::monitorIndex(const char* name) const {
    return find(profile_.monitors, name,
                [](const MonitorSetup& m) -> const std::string& { return m.name; });
}

int ReadoutModel::monitorType(const char* name, bool& isInt) const {
    const int i = monitorIndex(name);
    if (i < 0) return i;
    isInt = profile_.monitors[static_cast<std::size_t>(i)].isInt;
    return 0;
}

int ReadoutModel::monitorValue(const char* name, double& value) const {
    const int i = monitorIndex(name);
    if (i < 0) return i;
    const auto k = static_cast<std::size_t>(i);
    value = monitorSet_[k] ? monitorValues_[k] : derivedMonitor(profile_.monitors[k]);
    // Applies to set and derived values alike; halves go away from zero, so 2.5 reads as 3.
    if (profile_.monitors[k].isInt) value = std::round(value);
    return 0;
}

// From here on the monitor no longer follows the readout's state, as nothing clears the flag
// again.
int ReadoutModel::setMonitor(const char* name, double value) {
    const int i = monitorIndex(name);
    if (i < 0) return i;
    monitorValues_[static_cast<std::size_t>(i)] = value;
    monitorSet_[static_cast<std::size_t>(i)] = true;
    return 0;
}

double ReadoutModel::derivedMonitor(const MonitorSetup& m) const {
    if (m.name == "U_BIAS") return bias_;
    // The magnitude is used, so -100 V reads as 0.4 just like 100 V.
    if (m.name == "I_BIAS") return std::fabs(bias_) * 0.004;  // leakage, microamperes
    if (m.name == "U_TPX_DAC_OUT") return senseVoltage();
    return m.value;
}

// Reads 0 V unless an output is selected and all boards are on.
double ReadoutModel::senseVoltage() const {
    if (senseIndex_ < 0 || !chipPowered()) return 0.0;
    const std::string& sensed = profile_.senseDacs[static_cast<std::size_t>(senseIndex_)];
    if (sensed == kBandGap) return kBandGapVolts;
    if (sensed == kBandGapTemp) {
        double celsius = kFallbackCelsius;
        // This cannot recurse without end: derivedMonitor comes back here only for U_TPX_DAC_OUT,
        // not for T_SENS.
        if (monitorValue("T_SENS", celsius) != 0) celsius = kFallbackCelsius;
        // At 62 degrees both outputs are equal; at 40 this one is 22/533 V higher, about 0.729 V.
        return kBandGapVolts + (62.0 - celsius) / 533.0;
    }
    const int dac = dacIndex(sensed.c_str());
    if (dac < 0) return 0.0;
    const auto k = static_cast<std::size_t>(dac);
    // Linear from 0.2 V at 0 to 1.2 V at the DAC's maximum: 128 of 255 gives about 0.702 V. The
    // factor 1.0 turns the integer division into a floating one.
    return 0.2 + 1.0 * dacValues_[k] / profile_.dacs[k].max;
}

int ReadoutModel::selectChipMode(const char* mode) {
    const int i = find(profile_.chipModes, mode, self);
    if (i < 0) return i;
    chipMode_ = mode;
    return 0;
}

int ReadoutModel::selectTriggerMode(const char* id) {
    const int i = find(profile_.triggerModes, id, self);
    if (i < 0) return i;
    triggerMode_ = id;
    return 0;
}

int ReadoutModel::setShutter(float seconds) {
    // Up to a day; a NaN or a negative time is refused.
    if (!(seconds >= 0.0f && seconds <= 86400.0f)) return BRIX_SIM_E_RANGE;
    shutterSeconds_ = seconds;
    return 0;
}

void ReadoutModel::setSource(SourceSetup source) {
    profile_.source = std::move(source);
    // A new source restarts the readout clock, so the same source and the same shutters give the
    // same rising times again.
    clock_ = profile_.source.startTicks;
}

std::uint64_t ReadoutModel::takeShutter(std::uint64_t durationTicks) {
    const std::uint64_t rising = clock_;
    // With the clock at 0, a shutter of 1000 ticks rises at 0 and the next one at 5000, so windows
    // never overlap.
    clock_ += durationTicks + kShutterGapTicks;
    return rising;
}

}  // namespace brix::sim
