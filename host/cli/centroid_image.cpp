#include "host/cli/centroid_image.h"

#include <cmath>

#include "host/cli/preview_image.h"

namespace hostcli {

namespace {

// Centroids lie within the matrix; a rounding at its edge stays in the outermost cell.
std::uint32_t fineCell(double position) {
    const double cell = std::floor((position + 0.5) * CentroidImage::kFineness);
    if (!(cell >= 0.0)) return 0;
    return cell >= CentroidImage::kSide ? CentroidImage::kSide - 1
                                        : static_cast<std::uint32_t>(cell);
}

}  // namespace

void CentroidImage::add(std::span<const brix::cluster::Cluster> clusters) {
    for (const brix::cluster::Cluster& cluster : clusters)
        ++counts_[std::size_t{fineCell(cluster.y)} * kSide + fineCell(cluster.x)];
}

void CentroidImage::write(const std::string& path, bool logScale) const {
    const std::vector<double> values(counts_.begin(), counts_.end());
    writeImagePng(path, kSide, kSide, values, {"clusters", logScale, 1});
}

}  // namespace hostcli
