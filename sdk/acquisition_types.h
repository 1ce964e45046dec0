// Acquisition kinds and the records a Timepix3 sequential acquisition delivers.
#pragma once

#include <cstdint>

namespace brix {

enum class DeviceType : std::uint32_t { Tpx1 = 1, Tpx2 = 2, Tpx3 = 3 };

enum class AcquisitionMode : std::uint32_t { Sequential = 0, DataDriven = 1 };

/// Numbered like the Timepix3 operation mode.
enum class AcquisitionDataMode : std::uint32_t { ToaTot = 0, Toa = 1, EventItot = 2, Tot = 3 };

struct ToaTotPacket {
    std::uint64_t toa;
    std::uint32_t tot;
    std::uint32_t pixelIndex;
};

struct EventItotPacket {
    std::uint64_t eventCount;
    std::uint32_t iTot;
    std::uint32_t pixelIndex;
};

static_assert(sizeof(ToaTotPacket) == 16);
static_assert(sizeof(EventItotPacket) == 16);

/// Size of one raw data-driven packet in bytes.
inline constexpr std::uint64_t kRawPacketBytes = 6;
/// Size of one SDK record of a sequential acquisition in bytes.
inline constexpr std::uint64_t kSdkRecordBytes = 16;

}  // namespace brix
