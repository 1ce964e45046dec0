// Groups hits taken in time order into clusters. A grid holds each pixel's latest hit: its time
// and its cluster. In time order, looking at the latest hit of each neighbouring pixel is
// enough: an earlier hit there within the window of the new one lies within the window of that
// latest hit too, so the two are joined already. Clusters are joined in a union-find whose
// nodes are made in time order, so the oldest open cluster is always at the head: once it is
// finished it and the clusters behind it that are finished go out, in order.
#pragma once

#include "cluster/cluster.h"
#include "cluster/cluster_settings.h"
#include "cluster/reorder_buffer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace brix::cluster {

class ClusterSweep {
public:
    explicit ClusterSweep(const ClusterSettings& settings);

    // Starts over at time: an empty grid, no cluster.
    void restart(std::int64_t time);
    // Adds the hits of a bucket; they come after every hit added before.
    void add(const SortedBucket& bucket);
    // Adds a hit that came too late for its place in time: it joins what is still open nearby.
    void addLate(std::int64_t time, std::uint32_t index, std::uint32_t tot);
    // Appends to out, in order, the clusters that no hit from now on can join or precede.
    void emitFinished(std::int64_t now, std::vector<Cluster>& out);
    // Appends every cluster left.
    void emitAll(std::vector<Cluster>& out);

private:
    // The sums of a cluster that is still open, or merged into an older one (parent_ tells).
    struct Node {
        std::int64_t earliest;
        std::int64_t latest;
        std::uint64_t tot;
        std::uint64_t totX;
        std::uint64_t totY;
        std::uint64_t sumX;
        std::uint64_t sumY;
        std::uint64_t size;
        std::uint32_t parent;  // its own id while it is a root
        std::uint32_t minIndex;
    };
    static constexpr std::uint32_t kNone = ~0u;

    Node& node(std::uint32_t id) { return nodes_[id & nodeMask_]; }
    std::uint32_t newNode(std::int64_t time, std::uint32_t index);
    [[gnu::always_inline]] std::uint32_t find(std::uint32_t id);
    // The root of id, or kNone when it has gone out already.
    std::uint32_t findLive(std::uint32_t id);
    // Merges the younger root into the older one; returns the older.
    std::uint32_t unite(std::uint32_t a, std::uint32_t b);
    // The root of both, root being kNone or a root and other a root.
    [[gnu::always_inline]] std::uint32_t joinRoots(std::uint32_t root, std::uint32_t other);
    // The root of the clusters of the neighbours within the window of a hit at time whose
    // neighbourhood starts at corner, all joined; kNone when there is none.
    [[gnu::always_inline]] std::uint32_t joinNeighbours(std::uint64_t* corner, std::uint32_t time);
    // Joins root with the clusters of the cells of cells_ whose bit is set in seen.
    [[gnu::always_inline]] std::uint32_t joinSeen(std::uint32_t root, std::uint64_t seen,
                                                  std::size_t lanes);
    // The same when the cells belong to several clusters: each is joined.
    [[gnu::noinline]] std::uint32_t joinMixed(std::uint32_t root, std::uint64_t seen);
    bool live(std::uint32_t id) const { return id - head_ < tail_ - head_; }
    // Times in the grid are 32-bit offsets from epoch_; moves epoch_ on to start - window - 1.
    void rebase(std::int64_t start);
    // The grid cell of a matrix index, and the pixel's x and y.
    [[gnu::always_inline]] std::uint64_t* cellOf(std::uint32_t index, std::uint32_t& x,
                                                 std::uint32_t& y);
    // Fetches the start of each grid row of the hit's neighbourhood into the cache.
    [[gnu::always_inline]] void prefetchNeighbourhood(std::uint64_t hit) const;
    [[gnu::always_inline]] void accumulate(Node& cluster, std::uint32_t x, std::uint32_t y,
                                           std::uint32_t tot, std::uint32_t index);
    void emit(std::uint32_t id, std::vector<Cluster>& out);

    const std::uint32_t width_;
    const std::uint32_t radius_;
    const std::int64_t window_;
    const std::uint64_t widthReciprocal_;  // 2^40 / width, rounded up
    const std::size_t side_;               // pixels across a neighbourhood
    const std::size_t stride_;             // the grid's row: the matrix row and a margin each side
    const std::size_t origin_;             // the cell of pixel (0, 0)
    const std::uint64_t lastLoadLanes_;    // the lanes of a row's last load within the row
    // Per pixel, and a margin of radius_ empty cells around: time - epoch_ in the low 32 bits
    // (0: empty), the cluster id in the high ones.
    std::vector<std::uint64_t> grid_;
    std::int64_t epoch_ = 0;
    std::vector<Node> nodes_;  // a ring: ids head_ to tail_ are live
    std::uint32_t nodeMask_;
    std::uint32_t head_ = 0;
    std::uint32_t tail_ = 0;
    std::vector<std::uint32_t> group_;  // finished clusters of one earliest time
    // Neighbourhood cells as read, up to a mask word's worth.
    alignas(32) std::array<std::uint64_t, 64> cells_;
    std::array<std::uint64_t*, 16> loads_;  // where each four of them were read
};

}  // namespace brix::cluster
