/*
 * Sorts the hits by time, links neighbouring pairs into sets, then adds up each set under its root
 * and turns the sums into clusters. Links are transitive, so a cluster can last longer than the
 * window and reach further than the radius. The sort must come first, because the pair search
 * relies on it.
 */
#include "tests/unit/cluster/reference_clusters.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <tuple>

namespace cluster_test {

namespace {

class UnionFind {
public:
    explicit UnionFind(std::size_t size) : parent_(size) {
        std::iota(parent_.begin(), parent_.end(), std::size_t{0});
    }
    std::size_t find(std::size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    void join(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

private:
    std::vector<std::size_t> parent_;
};

}  // namespace

std::vector<brix::cluster::Cluster> referenceClusters(
    std::vector<TestHit> hits, const brix::cluster::ClusterSettings& settings) {
    std::sort(hits.begin(), hits.end(),
              [](const TestHit& a, const TestHit& b) { return a.time < b.time; });
    const auto w = static_cast<std::int64_t>(settings.width);
    const auto r = static_cast<std::int64_t>(settings.radius);
    UnionFind sets(hits.size());
    // Times ascend, so the first hit beyond the window ends the inner loop.
    for (std::size_t i = 0; i < hits.size(); ++i)
        for (std::size_t j = i + 1;
             j < hits.size() && hits[j].time - hits[i].time <= settings.window; ++j) {
            const std::int64_t a = hits[i].index, b = hits[j].index;
            // Column and row are compared apart, since neighbouring indices may wrap: at width
            // 256, 255 and 256 lie 255 columns apart. Signed values let the differences go
            // negative.
            if (std::abs(a % w - b % w) <= r && std::abs(a / w - b / w) <= r) sets.join(i, j);
        }

    struct Sums {
        std::int64_t earliest = INT64_MAX;
        std::uint64_t tot = 0, totX = 0, totY = 0, sumX = 0, sumY = 0, size = 0;
        std::uint32_t minIndex = UINT32_MAX;
    };
    // One slot per hit, but only those of set roots get filled; the rest keep size 0.
    std::vector<Sums> sums(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        Sums& s = sums[sets.find(i)];
        const TestHit& hit = hits[i];
        const std::uint64_t x = hit.index % settings.width, y = hit.index / settings.width;
        s.earliest = std::min(s.earliest, hit.time);
        s.tot += hit.tot;
        s.totX += hit.tot * x;
        s.totY += hit.tot * y;
        s.sumX += x;
        s.sumY += y;
        ++s.size;
        s.minIndex = std::min(s.minIndex, hit.index);
    }
    std::vector<brix::cluster::Cluster> clusters;
    for (const Sums& s : sums) {
        if (s.size == 0) continue;
        // A set whose ToT is all 0 takes the plain mean, avoiding 0/0. Otherwise x = 2 with ToT 1
        // and x = 5 with ToT 3 give 17/4 = 4.25.
        const bool weighted = s.tot != 0;
        const auto weight = static_cast<double>(weighted ? s.tot : s.size);
        clusters.push_back({s.earliest, static_cast<double>(weighted ? s.totX : s.sumX) / weight,
                            static_cast<double>(weighted ? s.totY : s.sumY) / weight, s.tot, s.size,
                            s.minIndex});
    }
    // Slot order depends on which hit became root, so the output needs its own order.
    std::sort(clusters.begin(), clusters.end(), [](const auto& a, const auto& b) {
        return std::tie(a.time, a.index, a.size, a.tot, a.x, a.y) <
               std::tie(b.time, b.index, b.size, b.tot, b.x, b.y);
    });
    return clusters;
}

}  // namespace cluster_test
