#include "cluster/clusterer.h"

#include "cluster/raw_hit.h"

namespace brix::cluster {

Clusterer::Clusterer(const ClusterSettings& settings)
    : settings_(checkedSettings(settings)),
      pixels_(settings.width * settings.height),
      reorder_(settings.maxDisorder, settings.window + 1),
      sweep_(settings) {}

void Clusterer::start(std::int64_t time) {
    started_ = true;
    newest_ = time;
    reorder_.restart(time - settings_.maxDisorder);
    sweep_.restart(reorder_.front());
}

void Clusterer::sweep(const SortedBucket& bucket) {
    sweep_.add(bucket);
    reorder_.setTimeOrder(sweep_.timeOrderPays());
}

void Clusterer::releaseBefore(std::int64_t limit) {
    reorder_.releaseBefore(limit, [this](const SortedBucket& bucket) { sweep(bucket); });
    sweep_.emitFinished(reorder_.front(), finished_);
}

void Clusterer::feed(std::span<const qn::_RawTpx3Pixel> hits) {
    const std::size_t finishedBefore = finished_.size();
    // The loop keeps its state in locals: stores of hits could otherwise change members as far
    // as the compiler can tell, and it would read them again for every hit.
    const std::int64_t disorder = settings_.maxDisorder;
    const std::uint32_t pixels = pixels_;
    std::uint64_t dropped = 0;
    std::uint64_t late = 0;
    // The newest time, the one from which on it releases the oldest bucket (before the run has
    // started, from the first hit on), and the front.
    std::int64_t newest = newest_;
    std::int64_t front = reorder_.front();
    std::int64_t releaseAt = started_ ? front + reorder_.bucketSpan() + disorder : INT64_MIN;
    ReorderBuffer::Adder adder(reorder_);
    for (const qn::_RawTpx3Pixel& pixel : hits) {
        const RawHit hit = rawHitOf(pixel);
        if ((pixel.toa >= kMaxCoarseTime) | (hit.index >= pixels)) [[unlikely]] {
            ++dropped;
            continue;
        }
        // Without a branch on it: a hit is the newest one about as often as not.
        newest = std::max(newest, hit.time);
        if (newest >= releaseAt) [[unlikely]] {
            adder.counted();
            if (started_) {
                // Released per hit, not per feed, so that late hits meet the same state
                // however the stream is cut.
                releaseBefore(newest - disorder);
            } else {
                start(hit.time);
                newest = newest_;
            }
            front = reorder_.front();
            releaseAt = front + reorder_.bucketSpan() + disorder;
        }
        if (hit.time < newest - disorder) [[unlikely]] {
            ++late;
            if (hit.time < front) {
                sweep_.addLate(hit.time, hit.index, hit.tot);
                continue;
            }
        }
        adder.add(hit.time, hit.index, hit.tot);
    }
    adder.counted();
    newest_ = newest;
    counts_.hits += hits.size() - dropped;
    counts_.droppedHits += dropped;
    counts_.lateHits += late;
    counts_.clusters += finished_.size() - finishedBefore;
}

void Clusterer::flush() {
    const std::size_t finishedBefore = finished_.size();
    reorder_.releaseAll([this](const SortedBucket& bucket) { sweep(bucket); });
    sweep_.emitAll(finished_);
    counts_.clusters += finished_.size() - finishedBefore;
    started_ = false;
}

}  // namespace brix::cluster
