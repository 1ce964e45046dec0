// A snapshot as the page reads it: the status, the rate history and the spectrum as JSON, and
// the image as little-endian binary planes (too large for JSON five times a second).
#pragma once

#include <string>

#include "host/live/live_board.h"

namespace hostlive {

/// The JSON object of the snapshot (the image only by its version and size).
std::string snapshotJson(const LiveSnapshot& snapshot);

/// u32 width, u32 height, then width x height float32 hit counts, then as many ToT sums.
std::string imagePayload(const LiveImage& image);

}  // namespace hostlive
