// Hit records of the Timepix3 data-driven path as the host reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qn {

#pragma pack(push, 1)
/// One decoded hit, 13 bytes, packed, little-endian.
/// ftoaTot: bit 0 overflow flag, bits 5..1 fine ToA, bits 15..6 ToT.
struct _RawTpx3Pixel {
    std::uint8_t index[3];  ///< matrix index, 24 bits
    std::uint64_t toa;      ///< coarse ToA in 25 ns ticks
    std::uint16_t ftoaTot;
};
#pragma pack(pop)

/// One hit with its time in nanoseconds.
struct _Tpx3Pixel {
    double toa;  ///< ns
    float tot;
    std::uint32_t index;
};

static_assert(sizeof(_RawTpx3Pixel) == 13);
static_assert(offsetof(_RawTpx3Pixel, toa) == 3);
static_assert(offsetof(_RawTpx3Pixel, ftoaTot) == 11);
static_assert(sizeof(_Tpx3Pixel) == 16);
static_assert(offsetof(_Tpx3Pixel, toa) == 0);
static_assert(offsetof(_Tpx3Pixel, tot) == 8);
static_assert(offsetof(_Tpx3Pixel, index) == 12);

}  // namespace qn
