// The clusters of a set of hits found the plain way, to check the streaming unit against:
// every pair of hits within the time window is looked at, and a union-find joins neighbours.
#pragma once

#include "cluster/cluster.h"
#include "cluster/cluster_settings.h"

#include <cstdint>
#include <vector>

namespace cluster_test {

struct TestHit {
    std::int64_t time;  // 1.5625 ns units
    std::uint32_t index;
    std::uint32_t tot;
};

// In output order: earliest time, then smallest matrix index, then size, ToT sum and centroid.
std::vector<brix::cluster::Cluster> referenceClusters(
    std::vector<TestHit> hits, const brix::cluster::ClusterSettings& settings);

}  // namespace cluster_test
