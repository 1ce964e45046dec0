// The sub-pixel image of a clustered run: every cluster adds one at its centroid on a grid four
// times finer than the pixels, the image users of event-mode imaging look at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cluster/cluster.h"

namespace hostcli {

class CentroidImage {
public:
    static constexpr std::uint32_t kFineness = 4;  ///< image pixels along a detector pixel
    static constexpr std::uint32_t kSide = 256 * kFineness;

    /// A pixel's area runs from x - 0.5 to x + 0.5: a one-hit cluster lands at the middle of
    /// its pixel's four columns (rounded down), a centroid halfway between two pixels on the
    /// line between them.
    void add(std::span<const brix::cluster::Cluster> clusters);
    std::uint64_t at(std::uint32_t column, std::uint32_t row) const {
        return counts_[std::size_t{row} * kSide + column];
    }
    /// In the preview's colour map with its scale; throws std::runtime_error with the reason
    /// when the file cannot be written.
    void write(const std::string& path, bool logScale) const;

private:
    std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(std::size_t{kSide} * kSide);
};

}  // namespace hostcli
