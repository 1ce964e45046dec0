#include "host/live/tot_spectrum.h"

#include <cmath>

namespace hostlive {

namespace {

// ToT is a 10-bit count: 128 bins of 8 keep the plot readable at any rate.
constexpr std::uint32_t kTotRange = 1024;
constexpr std::uint32_t kBinWidth = 8;

}  // namespace

TotSpectrum meanTotSpectrum(const LiveImage& image) {
    TotSpectrum spectrum{kBinWidth, std::vector<std::uint64_t>(kTotRange / kBinWidth, 0)};
    const std::size_t pixels = std::min(image.counts.size(), image.totSums.size());
    for (std::size_t i = 0; i < pixels; ++i) {
        const float hits = image.counts[i];
        if (!(hits > 0.0f)) continue;
        const double mean = static_cast<double>(image.totSums[i]) / static_cast<double>(hits);
        if (!std::isfinite(mean) || mean < 0.0) continue;
        const auto bin = static_cast<std::size_t>(std::min(mean, kTotRange - 1.0)) / kBinWidth;
        ++spectrum.pixels[bin];
    }
    return spectrum;
}

}  // namespace hostlive
