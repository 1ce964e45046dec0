// Walks a block of 6-byte packets in lane groups: each packet becomes a 64-bit lane (bytes
// 0..5, upper two bytes zero) and each group gets its 32-bit lane mask. The group width depends
// only on how many bytes remain; every load stays inside the block.
#pragma once

#include "pixels/packet_utils.h"
#include "pixels/packet_wire.h"
#include "pixels/packets.h"
#include "pixels/toa_extend.h"

#include <array>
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
    const __m256i spread =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1,  //
                         4, 5, 6, 7, 8, 9, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1);
    return {_mm256_shuffle_epi8(bytes, spread)};
}

// Two packets from the 12 bytes at p: lane 0 from bytes 0..7, lane 1 from 4..11.
inline m128i_wrapper loadTwo(const std::uint8_t* p) noexcept {
    const __m128i bytes =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4)));
    const __m128i spread = _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1);
    return {_mm_shuffle_epi8(bytes, spread)};
}

inline i64_wrapper loadOne(const std::uint8_t* p) noexcept { return {wire::readWord(p)}; }

// Type bits 47 and 46 of each lane, moved to the sign bit and collected.
inline std::uint32_t laneMask(m256i_wrapper lanes) noexcept {
    const auto high = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(lanes.v, 16))));
    const auto low = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(lanes.v, 17))));
    return Intrinsics::laneMaskFromTypeBits(high, low, 4);
}

inline std::uint32_t laneMask(m128i_wrapper lanes) noexcept {
    const auto high =
        static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(_mm_slli_epi64(lanes.v, 16))));
    const auto low =
        static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(_mm_slli_epi64(lanes.v, 17))));
    return Intrinsics::laneMaskFromTypeBits(high, low, 2);
}

inline std::uint32_t laneMask(i64_wrapper lane) noexcept {
    return wire::maskByteOfType(lane.v >> wire::kTypeShift);
}

inline bool allAcquisition(__m256i anyLanes) noexcept {
    const __m256i typeBits =
        _mm256_set1_epi64x(static_cast<long long>(wire::kTypeMask << wire::kTypeShift));
    return _mm256_testz_si256(anyLanes, typeBits) != 0;
}

}  // namespace unpack_detail

// Sixteen hits whose 16-bit times share their top bit differ pairwise by less than half a
// period, so each extended time is the first one's plus the plain difference of the 16-bit
// times: all sixteen share the bits above the low 16 (the period), found with one scalar
// extension per step. A record's toa is then (period << 4) OR the packet's low 20 bits, and
// every record is its packet's bytes rearranged, shifted and masked, plus the period.
namespace hit_run {

inline constexpr std::size_t kStepBytes = 16 * wire::kPacketBytes;

// The step's 96 bytes as three 32-byte loads hold every packet's type byte (byte 5) and the
// byte with the top time bit (byte 2) at distinct positions: the loads start 0, 2 and 4 bytes
// into a packet. Merged, the type bytes sit at the odd positions and the top time bits at the
// even ones.
consteval std::array<std::int8_t, 32> mergeSelector(std::size_t loadOffset) {
    std::array<std::int8_t, 32> selector{};
    for (std::size_t i = 0; i < 32; ++i) {
        const std::size_t byteOfPacket = (loadOffset + i) % wire::kPacketBytes;
        selector[i] = byteOfPacket == 2 || byteOfPacket == 5 ? std::int8_t{-128} : std::int8_t{0};
    }
    return selector;
}

alignas(32) inline constexpr auto kFromSecondLoad = mergeSelector(32);
alignas(32) inline constexpr auto kFromThirdLoad = mergeSelector(64);

inline __m256i load32(const std::uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i table(const std::array<std::int8_t, 32>& bytes) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes.data()));
}

// The 16 type bytes of the step at p at the odd positions, the bytes with their top time bit
// at the even ones.
inline __m256i typeAndTopTimeBytes(const std::uint8_t* p) noexcept {
    const __m256i merged = _mm256_blendv_epi8(load32(p), load32(p + 32), table(kFromSecondLoad));
    return _mm256_blendv_epi8(merged, load32(p + 64), table(kFromThirdLoad));
}

inline __m256i typeBits() noexcept {
    return _mm256_set1_epi16(static_cast<short>(0xC000));
}  // odd bytes

// True when the 16 packets at p are hits whose 16-bit times share their top bit.
inline bool applies(const std::uint8_t* p) noexcept {
    const __m256i merged = typeAndTopTimeBytes(p);
    const __m256i topTimeBits = _mm256_set1_epi16(0x0008);  // even bytes
    return _mm256_testz_si256(merged, typeBits()) &&
           (_mm256_testz_si256(merged, topTimeBits) || _mm256_testc_si256(merged, topTimeBits));
}

// Per 128-bit half, from one packet's bytes: dword 0 the index bytes (3..5), dword 1 the ToT
// bytes (2, 3), qword 1 the bytes of the coarse and fine time (0..2). `first` is where the
// packet of the low half starts; the packet of the high half follows 6 bytes later.
consteval std::array<std::int8_t, 32> recordBytes(std::int8_t first) {
    std::array<std::int8_t, 32> bytes{};
    for (std::size_t half = 0; half < 2; ++half) {
        const auto b = static_cast<std::int8_t>(first + 6 * static_cast<std::int8_t>(half));
        const std::int8_t layout[16] = {std::int8_t(b + 3),
                                        std::int8_t(b + 4),
                                        std::int8_t(b + 5),
                                        -1,
                                        std::int8_t(b + 2),
                                        std::int8_t(b + 3),
                                        -1,
                                        -1,
                                        b,
                                        std::int8_t(b + 1),
                                        std::int8_t(b + 2),
                                        -1,
                                        -1,
                                        -1,
                                        -1,
                                        -1};
        for (std::size_t i = 0; i < 16; ++i) bytes[16 * half + i] = layout[i];
    }
    return bytes;
}

alignas(32) inline constexpr auto kPairAtStart = recordBytes(0);
// The last pair is read from 4 bytes earlier, so that the load ends with the step.
alignas(32) inline constexpr auto kPairAtByte4 = recordBytes(4);
alignas(32) inline constexpr std::uint32_t kFieldShifts[8] = {
    wire::kIndexShift - 24, wire::kTotShift - 16, 0, 0,
    wire::kIndexShift - 24, wire::kTotShift - 16, 0, 0};
alignas(32) inline constexpr std::uint32_t kFieldMasks[8] = {
    wire::kIndexMask, wire::kTotMask, 0xFFFFF, 0, wire::kIndexMask, wire::kTotMask, 0xFFFFF, 0};

// Two records from the 16 bytes at p; `upper` holds the toa bits above the packet's 20 time bits.
inline __m256i pairOfRecords(const std::uint8_t* p, const std::array<std::int8_t, 32>& layout,
                             __m256i upper) noexcept {
    const __m256i bytes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256i fields =
        _mm256_srlv_epi32(_mm256_shuffle_epi8(bytes, table(layout)),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(kFieldShifts)));
    return _mm256_or_si256(
        _mm256_and_si256(fields, _mm256_load_si256(reinterpret_cast<const __m256i*>(kFieldMasks))),
        upper);
}

inline std::uint16_t coarseTime(const std::uint8_t* packet) noexcept {
    std::uint32_t low = 0;
    std::memcpy(&low, packet, sizeof low);
    return static_cast<std::uint16_t>(low >> wire::kCoarseShift);
}

// Writes the 16 records of a step that `applies` and returns the new reference.
inline std::uint64_t store(const std::uint8_t* p, std::uint64_t reference, Packet* out) noexcept {
    const std::uint16_t firstTime = coarseTime(p);
    const std::uint64_t firstExtended =
        reference + static_cast<std::uint64_t>(static_cast<std::int16_t>(static_cast<std::uint16_t>(
                        firstTime - static_cast<std::uint16_t>(reference))));
    const std::uint64_t period = firstExtended - firstTime;  // shared by all sixteen
    const __m256i upper = _mm256_blend_epi32(
        _mm256_setzero_si256(),
        _mm256_set1_epi64x(static_cast<long long>(period << wire::kToaFineBits)), 0xCC);
    auto* records = reinterpret_cast<__m256i*>(out);
    for (std::size_t pair = 0; pair < 7; ++pair) {
        _mm256_storeu_si256(records + pair,
                            pairOfRecords(p + 2 * wire::kPacketBytes * pair, kPairAtStart, upper));
    }
    _mm256_storeu_si256(records + 7, pairOfRecords(p + kStepBytes - 16, kPairAtByte4, upper));
    return period + coarseTime(p + kStepBytes - wire::kPacketBytes);
}

}  // namespace hit_run

// Sixteen control packets (end-of-stream filler, padding of short chunks) yield no record; each
// only moves the reference on, filler not even that. A chain of scalar additions follows them
// at a fraction of the cost of four vector groups with no lane kept.
namespace control_run {

// True when the 16 packets at p are all control packets (type 3).
inline bool applies(const std::uint8_t* p) noexcept {
    return _mm256_testc_si256(hit_run::typeAndTopTimeBytes(p), hit_run::typeBits());
}

// The reference after the 16 control packets at p.
inline std::uint64_t follow(const std::uint8_t* p, std::uint64_t reference) noexcept {
    for (std::size_t i = 0; i < 16; ++i, p += wire::kPacketBytes)
        reference = Intrinsics::extendControlPacket(wire::readWord(p), reference);
    return reference;
}

}  // namespace control_run

// Calls callback(mask, lanes) for every group of whole packets in [begin, end), in order:
// 4 groups of 4 lanes while at least 96 bytes remain, then 4 groups of 2 lanes while at least
// 48 remain, then single packets. A trailing partial packet is ignored. Each 96-byte step is
// first offered to wholeStep(p), which returns whether it has decoded the step itself.
// Always inlined: the callback's state (time reference, record count) must stay in registers.
template <class Callback, class WholeStep>
[[gnu::always_inline]] inline void unpackRawTpx3Packets(const std::uint8_t* begin,
                                                        const std::uint8_t* end,
                                                        Callback&& callback,
                                                        WholeStep&& wholeStep) {
    using namespace unpack_detail;
    constexpr std::size_t kGroup4 = 4 * wire::kPacketBytes;
    constexpr std::size_t kGroup2 = 2 * wire::kPacketBytes;
    const std::size_t bytes = static_cast<std::size_t>(end - begin);
    const std::uint8_t* p = begin;
    const std::uint8_t* const last = begin + bytes - bytes % wire::kPacketBytes;

    while (static_cast<std::size_t>(last - p) >= 4 * kGroup4) {
        if (wholeStep(p)) {
            p += 4 * kGroup4;
            continue;
        }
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
