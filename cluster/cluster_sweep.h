// Groups hits taken in time order into clusters. A grid holds each pixel's latest hit: its time
// and its cluster. In time order, looking at the latest hit of each neighbouring pixel is
// enough: an earlier hit there within the window of the new one lies within the window of that
// latest hit too, so the two are joined already. Clusters are joined in a union-find whose
// nodes are made in time order, so the oldest open cluster is always at the head: once it is
// finished it and the clusters behind it that are finished go out, in order.
//
// The hits of a time slice no wider than the window may come in any order: any two of them are
// within the window, so a neighbour from the slice is near whatever its time. Taken as they
// came, an event's hits mostly find their neighbours before them and make few clusters to join.
// Only a hit that would hide an earlier one on its pixel from the others of the slice, being
// too late to join it itself, would break that: such a hit waits until the rest of the slice is
// in, and the few that wait are then taken in time order. Clusters are made in time order slice
// by slice, and go out sorted within a slice.
#pragma once

#include "cluster/cluster.h"
#include "cluster/cluster_settings.h"
#include "cluster/cluster_sums.h"
#include "cluster/raw_hit.h"
#include "cluster/reorder_buffer.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <immintrin.h>

namespace brix::cluster {

class ClusterSweep {
public:
    // Cluster ids count on from firstId and wrap (a test starts them near the end).
    explicit ClusterSweep(const ClusterSettings& settings, std::uint32_t firstId = 0);

    // Starts over at time: an empty grid, no cluster.
    void restart(std::int64_t time);
    // Adds the hits of a bucket; they come after every hit added before.
    void add(const SortedBucket& bucket);
    // Whether the last bucket's hits mostly began clusters of their own: taken as they came,
    // each such cluster would have to be sorted on its way out; in time order, by counting,
    // they cost less.
    bool timeOrderPays() const { return timeOrderPays_; }
    // Adds a hit that came too late for its place in time: it joins what is still open nearby.
    void addLate(std::int64_t time, std::uint32_t index, std::uint32_t tot);
    // Appends to out, in order, the clusters that no hit from now on can join or precede.
    void emitFinished(std::int64_t now, std::vector<Cluster>& out);
    // Appends every cluster left.
    void emitAll(std::vector<Cluster>& out);

    // For a range of the stream's time swept on its own, from start on. When it follows the
    // ranges this sweep took before, the grid is kept: what it holds lies before start, and
    // what lies within a window of start comes again as seeds. Else the grid starts over.
    void beginRange(std::int64_t start, bool follows);
    // Puts a hit of the range before in the grid, unless its pixel holds a later one, as a
    // cluster of no hits of its own: the hits of this range that are its neighbours join it.
    // Returns its id.
    std::uint32_t seed(std::int64_t time, std::uint32_t index);
    // The id the next cluster gets.
    std::uint32_t nextId() const { return tail_; }
    // The root of a cluster id, and of the cluster of a pixel's latest hit; while it is open.
    std::uint32_t rootOf(std::uint32_t id);
    std::uint32_t rootAt(std::uint32_t index);
    // Appends the sums of every cluster left with its id, in the order of emitAll.
    void emitAll(std::vector<ClusterSums>& out, std::vector<std::uint32_t>& ids);

private:
    // The sums of a cluster that is still open, or merged into an older one (parent tells).
    // Hits are summed in three packed words, two 32-bit sums each, and those are carried into
    // the wide sums before they can overflow.
    struct alignas(64) Node {
        std::int64_t earliest;
        std::int64_t latest;
        std::uint64_t packedTotHits;  // ToT sum low, hits high
        std::uint64_t packedXY;       // x sum low, y sum high
        std::uint64_t packedTotXY;    // ToT-weighted x sum low, y sum high
        std::uint32_t parent;         // its own id while it is a root
        std::uint32_t minIndex;
        // Clusters made in one slice taken in any order share it, the slice's start; those made
        // in time order have their time.
        std::int64_t group;
        std::uint64_t tot;  // the wide sums
        std::uint64_t totX;
        std::uint64_t totY;
        std::uint64_t sumX;
        std::uint64_t sumY;
        std::uint64_t size;
    };
    static constexpr std::uint32_t kNone = ~0u;
    // Sums of hits not yet in their cluster's node, packed as there. Settling none leaves any
    // node as it was.
    struct Pending {
        std::int64_t earliest = INT64_MAX;
        std::uint64_t packedTotHits = 0;
        std::uint64_t packedXY = 0;
        std::uint64_t packedTotXY = 0;
        std::uint32_t minIndex = ~0u;
        void add(std::int64_t time, std::uint32_t index, std::uint32_t tot, std::uint64_t xy);
    };
    // Adds pending to the node and empties it.
    void settle(Node& cluster, Pending& pending) const;

    Node& node(std::uint32_t id) { return nodes_[id & nodeMask_]; }
    std::uint32_t newNode(std::int64_t time, std::uint32_t index, std::int64_t group);
    [[gnu::noinline]] void widenNodes();
    // Ids wrap; kNone, which marks no cluster, is never one: its node is left as merged away.
    [[gnu::noinline]] void skipNoneId();
    [[gnu::always_inline]] std::uint32_t find(std::uint32_t id);
    // The root of id, or kNone when it has gone out already.
    std::uint32_t findLive(std::uint32_t id);
    // Merges the younger root into the older one; returns the older.
    std::uint32_t unite(std::uint32_t a, std::uint32_t b);
    // The root of both, root being kNone or a root and other a root.
    [[gnu::always_inline]] std::uint32_t joinRoots(std::uint32_t root, std::uint32_t other);
    // Adds hits in time order, or a slice's in any order. A hit of a slice would hide an
    // earlier hit on its pixel from the others if that one lay within the window before the
    // slice but not within the hit's: when its pixel's cell is above hidden and not near, the
    // hit is put in deferred_ instead. kNoneDeferred defers none.
    void addHits(const SortedBucket& bucket, std::span<const std::uint64_t> hits,
                 std::uint32_t startOffset, std::int64_t hidden);
    static constexpr std::int64_t kNoneDeferred = INT64_MAX;
    // The hits with radius 1: the neighbourhood is three rows of three cells, each read as one.
    // kTimepix: a 256 x 256 matrix, whose steps the compiler knows; kAnyOrder: hits of a slice
    // swept as they came, or those it deferred (whose slice is in already).
    template <bool kTimepix, bool kAnyOrder>
    void addRadiusOne(const SortedBucket& bucket, std::span<const std::uint64_t> hits,
                      std::uint32_t startOffset, std::int64_t hidden);
    // The same for any radius, cell by cell.
    void addAnyRadius(const SortedBucket& bucket, std::span<const std::uint64_t> hits,
                      std::uint32_t startOffset, std::int64_t hidden);
    // The root of the clusters of the near cells of a neighbourhood of radius 1 (the rows
    // above, level with and below the pixel's cell, from the cell before it; nearX marks the
    // near cells) when they do not all hold the id first, the id of one of them. All are joined
    // and the near cells pointed at the root.
    [[gnu::noinline]] std::uint32_t joinNear(std::uint64_t* cell, std::uint32_t first,
                                             __m256i above, __m256i level, __m256i below,
                                             __m256i nearAbove, __m256i nearLevel,
                                             __m256i nearBelow);
    bool live(std::uint32_t id) const { return id - head_ < tail_ - head_; }
    // Times in the grid are 32-bit offsets from epoch_; moves epoch_ on to start - window - 1.
    void rebase(std::int64_t start);
    // The grid cell of a matrix index, and the pixel's x and y.
    [[gnu::always_inline]] std::uint64_t* cellOf(std::uint32_t index, std::uint32_t& x,
                                                 std::uint32_t& y);
    // Carries the packed sums into the wide ones.
    [[gnu::noinline]] static void carry(Node& cluster);
    static ClusterSums sumsOf(const Node& n);
    // Calls emit(id) for each cluster finished, in order, as emitFinished.
    template <class Emit>
    void emitFinishedTo(std::int64_t now, Emit&& emit);
    // Sorts the group in the order clusters go out in (comesBefore).
    void orderGroup();

    const std::uint32_t width_;
    const std::uint32_t radius_;
    const std::int64_t window_;
    const std::uint64_t widthReciprocal_;  // 2^40 / width, rounded up
    const std::uint64_t carryHits_;        // the packed sums are carried after this many hits
    const std::size_t side_;               // pixels across a neighbourhood
    const std::size_t stride_;  // the grid's row: the matrix row and a margin of radius_ cells
    const std::size_t origin_;  // the cell of pixel (0, 0)
    // Per pixel, and a margin of radius_ empty cells around: time - epoch_ in the high 32 bits
    // (0: empty), the cluster id in the low ones. So a cell holds a hit within the window of
    // one at time exactly when it is greater than (time - window) << 32, less one.
    std::vector<std::uint64_t> grid_;
    std::int64_t epoch_ = 0;
    std::vector<Node> nodes_;  // a ring: ids head_ to tail_ are live
    std::uint32_t nodeMask_;
    std::uint32_t head_ = 0;
    std::uint32_t tail_ = 0;
    // The start of the slice taken in any order: the group of the clusters made in it; no hit
    // of it lies more than a window later.
    std::int64_t sliceGroup_ = 0;
    bool timeOrderPays_ = false;
    std::vector<std::uint32_t> group_;     // finished clusters of one group
    std::vector<std::uint64_t> deferred_;  // hits of a slice that wait for the rest
    // With radius 1: the cell of each bit of a neighbourhood's mask, from the pixel's cell.
    std::array<std::ptrdiff_t, 12> laneCell_{};
};

}  // namespace brix::cluster
