#include "cluster/range_clusterer.h"

#include <algorithm>

namespace brix::cluster {

RangeClusterer::RangeClusterer(const ClusterSettings& settings, std::int64_t span)
    : reorder_(span, settings.window + 1), sweep_(settings), span_(span) {}

void RangeClusterer::cluster(RangeJob& job) {
    // The grid holds nothing of this range's time when the range comes after the last one of
    // its run; another run's hits may lie anywhere.
    sweep_.beginRange(job.start, used_ && job.run == previousRun_ && job.start >= previousEnd_);
    used_ = true;
    previousRun_ = job.run;
    previousEnd_ = job.start + span_;

    const std::uint32_t firstId = sweep_.nextId();
    seedIds_.clear();
    for (const RawHit& seed : job.seeds) seedIds_.push_back(sweep_.seed(seed.time, seed.index));
    for (const RawHit& hit : job.late) sweep_.addLate(hit.time, hit.index, hit.tot);

    reorder_.restart(job.start);
    reorder_.setTimeOrder(false);
    {
        ReorderBuffer::Adder adder(reorder_);
        for (const std::uint64_t hit : job.hits)
            adder.add(job.start + static_cast<std::int64_t>(hit >> 34), BufferedHit::index(hit),
                      BufferedHit::tot(hit));
        adder.counted();
    }
    reorder_.releaseAll([this](const SortedBucket& bucket) {
        sweep_.add(bucket);
        reorder_.setTimeOrder(sweep_.timeOrderPays());
    });

    // The links are taken while the clusters are open, as roots; the roots then get parts.
    job.seedLinks.clear();
    for (const std::uint32_t id : seedIds_) job.seedLinks.push_back(sweep_.rootOf(id));
    job.tailLinks.clear();
    for (const RawHit& hit : job.tail) job.tailLinks.push_back(sweep_.rootAt(hit.index));
    sums_.clear();
    ids_.clear();
    sweep_.emitAll(sums_, ids_);
    // Roots of links are marked, then given their parts.
    constexpr std::uint32_t kLinked = kNoLink - 1;
    partOf_.assign(sweep_.nextId() - firstId, kNoLink);
    for (const std::uint32_t root : job.seedLinks) partOf_[root - firstId] = kLinked;
    for (const std::uint32_t root : job.tailLinks) partOf_[root - firstId] = kLinked;

    // Seeds that no hit joined are no clusters, and link to none.
    job.parts.clear();
    job.clusters.clear();
    for (std::uint32_t i = 0; i < sums_.size(); ++i) {
        if (sums_[i].size == 0) continue;
        std::uint32_t& part = partOf_[ids_[i] - firstId];
        if (part == kNoLink) {
            job.clusters.push_back(sums_[i].cluster());
        } else {
            part = static_cast<std::uint32_t>(job.parts.size());
            job.parts.push_back(sums_[i]);
        }
    }
    for (std::uint32_t& link : job.seedLinks) {
        const std::uint32_t part = partOf_[link - firstId];
        link = part == kLinked ? kNoLink : part;
    }
    for (std::uint32_t& link : job.tailLinks) link = partOf_[link - firstId];
    // They go out in order but for the clusters of late hits, which only join what they meet.
    const auto before = [](const Cluster& a, const Cluster& z) { return comesBefore(a, z); };
    if (!std::is_sorted(job.clusters.begin(), job.clusters.end(), before))
        std::sort(job.clusters.begin(), job.clusters.end(), before);
}

}  // namespace brix::cluster
