// Walks a block of 6-byte packets in lane groups: each packet becomes a 64-bit lane (bytes
// 0..5, upper two bytes zero) and each group gets its 32-bit lane mask. The group width depends
// only on how many bytes remain; every load stays inside the block.
#pragma once

#include "packet_utils.h"
#include "packet_wire.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace DdToaTot {

namespace unpack_detail {

using Intrinsics::i64_wrapper;
using Intrinsics::m128i_wrapper;
using Intrinsics::m256i_wrapper;

// Four packets from the 24 bytes at p: lanes 0, 1 from bytes 0..15, lanes 2, 3 from 8..23.
inline m256i_wrapper loadFour(const std::uint8_t* p) noexcept {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1,  //
                                            4, 5, 6, 7, 8, 9, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1);
    return {_mm256_shuffle_epi8(bytes, spread)};
}

// Two packets from the 12 bytes at p: lane 0 from bytes 0..7, lane 1 from 4..11.
inline m128i_wrapper loadTwo(const std::uint8_t* p) noexcept {
    const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4)));
    const __m128i spread = _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1);
    return {_mm_shuffle_epi8(bytes, spread)};
}

inline i64_wrapper loadOne(const std::uint8_t* p) noexcept { return {wire::readWord(p)}; }

// Type bits 47 and 46 of each lane, moved to the sign bit and collected.
inline std::uint32_t laneMask(m256i_wrapper lanes) noexcept {
    const auto high = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(lanes.v, 16))));
    const auto low = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(lanes.v, 17))));
    return Intrinsics::laneMaskFromTypeBits(high, low, 4);
}

inline std::uint32_t laneMask(m128i_wrapper lanes) noexcept {
    const auto high = static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(_mm_slli_epi64(lanes.v, 16))));
    const auto low = static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(_mm_slli_epi64(lanes.v, 17))));
    return Intrinsics::laneMaskFromTypeBits(high, low, 2);
}

inline std::uint32_t laneMask(i64_wrapper lane) noexcept {
    return wire::maskByteOfType(lane.v >> wire::kTypeShift);
}

inline bool allAcquisition(__m256i anyLanes) noexcept {
    const __m256i typeBits = _mm256_set1_epi64x(static_cast<long long>(wire::kTypeMask << wire::kTypeShift));
    return _mm256_testz_si256(anyLanes, typeBits) != 0;
}

}  // namespace unpack_detail

// Calls callback(mask, lanes) for every group of whole packets in [begin, end), in order:
// 4 groups of 4 lanes while at least 96 bytes remain, then 4 groups of 2 lanes while at least
// 48 remain, then single packets. A trailing partial packet is ignored.
// Always inlined: the callback's state (time reference, record count) must stay in registers.
template <class Callback>
[[gnu::always_inline]] inline void unpackRawTpx3Packets(const std::uint8_t* begin, const std::uint8_t* end, Callback&& callback) {
    using namespace unpack_detail;
    constexpr std::size_t kGroup4 = 4 * wire::kPacketBytes;
    constexpr std::size_t kGroup2 = 2 * wire::kPacketBytes;
    const std::size_t bytes = static_cast<std::size_t>(end - begin);
    const std::uint8_t* p = begin;
    const std::uint8_t* const last = begin + bytes - bytes % wire::kPacketBytes;

    while (static_cast<std::size_t>(last - p) >= 4 * kGroup4) {
        const m256i_wrapper a = loadFour(p);
        const m256i_wrapper b = loadFour(p + kGroup4);
        const m256i_wrapper c = loadFour(p + 2 * kGroup4);
        const m256i_wrapper d = loadFour(p + 3 * kGroup4);
        // Hits only is the common case; a constant mask lets the callback take its short path.
        if (allAcquisition(_mm256_or_si256(_mm256_or_si256(a.v, b.v), _mm256_or_si256(c.v, d.v)))) {
            constexpr std::uint32_t kAll = Intrinsics::kAllKept<m256i_wrapper>;
            callback(kAll, a);
            callback(kAll, b);
            callback(kAll, c);
            callback(kAll, d);
        } else {
            callback(laneMask(a), a);
            callback(laneMask(b), b);
            callback(laneMask(c), c);
            callback(laneMask(d), d);
        }
        p += 4 * kGroup4;
    }
    while (static_cast<std::size_t>(last - p) >= 4 * kGroup2) {
        for (int group = 0; group < 4; ++group, p += kGroup2) {
            const m128i_wrapper lanes = loadTwo(p);
            callback(laneMask(lanes), lanes);
        }
    }
    while (p != last) {
        const i64_wrapper lane = loadOne(p);
        callback(laneMask(lane), lane);
        p += wire::kPacketBytes;
    }
}

}  // namespace DdToaTot
