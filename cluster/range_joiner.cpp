#include "cluster/range_joiner.h"

#include <algorithm>

namespace brix::cluster {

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
    if (comesBefore(gone.sums, keep.sums)) keep.home = gone.home;
    keep.sums.add(gone.sums);
    gone.parent = std::min(a, b);
}

void RangeJoiner::settle(const std::vector<bool>& open, std::vector<std::uint32_t>& remap) {
    kept_.clear();
    remap.assign(parts_.size(), kNoLink);
    for (std::uint32_t part = 0; part < parts_.size(); ++part) {
        if (parts_[part].parent != part) continue;
        const Part& root = parts_[part];
        if (open[part]) {
            remap[part] = static_cast<std::uint32_t>(kept_.size());
            kept_.push_back({root.sums, root.home, static_cast<std::uint32_t>(kept_.size())});
        } else {
            waiting_[root.home - firstWaiting_].clusters.push_back(root.sums.cluster());
        }
    }
    parts_.swap(kept_);
}

void RangeJoiner::add(const RangeJob& job, std::vector<Cluster>& out) {
    const std::uint64_t range = ranges_++;
    Waiting& waiting = waiting_.emplace_back();

    // The clusters linked to a range beside this one become parts; the others are whole.
    partOf_.assign(job.clusters.size(), kNoLink);
    const auto linked = [&](std::uint32_t cluster) {
        if (partOf_[cluster] != kNoLink) return;
        partOf_[cluster] = static_cast<std::uint32_t>(parts_.size());
        parts_.push_back({job.clusters[cluster], range, partOf_[cluster]});
    };
    for (const std::uint32_t cluster : job.seedLinks)
        if (cluster != kNoLink) linked(cluster);
    for (const std::uint32_t cluster : job.tailLinks) linked(cluster);
    for (std::uint32_t cluster = 0; cluster < job.clusters.size(); ++cluster)
        if (partOf_[cluster] == kNoLink)
            waiting.clusters.push_back(job.clusters[cluster].cluster());

    // Seed i is tail hit i of the range before.
    for (std::size_t i = 0; i < job.seedLinks.size(); ++i)
        if (job.seedLinks[i] != kNoLink) unite(tailParts_[i], partOf_[job.seedLinks[i]]);

    open_.assign(parts_.size(), false);
    tailParts_.clear();
    for (const std::uint32_t cluster : job.tailLinks) {
        tailParts_.push_back(find(partOf_[cluster]));
        open_[tailParts_.back()] = true;
    }
    settle(open_, remap_);
    for (std::uint32_t& part : tailParts_) part = remap_[part];
    release(out);
}

void RangeJoiner::finish(std::vector<Cluster>& out) {
    open_.assign(parts_.size(), false);
    settle(open_, remap_);
    tailParts_.clear();
    release(out);
}

void RangeJoiner::release(std::vector<Cluster>& out) {
    std::uint64_t openFrom = ranges_;
    for (const Part& group : parts_) openFrom = std::min(openFrom, group.home);
    for (; !waiting_.empty() && firstWaiting_ < openFrom; ++firstWaiting_) {
        std::vector<Cluster>& clusters = waiting_.front().clusters;
        // Whole clusters come in order; joined ones are added among them.
        const auto before = [](const Cluster& a, const Cluster& z) { return comesBefore(a, z); };
        if (!std::is_sorted(clusters.begin(), clusters.end(), before))
            std::sort(clusters.begin(), clusters.end(), before);
        out.insert(out.end(), clusters.begin(), clusters.end());
        waiting_.pop_front();
    }
}

}  // namespace brix::cluster
