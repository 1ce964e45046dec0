// A perceptually uniform colour map (dark violet through teal to yellow) for detector images:
// equal steps in value look like equal steps in brightness, and it stays readable in grey.
#pragma once

#include <array>
#include <cstdint>

namespace hostcli {

using Rgb = std::array<std::uint8_t, 3>;

/// The colour of t in [0, 1]; values outside are clamped.
Rgb colourAt(double t);

}  // namespace hostcli
