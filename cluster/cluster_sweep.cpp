#include "cluster/cluster_sweep.h"

#include <algorithm>
#include <bit>

#include <immintrin.h>

namespace brix::cluster {

namespace {

// Grid times are rebased once they reach 2^30 units past the epoch, so that a bucket (at most
// 2^30 units) added after that still fits the 32 bits.
constexpr std::int64_t kRebaseAfter = std::int64_t{1} << 30;
constexpr unsigned kReciprocalBits = 40;
constexpr std::size_t kFirstNodes = 1024;
// The neighbourhood is read four cells at a time, so a row's last load may reach three cells
// past it; the grid has room for that at its end.
constexpr std::size_t kLanes = 4;
constexpr std::size_t kLookAhead = 4;

Cluster clusterOf(std::int64_t earliest, std::uint64_t tot, std::uint64_t totX, std::uint64_t totY,
                  std::uint64_t sumX, std::uint64_t sumY, std::uint64_t size,
                  std::uint32_t minIndex) {
    const bool weighted = tot != 0;
    const auto weight = static_cast<double>(weighted ? tot : size);
    return {earliest,
            static_cast<double>(weighted ? totX : sumX) / weight,
            static_cast<double>(weighted ? totY : sumY) / weight,
            tot,
            size,
            minIndex};
}

}  // namespace

ClusterSweep::ClusterSweep(const ClusterSettings& settings)
    : width_(settings.width),
      radius_(settings.radius),
      window_(settings.window),
      widthReciprocal_((std::uint64_t{1} << kReciprocalBits) / settings.width + 1),
      side_(2 * std::size_t{settings.radius} + 1),
      stride_(std::size_t{settings.width} + 2 * settings.radius),
      origin_(settings.radius * stride_ + settings.radius),
      lastLoadLanes_((std::uint64_t{1} << ((side_ - 1) % kLanes + 1)) - 1),
      grid_(stride_ * (std::size_t{settings.height} + 2 * settings.radius) + kLanes - 1),
      nodes_(kFirstNodes),
      nodeMask_(kFirstNodes - 1) {}

void ClusterSweep::restart(std::int64_t time) {
    std::fill(grid_.begin(), grid_.end(), 0);
    head_ = tail_;
    epoch_ = time - window_ - 1;
}

void ClusterSweep::rebase(std::int64_t start) {
    const std::int64_t epoch = start - window_ - 1;
    const auto shift = static_cast<std::uint64_t>(epoch - epoch_);
    for (std::uint64_t& cell : grid_) {
        const std::uint64_t time = cell & 0xFFFFFFFFu;
        cell = time > shift ? cell - shift : 0;
    }
    epoch_ = epoch;
}

inline std::uint64_t* ClusterSweep::cellOf(std::uint32_t index, std::uint32_t& x,
                                           std::uint32_t& y) {
    y = static_cast<std::uint32_t>((index * widthReciprocal_) >> kReciprocalBits);
    x = index - y * width_;
    return grid_.data() + origin_ + y * stride_ + x;
}

std::uint32_t ClusterSweep::newNode(std::int64_t time, std::uint32_t index) {
    if (tail_ - head_ == nodes_.size()) {
        std::vector<Node> wider(nodes_.size() * 2);
        const auto mask = static_cast<std::uint32_t>(wider.size() - 1);
        for (std::uint32_t id = head_; id != tail_; ++id) wider[id & mask] = node(id);
        nodes_.swap(wider);
        nodeMask_ = mask;
    }
    const std::uint32_t id = tail_++;
    node(id) = {time, time, 0, 0, 0, 0, 0, 0, id, index};
    return id;
}

inline std::uint32_t ClusterSweep::find(std::uint32_t id) {
    // Path halving: every other node on the way is pointed at its grandparent.
    for (;;) {
        Node& n = node(id);
        if (n.parent == id) return id;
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

inline void ClusterSweep::accumulate(Node& cluster, std::uint32_t x, std::uint32_t y,
                                     std::uint32_t tot, std::uint32_t index) {
    cluster.tot += tot;
    cluster.totX += std::uint64_t{tot} * x;
    cluster.totY += std::uint64_t{tot} * y;
    cluster.sumX += x;
    cluster.sumY += y;
    ++cluster.size;
    cluster.minIndex = std::min(cluster.minIndex, index);
}

inline std::uint32_t ClusterSweep::joinSeen(std::uint32_t root, std::uint64_t seen,
                                            std::size_t lanes) {
    if (seen == 0) return root;
    // Mostly every neighbour seen belongs to one cluster: one look at the cells read settles
    // that, with no branch per cell.
    const std::uint64_t first = cells_[std::countr_zero(seen)] >> 32;
    const __m256i high = _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000u));
    const __m256i wanted = _mm256_set1_epi64x(static_cast<long long>(first << 32));
    std::uint64_t same = 0;
    for (std::size_t lane = 0; lane < lanes; lane += kLanes) {
        const __m256i cells = _mm256_load_si256(reinterpret_cast<const __m256i*>(&cells_[lane]));
        const __m256i equal = _mm256_cmpeq_epi64(_mm256_and_si256(cells, high), wanted);
        same |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(equal))) << lane;
    }
    if ((seen & ~same) == 0) return joinRoots(root, find(static_cast<std::uint32_t>(first)));
    return joinMixed(root, seen);
}

std::uint32_t ClusterSweep::joinMixed(std::uint32_t root, std::uint64_t seen) {
    for (std::uint64_t rest = seen; rest != 0; rest &= rest - 1)
        root =
            joinRoots(root, find(static_cast<std::uint32_t>(cells_[std::countr_zero(rest)] >> 32)));
    // The cells are pointed at the root they lead to, so that the next hits among them find
    // one cluster at once.
    for (std::uint64_t rest = seen; rest != 0; rest &= rest - 1) {
        const auto lane = static_cast<std::size_t>(std::countr_zero(rest));
        std::uint64_t& cell = loads_[lane / kLanes][lane % kLanes];
        cell = (cell & 0xFFFFFFFFu) | std::uint64_t{root} << 32;
    }
    return root;
}

inline std::uint32_t ClusterSweep::joinNeighbours(std::uint64_t* corner, std::uint32_t time) {
    // A cell holds a neighbour when time - its time <= window; an empty cell's time (0) lies
    // more than a window before any hit's.
    const __m256i now = _mm256_set1_epi64x(time);
    const __m256i beyond = _mm256_set1_epi64x(window_ + 1);
    const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
    std::uint32_t root = kNone;
    std::uint64_t seen = 0;
    std::size_t lanes = 0;
    for (std::size_t dy = 0; dy < side_; ++dy, corner += stride_)
        for (std::size_t dx = 0; dx < side_; dx += kLanes) {
            const __m256i cells = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(corner + dx));
            const __m256i age = _mm256_sub_epi64(now, _mm256_and_si256(cells, low));
            const auto near = static_cast<std::uint64_t>(
                _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(beyond, age))));
            _mm256_store_si256(reinterpret_cast<__m256i*>(&cells_[lanes]), cells);
            loads_[lanes / kLanes] = corner + dx;
            seen |= (dx + kLanes < side_ ? near : near & lastLoadLanes_) << lanes;
            lanes += kLanes;
            if (lanes == cells_.size()) {
                root = joinSeen(root, seen, lanes);
                seen = 0;
                lanes = 0;
            }
        }
    return joinSeen(root, seen, lanes);
}

inline void ClusterSweep::prefetchNeighbourhood(std::uint64_t hit) const {
    const std::uint32_t index = BufferedHit::index(hit);
    const auto y = static_cast<std::uint32_t>((index * widthReciprocal_) >> kReciprocalBits);
    const std::uint64_t* row = grid_.data() + index + y * (stride_ - width_);
    for (std::size_t dy = 0; dy < side_; ++dy, row += stride_) __builtin_prefetch(row, 1);
}

void ClusterSweep::add(const SortedBucket& bucket) {
    if (bucket.start - epoch_ > kRebaseAfter) rebase(bucket.start);
    const auto startOffset = static_cast<std::uint32_t>(bucket.start - epoch_);
    const std::size_t corner = radius_ * stride_ + radius_;
    for (std::size_t i = 0; i < bucket.hits.size(); ++i) {
        const std::uint64_t hit = bucket.hits[i];
        // Cells far apart in the grid are fetched a few hits ahead.
        if (i + kLookAhead < bucket.hits.size()) prefetchNeighbourhood(bucket.hits[i + kLookAhead]);
        // Every time in the grid is at most this hit's.
        const std::int64_t offset = BufferedHit::offset(hit);
        const auto time = startOffset + static_cast<std::uint32_t>(offset);
        const std::uint32_t index = BufferedHit::index(hit);
        std::uint32_t x = 0, y = 0;
        std::uint64_t* const cell = cellOf(index, x, y);
        std::uint32_t root = joinNeighbours(cell - corner, time);
        if (root == kNone) root = newNode(bucket.start + offset, index);
        Node& cluster = node(root);
        cluster.latest = bucket.start + offset;
        accumulate(cluster, x, y, BufferedHit::tot(hit), index);
        *cell = time | std::uint64_t{root} << 32;
    }
}

void ClusterSweep::addLate(std::int64_t time, std::uint32_t index, std::uint32_t tot) {
    std::uint32_t x = 0, y = 0;
    std::uint64_t* const cell = cellOf(index, x, y);
    std::uint32_t root = kNone;
    const std::uint64_t* row = cell - (radius_ * stride_ + radius_);
    for (std::size_t dy = 0; dy < side_; ++dy, row += stride_)
        for (std::size_t dx = 0; dx < side_; ++dx) {
            const auto offset = static_cast<std::uint32_t>(row[dx]);
            if (offset == 0) continue;
            const std::int64_t neighbourTime = epoch_ + offset;
            if (std::max(time - neighbourTime, neighbourTime - time) > window_) continue;
            const std::uint32_t other = findLive(static_cast<std::uint32_t>(row[dx] >> 32));
            if (other != kNone) root = joinRoots(root, other);
        }
    if (root == kNone) root = newNode(time, index);
    Node& cluster = node(root);
    cluster.earliest = std::min(cluster.earliest, time);
    cluster.latest = std::max(cluster.latest, time);
    accumulate(cluster, x, y, tot, index);
    // The grid keeps the pixel's latest hit; a late one that is not, or that lies outside the
    // grid's 32-bit span, stays out of it.
    const std::int64_t offset = time - epoch_;
    if (offset > static_cast<std::uint32_t>(*cell) && offset <= 0xFFFFFFFF)
        *cell = static_cast<std::uint64_t>(offset) | std::uint64_t{root} << 32;
}

void ClusterSweep::emit(std::uint32_t id, std::vector<Cluster>& out) {
    const Node& n = node(id);
    out.push_back(clusterOf(n.earliest, n.tot, n.totX, n.totY, n.sumX, n.sumY, n.size, n.minIndex));
}

void ClusterSweep::emitFinished(std::int64_t now, std::vector<Cluster>& out) {
    // A cluster is finished when no hit from now on can lie within the window of its latest.
    // Those of one earliest time go out together, by their smallest matrix index.
    while (head_ != tail_) {
        if (node(head_).parent != head_) {
            ++head_;
            continue;
        }
        const std::int64_t earliest = node(head_).earliest;
        group_.clear();
        std::uint32_t end = head_;
        for (; end != tail_; ++end) {
            const Node& n = node(end);
            if (n.parent != end) continue;
            if (n.earliest != earliest) break;
            if (n.latest + window_ >= now) return;
            group_.push_back(end);
        }
        std::sort(group_.begin(), group_.end(), [this](std::uint32_t a, std::uint32_t b) {
            return node(a).minIndex < node(b).minIndex;
        });
        for (const std::uint32_t id : group_) emit(id, out);
        head_ = end;
    }
}

void ClusterSweep::emitAll(std::vector<Cluster>& out) { emitFinished(INT64_MAX, out); }

}  // namespace brix::cluster
