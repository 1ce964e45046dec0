// Clusters one range of the stream's time on its own, so that ranges can be clustered side by
// side. A range is wider than the window, so a hit's neighbours lie in its own range or in
// those just before and after. The range before is represented by its hits within a window of
// its end, its tail, put in the grid as seeds: each the latest hit of its pixel there, as it
// would be at this range's start, standing for a cluster of no hits of its own. A cluster of
// this range that joins a seed belongs with the cluster of that hit; which one that is, only
// the range before knows, so each range also tells the cluster of each of its own tail hits.
#pragma once

#include "cluster/cluster_settings.h"
#include "cluster/cluster_sums.h"
#include "cluster/cluster_sweep.h"
#include "cluster/raw_hit.h"
#include "cluster/reorder_buffer.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace brix::cluster {

inline constexpr std::uint32_t kNoLink = ~0u;

// Leaves the elements a vector grows by as they are, so that making room writes nothing.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

struct RangeJob {
    // What is to be clustered.
    std::uint64_t run = 0;   // runs end at a flush: nothing joins across them
    std::int64_t start = 0;  // the range: its hits' times lie in [start, start + span)
    // Its hits as they came, as BufferedHit with the offset from start. While the range is open
    // they are written to memory past the cache, the thread that clusters them being the next
    // to read them, up to filled, in a vector kept as long as its capacity.
    std::vector<std::uint64_t, UninitializedAllocator<std::uint64_t>> hits;
    std::size_t filled = 0;     // hits written so far
    std::vector<RawHit> late;   // hits that came after their own range had gone
    std::vector<RawHit> tail;   // the hits of this range within a window of its end
    std::vector<RawHit> seeds;  // the tail of the range just before, when that one held hits

    // What came of it: the clusters with a hit here, those linked to a seed or a tail hit as
    // parts of clusters that may go on beyond the range.
    std::vector<Cluster> clusters;  // the others, whole, in order
    std::vector<ClusterSums> parts;
    std::vector<std::uint32_t> seedLinks;  // per seed: the part that joined it, or kNoLink
    std::vector<std::uint32_t> tailLinks;  // per tail hit: its part
};

class RangeClusterer {
public:
    RangeClusterer(const ClusterSettings& settings, std::int64_t span);

    // Clusters the job's hits into its clusters and links. Late hits join what is near them
    // among the seeds and each other.
    void cluster(RangeJob& job);

private:
    ReorderBuffer reorder_;
    ClusterSweep sweep_;
    bool used_ = false;
    std::uint64_t previousRun_ = 0;
    std::int64_t previousEnd_ = 0;
    std::int64_t span_;
    std::vector<std::uint32_t> seedIds_;
    std::vector<std::uint32_t> partOf_;  // per cluster id from the range's first: its part
    std::vector<std::uint32_t> ids_;
    std::vector<ClusterSums> sums_;
};

}  // namespace brix::cluster
