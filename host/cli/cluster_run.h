// Clusters the hits of a run on a thread of its own, beside the acquisition: fed the hits a
// host reads on each DataReady (the feeding thread only copies them), or following the file
// the run saves to as it grows, so that clustering may finish after the stream but never holds
// it up. The clusters go to a cluster file and, when asked, a centroid image.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cluster/cluster_file_writer.h"
#include "cluster/cluster_settings.h"
#include "cluster/clusterer.h"
#include "cluster/parallel_clusterer.h"
#include "host/cli/centroid_image.h"
#include "qn/tpx3_pixel.h"

namespace hostcli {

/// Threads to cluster with: one, the clustering thread itself in one pass, on a machine of up
/// to three cores; else the cores beyond two, up to four (80 Mhits/s needs two), that cluster
/// ranges of the stream beside it.
unsigned defaultClusterThreads();

struct ClusterOptions {
    std::string file;           ///< the cluster file; empty: no clustering
    std::string centroidImage;  ///< the centroid image (PNG), or empty
    bool logScale = false;
    brix::cluster::ClusterSettings settings;
    unsigned threads = defaultClusterThreads();  ///< threads that cluster
};

/// What a clustered run came to.
struct ClusterOutcome {
    brix::cluster::ClusterCounts counts;
    std::uint64_t written = 0;  ///< clusters whose record reached the file
    std::string problem;        ///< why not every hit was clustered or stored; empty when all were
};

class ClusterRun {
public:
    /// Creates the cluster file; problem() tells when it cannot be.
    explicit ClusterRun(const ClusterOptions& options);
    /// Ends the run if end() was not called.
    ~ClusterRun();
    ClusterRun(const ClusterRun&) = delete;
    ClusterRun& operator=(const ClusterRun&) = delete;

    const std::string& problem() const { return problem_; }

    /// Starts clustering what feed() hands over.
    void startFeeding();
    /// Starts clustering the hits of a file (t3r, t3p or t3pa) that may still be growing.
    void startFollowing(const std::string& path);
    /// Copies hits to the clustering thread; waits while it is a good many behind.
    void feed(std::span<const qn::_RawTpx3Pixel> hits);
    /// The stream has ended: clusters the rest, writes the files and returns what came of it.
    ClusterOutcome end();

    /// For progress lines: hits clustered and clusters finished so far.
    std::uint64_t hitsSoFar() const { return hitsSoFar_.load(std::memory_order_relaxed); }
    std::uint64_t clustersSoFar() const { return clustersSoFar_.load(std::memory_order_relaxed); }
    std::uint64_t lateHitsSoFar() const { return lateSoFar_.load(std::memory_order_relaxed); }

private:
    /// One pass, or threads for ranges; made on the clustering thread, so that the threads it
    /// starts give way to the acquisition as it does.
    void makeClusterer();
    void feedLoop();
    void followLoop(std::string path);
    /// Feeds the hits (and ends the run after them when last), passes the finished clusters
    /// on and returns the counts so far.
    brix::cluster::ClusterCounts cluster(std::span<const qn::_RawTpx3Pixel> hits,
                                         bool last = false);
    bool waitForEnd(std::chrono::milliseconds timeout);

    const ClusterOptions options_;
    std::optional<std::variant<brix::cluster::Clusterer, brix::cluster::ParallelClusterer>>
        clusterer_;
    brix::cluster::ClusterFileWriter writer_;
    std::optional<CentroidImage> centroids_;
    std::string problem_;
    std::string readProblem_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<qn::_RawTpx3Pixel>> queue_;
    std::size_t queuedHits_ = 0;
    std::vector<std::vector<qn::_RawTpx3Pixel>> spare_;
    bool ended_ = false;
    std::atomic<std::uint64_t> hitsSoFar_{0};
    std::atomic<std::uint64_t> clustersSoFar_{0};
    std::atomic<std::uint64_t> lateSoFar_{0};
};

}  // namespace hostcli
