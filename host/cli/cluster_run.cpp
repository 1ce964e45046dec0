#include "host/cli/cluster_run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "recorded/hit_file_reader.h"

namespace hostcli {

namespace {

// About a second of hits at the chip's highest rate: room for the clustering thread to fall
// behind for a moment without holding up the thread that feeds it.
constexpr std::size_t kMostQueuedHits = std::size_t{80} << 20;
// Vectors kept for the next copies, so that a steady stream maps no new pages on the thread
// that receives DataReady.
constexpr std::size_t kMostSpares = 4;
// How often a followed file is looked at again while it does not grow.
constexpr auto kFollowPoll = std::chrono::milliseconds(20);
// The clustering thread gives the acquisition's threads the cores first: it may fall behind
// (the queue or the file holds what it has not taken yet), they may not.
constexpr int kClusteringNiceness = 10;

void giveWayToTheAcquisition() {
    // Linux keeps a nice value per thread; where it cannot be set the thread runs as it is.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kClusteringNiceness);
}

}  // namespace

unsigned defaultClusterThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 3 ? 1 : std::min(cores - 2, 4u);
}

ClusterRun::ClusterRun(const ClusterOptions& options)
    : options_(options), writer_(options.file, brix::cluster::clusterFileKindOf(options.file)) {
    if (writer_.error() != 0)
        problem_ = "cannot write " + options.file + ": " + std::strerror(writer_.error());
    if (!options.centroidImage.empty()) centroids_.emplace();
}

ClusterRun::~ClusterRun() {
    if (thread_.joinable()) end();
}

void ClusterRun::makeClusterer() {
    if (options_.threads <= 1)
        clusterer_.emplace(std::in_place_type<brix::cluster::Clusterer>, options_.settings);
    else
        clusterer_.emplace(std::in_place_type<brix::cluster::ParallelClusterer>, options_.settings,
                           options_.threads);
}

void ClusterRun::startFeeding() {
    thread_ = std::thread([this] {
        giveWayToTheAcquisition();
        makeClusterer();
        feedLoop();
    });
}

void ClusterRun::startFollowing(const std::string& path) {
    thread_ = std::thread([this, path] {
        giveWayToTheAcquisition();
        makeClusterer();
        followLoop(path);
    });
}

void ClusterRun::feed(std::span<const qn::_RawTpx3Pixel> hits) {
    if (hits.empty()) return;
    std::vector<qn::_RawTpx3Pixel> copy;
    {
        // A vector the clustering thread has done with already holds mapped memory.
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            copy = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    copy.assign(hits.begin(), hits.end());
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queuedHits_ < kMostQueuedHits; });
    queuedHits_ += copy.size();
    queue_.push_back(std::move(copy));
    changed_.notify_all();
}

brix::cluster::ClusterCounts ClusterRun::cluster(std::span<const qn::_RawTpx3Pixel> hits,
                                                 bool last) {
    const brix::cluster::ClusterCounts counts = std::visit(
        [&](auto& clusterer) {
            clusterer.feed(hits);
            if (last) clusterer.flush();
            const auto finished = clusterer.finished();
            writer_.add(finished);
            if (centroids_) centroids_->add(finished);
            clusterer.clearFinished();
            return clusterer.counts();
        },
        *clusterer_);
    hitsSoFar_.store(counts.hits + counts.droppedHits, std::memory_order_relaxed);
    clustersSoFar_.store(counts.clusters, std::memory_order_relaxed);
    lateSoFar_.store(counts.lateHits, std::memory_order_relaxed);
    return counts;
}

void ClusterRun::feedLoop() {
    for (;;) {
        std::vector<qn::_RawTpx3Pixel> hits;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || ended_; });
            if (queue_.empty()) return;
            hits = std::move(queue_.front());
            queue_.pop_front();
            queuedHits_ -= hits.size();
            changed_.notify_all();
        }
        cluster(hits);
        std::lock_guard lock(mutex_);
        if (spare_.size() < kMostSpares) spare_.push_back(std::move(hits));
    }
}

bool ClusterRun::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

void ClusterRun::followLoop(std::string path) {
    // The save creates the file when the first data comes.
    std::error_code error;
    while (!std::filesystem::exists(path, error) && !waitForEnd(kFollowPoll)) {}
    brix::recorded::HitFileReader reader(path);
    std::vector<qn::_RawTpx3Pixel> hits;
    for (;;) {
        // Whatever the file held when the end was told is read before the reading stops.
        const bool ended = waitForEnd(std::chrono::milliseconds(0));
        hits.clear();
        const std::size_t taken = reader.read(hits, ended);
        cluster(hits);
        if (taken == 0) {
            if (ended || !reader.problem().empty()) break;
            waitForEnd(kFollowPoll);
        }
    }
    readProblem_ = reader.problem();
    if (reader.skippedPackets() != 0 && readProblem_.empty())
        readProblem_ = std::to_string(reader.skippedPackets()) + " packets of unknown kinds in " +
                       path + " skipped";
}

ClusterOutcome ClusterRun::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    if (!clusterer_) makeClusterer();
    ClusterOutcome outcome;
    outcome.counts = cluster({}, true);
    writer_.finish();
    outcome.written = writer_.written();
    std::string problem = !problem_.empty() ? problem_ : readProblem_;
    if (problem.empty() && writer_.unwritten() != 0)
        problem = std::to_string(writer_.unwritten()) + " clusters not written to " +
                  options_.file + ": " + std::strerror(writer_.error());
    if (problem.empty() && outcome.counts.droppedHits != 0)
        problem = std::to_string(outcome.counts.droppedHits) +
                  " hits off the matrix or beyond any readout's time not clustered";
    if (centroids_) {
        try {
            centroids_->write(options_.centroidImage, options_.logScale);
        } catch (const std::exception& e) {
            if (problem.empty()) problem = e.what();
        }
    }
    outcome.problem = problem;
    return outcome;
}

}  // namespace hostcli
