// Hit records as a host reads them from the pixel data object, built field by field.
#pragma once

#include "qn/tpx3_pixel.h"

#include <cstdint>

namespace brix::test {

inline qn::_RawTpx3Pixel rawPixel(std::uint32_t index, std::uint64_t toa, std::uint16_t ftoaTot) {
    qn::_RawTpx3Pixel p{};
    p.index[0] = static_cast<std::uint8_t>(index);
    p.index[1] = static_cast<std::uint8_t>(index >> 8);
    p.index[2] = static_cast<std::uint8_t>(index >> 16);
    p.toa = toa;
    p.ftoaTot = ftoaTot;
    return p;
}

// ftoaTot: the overflow flag in bit 0, FToA in bits 5..1, ToT in bits 15..6.
inline qn::_RawTpx3Pixel rawHit(std::uint32_t index, std::uint64_t toa, std::uint32_t tot,
                                std::uint32_t ftoa, bool overflow = false) {
    return rawPixel(index, toa, static_cast<std::uint16_t>(tot << 6 | ftoa << 1 | overflow));
}

}  // namespace brix::test
