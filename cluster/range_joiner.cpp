/*
 * Merges the parts that ranges report into whole clusters and releases these range by range. Each
 * add appends the new parts, unites them with the groups their seeds link to, settles the groups
 * that cannot grow any more and releases the ranges that no open group holds back. Ranges are
 * numbered as they are taken, and waiting_ holds those from firstWaiting_ to ranges_ - 1 without
 * gaps, so a home is found by subtraction.
 */
#include "cluster/range_joiner.h"

#include <algorithm>

namespace brix::cluster {

namespace {

// Enough for the jobs in flight at a time.
constexpr std::size_t kMostSpares = 64;

}  // namespace

// Each step points a part at its grandparent, which shortens the path for later searches.
std::uint32_t RangeJoiner::find(std::uint32_t part) {
    while (parts_[part].parent != part) {
        const std::uint32_t grandparent = parts_[parts_[part].parent].parent;
        parts_[part].parent = grandparent;
        part = grandparent;
    }
    return part;
}

void RangeJoiner::unite(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    Part& keep = parts_[std::min(a, b)];
    Part& gone = parts_[std::max(a, b)];
    // The group goes out in the range of its earliest hit.
    if (gone.sums.earliest < keep.sums.earliest) keep.home = gone.home;
    keep.sums.add(gone.sums);
    gone.parent = std::min(a, b);
}

// Needs open_ to be as long as parts_ and to mark roots only. With roots 0, 2 and 3, of which 0
// and 3 are open, remap_ sends 0 to 0 and 3 to 1, while 2 becomes a cluster of its home range.
// Parts that are not roots are dropped, their sums being in their root already.
void RangeJoiner::settle() {
    kept_.clear();
    remap_.assign(parts_.size(), kNoLink);
    for (std::uint32_t part = 0; part < parts_.size(); ++part) {
        if (parts_[part].parent != part) continue;
        const Part& root = parts_[part];
        if (open_[part]) {
            remap_[part] = static_cast<std::uint32_t>(kept_.size());
            kept_.push_back({root.sums, root.home, static_cast<std::uint32_t>(kept_.size())});
        } else {
            waiting_[root.home - firstWaiting_].joined.push_back(root.sums.cluster());
        }
    }
    parts_.swap(kept_);
}

void RangeJoiner::add(RangeJob& job, std::vector<Cluster>& out) {
    const std::uint64_t range = ranges_++;
    Waiting& waiting = waiting_.emplace_back();
    if (!spare_.empty()) {
        waiting.clusters.swap(spare_.back());
        spare_.pop_back();
    }
    waiting.clusters.swap(job.clusters);

    // Part p of the range is parts_[first + p]; seed i is tail hit i of the range before.
    const auto first = static_cast<std::uint32_t>(parts_.size());
    for (const ClusterSums& sums : job.parts)
        parts_.push_back({sums, range, static_cast<std::uint32_t>(parts_.size())});
    // tailParts_ still holds good here: the last settle put the open groups first, and new parts
    // only went in behind them.
    for (std::size_t i = 0; i < job.seedLinks.size(); ++i)
        if (job.seedLinks[i] != kNoLink) unite(tailParts_[i], first + job.seedLinks[i]);

    // Marked only after all the uniting, because a root found earlier could since have been joined
    // to another.
    open_.assign(parts_.size(), false);
    tailParts_.clear();
    for (const std::uint32_t part : job.tailLinks) {
        tailParts_.push_back(find(first + part));
        open_[tailParts_.back()] = true;
    }
    settle();
    for (std::uint32_t& part : tailParts_) part = remap_[part];
    release(out);
}

void RangeJoiner::finish(std::vector<Cluster>& out) {
    open_.assign(parts_.size(), false);
    settle();
    tailParts_.clear();
    release(out);
}

// With ranges 5 to 7 waiting and an open group whose home is 6, only 5 goes out: that group's
// cluster must still be sorted into 6, and 7 has to follow it.
void RangeJoiner::release(std::vector<Cluster>& out) {
    std::uint64_t openFrom = ranges_;
    for (const Part& group : parts_) openFrom = std::min(openFrom, group.home);
    const auto before = [](const Cluster& a, const Cluster& z) { return comesBefore(a, z); };
    for (; !waiting_.empty() && firstWaiting_ < openFrom; ++firstWaiting_) {
        // Whole clusters come in order; joined ones, few, are put among them.
        Waiting& range = waiting_.front();
        std::sort(range.joined.begin(), range.joined.end(), before);
        const std::size_t from = out.size();
        out.insert(out.end(), range.clusters.begin(), range.clusters.end());
        out.insert(out.end(), range.joined.begin(), range.joined.end());
        // Merges only what this range appended, from the index from on; clusters already in out
        // stay where they are.
        std::inplace_merge(out.begin() + static_cast<std::ptrdiff_t>(from),
                           out.end() - static_cast<std::ptrdiff_t>(range.joined.size()), out.end(),
                           before);
        range.clusters.clear();
        if (spare_.size() < kMostSpares) spare_.push_back(std::move(range.clusters));
        waiting_.pop_front();
    }
}

}  // namespace brix::cluster
