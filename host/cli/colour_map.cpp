#include "host/cli/colour_map.h"

#include <algorithm>
#include <cmath>

namespace hostcli {

namespace {

// Nine evenly spaced stops; linear interpolation between them stays within a step of the
// full table, far below what a preview can show.
constexpr std::array<Rgb, 9> kStops{{{68, 1, 84},
                                     {71, 44, 122},
                                     {59, 81, 139},
                                     {44, 113, 142},
                                     {33, 144, 141},
                                     {39, 173, 129},
                                     {92, 200, 99},
                                     {170, 220, 50},
                                     {253, 231, 37}}};

}  // namespace

Rgb colourAt(double t) {
    const double position = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0) * (kStops.size() - 1);
    const auto low = std::min(static_cast<std::size_t>(position), kStops.size() - 2);
    const double fraction = position - static_cast<double>(low);
    Rgb colour{};
    for (std::size_t c = 0; c < 3; ++c) {
        const double value = kStops[low][c] + fraction * (kStops[low + 1][c] - kStops[low][c]);
        colour[c] = static_cast<std::uint8_t>(std::lround(value));
    }
    return colour;
}

}  // namespace hostcli
