// One pixel hit as the chip measures it: coarse time in 25 ns ticks, ToT, fine time.
#pragma once

#include <cstdint>

namespace brix::sim {

inline constexpr double kTickSeconds = 25e-9;

struct Hit {
    std::uint64_t toa = 0;
    std::uint16_t index = 0;
    std::uint16_t tot = 0;
    std::uint8_t ftoa = 0;
};

}  // namespace brix::sim
