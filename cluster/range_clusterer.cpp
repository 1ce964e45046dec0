#include "cluster/range_clusterer.h"

#include <algorithm>

namespace brix::cluster {

RangeClusterer::RangeClusterer(const ClusterSettings& settings, std::int64_t span)
    : reorder_(span, settings.window + 1), sweep_(settings), span_(span) {}

void RangeClusterer::cluster(RangeJob& job) {
    // The grid holds nothing of this range's time when the range comes after the last one.
    sweep_.beginRange(job.start, used_ && job.start >= previousEnd_);
    used_ = true;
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

    // The links are taken while the clusters are open, as roots; the roots then get places.
    job.seedLinks.clear();
    for (const std::uint32_t id : seedIds_) job.seedLinks.push_back(sweep_.rootOf(id));
    job.tailLinks.clear();
    for (const RawHit& hit : job.tail) job.tailLinks.push_back(sweep_.rootAt(hit.index));
    sums_.clear();
    ids_.clear();
    placeOf_.assign(sweep_.nextId() - firstId, kNoLink);
    sweep_.emitAllSums(sums_, ids_);

    // Seeds that no hit joined are no clusters.
    order_.clear();
    for (std::uint32_t i = 0; i < sums_.size(); ++i)
        if (sums_[i].size != 0) order_.push_back(i);
    std::sort(order_.begin(), order_.end(),
              [this](std::uint32_t a, std::uint32_t z) { return comesBefore(sums_[a], sums_[z]); });
    job.clusters.clear();
    for (const std::uint32_t i : order_) {
        placeOf_[ids_[i] - firstId] = static_cast<std::uint32_t>(job.clusters.size());
        job.clusters.push_back(sums_[i]);
    }
    for (std::uint32_t& link : job.seedLinks) link = placeOf_[link - firstId];
    for (std::uint32_t& link : job.tailLinks) link = placeOf_[link - firstId];
}

}  // namespace brix::cluster
