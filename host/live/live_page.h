// The live view's page, built into the program: one HTML file with its script and styles, so
// it needs no network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostlive {

/// The page as built in, with the colour-map placeholder still in it.
std::string_view livePageTemplate();

/// The page to serve: its image is drawn with colours (0xRRGGBB, lowest value first), so it
/// looks like the program's preview images.
std::string livePage(const std::vector<std::uint32_t>& colours);

}  // namespace hostlive
