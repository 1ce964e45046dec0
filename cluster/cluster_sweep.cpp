#include "cluster/cluster_sweep.h"

#include <algorithm>
#include <bit>

#include <immintrin.h>

namespace brix::cluster {

namespace {

// Grid times are rebased once they reach 2^30 units past the epoch, so that a bucket (at most
// 2^29 units) added after that still fits 31 bits, and the cells compare as signed numbers.
constexpr std::int64_t kRebaseAfter = std::int64_t{1} << 30;
constexpr std::int64_t kMaxGridTime = (std::int64_t{1} << 31) - 1;
constexpr unsigned kReciprocalBits = 40;
constexpr std::size_t kFirstNodes = 1024;
// A row of the neighbourhood with radius 1 is read four cells at a time, so the last load may
// reach one cell past it; the grid has room for that at its end.
constexpr std::size_t kLanes = 4;

// Packed sums hold 32 bits each: the ToT-weighted coordinates, up to 2^(10 + bits) each, fit
// 2^(22 - bits) hits.
constexpr unsigned kPackedBits = 22;

unsigned coordinateBits(const ClusterSettings& settings) {
    return static_cast<unsigned>(
        std::max(std::bit_width(settings.width - 1), std::bit_width(settings.height - 1)));
}

std::uint64_t carryHits(const ClusterSettings& settings) {
    const unsigned bits = coordinateBits(settings);
    return bits <= kPackedBits ? std::uint64_t{1} << (kPackedBits - bits) : 0;
}

inline std::uint64_t low(std::uint64_t packed) { return packed & 0xFFFFFFFFu; }
inline std::uint64_t high(std::uint64_t packed) { return packed >> 32; }

// The value a cell must exceed to hold a hit within the window of one at grid time now.
inline std::int64_t nearThreshold(std::uint32_t now, std::uint32_t window) {
    return (static_cast<std::int64_t>(now - window) << 32) - 1;
}

inline std::uint64_t cellValue(std::uint32_t time, std::uint32_t id) {
    return std::uint64_t{time} << 32 | id;
}

}  // namespace

ClusterSweep::ClusterSweep(const ClusterSettings& settings, std::uint32_t firstId)
    : width_(settings.width),
      radius_(settings.radius),
      window_(settings.window),
      widthReciprocal_((std::uint64_t{1} << kReciprocalBits) / settings.width + 1),
      carryHits_(carryHits(settings)),
      side_(2 * std::size_t{settings.radius} + 1),
      stride_(std::size_t{settings.width} + settings.radius),
      origin_(settings.radius * stride_ + settings.radius),
      grid_(stride_ * (std::size_t{settings.height} + 2 * settings.radius) + 2 * settings.radius +
            kLanes),
      nodes_(kFirstNodes),
      nodeMask_(kFirstNodes - 1),
      head_(firstId),
      tail_(firstId) {
    for (std::size_t lane = 0; lane < laneCell_.size(); ++lane)
        laneCell_[lane] = (static_cast<std::ptrdiff_t>(lane / kLanes) - 1) *
                              static_cast<std::ptrdiff_t>(stride_) +
                          static_cast<std::ptrdiff_t>(lane % kLanes) - 1;
}

void ClusterSweep::restart(std::int64_t time) {
    std::fill(grid_.begin(), grid_.end(), 0);
    head_ = tail_;
    epoch_ = time - window_ - 1;
}

void ClusterSweep::rebase(std::int64_t start) {
    const std::int64_t epoch = start - window_ - 1;
    const auto shift = static_cast<std::uint64_t>(epoch - epoch_);
    for (std::uint64_t& cell : grid_) {
        const std::uint64_t time = cell >> 32;
        cell = time > shift ? cell - (shift << 32) : 0;
    }
    epoch_ = epoch;
}

inline std::uint64_t* ClusterSweep::cellOf(std::uint32_t index, std::uint32_t& x,
                                           std::uint32_t& y) {
    y = static_cast<std::uint32_t>((index * widthReciprocal_) >> kReciprocalBits);
    x = index - y * width_;
    return grid_.data() + origin_ + y * stride_ + x;
}

void ClusterSweep::widenNodes() {
    std::vector<Node> wider(nodes_.size() * 2);
    const auto mask = static_cast<std::uint32_t>(wider.size() - 1);
    for (std::uint32_t id = head_; id != tail_; ++id) wider[id & mask] = node(id);
    nodes_.swap(wider);
    nodeMask_ = mask;
}

void ClusterSweep::skipNoneId() {
    if (tail_ - head_ == nodes_.size()) widenNodes();
    Node& skipped = node(kNone);
    skipped = {};
    skipped.parent = kNone - 1;  // no root: the scans pass it by
    tail_ = kNone + 1;
}

inline std::uint32_t ClusterSweep::newNode(std::int64_t time, std::uint32_t index,
                                           std::int64_t group) {
    if (tail_ == kNone) [[unlikely]]
        skipNoneId();
    if (tail_ - head_ == nodes_.size()) [[unlikely]]
        widenNodes();
    const std::uint32_t id = tail_++;
    node(id) = {time, time, 0, 0, 0, id, index, group, 0, 0, 0, 0, 0, 0};
    return id;
}

inline std::uint32_t ClusterSweep::find(std::uint32_t id) {
    // Path halving: every other node on the way is pointed at its grandparent.
    for (;;) {
        Node& n = node(id);
        if (n.parent == id) [[likely]]
            return id;
        const std::uint32_t grandparent = node(n.parent).parent;
        n.parent = grandparent;
        id = grandparent;
    }
}

std::uint32_t ClusterSweep::findLive(std::uint32_t id) {
    // Parents are always older, so the walk ends; once it leaves the live ids the cluster has
    // gone out (and its node may hold another one now).
    while (live(id)) {
        const std::uint32_t parent = node(id).parent;
        if (parent == id) return id;
        id = parent;
    }
    return kNone;
}

std::uint32_t ClusterSweep::unite(std::uint32_t a, std::uint32_t b) {
    // The older one stays the root, so that a root's earliest time is its own and the head of
    // the ring is always the oldest open cluster.
    const bool aOlder = a - head_ < b - head_;
    const std::uint32_t older = aOlder ? a : b;
    Node& keep = node(older);
    Node& gone = node(aOlder ? b : a);
    keep.earliest = std::min(keep.earliest, gone.earliest);
    keep.latest = std::max(keep.latest, gone.latest);
    carry(gone);
    keep.tot += gone.tot;
    keep.totX += gone.totX;
    keep.totY += gone.totY;
    keep.sumX += gone.sumX;
    keep.sumY += gone.sumY;
    keep.size += gone.size;
    keep.minIndex = std::min(keep.minIndex, gone.minIndex);
    gone.parent = older;
    return older;
}

inline std::uint32_t ClusterSweep::joinRoots(std::uint32_t root, std::uint32_t other) {
    if (root == kNone || root == other) return other;
    return unite(root, other);
}

inline void ClusterSweep::Pending::add(std::int64_t time, std::uint32_t index, std::uint32_t tot,
                                       std::uint64_t xy) {
    earliest = std::min(earliest, time);
    packedXY += xy;
    packedTotXY += tot * xy;
    packedTotHits += tot | std::uint64_t{1} << 32;
    minIndex = std::min(minIndex, index);
}

inline void ClusterSweep::settle(Node& cluster, Pending& pending) const {
    // Each holds no more hits than the packed sums can: together they may hold more.
    if (high(cluster.packedTotHits) + high(pending.packedTotHits) > carryHits_) [[unlikely]]
        carry(cluster);
    cluster.earliest = std::min(cluster.earliest, pending.earliest);
    // The slice's last time stands for the hits' latest: the cluster may finish a little later.
    if (pending.packedTotHits != 0)
        cluster.latest = std::max(cluster.latest, sliceGroup_ + window_);
    cluster.packedTotHits += pending.packedTotHits;
    cluster.packedXY += pending.packedXY;
    cluster.packedTotXY += pending.packedTotXY;
    cluster.minIndex = std::min(cluster.minIndex, pending.minIndex);
    pending = Pending{};
}

void ClusterSweep::carry(Node& cluster) {
    cluster.tot += low(cluster.packedTotHits);
    cluster.size += high(cluster.packedTotHits);
    cluster.sumX += low(cluster.packedXY);
    cluster.sumY += high(cluster.packedXY);
    cluster.totX += low(cluster.packedTotXY);
    cluster.totY += high(cluster.packedTotXY);
    cluster.packedTotHits = 0;
    cluster.packedXY = 0;
    cluster.packedTotXY = 0;
}

// Adds a hit to the wide sums at once: for matrices too tall for the packed ones.
static inline void accumulateWide(std::uint64_t& tot, std::uint64_t& totX, std::uint64_t& totY,
                                  std::uint64_t& sumX, std::uint64_t& sumY, std::uint64_t& size,
                                  std::uint32_t x, std::uint32_t y, std::uint32_t hitTot) {
    tot += hitTot;
    totX += std::uint64_t{hitTot} * x;
    totY += std::uint64_t{hitTot} * y;
    sumX += x;
    sumY += y;
    ++size;
}

namespace {

// The lanes of the three rows whose cells are near and hold another id than wanted, as bits,
// four a row.
inline unsigned otherLanes(__m256i above, __m256i level, __m256i below, __m256i nearAbove,
                           __m256i nearLevel, __m256i nearBelow, std::uint32_t wanted) {
    const __m256i ids = _mm256_set1_epi64x(0xFFFFFFFF);
    const __m256i id = _mm256_set1_epi64x(wanted);
    const auto other = [&](__m256i row, __m256i near) {
        const __m256i same = _mm256_cmpeq_epi64(_mm256_and_si256(row, ids), id);
        return static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(same, near))));
    };
    return (other(above, nearAbove) | other(level, nearLevel) << 4 | other(below, nearBelow) << 8) &
           0x777u;
}

// Whether every near cell of the three rows holds the id.
inline bool allHold(__m256i above, __m256i level, __m256i below, __m256i nearAbove,
                    __m256i nearLevel, __m256i nearBelow, std::uint32_t id) {
    const __m256i threeIds = _mm256_setr_epi64x(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0);
    const __m256i wanted = _mm256_set1_epi64x(id);
    const __m256i differ = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_xor_si256(above, wanted), nearAbove),
                        _mm256_and_si256(_mm256_xor_si256(level, wanted), nearLevel)),
        _mm256_and_si256(_mm256_xor_si256(below, wanted), nearBelow));
    return _mm256_testz_si256(differ, threeIds) != 0;
}

// Three cells of a row and one beyond. Hits taken as they came are mostly next to the one
// before, which has just written one of the cells: they are read one by one, since only a read
// of that one cell alone gets it from the store at once (the fourth is then 0).
template <bool kAnyOrder>
inline __m256i rowOf(const std::uint64_t* row) {
    if constexpr (!kAnyOrder) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    const __m128i first = _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<long long>(row[0])),
                                           static_cast<long long>(row[1]), 1);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first),
                                   _mm_cvtsi64_si128(static_cast<long long>(row[2])), 1);
}

// The row with every near cell's id replaced by root, stored back.
inline void pointAt(std::uint64_t* row, __m256i cells, __m256i near, __m256i root) {
    const __m256i threeLanes = _mm256_setr_epi64x(-1, -1, -1, 0);
    _mm256_maskstore_epi64(reinterpret_cast<long long*>(row), _mm256_and_si256(near, threeLanes),
                           _mm256_blend_epi32(cells, root, 0x55));
}

}  // namespace

std::uint32_t ClusterSweep::joinNear(std::uint64_t* cell, std::uint32_t first, __m256i above,
                                     __m256i level, __m256i below, __m256i nearAbove,
                                     __m256i nearLevel, __m256i nearBelow) {
    const unsigned other = otherLanes(above, level, below, nearAbove, nearLevel, nearBelow, first);
    const auto second =
        static_cast<std::uint32_t>(cell[laneCell_[static_cast<unsigned>(std::countr_zero(other))]]);
    std::uint32_t root = joinRoots(find(first), find(second));
    // Mostly two ids; a third and more are joined one by one.
    unsigned rest =
        other & otherLanes(above, level, below, nearAbove, nearLevel, nearBelow, second);
    for (; rest != 0; rest &= rest - 1)
        root =
            joinRoots(root, find(static_cast<std::uint32_t>(
                                cell[laneCell_[static_cast<unsigned>(std::countr_zero(rest))]])));
    // The cells are pointed at the root, so that the next hits among them find one id.
    const auto stride = static_cast<std::ptrdiff_t>(stride_);
    const __m256i rootId = _mm256_set1_epi64x(root);
    pointAt(cell - stride - 1, above, nearAbove, rootId);
    pointAt(cell - 1, level, nearLevel, rootId);
    pointAt(cell + stride - 1, below, nearBelow, rootId);
    return root;
}

template <bool kTimepix, bool kAnyOrder>
void ClusterSweep::addRadiusOne(const SortedBucket& bucket, std::span<const std::uint64_t> hits,
                                std::uint32_t startOffset, std::int64_t hidden) {
    std::uint64_t* const base = grid_.data() + origin_;
    const auto stride = kTimepix ? std::ptrdiff_t{257} : static_cast<std::ptrdiff_t>(stride_);
    const std::int64_t start = bucket.start;
    // A hit's offset, placed at bit 32, is added to these to give the value a near cell must
    // exceed and the hit's own cell value without its id.
    const std::uint64_t offsetBits = bucket.offsetMask << 32;
    const std::int64_t thresholdBase =
        nearThreshold(startOffset, static_cast<std::uint32_t>(window_));
    const std::uint64_t timeBase = std::uint64_t{startOffset} << 32;
    const std::uint64_t carryAt = (kTimepix ? std::uint64_t{1} << 14 : carryHits_) << 32;
    // In locals: the compiler cannot tell that stores to the nodes leave them alone.
    Node* nodes = nodes_.data();
    std::uint32_t mask = nodeMask_;
    // The root of the hit taken before; none at first (a merge between calls may have made
    // the last one a root no more). Taken as they came, its hits follow each other: they are
    // summed in pending, in registers, and settled into its node when another cluster comes,
    // before any join, and at the end.
    std::uint32_t last = kNone;
    Pending pending;
    const std::int64_t sliceGroup = sliceGroup_;
    for (const std::uint64_t hit : hits) {
        const std::uint64_t offset = (hit >> 2) & offsetBits;
        const std::uint32_t index = BufferedHit::index(hit);
        std::uint64_t xy = 0;
        std::uint64_t* cell = nullptr;
        // The stride is the width and one, the row's margin cell.
        if constexpr (kTimepix) {
            xy = _pdep_u64(index, 0xFF000000FFu);
            cell = base + index + (index >> 8);
        } else {
            const auto y =
                static_cast<std::uint32_t>((index * widthReciprocal_) >> kReciprocalBits);
            xy = (index - y * width_) | std::uint64_t{y} << 32;
            cell = base + index + y;
        }
        const std::int64_t nearFrom = thresholdBase + static_cast<std::int64_t>(offset);
        const auto own = static_cast<std::int64_t>(*cell);
        if constexpr (kAnyOrder) {
            if ((own > hidden) & (own <= nearFrom)) [[unlikely]] {
                deferred_.push_back(hit);
                continue;
            }
        }
        // Every time in the grid is at most this hit's or one of its slice: a cell is near when
        // it lies within the window before it, or after it.
        const __m256i threshold = _mm256_set1_epi64x(nearFrom);
        const __m256i above = rowOf<kAnyOrder>(cell - stride - 1);
        const __m256i level = rowOf<kAnyOrder>(cell - 1);
        const __m256i below = rowOf<kAnyOrder>(cell + stride - 1);
        const __m256i nearAbove = _mm256_cmpgt_epi64(above, threshold);
        const __m256i nearLevel = _mm256_cmpgt_epi64(level, threshold);
        const __m256i nearBelow = _mm256_cmpgt_epi64(below, threshold);
        const auto near =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(nearAbove)) |
                                  _mm256_movemask_pd(_mm256_castsi256_pd(nearLevel)) << 4 |
                                  _mm256_movemask_pd(_mm256_castsi256_pd(nearBelow)) << 8) &
            0x777u;
        // Mostly the hit joins the cluster of the one taken before, a root still: it is taken
        // without a read of the nodes, so that the next hit need not wait for one.
        std::uint32_t root = last;
        if (near == 0) {
            if constexpr (kAnyOrder) settle(nodes[last & mask], pending);
            if (tail_ == kNone) [[unlikely]] {
                skipNoneId();
                nodes = nodes_.data();
                mask = nodeMask_;
            }
            root = tail_;
            if (root - head_ == mask + 1) [[unlikely]] {
                widenNodes();
                nodes = nodes_.data();
                mask = nodeMask_;
            }
            tail_ = root + 1;
            const std::int64_t at = start + static_cast<std::int64_t>(offset >> 32);
            const std::int64_t group = kAnyOrder ? sliceGroup : at;
            nodes[root & mask] = {at, at, 0, 0, 0, root, index, group, 0, 0, 0, 0, 0, 0};
        } else if (!allHold(above, level, below, nearAbove, nearLevel, nearBelow, last)) {
            if constexpr (kAnyOrder) settle(nodes[last & mask], pending);
            // Else mostly every near cell holds one id all the same.
            const auto first = static_cast<std::uint32_t>(
                cell[laneCell_[static_cast<unsigned>(std::countr_zero(near))]]);
            if (allHold(above, level, below, nearAbove, nearLevel, nearBelow, first)) [[likely]] {
                root = first;
                for (;;) {
                    Node& n = nodes[root & mask];
                    if (n.parent == root) [[likely]]
                        break;
                    const std::uint32_t grandparent = nodes[n.parent & mask].parent;
                    n.parent = grandparent;
                    root = grandparent;
                }
            } else {
                root = joinNear(cell, first, above, level, below, nearAbove, nearLevel, nearBelow);
            }
        }
        last = root;
        const std::int64_t time = start + static_cast<std::int64_t>(offset >> 32);
        if constexpr (kAnyOrder) {
            pending.add(time, index, BufferedHit::tot(hit), xy);
            if (pending.packedTotHits & carryAt) [[unlikely]]
                settle(nodes[root & mask], pending);
        } else {
            Node& cluster = nodes[root & mask];
            cluster.latest = time;
            cluster.packedXY += xy;
            cluster.packedTotXY += BufferedHit::tot(hit) * xy;
            cluster.packedTotHits += BufferedHit::tot(hit) | std::uint64_t{1} << 32;
            if (cluster.packedTotHits & carryAt) [[unlikely]]
                carry(cluster);
            cluster.minIndex = std::min(cluster.minIndex, index);
        }
        // The pixel keeps its latest hit: one of the slice taken before may be later.
        if constexpr (kAnyOrder)
            *cell = std::max((timeBase + offset) | root, static_cast<std::uint64_t>(own));
        else
            *cell = (timeBase + offset) | root;
    }
    if constexpr (kAnyOrder) settle(nodes[last & mask], pending);
}

void ClusterSweep::addAnyRadius(const SortedBucket& bucket, std::span<const std::uint64_t> hits,
                                std::uint32_t startOffset, std::int64_t hidden) {
    const auto window = static_cast<std::uint32_t>(window_);
    const std::size_t corner = radius_ * stride_ + radius_;
    for (const std::uint64_t hit : hits) {
        const auto offset = bucket.offset(hit);
        const std::uint32_t time = startOffset + offset;
        const std::uint32_t index = BufferedHit::index(hit);
        std::uint32_t x = 0, y = 0;
        std::uint64_t* const cell = cellOf(index, x, y);
        const std::int64_t threshold = nearThreshold(time, window);
        const auto own = static_cast<std::int64_t>(*cell);
        if ((own > hidden) & (own <= threshold)) [[unlikely]] {
            deferred_.push_back(hit);
            continue;
        }
        std::uint32_t root = kNone;
        const std::uint64_t* row = cell - corner;
        for (std::size_t dy = 0; dy < side_; ++dy, row += stride_)
            for (std::size_t dx = 0; dx < side_; ++dx)
                if (static_cast<std::int64_t>(row[dx]) > threshold)
                    root = joinRoots(root, find(static_cast<std::uint32_t>(row[dx])));
        if (root == kNone)
            root = newNode(bucket.start + offset, index,
                           bucket.inTimeOrder ? bucket.start + offset : sliceGroup_);
        Node& c = node(root);
        c.earliest = std::min(c.earliest, bucket.start + offset);
        c.latest = std::max(c.latest, bucket.start + offset);
        accumulateWide(c.tot, c.totX, c.totY, c.sumX, c.sumY, c.size, x, y, BufferedHit::tot(hit));
        c.minIndex = std::min(c.minIndex, index);
        *cell = std::max(cellValue(time, root), static_cast<std::uint64_t>(own));
    }
}

void ClusterSweep::add(const SortedBucket& bucket) {
    if (bucket.start - epoch_ > kRebaseAfter) rebase(bucket.start);
    const auto startOffset = static_cast<std::uint32_t>(bucket.start - epoch_);
    const std::uint32_t tailBefore = tail_;
    if (bucket.inTimeOrder) {
        addHits(bucket, bucket.hits, startOffset, kNoneDeferred);
    } else {
        std::uint32_t begin = 0;
        for (std::size_t k = 0; k < bucket.sliceEnds.size(); ++k) {
            const std::uint32_t end = bucket.sliceEnds[k];
            const std::span<const std::uint64_t> slice = bucket.hits.subspan(begin, end - begin);
            begin = end;
            // Clusters made in one slice go out together, sorted.
            sliceGroup_ = bucket.start + bucket.sliceStarts[k];
            // A hit that would hide an earlier one on its pixel waits until the rest of the
            // slice is in; the few that wait are then taken in time order.
            deferred_.clear();
            addHits(bucket, slice, startOffset,
                    nearThreshold(startOffset + bucket.sliceStarts[k],
                                  static_cast<std::uint32_t>(window_)));
            if (deferred_.empty()) continue;
            std::sort(deferred_.begin(), deferred_.end(),
                      [&bucket](std::uint64_t a, std::uint64_t z) {
                          return bucket.offset(a) < bucket.offset(z);
                      });
            addHits(bucket, deferred_, startOffset, kNoneDeferred);
        }
    }
    timeOrderPays_ = 2 * std::size_t{tail_ - tailBefore} > bucket.hits.size();
}

void ClusterSweep::addHits(const SortedBucket& bucket, std::span<const std::uint64_t> hits,
                           std::uint32_t startOffset, std::int64_t hidden) {
    const bool timepix = width_ == 256 && carryHits_ == std::uint64_t{1} << 14;
    const bool anyOrder = !bucket.inTimeOrder;
    if (radius_ != 1 || carryHits_ == 0)
        addAnyRadius(bucket, hits, startOffset, hidden);
    else if (timepix && anyOrder)
        addRadiusOne<true, true>(bucket, hits, startOffset, hidden);
    else if (timepix)
        addRadiusOne<true, false>(bucket, hits, startOffset, hidden);
    else if (anyOrder)
        addRadiusOne<false, true>(bucket, hits, startOffset, hidden);
    else
        addRadiusOne<false, false>(bucket, hits, startOffset, hidden);
}

void ClusterSweep::addLate(std::int64_t time, std::uint32_t index, std::uint32_t tot) {
    std::uint32_t x = 0, y = 0;
    std::uint64_t* const cell = cellOf(index, x, y);
    std::uint32_t root = kNone;
    const std::uint64_t* row = cell - (radius_ * stride_ + radius_);
    for (std::size_t dy = 0; dy < side_; ++dy, row += stride_)
        for (std::size_t dx = 0; dx < side_; ++dx) {
            const std::uint64_t offset = row[dx] >> 32;
            if (offset == 0) continue;
            const std::int64_t neighbourTime = epoch_ + static_cast<std::int64_t>(offset);
            if (std::max(time - neighbourTime, neighbourTime - time) > window_) continue;
            const std::uint32_t other = findLive(static_cast<std::uint32_t>(row[dx]));
            if (other != kNone) root = joinRoots(root, other);
        }
    if (root == kNone) root = newNode(time, index, time);
    Node& c = node(root);
    c.earliest = std::min(c.earliest, time);
    c.latest = std::max(c.latest, time);
    accumulateWide(c.tot, c.totX, c.totY, c.sumX, c.sumY, c.size, x, y, tot);
    c.minIndex = std::min(c.minIndex, index);
    // The grid keeps the pixel's latest hit; a late one that is not, or that lies outside the
    // grid's 31-bit span, stays out of it.
    const std::int64_t offset = time - epoch_;
    if (offset > static_cast<std::int64_t>(*cell >> 32) && offset <= kMaxGridTime)
        *cell = cellValue(static_cast<std::uint32_t>(offset), root);
}

inline ClusterSums ClusterSweep::sumsOf(const Node& n) {
    return {n.earliest,
            n.tot + low(n.packedTotHits),
            n.totX + low(n.packedTotXY),
            n.totY + high(n.packedTotXY),
            n.sumX + low(n.packedXY),
            n.sumY + high(n.packedXY),
            n.size + high(n.packedTotHits),
            n.minIndex};
}

void ClusterSweep::orderGroup() {
    const auto before = [this](std::uint32_t a, std::uint32_t z) {
        const Node& first = node(a);
        const Node& second = node(z);
        if (first.earliest != second.earliest) return first.earliest < second.earliest;
        if (first.minIndex != second.minIndex) return first.minIndex < second.minIndex;
        return comesBefore(sumsOf(first).cluster(), sumsOf(second).cluster());
    };
    // Made in time order, they mostly are in order already.
    if (!std::is_sorted(group_.begin(), group_.end(), before))
        std::sort(group_.begin(), group_.end(), before);
}

template <class Emit>
void ClusterSweep::emitFinishedTo(std::int64_t now, Emit&& emit) {
    // A cluster is finished when no hit from now on can lie within the window of its latest.
    // Those of one group go out together, by earliest time, then smallest matrix index.
    while (head_ != tail_) {
        const Node& oldest = node(head_);
        if (oldest.parent != head_) {
            ++head_;
            continue;
        }
        if (oldest.latest + window_ >= now) return;
        // Mostly the next cluster is of a later group: this one goes out alone.
        const std::int64_t group = oldest.group;
        std::uint32_t next = head_ + 1;
        while (next != tail_ && node(next).parent != next) ++next;
        if (next == tail_ || node(next).group != group) {
            emit(head_);
            head_ = next;
            continue;
        }
        group_.clear();
        std::uint32_t end = head_;
        for (; end != tail_; ++end) {
            const Node& n = node(end);
            if (n.parent != end) continue;
            if (n.group != group) break;
            if (n.latest + window_ >= now) return;
            group_.push_back(end);
        }
        orderGroup();
        for (const std::uint32_t id : group_) emit(id);
        head_ = end;
    }
}

void ClusterSweep::emitFinished(std::int64_t now, std::vector<Cluster>& out) {
    emitFinishedTo(now, [&](std::uint32_t id) { out.push_back(sumsOf(node(id)).cluster()); });
}

void ClusterSweep::emitAll(std::vector<Cluster>& out) { emitFinished(INT64_MAX, out); }

void ClusterSweep::emitAll(std::vector<ClusterSums>& out, std::vector<std::uint32_t>& ids) {
    emitFinishedTo(INT64_MAX, [&](std::uint32_t id) {
        out.push_back(sumsOf(node(id)));
        ids.push_back(id);
    });
}

void ClusterSweep::beginRange(std::int64_t start, bool follows) {
    if (!follows)
        restart(start);
    else if (start - epoch_ > kRebaseAfter)
        rebase(start);
}

std::uint32_t ClusterSweep::seed(std::int64_t time, std::uint32_t index) {
    const std::uint32_t id = newNode(time, index, time);
    Node& n = node(id);
    n.earliest = INT64_MAX;
    n.minIndex = ~0u;
    std::uint32_t x = 0, y = 0;
    std::uint64_t* const cell = cellOf(index, x, y);
    // A hit of the range before at the same time may be there already, with an id long gone.
    const auto offset = static_cast<std::uint32_t>(time - epoch_);
    if ((*cell >> 32) <= offset) *cell = cellValue(offset, id);
    return id;
}

std::uint32_t ClusterSweep::rootOf(std::uint32_t id) { return find(id); }

std::uint32_t ClusterSweep::rootAt(std::uint32_t index) {
    std::uint32_t x = 0, y = 0;
    return find(static_cast<std::uint32_t>(*cellOf(index, x, y)));
}

}  // namespace brix::cluster
