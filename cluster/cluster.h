// One finished cluster: the hits of one connected group, summed up.
#pragma once

#include <cstdint>

namespace brix::cluster {

struct Cluster {
    std::int64_t time = 0;  // earliest hit time, units of 1.5625 ns (16 x ToA - FToA)
    double x = 0.0;         // ToT-weighted centroid in pixels; the plain mean when tot is 0
    double y = 0.0;
    std::uint64_t tot = 0;    // ToT sum
    std::uint64_t size = 0;   // hits
    std::uint32_t index = 0;  // smallest matrix index among the hits

    bool operator==(const Cluster&) const = default;
};

}  // namespace brix::cluster
