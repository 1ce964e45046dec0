// A 3 x 5 pixel font for the numbers and labels of preview images, so that drawing a scale
// needs no font library.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace hostcli {

inline constexpr int kGlyphWidth = 3, kGlyphHeight = 5;

/// Calls plot(x, y) for every set pixel of text drawn from (x0, y0) downwards and to the
/// right, each font pixel scale x scale image pixels, one font pixel between glyphs.
/// Characters the font lacks are drawn as blanks. Returns the width drawn.
int drawText(std::string_view text, int x0, int y0, int scale,
             const std::function<void(int, int)>& plot);

/// Width of text as drawText would draw it.
int textWidth(std::string_view text, int scale);

}  // namespace hostcli
