// Extension of packet times to 64 bits against a running reference.
//
// The window rule for hits (the value congruent to the 16-bit time within
// [reference - 32768, reference + 32767], the earlier one at the half-period tie) equals adding
// the signed 16-bit difference between the new time and the reference's low 16 bits. The
// control rule (replace the low 32 bits, carry when they go backwards) equals adding the
// unsigned 32-bit difference. As additions, a run of hits chains through one add per group:
// after a hit the reference's low 16 bits are that hit's time, so the differences inside a
// group do not depend on the reference.
#pragma once

#include "pixels/packet_utils.h"
#include "pixels/packet_wire.h"

#include <cstdint>

namespace DdToaTot::Intrinsics {

inline std::uint64_t extendAcquisitionPacket(std::uint64_t raw, std::uint64_t reference) noexcept {
    const auto time = static_cast<std::uint16_t>(raw >> wire::kCoarseShift);
    const auto difference = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(time - static_cast<std::uint16_t>(reference)));
    return reference + static_cast<std::uint64_t>(static_cast<std::int64_t>(difference));
}

// raw: the packet's 48-bit word.
inline std::uint64_t extendControlPacket(std::uint64_t raw, std::uint64_t reference) noexcept {
    if (raw == wire::kFillerWord) return reference;
    const auto difference = static_cast<std::uint32_t>(static_cast<std::uint32_t>(raw) -
                                                       static_cast<std::uint32_t>(reference));
    return reference + difference;
}

// Extended lanes of a group and the last lane's value, which becomes the next reference.
template <class W>
struct ExtendedLanes {
    W lanes;
    std::uint64_t last;
};

namespace detail {
// Lanes in order, each against the one before; the rule follows the lane's mask byte.
template <class W>
ExtendedLanes<W> extendLaneByLane(std::uint32_t mask, W raw, std::uint64_t reference) noexcept {
    auto lanes = toLanes(raw);
    for (std::size_t i = 0; i < W::kLanes; ++i) {
        const auto maskByte = static_cast<std::uint8_t>(mask >> (8 * i));
        reference = maskByte == wire::kKeepLane ? extendAcquisitionPacket(lanes[i], reference)
                                                : extendControlPacket(lanes[i], reference);
        lanes[i] = reference;
    }
    return {peripherals::timepix3::data_packet::detail::fromLanes<W>(lanes), reference};
}

// Sign-extends the low 16 bits of every 64-bit lane.
inline __m256i signExtend16(__m256i a) noexcept {
    const __m256i bits = _mm256_and_si256(a, _mm256_set1_epi64x(0xFFFF));
    const __m256i half = _mm256_set1_epi64x(0x8000);
    return _mm256_sub_epi64(_mm256_xor_si256(bits, half), half);
}

inline __m128i signExtend16(__m128i a) noexcept {
    const __m128i bits = _mm_and_si128(a, _mm_set1_epi64x(0xFFFF));
    const __m128i half = _mm_set1_epi64x(0x8000);
    return _mm_sub_epi64(_mm_xor_si128(bits, half), half);
}
}  // namespace detail

inline ExtendedLanes<i64_wrapper> extend(std::uint32_t mask, i64_wrapper raw,
                                         std::uint64_t reference) noexcept {
    return detail::extendLaneByLane(mask, raw, reference);
}

inline ExtendedLanes<m128i_wrapper> extend(std::uint32_t mask, m128i_wrapper raw,
                                           std::uint64_t reference) noexcept {
    if (mask != kAllKept<m128i_wrapper>) {
        return detail::extendLaneByLane(mask, raw, reference);
    }
    const __m128i time = _mm_srli_epi64(raw.v, wire::kCoarseShift);
    const __m128i step = detail::signExtend16(_mm_sub_epi64(time, _mm_unpacklo_epi64(time, time)));
    const auto lane0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(raw.v));
    const std::uint64_t first = extendAcquisitionPacket(lane0, reference);
    const auto lastStep = static_cast<std::uint64_t>(_mm_extract_epi64(step, 1));
    return {{_mm_add_epi64(_mm_set1_epi64x(static_cast<long long>(first)), step)},
            first + lastStep};
}

inline ExtendedLanes<m256i_wrapper> extend(std::uint32_t mask, m256i_wrapper raw,
                                           std::uint64_t reference) noexcept {
    if (mask != kAllKept<m256i_wrapper>) {
        return detail::extendLaneByLane(mask, raw, reference);
    }
    // Differences to the lane before ([0, d1, d2, d3]), then their running sums. Lane 0 stays
    // 0, so repeating it shifts the lanes up with a zero fill.
    const __m256i time = _mm256_srli_epi64(raw.v, wire::kCoarseShift);
    const __m256i before = _mm256_permute4x64_epi64(time, _MM_SHUFFLE(2, 1, 0, 0));
    __m256i sums = detail::signExtend16(_mm256_sub_epi64(time, before));
    sums = _mm256_add_epi64(sums, _mm256_permute4x64_epi64(sums, _MM_SHUFFLE(2, 1, 0, 0)));
    sums = _mm256_add_epi64(sums, _mm256_permute4x64_epi64(sums, _MM_SHUFFLE(1, 0, 0, 0)));
    // Only lane 0 depends on the reference: the chain between groups is this one extension.
    const auto lane0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(raw.v)));
    const std::uint64_t first = extendAcquisitionPacket(lane0, reference);
    const auto lastSum = static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
    return {{_mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(first)), sums)},
            first + lastSum};
}

}  // namespace DdToaTot::Intrinsics
