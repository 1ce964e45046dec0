// Bit layout of the 6-byte packets of the Timepix3 data-driven stream (private to the decoders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace DdToaTot::wire {

inline constexpr std::size_t kPacketBytes = 6;

inline constexpr unsigned kTypeShift = 46;
inline constexpr std::uint64_t kTypeMask = 0x3;
inline constexpr unsigned kIndexShift = 30;
inline constexpr std::uint64_t kIndexMask = 0xFFFF;
inline constexpr unsigned kTotShift = 20;
inline constexpr std::uint64_t kTotMask = 0x3FF;
inline constexpr unsigned kCoarseShift = 4;
inline constexpr std::uint64_t kCoarseMask = 0xFFFF;
inline constexpr std::uint64_t kFineMask = 0xF;
// Control packets carry the low 32 bits of the coarse time in bits 31..0.
inline constexpr std::uint64_t kControlTimeMask = 0xFFFFFFFF;
// The record's toa is the extended coarse time shifted past the fine bits.
inline constexpr unsigned kToaFineBits = 4;

// Six 0xFF bytes: the filler that completes a write block after a short chunk and the last read
// block of a stream. It has the control type but marks no time: filler in mid-stream must not
// move the time reference, or every hit after a short chunk would be 2^32 ticks late.
inline constexpr std::uint64_t kFillerWord = 0xFFFFFFFFFFFF;

inline constexpr std::uint64_t kAcquisitionType = 0;
inline constexpr std::uint64_t kControlType = 3;

// One mask byte per lane: 0xFF keeps the lane as a record, 0x00 drops it, anything else
// (types 1 and 2) fails the block.
inline constexpr std::uint8_t kKeepLane = 0xFF;
inline constexpr std::uint8_t kDropLane = 0x00;

// Mask byte by type, packed one byte per type: 0xFF, 0x0F, 0xF0, 0x00.
constexpr std::uint8_t maskByteOfType(std::uint64_t type) noexcept {
    return static_cast<std::uint8_t>(0x00F00FFFu >> (8 * (type & kTypeMask)));
}

// The 48-bit little-endian word of the packet starting at p (two plain loads; a 6-byte copy
// into an 8-byte variable would go through the stack and stall the load).
inline std::uint64_t readWord(const std::uint8_t* p) noexcept {
    std::uint32_t low = 0;
    std::uint16_t high = 0;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + sizeof low, sizeof high);
    return low | static_cast<std::uint64_t>(high) << 32;  // little-endian host
}

}  // namespace DdToaTot::wire
