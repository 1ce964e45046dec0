// The sums of a cluster's hits, from which its record is made. The sums of the parts of one
// cluster, clustered apart, add up to its own.
#pragma once

#include "cluster/cluster.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace brix::cluster {

struct ClusterSums {
    std::int64_t earliest = INT64_MAX;
    std::uint64_t tot = 0;
    std::uint64_t totX = 0;  // ToT-weighted coordinates
    std::uint64_t totY = 0;
    std::uint64_t sumX = 0;
    std::uint64_t sumY = 0;
    std::uint64_t size = 0;
    std::uint32_t minIndex = ~0u;

    void add(const ClusterSums& other) {
        earliest = std::min(earliest, other.earliest);
        tot += other.tot;
        totX += other.totX;
        totY += other.totY;
        sumX += other.sumX;
        sumY += other.sumY;
        size += other.size;
        minIndex = std::min(minIndex, other.minIndex);
    }

    Cluster cluster() const {
        const bool weighted = tot != 0;
        const auto weight = static_cast<double>(weighted ? tot : size);
        return {earliest,
                static_cast<double>(weighted ? totX : sumX) / weight,
                static_cast<double>(weighted ? totY : sumY) / weight,
                tot,
                size,
                minIndex};
    }
};

// The order clusters go out in: by earliest time, then by smallest matrix index. Two clusters
// share both only where a pixel fires again more than a window later; they go by size, ToT
// sum and centroid then, so that the order is one however they were found.
inline bool comesBefore(const Cluster& a, const Cluster& z) {
    return std::tie(a.time, a.index, a.size, a.tot, a.x, a.y) <
           std::tie(z.time, z.index, z.size, z.tot, z.x, z.y);
}

}  // namespace brix::cluster
