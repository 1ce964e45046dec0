#include "cluster/clusterer.h"

#include "cluster/raw_hit.h"

#include <stdexcept>

namespace brix::cluster {

namespace {

const ClusterSettings& checked(const ClusterSettings& settings) {
    const std::string problem = settingsProblem(settings);
    if (!problem.empty()) throw std::invalid_argument(problem);
    return settings;
}

}  // namespace

Clusterer::Clusterer(const ClusterSettings& settings)
    : settings_(checked(settings)),
      pixels_(settings.width * settings.height),
      reorder_(settings.maxDisorder),
      sweep_(settings) {}

void Clusterer::start(std::int64_t time) {
    started_ = true;
    newest_ = time;
    reorder_.restart(time - settings_.maxDisorder);
    sweep_.restart(reorder_.front());
}

void Clusterer::releaseBefore(std::int64_t limit) {
    reorder_.releaseBefore(limit, [this](const SortedBucket& bucket) { sweep_.add(bucket); });
    sweep_.emitFinished(reorder_.front(), finished_);
}

void Clusterer::feed(std::span<const qn::_RawTpx3Pixel> hits) {
    const std::size_t finishedBefore = finished_.size();
    for (const qn::_RawTpx3Pixel& pixel : hits) {
        const RawHit hit = rawHitOf(pixel);
        if (pixel.toa >= kMaxCoarseTime || hit.index >= pixels_) {
            ++counts_.droppedHits;
            continue;
        }
        ++counts_.hits;
        if (!started_) start(hit.time);
        if (hit.time < newest_ - settings_.maxDisorder) ++counts_.lateHits;
        if (hit.time < reorder_.front()) {
            sweep_.addLate(hit.time, hit.index, hit.tot);
            continue;
        }
        if (hit.time > newest_) {
            newest_ = hit.time;
            // Released per hit, not per feed, so that late hits meet the same state however
            // the stream is cut.
            if (newest_ - settings_.maxDisorder >= reorder_.front() + reorder_.bucketSpan())
                releaseBefore(newest_ - settings_.maxDisorder);
        }
        reorder_.add(hit.time, hit.index, hit.tot);
    }
    counts_.clusters += finished_.size() - finishedBefore;
}

void Clusterer::flush() {
    const std::size_t finishedBefore = finished_.size();
    reorder_.releaseAll([this](const SortedBucket& bucket) { sweep_.add(bucket); });
    sweep_.emitAll(finished_);
    counts_.clusters += finished_.size() - finishedBefore;
    started_ = false;
}

}  // namespace brix::cluster
