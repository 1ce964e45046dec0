// The ToT spectrum the live view can show while a run saves its hits to a file: per-hit ToT
// never reaches the host then, so it is drawn from the preview's per-pixel sums.
#pragma once

#include <cstdint>
#include <vector>

#include "host/live/live_status.h"

namespace hostlive {

struct TotSpectrum {
    std::uint32_t binWidth = 0;  ///< in ToT units (25 ns)
    /// Pixels whose mean ToT falls in each bin, from 0 upwards.
    std::vector<std::uint64_t> pixels;
};

/// The histogram of the mean ToT of every pixel that was hit (its ToT sum over its hits).
TotSpectrum meanTotSpectrum(const LiveImage& image);

}  // namespace hostlive
