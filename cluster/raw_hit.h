// A hit record's fields as the clustering uses them: the time in 1.5625 ns units, the matrix
// index and the ToT.
#pragma once

#include "qn/tpx3_pixel.h"

#include <cstdint>
#include <cstring>

namespace brix::cluster {

// Coarse times from here on would overflow 16 x ToA; no readout runs that long (2^58 ticks of
// 25 ns are 228 years), so such a record is corrupt and dropped.
inline constexpr std::uint64_t kMaxCoarseTime = std::uint64_t{1} << 58;

struct RawHit {
    std::int64_t time;
    std::uint32_t index;
    std::uint32_t tot;
};

inline RawHit rawHitOf(const qn::_RawTpx3Pixel& pixel) {
    // The index's three bytes and the first byte of ToA, read at once.
    std::uint32_t index = 0;
    std::memcpy(&index, &pixel, sizeof index);
    const std::uint64_t toa = pixel.toa;
    const std::uint32_t ftoaTot = pixel.ftoaTot;
    return {static_cast<std::int64_t>(toa * 16) - static_cast<std::int64_t>((ftoaTot >> 1) & 31u),
            index & 0xFFFFFFu, ftoaTot >> 6};
}

}  // namespace brix::cluster
