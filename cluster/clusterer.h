// Clusters a stream of hits as it arrives. A host feeds the records it reads on each DataReady,
// takes the clusters that are finished after each feed, and flushes at the end of the run:
//
//     brix::cluster::Clusterer clusterer;          // or with ClusterSettings
//     clusterer.feed(hits);                        // std::span<const qn::_RawTpx3Pixel>
//     write(clusterer.finished());                 // in order: earliest time, smallest index
//     clusterer.clearFinished();
//     ...
//     clusterer.flush();                           // the run ends: every cluster is finished
//     write(clusterer.finished());
//
// Two hits are neighbours when |dx| <= radius, |dy| <= radius and |dt| <= window; a cluster is
// a connected group of neighbours among all hits of the run. The result does not depend on how
// the stream is cut into feeds, nor on the order of hits that come up to maxDisorder behind the
// newest time seen. A hit that comes later still is clustered with what is still open around
// it and counted as late: only then may the result differ from the whole run's, and clusters
// may go out of order. Memory holds the hits of the last maxDisorder plus window, and the
// clusters finished behind one that is still open.
#pragma once

#include "cluster/cluster.h"
#include "cluster/cluster_settings.h"
#include "cluster/cluster_sweep.h"
#include "cluster/reorder_buffer.h"

#include "qn/tpx3_pixel.h"

#include <cstdint>
#include <span>
#include <vector>

namespace brix::cluster {

struct ClusterCounts {
    std::uint64_t hits = 0;      // hits clustered
    std::uint64_t clusters = 0;  // clusters finished
    // Hits that came more than maxDisorder behind the newest time seen (clustered all the same).
    std::uint64_t lateHits = 0;
    // Hits not clustered: their matrix index lies outside the matrix, or their coarse time is
    // beyond any readout's (2^58 ticks).
    std::uint64_t droppedHits = 0;
};

class Clusterer {
public:
    // Throws std::invalid_argument with settingsProblem's text for settings that cannot be used.
    explicit Clusterer(const ClusterSettings& settings = {});

    void feed(std::span<const qn::_RawTpx3Pixel> hits);
    // Ends the run: every cluster is finished. Hits fed afterwards start a new run.
    void flush();

    // The clusters finished so far, in order, until clearFinished.
    std::span<const Cluster> finished() const { return finished_; }
    void clearFinished() { finished_.clear(); }

    const ClusterCounts& counts() const { return counts_; }
    const ClusterSettings& settings() const { return settings_; }

private:
    void start(std::int64_t time);
    void releaseBefore(std::int64_t limit);
    // Clusters a bucket's hits, and has the next ones sorted as suits the stream.
    void sweep(const SortedBucket& bucket);

    const ClusterSettings settings_;
    const std::uint32_t pixels_;
    ReorderBuffer reorder_;
    ClusterSweep sweep_;
    bool started_ = false;
    std::int64_t newest_ = 0;
    std::vector<Cluster> finished_;
    ClusterCounts counts_;
};

}  // namespace brix::cluster
