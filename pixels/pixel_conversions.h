// Conversions from decoded records to the two hit records the host reads.
#pragma once

#include "pixels/packets.h"
#include "qn/tpx3_pixel.h"

#include <cstdint>

namespace DdToaTot {

inline constexpr double kCoarseTickNs = 25.0;
inline constexpr double kFineTickNs = 1.5625;  // 25 ns / 16

// Overflow bit and the top fine-time bit stay 0: the record's fine time has 4 bits.
inline qn::_RawTpx3Pixel toRawTpx3Pixel(const Packet& packet) noexcept {
    qn::_RawTpx3Pixel raw;
    raw.index[0] = static_cast<std::uint8_t>(packet.matrixIndex);
    raw.index[1] = static_cast<std::uint8_t>(packet.matrixIndex >> 8);
    raw.index[2] = static_cast<std::uint8_t>(packet.matrixIndex >> 16);
    raw.toa = packet.toa >> 4;
    raw.ftoaTot = static_cast<std::uint16_t>(((packet.toa & 0xF) << 1) | (packet.tot << 6));
    return raw;
}

// A time that is not >= 0 (an early hit whose fine time reaches before tick 0, or NaN) is 0.
inline qn::_Tpx3Pixel toTpx3Pixel(const qn::_RawTpx3Pixel& raw) noexcept {
    const std::uint16_t ftoaTot = raw.ftoaTot;
    const std::uint64_t coarse = raw.toa;
    const unsigned fine = (ftoaTot >> 1) & 31u;
    const double toa = static_cast<double>(coarse) * kCoarseTickNs - fine * kFineTickNs;
    qn::_Tpx3Pixel pixel;
    pixel.toa = toa >= 0.0 ? toa : 0.0;
    pixel.tot = static_cast<float>(ftoaTot >> 6);
    pixel.index = static_cast<std::uint32_t>(raw.index[0]) |
                  (static_cast<std::uint32_t>(raw.index[1]) << 8) |
                  (static_cast<std::uint32_t>(raw.index[2]) << 16);
    return pixel;
}

}  // namespace DdToaTot
