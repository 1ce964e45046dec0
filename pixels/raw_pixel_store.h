// Writes decoded records into the host's 13-byte pixel array at memory speed.
#pragma once

#include "packets.h"

#include "qn/tpx3_pixel.h"

#include <span>

namespace brix {

// The records as qn::_RawTpx3Pixel (see DdToaTot::toRawTpx3Pixel) at out, four at a time with
// vector arithmetic and one 16-byte store per pixel; nothing beyond the last pixel is written.
void storeRawPixels(std::span<const DdToaTot::Packet> records, qn::_RawTpx3Pixel* out) noexcept;

}  // namespace brix
