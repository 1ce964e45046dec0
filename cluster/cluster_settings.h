// What makes two hits neighbours, the matrix they lie on and how far out of time order the
// stream may come. Times are in units of 1.5625 ns, the chip's fine time step, so that a hit's
// time t = 16 x ToA - FToA is an exact integer.
#pragma once

#include <cstdint>
#include <string>

namespace brix::cluster {

// 1.5625 ns: the fine time step, 1/16 of a 25 ns coarse tick.
inline constexpr double kTimeUnitNs = 1.5625;

struct ClusterSettings {
    std::uint32_t width = 256;   // pixels a row; x = index mod width
    std::uint32_t height = 256;  // rows; a hit whose index lies beyond them is dropped
    std::uint32_t radius = 1;    // neighbours when |dx| <= radius and |dy| <= radius
    std::int64_t window = 128;   // ... and |dt| <= window (time units; 200 ns)
    // Hits may arrive up to this far (time units) behind the newest time seen and are still
    // clustered exactly; 1 ms.
    std::int64_t maxDisorder = 640'000;
};

// The largest whole number of time units within ns nanoseconds: |dt| <= that number exactly
// when |dt| x 1.5625 ns <= ns. Negative and not-a-number values give 0, huge ones saturate.
std::int64_t timeUnitsWithin(double ns);

// Why the settings cannot be used, empty when they can.
std::string settingsProblem(const ClusterSettings& settings);
// The settings when they can be used; else throws std::invalid_argument with the problem.
const ClusterSettings& checkedSettings(const ClusterSettings& settings);

}  // namespace brix::cluster
