// Layout of the 6-byte data-driven packets, for building and reading streams in the
// simulator, its tests and benchmarks. A packet is a 48-bit little-endian word.
#ifndef BRIX_SIM_PACKETS_H
#define BRIX_SIM_PACKETS_H

#include <cstddef>
#include <cstdint>

namespace brix::sim::packets {

inline constexpr std::size_t kPacketBytes = 6;
inline constexpr std::size_t kChunkBytes = 1105920;
inline constexpr std::size_t kChunkPackets = kChunkBytes / kPacketBytes;
inline constexpr unsigned kTypeHit = 0;
inline constexpr unsigned kTypeControl = 3;
// A hit's 16-bit time is extended against the previous packet's time within this reach.
inline constexpr std::int64_t kWindowReach = 32767;

// Bits 47..46 type, 45..30 pixel index, 29..20 ToT, 19..4 coarse time (low 16 bits), 3..0 FToA.
constexpr std::uint64_t hitWord(std::uint32_t index, std::uint32_t tot, std::uint64_t coarse,
                                std::uint32_t ftoa) {
    return (std::uint64_t{index & 0xFFFFu} << 30) | (std::uint64_t{tot & 0x3FFu} << 20) |
           ((coarse & 0xFFFFu) << 4) | (ftoa & 0xFu);
}

// Control packet: type 3, low 32 bits of the coarse time.
constexpr std::uint64_t controlWord(std::uint64_t coarse) {
    return (std::uint64_t{kTypeControl} << 46) | (coarse & 0xFFFFFFFFu);
}

constexpr unsigned type(std::uint64_t word) { return static_cast<unsigned>(word >> 46) & 3u; }
constexpr std::uint32_t index(std::uint64_t word) {
    return static_cast<std::uint32_t>(word >> 30) & 0xFFFFu;
}
constexpr std::uint32_t tot(std::uint64_t word) {
    return static_cast<std::uint32_t>(word >> 20) & 0x3FFu;
}
constexpr std::uint32_t ftoa(std::uint64_t word) { return static_cast<std::uint32_t>(word) & 0xFu; }

// Time of a hit: the value congruent to its 16 bits nearest to reference (earlier on a tie).
constexpr std::uint64_t extendHit(std::uint64_t reference, std::uint64_t word) {
    const std::uint64_t t = (word >> 4) & 0xFFFFu;
    return reference + 0x7FFFu - ((reference + 0x7FFFu - t) & 0xFFFFu);
}

// Time of a control packet: replaces the low 32 bits, carrying into the upper half on wrap.
constexpr std::uint64_t extendControl(std::uint64_t reference, std::uint64_t word) {
    const std::uint64_t lo = word & 0xFFFFFFFFu;
    std::uint64_t e = (reference & 0xFFFFFFFF00000000u) | lo;
    if (lo < (reference & 0xFFFFFFFFu)) e += 0x100000000u;
    return e;
}

inline std::uint64_t load(const std::uint8_t* p) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < kPacketBytes; ++i) w |= std::uint64_t{p[i]} << (8 * i);
    return w;
}

inline void store(std::uint8_t* p, std::uint64_t word) {
    for (std::size_t i = 0; i < kPacketBytes; ++i)
        p[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Order-independent checksum term of one hit; a stream's checksum is the sum of its terms.
constexpr std::uint64_t checksumTerm(std::uint32_t index, std::uint32_t tot, std::uint32_t ftoa) {
    std::uint64_t x =
        (std::uint64_t{index} | (std::uint64_t{tot} << 32)) ^ (std::uint64_t{ftoa} << 58);
    x = (x + 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u;
    return x ^ (x >> 31);
}

}  // namespace brix::sim::packets

#endif  // BRIX_SIM_PACKETS_H
