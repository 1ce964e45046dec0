// Clusters a stream as Clusterer does, with the same result, on threads of its own: the stream
// is cut into ranges of time, each clustered on its own by one of the threads, and their
// clusters are joined where ranges meet (range_clusterer.h, range_joiner.h). The calling thread
// takes the records, files each hit in its range, hands on a range once no hit of it can come
// any more (maxDisorder behind the newest time seen), and joins the ranges that are done.
//
// Clusters go out as the threads finish their ranges: after some later feed, or at the flush.
// A hit that comes after its range has been handed on is counted as late, as with Clusterer,
// and joins what is near it among the earliest range still open and the tail of the one before.
#pragma once

#include "cluster/cluster.h"
#include "cluster/cluster_settings.h"
#include "cluster/clusterer.h"
#include "cluster/range_clusterer.h"
#include "cluster/range_joiner.h"

#include "qn/tpx3_pixel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace brix::cluster {

class ParallelClusterer {
public:
    // Ranges of 2^16 time units (0.1 ms), as wide as the settings need.
    static constexpr unsigned kRangeShift = 16;

    // threads: how many cluster ranges (at least one). Throws std::invalid_argument with
    // settingsProblem's text for settings that cannot be used, and for a window of 2^30 units,
    // for which ranges would have to be wider than a hit's offset in them can be.
    explicit ParallelClusterer(const ClusterSettings& settings = {}, unsigned threads = 2,
                               unsigned rangeShift = kRangeShift);
    ~ParallelClusterer();
    ParallelClusterer(const ParallelClusterer&) = delete;
    ParallelClusterer& operator=(const ParallelClusterer&) = delete;

    void feed(std::span<const qn::_RawTpx3Pixel> hits);
    // Ends the run: waits for every range, and every cluster is finished. Hits fed afterwards
    // start a new run.
    void flush();

    std::span<const Cluster> finished() const { return finished_; }
    void clearFinished() { finished_.clear(); }
    const ClusterCounts& counts() const { return counts_; }
    const ClusterSettings& settings() const { return settings_; }
    std::int64_t rangeSpan() const { return std::int64_t{1} << shift_; }

private:
    void start(std::int64_t time);
    RangeJob& rangeOf(std::int64_t key);
    // Hands on every range that ends at or before limit.
    void handOnBefore(std::int64_t limit);
    void handOn(std::int64_t key);
    // Joins the ranges that are done, in order; with wait, until at most pending remain.
    void joinDone(std::size_t pending);
    void work(std::unique_ptr<RangeClusterer> clusterer);

    const ClusterSettings settings_;
    const std::uint32_t pixels_;
    const unsigned shift_;
    const std::int64_t keyMask_;
    const std::size_t maxInFlight_;
    // The ranges still open, by key (time >> shift_); null where none holds a hit.
    std::vector<std::unique_ptr<RangeJob>> open_;
    std::size_t openJobs_ = 0;
    std::int64_t frontKey_ = 0;  // ranges before it have been handed on
    std::int64_t lastKey_ = 0;   // the range handed on last, whose tail is lastTail_
    std::vector<RawHit> lastTail_;
    bool started_ = false;
    std::uint64_t run_ = 0;
    std::int64_t newest_ = 0;
    RangeJoiner joiner_;
    std::vector<Cluster> finished_;
    ClusterCounts counts_;

    std::mutex mutex_;
    std::condition_variable work_;  // a range to cluster, or the end
    std::condition_variable done_;  // a range clustered
    // Handed on, in order, and whether each is done; the threads take them from queue_.
    struct InFlight {
        std::unique_ptr<RangeJob> job;
        bool done;
    };
    std::deque<InFlight> inFlight_;
    std::deque<InFlight*> queue_;
    std::vector<std::unique_ptr<RangeJob>> spare_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace brix::cluster
