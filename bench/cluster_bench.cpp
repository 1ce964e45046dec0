// Clustering speed: the simulator's clusters and tracks, and uniform hits, both at the chip's
// 80 Mhits/s, generated before timing and fed as a host feeds them, a read block's worth at a
// time; on one core (Clusterer), and with ranges on 1 to 4 threads of their own beside the
// feeding one (ParallelClusterer). BM_PlainPass only reads the same records, the floor of any
// pass over them. Mhits/s is over real time.
#include "cluster/clusterer.h"
#include "cluster/parallel_clusterer.h"
#include "cluster/raw_hit.h"
#include "sim/core/hit_source.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr double kHitRate = 80e6;
constexpr std::uint64_t kTicks = 4'000'000;  // 0.1 s: 8 M hits
// A host may cut what it reads into pieces that stay in the cache; the result is the same.
constexpr std::size_t kFeedHits = std::size_t{1} << 16;

std::vector<qn::_RawTpx3Pixel> recordsFrom(brix::sim::HitSource& source) {
    std::vector<brix::sim::Hit> hits(1 << 16);
    std::vector<qn::_RawTpx3Pixel> records;
    while (const std::size_t n = source.next(hits))
        for (std::size_t i = 0; i < n; ++i) {
            const brix::sim::Hit& hit = hits[i];
            qn::_RawTpx3Pixel record{};
            record.index[0] = static_cast<std::uint8_t>(hit.index);
            record.index[1] = static_cast<std::uint8_t>(hit.index >> 8);
            record.toa = hit.toa;
            record.ftoaTot = static_cast<std::uint16_t>(hit.tot << 6 | hit.ftoa << 1);
            records.push_back(record);
        }
    return records;
}

const std::vector<qn::_RawTpx3Pixel>& clusterStream() {
    static const auto records =
        recordsFrom(*brix::sim::makeClusterSource(kHitRate, 7, 1000, kTicks));
    return records;
}

const std::vector<qn::_RawTpx3Pixel>& uniformStream() {
    static const auto records =
        recordsFrom(*brix::sim::makeUniformSource(kHitRate, 7, 1000, kTicks));
    return records;
}

void reportRate(benchmark::State& state, std::size_t hits) {
    state.counters["Mhits/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(hits) / 1e6,
        benchmark::Counter::kIsRate);
}

template <class AnyClusterer, class... Threads>
void cluster(benchmark::State& state, const std::vector<qn::_RawTpx3Pixel>& records,
             Threads... threads) {
    std::uint64_t clusters = 0;
    for (auto _ : state) {
        AnyClusterer clusterer(brix::cluster::ClusterSettings{}, threads...);
        for (std::size_t at = 0; at < records.size(); at += kFeedHits) {
            clusterer.feed(
                std::span(records).subspan(at, std::min(kFeedHits, records.size() - at)));
            clusterer.clearFinished();
        }
        clusterer.flush();
        clusters = clusterer.counts().clusters;
        if (clusterer.counts().hits != records.size()) state.SkipWithError("hits were lost");
    }
    reportRate(state, records.size());
    state.counters["hits/cluster"] = static_cast<double>(records.size()) /
                                     static_cast<double>(std::max<std::uint64_t>(clusters, 1));
}

using brix::cluster::Clusterer;
using brix::cluster::ParallelClusterer;

void BM_Cluster_ClustersAndTracks(benchmark::State& state) {
    cluster<Clusterer>(state, clusterStream());
}
void BM_Cluster_Uniform(benchmark::State& state) { cluster<Clusterer>(state, uniformStream()); }
void BM_ParallelCluster_ClustersAndTracks(benchmark::State& state) {
    cluster<ParallelClusterer>(state, clusterStream(), static_cast<unsigned>(state.range(0)));
}
void BM_ParallelCluster_Uniform(benchmark::State& state) {
    cluster<ParallelClusterer>(state, uniformStream(), static_cast<unsigned>(state.range(0)));
}

// Decodes every record's time, index and ToT and folds them into a sum.
void BM_PlainPass(benchmark::State& state) {
    const auto& records = clusterStream();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const qn::_RawTpx3Pixel& record : records) {
            const brix::cluster::RawHit hit = brix::cluster::rawHitOf(record);
            sum += static_cast<std::uint64_t>(hit.time) ^ hit.index ^ hit.tot;
        }
        benchmark::DoNotOptimize(sum);
    }
    reportRate(state, records.size());
}

BENCHMARK(BM_Cluster_ClustersAndTracks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cluster_Uniform)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelCluster_ClustersAndTracks)
    ->ArgName("threads")
    ->DenseRange(1, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParallelCluster_Uniform)
    ->ArgName("threads")
    ->DenseRange(1, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
