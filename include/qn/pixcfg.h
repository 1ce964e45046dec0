// Per-pixel configuration bytes in the host's bit layout.
#pragma once

#include <cstdint>

namespace qn {

/// Timepix pixel: mask, test pulse, 4 threshold-adjust bits, 2 mode bits.
struct _TPXPixCfg {
    std::uint8_t maskBit : 1;
    std::uint8_t testBit : 1;
    std::uint8_t thlAdj : 4;
    std::uint8_t mode : 2;
};

/// Timepix3 pixel: mask, 4 threshold-adjust bits, test pulse; the top two bits are unused.
struct _TPX3PixCfg {
    std::uint8_t maskBit : 1;
    std::uint8_t thlAdj : 4;
    std::uint8_t testBit : 1;
    std::uint8_t unused : 2;
};

static_assert(sizeof(_TPXPixCfg) == 1);
static_assert(sizeof(_TPX3PixCfg) == 1);

}  // namespace qn
