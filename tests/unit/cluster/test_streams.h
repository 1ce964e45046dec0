// Seeded hit streams for the clustering tests: blobs, tracks, repeated pixels and ties in
// time, put in an arrival order that may lag behind time.
#pragma once

#include "tests/unit/cluster/reference_clusters.h"

#include "qn/tpx3_pixel.h"

#include <cstdint>
#include <span>
#include <vector>

namespace cluster_test {

struct StreamShape {
    int events = 300;
    std::int64_t meanGap = 150;  // time units from one event to the next
    std::int64_t spread = 40;    // time units over which a blob's hits come
    int maxBlobRadius = 2;       // pixels
    double trackShare = 0.3;     // events that are tracks instead of blobs
    int trackLength = 12;        // pixels
    std::int64_t trackStep = 3;  // time units from one track pixel to the next
    double zeroTotShare = 0.05;  // hits with ToT 0
    double repeatShare = 0.05;   // hits whose pixel fires again soon after
    bool coarseTimes = false;    // times on a grid of 16 units: many hits share a time
};

std::vector<TestHit> randomStream(const StreamShape& shape, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t seed);

// The hits in the order they arrive when each is delayed by up to maxDelay time units.
std::vector<TestHit> arrivalOrder(std::vector<TestHit> hits, std::int64_t maxDelay,
                                  std::uint32_t seed);

// How many hits arrive more than maxDisorder behind the newest time before them.
std::uint64_t lateCount(std::span<const TestHit> arrival, std::int64_t maxDisorder);

// The records a host reads: t = 16 x ToA - FToA with FToA in 0..15.
std::vector<qn::_RawTpx3Pixel> recordsOf(std::span<const TestHit> hits);
qn::_RawTpx3Pixel recordOf(std::uint64_t toa, std::uint32_t ftoa, std::uint32_t index,
                           std::uint32_t tot);

}  // namespace cluster_test
