/*
 * Turns the start and end descriptions of a run into named metadata items on the pixel data
 * object, then has the object write them out. Text and numbers pass through small helpers that
 * settle type code and size, and all end in one function that replaces an item of the same name.
 * The start items go on first, the end items once the totals are known, and rewriting the info
 * file comes last, since it writes what the object holds at that moment.
 */
#include "host/cli/run_metadata.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <type_traits>

#include "qn/data_types.h"
#include "qn/status_codes.h"

namespace hostcli {

namespace {

// An item replaces one of the same name, so a run described twice holds its latest values.
void put(qn::ITpx3Pixels& pixels, const char* name, const char* desc, std::uint8_t type,
         const void* data, std::size_t size) {
    if (pixels.hasMetaData(name)) pixels.removeMetaData(name);
    pixels.addMetaData(name, desc, type, data, size);
}

// The size counts the terminating null, so an empty text is still an item of one byte.
void putText(qn::ITpx3Pixels& pixels, const char* name, const char* desc, const std::string& text) {
    put(pixels, name, desc, qn::kTypeChar, text.c_str(), text.size() + 1);
}

// Picks the stored type code at compile time. The assertion rejects other types, which would
// otherwise fall through and be labelled as double.
template <class Number>
constexpr std::uint8_t typeCodeOf() {
    if constexpr (std::is_same_v<Number, std::uint32_t>) return qn::kTypeU32;
    if constexpr (std::is_same_v<Number, std::uint64_t>) return qn::kTypeU64;
    static_assert(std::is_same_v<Number, std::uint32_t> || std::is_same_v<Number, std::uint64_t> ||
                  std::is_same_v<Number, double>);
    return qn::kTypeDouble;
}

// Code and size both follow from the argument's type, so changing the type of a RunStart or RunEnd
// field also changes how its item is stored.
template <class Number>
void putNumber(qn::ITpx3Pixels& pixels, const char* name, const char* desc, Number value) {
    put(pixels, name, desc, typeCodeOf<Number>(), &value, sizeof value);
}

}  // namespace

std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part of the second that strftime cannot print: 1700000000123 ms since
    // the epoch leaves 123.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    // gmtime_r fills the caller's struct, where gmtime would use a buffer shared between threads.
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime returns the length without the null, here 19 characters, so the fraction is written
    // over the terminator and joins the text.
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
    return text;
}

void describeRunStart(qn::ITpx3Pixels& pixels, const RunStart& start) {
    putText(pixels, "DeviceKind", "Kind of detector", start.deviceKind);
    putText(pixels, "SerialNumber", "Serial number of the readout", start.serial);
    putText(pixels, "ChipID", "Chip IDs", start.chipIds);
    // Without a measured value the item is left out, so a reader can tell an unknown bias from 0
    // V.
    if (start.biasVolts)
        putNumber(pixels, "BiasVoltage", "Sensor bias measured (V)", *start.biasVolts);
    putText(pixels, "Thresholds", "Threshold DACs",
            "the device's own: qnhost sets no DAC and the device cannot report them");
    putNumber(pixels, "AcqTime", "Acquisition time requested (s)", start.acqSeconds);
    putText(pixels, "StartTime", "Start of the acquisition (UTC, ISO 8601)", start.startTimeUtc);
    putNumber(pixels, "RingSize", "Data-driven ring size (MiB)", start.ringMiB);
    putNumber(pixels, "ReadBlockSize", "Data-driven read block size (MiB)", start.readBlockMiB);
    putText(pixels, "QnhostVersion", "Version of qnhost", BRIX_VERSION);
    putText(pixels, "PluginVersion", "Version of the hardware plug-in", start.pluginVersion);
    putText(pixels, "Firmware", "Firmware of the readout", start.firmware);
    putText(pixels, "SdkLibrary", "Device SDK library loaded", start.sdkLibrary);
}

void describeRunEnd(qn::ITpx3Pixels& pixels, const RunEnd& end) {
    putNumber(pixels, "SavedHits", "Hits saved (decoded)", end.savedHits);
    putNumber(pixels, "SavedPackets", "Raw packets saved", end.savedPackets);
    putNumber(pixels, "HitRate", "Hit rate (hits/s)", end.hitRate);
    putText(pixels, "Losses", "What the run lost", end.losses);
    // The simulator items are added only when their values are present.
    if (end.simulatorHits)
        putNumber(pixels, "SimulatorHits", "Hits the simulated readout sent", *end.simulatorHits);
    if (end.simulatorChecksum) {
        putNumber(pixels, "SimulatorChecksum", "Checksum of the hits the simulated readout sent",
                  *end.simulatorChecksum);
    }
}

// For run.t3pa the info file is run.t3pa.info. It has to be emptied before the save, as a save
// fills in only an empty one. truncate does not create files, so a missing info file ends in the
// error status and no save is tried.
int rewriteInfoFile(qn::ITpx3Pixels& pixels, const std::string& file) {
    const std::string info = file + ".info";
    if (::truncate(info.c_str(), 0) != 0) return qn::status::kCannotOpenFile;
    return pixels.save(file.c_str(), 0, 0);
}

}  // namespace hostcli
