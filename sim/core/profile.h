// Static description of one simulated readout: identity, chip registers, monitors and the
// data it produces. Set-up files and the defaults both produce these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brix::sim {

enum class ChipKind { Timepix = 1, Timepix3 = 3 };
enum class SourceKind { Uniform = 0, Clusters = 1, Replay = 2, Pooled = 3 };
enum class Pacing { Realtime = 0, Fast = 1 };

// The readout's own buffer in real-time pacing: about 0.4 s of the chip's 80 Mhits/s.
inline constexpr std::uint64_t kDefaultReadoutBufferBytes = std::uint64_t{256} << 20;

struct DacSetup {
    std::string name;
    int value = 0;
    int max = 255;
};

struct MonitorSetup {
    std::string name;
    bool isInt = false;
    double value = 0.0;
    // Derived monitors (bias voltage and current, sense-DAC output) follow the readout's
    // state until a value is set explicitly.
    bool derived = false;
};

struct SourceSetup {
    SourceKind kind = SourceKind::Uniform;
    double hitRate = 1.0e6;
    std::uint64_t seed = 1;
    std::string replayPath;
    std::uint64_t startTicks = 0;
};

struct ReadoutProfile {
    ChipKind kind = ChipKind::Timepix3;
    std::string connection;
    std::string product;
    std::string manufacturer;
    std::string serialNumber;
    bool superSpeed = true;
    std::string usbFirmware;
    std::string fpgaFirmware;
    std::vector<std::string> boards;
    std::string chipId;
    std::vector<DacSetup> dacs;
    std::vector<std::string> senseDacs;
    std::string biasSupply;
    float biasMin = 0.0f;
    float biasMax = 0.0f;
    std::vector<MonitorSetup> monitors;
    std::vector<std::string> triggerModes;
    std::vector<std::string> channels;  // index 0 is the data channel
    std::vector<std::string> chipModes;
    std::vector<int> badPixels;
    SourceSetup source;
    Pacing pacing = Pacing::Realtime;
    std::uint64_t readoutBufferBytes = kDefaultReadoutBufferBytes;
};

// Defaults of a kind, with the given connection string (its serial follows from it).
ReadoutProfile defaultProfile(ChipKind kind, const std::string& connection);
// The set-up offered when nothing else is configured.
std::vector<ReadoutProfile> defaultSetup();

}  // namespace brix::sim
