// Vector carriers for 1, 2 and 4 packet lanes, lane-wise helpers, the lane mask and the
// compaction of kept lanes. Lane i of a carrier always pairs with byte i of a 32-bit mask.
#pragma once

#include "pixels/packet_wire.h"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace peripherals::timepix3::data_packet::detail {

struct i64_wrapper {
    static constexpr std::size_t kLanes = 1;
    std::uint64_t v;
};

struct m128i_wrapper {
    static constexpr std::size_t kLanes = 2;
    __m128i v;
};

struct m256i_wrapper {
    static constexpr std::size_t kLanes = 4;
    __m256i v;
};

template <unsigned N>
inline i64_wrapper slli(i64_wrapper a) noexcept {
    return {a.v << N};
}
template <unsigned N>
inline m128i_wrapper slli(m128i_wrapper a) noexcept {
    return {_mm_slli_epi64(a.v, N)};
}
template <unsigned N>
inline m256i_wrapper slli(m256i_wrapper a) noexcept {
    return {_mm256_slli_epi64(a.v, N)};
}

inline i64_wrapper andBits(i64_wrapper a, std::uint64_t m) noexcept { return {a.v & m}; }
inline m128i_wrapper andBits(m128i_wrapper a, std::uint64_t m) noexcept {
    return {_mm_and_si128(a.v, _mm_set1_epi64x(static_cast<long long>(m)))};
}
inline m256i_wrapper andBits(m256i_wrapper a, std::uint64_t m) noexcept {
    return {_mm256_and_si256(a.v, _mm256_set1_epi64x(static_cast<long long>(m)))};
}

inline i64_wrapper orBits(i64_wrapper a, i64_wrapper b) noexcept { return {a.v | b.v}; }
inline m128i_wrapper orBits(m128i_wrapper a, m128i_wrapper b) noexcept {
    return {_mm_or_si128(a.v, b.v)};
}
inline m256i_wrapper orBits(m256i_wrapper a, m256i_wrapper b) noexcept {
    return {_mm256_or_si256(a.v, b.v)};
}

// The first 8 bytes of each lane's record: matrix index | ToT << 32. The vector forms move the
// bytes holding each field into its 32-bit half, then shift and mask both halves at once.
inline i64_wrapper indexAndTot(i64_wrapper raw) noexcept {
    using namespace DdToaTot::wire;
    return {((raw.v >> kIndexShift) & kIndexMask) | ((raw.v >> kTotShift) & kTotMask) << 32};
}

namespace fields {
// Per lane: bytes 3, 4, 5 (bits 24..47) to the low half, bytes 2, 3 (bits 16..31) to the high.
alignas(32) inline constexpr std::int8_t kBytes[32] = {3,  4,  5,  -1, 2,  3,  -1, -1, 11, 12, 13,
                                                       -1, 10, 11, -1, -1, 3,  4,  5,  -1, 2,  3,
                                                       -1, -1, 11, 12, 13, -1, 10, 11, -1, -1};
alignas(32) inline constexpr std::uint32_t kShifts[8] = {
    DdToaTot::wire::kIndexShift - 24, DdToaTot::wire::kTotShift - 16,
    DdToaTot::wire::kIndexShift - 24, DdToaTot::wire::kTotShift - 16,
    DdToaTot::wire::kIndexShift - 24, DdToaTot::wire::kTotShift - 16,
    DdToaTot::wire::kIndexShift - 24, DdToaTot::wire::kTotShift - 16};
alignas(32) inline constexpr std::uint32_t kMasks[8] = {
    DdToaTot::wire::kIndexMask, DdToaTot::wire::kTotMask,   DdToaTot::wire::kIndexMask,
    DdToaTot::wire::kTotMask,   DdToaTot::wire::kIndexMask, DdToaTot::wire::kTotMask,
    DdToaTot::wire::kIndexMask, DdToaTot::wire::kTotMask};

template <class V>
V load(const void* table) noexcept {
    if constexpr (sizeof(V) == 16) {
        return _mm_load_si128(static_cast<const __m128i*>(table));
    } else {
        return _mm256_load_si256(static_cast<const __m256i*>(table));
    }
}
}  // namespace fields

inline m128i_wrapper indexAndTot(m128i_wrapper raw) noexcept {
    using fields::load;
    const __m128i bytes = _mm_shuffle_epi8(raw.v, load<__m128i>(fields::kBytes));
    return {_mm_and_si128(_mm_srlv_epi32(bytes, load<__m128i>(fields::kShifts)),
                          load<__m128i>(fields::kMasks))};
}

inline m256i_wrapper indexAndTot(m256i_wrapper raw) noexcept {
    using fields::load;
    const __m256i bytes = _mm256_shuffle_epi8(raw.v, load<__m256i>(fields::kBytes));
    return {_mm256_and_si256(_mm256_srlv_epi32(bytes, load<__m256i>(fields::kShifts)),
                             load<__m256i>(fields::kMasks))};
}

template <class W>
std::array<std::uint64_t, W::kLanes> toLanes(W a) noexcept {
    std::array<std::uint64_t, W::kLanes> lanes;
    if constexpr (W::kLanes == 1) {
        lanes[0] = a.v;
    } else if constexpr (W::kLanes == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.data()), a.v);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data()), a.v);
    }
    return lanes;
}

template <class W>
W fromLanes(const std::array<std::uint64_t, W::kLanes>& lanes) noexcept {
    if constexpr (W::kLanes == 1) {
        return {lanes[0]};
    } else if constexpr (W::kLanes == 2) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data()))};
    } else {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.data()))};
    }
}

}  // namespace peripherals::timepix3::data_packet::detail

namespace DdToaTot::Intrinsics {

using peripherals::timepix3::data_packet::detail::i64_wrapper;
using peripherals::timepix3::data_packet::detail::m128i_wrapper;
using peripherals::timepix3::data_packet::detail::m256i_wrapper;

// Mask of a group whose lanes are all acquisition packets.
template <class W>
inline constexpr std::uint32_t kAllKept = W::kLanes == 4 ? 0xFFFFFFFFu
                                                         : (W::kLanes == 2 ? 0xFFFFu : 0xFFu);

// Builds the 32-bit lane mask from the two type bits of each lane (bit i of each argument
// belongs to lane i). Type bit 1 clear keeps the low nibble (types 0, 1), type bit 0 clear
// the high nibble (types 0, 2), which yields 0xFF, 0x0F, 0xF0 and 0x00.
inline std::uint32_t laneMaskFromTypeBits(unsigned highTypeBits, unsigned lowTypeBits,
                                          unsigned lanes) noexcept {
    const unsigned present = (1u << lanes) - 1u;
    const std::uint32_t nibbles =
        _pdep_u32(~highTypeBits & present, 0x55u) | _pdep_u32(~lowTypeBits & present, 0xAAu);
    return _pdep_u32(nibbles, 0x11111111u) * 0xFu;
}

// Number of lanes a mask keeps.
inline unsigned keptLanes(std::uint32_t mask) noexcept {
    return static_cast<unsigned>(__builtin_popcount(mask)) / 8u;
}

// Throws unless every mask byte is 0x00 or 0xFF (the nibbles of such bytes agree).
inline void requireSupportedMask(std::uint32_t mask) {
    if (((mask >> 4) & 0x0F0F0F0Fu) != (mask & 0x0F0F0F0Fu)) {
        throw std::domain_error("Header mask contains unsupported packet type!");
    }
}

namespace detail {
// vpermd indices that move the kept lanes of each 4-bit lane pattern to the front in order.
struct CompactionTable {
    alignas(32) std::uint32_t indices[16][8];
};

constexpr CompactionTable makeCompactionTable() {
    CompactionTable table{};
    for (unsigned pattern = 0; pattern < 16; ++pattern) {
        unsigned out = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            if (pattern & (1u << lane)) {
                table.indices[pattern][2 * out] = 2 * lane;
                table.indices[pattern][2 * out + 1] = 2 * lane + 1;
                ++out;
            }
        }
        for (unsigned i = 2 * out; i < 8; ++i) {
            table.indices[pattern][i] = i;  // dropped lanes: content of no consequence
        }
    }
    return table;
}

inline constexpr CompactionTable kCompaction = makeCompactionTable();
}  // namespace detail

// Moves the lanes whose mask byte is 0xFF to the front, keeping their order.
inline i64_wrapper shuffleDataToBegin(std::uint32_t mask, i64_wrapper lanes) {
    requireSupportedMask(mask);
    return lanes;
}

inline m128i_wrapper shuffleDataToBegin(std::uint32_t mask, m128i_wrapper lanes) {
    requireSupportedMask(mask);
    if ((mask & 0xFFFFu) == 0xFF00u) {
        return {_mm_shuffle_epi32(lanes.v, _MM_SHUFFLE(1, 0, 3, 2))};
    }
    return lanes;
}

inline m256i_wrapper shuffleDataToBegin(std::uint32_t mask, m256i_wrapper lanes) {
    requireSupportedMask(mask);
    const unsigned pattern = _pext_u32(mask, 0x80808080u);
    const __m256i indices =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(detail::kCompaction.indices[pattern]));
    return {_mm256_permutevar8x32_epi32(lanes.v, indices)};
}

}  // namespace DdToaTot::Intrinsics
