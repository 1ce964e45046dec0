#include "cluster/clusterer.h"
#include "cluster/cluster_sweep.h"
#include "cluster/parallel_clusterer.h"
#include "cluster/reorder_buffer.h"

#include "tests/unit/cluster/reference_clusters.h"
#include "tests/unit/cluster/test_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <tuple>

namespace {

using brix::cluster::Cluster;
using brix::cluster::ClusterCounts;
using brix::cluster::Clusterer;
using brix::cluster::ClusterSettings;
using brix::cluster::ParallelClusterer;
using namespace cluster_test;

// Clusterer, or ParallelClusterer with ranges of 2^rangeShift units (widened as needed), narrow
// enough that the test streams cross many of them.
struct Engine {
    const char* name;
    unsigned threads;  // 0: Clusterer
    unsigned rangeShift;
};
constexpr Engine kSequential{"sequential", 0, 0};
constexpr Engine kEngines[] = {
    kSequential, {"parallel", 2, 9}, {"parallel", 3, 11}, {"parallel", 1, 9}};

// Runs body(clusterer) with a clusterer of each engine.
template <class Body>
void forEachEngine(const ClusterSettings& settings, Body&& body) {
    for (const Engine& engine : kEngines) {
        SCOPED_TRACE(testing::Message() << engine.name << " " << engine.threads);
        if (engine.threads == 0) {
            Clusterer clusterer(settings);
            body(clusterer);
        } else {
            ParallelClusterer clusterer(settings, engine.threads, engine.rangeShift);
            body(clusterer);
        }
    }
}

// How a stream is cut into feeds: 0 whole, 1 hit by hit, n > 1 random pieces of up to n hits.
constexpr std::size_t kCuts[] = {0, 1, 7, 5000};

struct Outcome {
    std::vector<Cluster> clusters;
    ClusterCounts counts;
    std::size_t beforeFlush = 0;  // clusters that went out before the flush
};

template <class AnyClusterer>
Outcome clusteredBy(AnyClusterer& clusterer, std::span<const qn::_RawTpx3Pixel> records,
                    std::size_t cut) {
    Outcome run;
    std::mt19937 random(static_cast<std::uint32_t>(cut));
    for (std::size_t at = 0; at < records.size();) {
        std::size_t piece = records.size() - at;
        if (cut == 1) piece = 1;
        if (cut > 1)
            piece = std::min(piece, std::uniform_int_distribution<std::size_t>(1, cut)(random));
        clusterer.feed(records.subspan(at, piece));
        at += piece;
        run.clusters.insert(run.clusters.end(), clusterer.finished().begin(),
                            clusterer.finished().end());
        clusterer.clearFinished();
    }
    run.beforeFlush = run.clusters.size();
    clusterer.flush();
    run.clusters.insert(run.clusters.end(), clusterer.finished().begin(),
                        clusterer.finished().end());
    run.counts = clusterer.counts();
    return run;
}

Outcome clustered(std::span<const qn::_RawTpx3Pixel> records, const ClusterSettings& settings,
                  std::size_t cut, const Engine& engine = kSequential) {
    if (engine.threads == 0) {
        Clusterer clusterer(settings);
        return clusteredBy(clusterer, records, cut);
    }
    ParallelClusterer clusterer(settings, engine.threads, engine.rangeShift);
    return clusteredBy(clusterer, records, cut);
}

// Equal to the reference whatever the cuts, with every hit counted once.
void expectReferenceClusters(std::span<const TestHit> arrival, const ClusterSettings& settings) {
    const std::vector<Cluster> expected =
        referenceClusters({arrival.begin(), arrival.end()}, settings);
    const std::vector<qn::_RawTpx3Pixel> records = recordsOf(arrival);
    for (const Engine& engine : kEngines)
        for (const std::size_t cut : kCuts) {
            SCOPED_TRACE(testing::Message()
                         << engine.name << " " << engine.rangeShift << ", cut " << cut);
            const Outcome run = clustered(records, settings, cut, engine);
            EXPECT_EQ(run.clusters, expected);
            EXPECT_EQ(run.counts.hits, arrival.size());
            EXPECT_EQ(run.counts.clusters, expected.size());
            EXPECT_EQ(run.counts.lateHits, lateCount(arrival, settings.maxDisorder));
            EXPECT_EQ(run.counts.droppedHits, 0u);
        }
}

ClusterSettings with(std::int64_t window, std::int64_t maxDisorder, std::uint32_t radius = 1,
                     std::uint32_t width = 256, std::uint32_t height = 256) {
    return {width, height, radius, window, maxDisorder};
}

struct StreamCase {
    const char* name;
    ClusterSettings settings;
    StreamShape shape;
    std::int64_t maxDelay;  // arrival lags time by up to this
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

StreamShape shaped(void (*change)(StreamShape&)) {
    StreamShape shape;
    change(shape);
    return shape;
}

const StreamCase kStreamCases[] = {
    {"InTimeOrder", {}, {}, 0},
    {"DisorderWithinTheBound", with(128, 3000), {}, 3000},
    {"DisorderOverTheWholeRun", {}, {}, 640'000},
    {"NoDisorderAllowed", with(128, 0), {}, 0},
    {"TiesRepeatsAndZeroTot", with(128, 500), shaped([](StreamShape& s) {
         s.coarseTimes = true;
         s.repeatShare = 0.3;
         s.zeroTotShare = 0.3;
     }),
     500},
    {"WiderRadiusZeroWindow", with(0, 200, 2), shaped([](StreamShape& s) { s.coarseTimes = true; }),
     200},
    {"MatrixNotAPowerOfTwo", with(128, 1000, 1, 100, 60), {}, 1000},
    // Tracks whose pixels come a window apart: each joins only through the one before, and
    // clusters that begin later finish first and must wait.
    {"TracksLongerThanTheWindow", with(128, 2000), shaped([](StreamShape& s) {
         s.trackShare = 0.5;
         s.trackLength = 40;
         s.trackStep = 128;
     }),
     2000},
    // Events so close that they pile up into large merged clusters.
    {"PileUp", with(128, 4000), shaped([](StreamShape& s) {
         s.meanGap = 3;
         s.maxBlobRadius = 4;
     }),
     4000},
    // Windows that make a reorder bucket one time slice taken as its hits came, or eight.
    {"WindowWiderThanABucket", with(400, 3000), {}, 500},
    {"NarrowWindow", with(40, 3000), shaped([](StreamShape& s) { s.spread = 60; }), 100},
    // A window between powers of two, whose slices, cut where no hit lies, span more than half
    // a bucket; and single hits so far apart that a bucket is cut into many slices.
    {"WindowBetweenPowersOfTwo", with(200, 3000), {}, 500},
    {"SparseHitsInManySlices", with(128, 1000), shaped([](StreamShape& s) {
         s.maxBlobRadius = 0;
         s.trackShare = 0.0;
         s.meanGap = 12;
         s.events = 3000;
     }),
     300},
    // A disorder bound so wide that a reorder bucket spans more than its sort's slots.
    {"DisorderBoundWiderThanTheSortSlots", with(128, 10'000'000), {}, 5000},
    // A matrix so wide that its packed sums are carried every 64 hits.
    {"WideMatrix", with(128, 1000, 1, 65536, 4), {}, 1000},
};

class StreamCaseTest : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamCaseTest, EqualsTheReferenceHoweverCut) {
    const StreamCase& c = GetParam();
    for (const std::uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const auto hits = randomStream(c.shape, c.settings.width, c.settings.height, seed);
        expectReferenceClusters(arrivalOrder(hits, c.maxDelay, seed), c.settings);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamCaseTest, testing::ValuesIn(kStreamCases),
                         [](const auto& tested) { return tested.param.name; });

// Small arrangements whose cluster count is known, beside the reference.
struct SmallCase {
    const char* name;
    std::vector<TestHit> hits;
    std::size_t clusters;
};

const SmallCase kSmallCases[] = {
    // Column 255 of row 0 and column 0 of row 1 are one index apart but not neighbours.
    {"RowWrapIsNoNeighbour", {{100, 255, 5}, {100, 256, 5}}, 2},
    {"LastColumnJoinsTheRowBelow", {{100, 255, 5}, {100, 511, 5}, {100, 510, 5}}, 1},
    {"SamePixelAWindowApart", {{100, 7, 5}, {228, 7, 5}}, 1},
    {"SamePixelJustBeyondTheWindow", {{100, 7, 5}, {229, 7, 5}}, 2},
    // Two hits of one pixel two windows apart, joined only through a neighbour between them.
    {"SamePixelJoinedThroughANeighbour", {{100, 7, 5}, {356, 7, 5}, {228, 8, 5}}, 1},
    // A pixel hit again beyond the window, and a neighbour within the window of both hits that
    // comes after the second one, the two in one time slice: it still joins the first. (A
    // cluster of several hits before them has the slice swept in the order its hits came.)
    {"NeighbourOfBothHitsOfAPixelComesLast",
     {{1100, 7, 5}, {1100, 1000, 5}, {1101, 1001, 5}, {1102, 1002, 5}, {1240, 7, 5}, {1160, 8, 5}},
     2},
    {"DiagonalNeighbour", {{100, 1000, 5}, {150, 1257, 5}}, 1},
    {"TwoPixelsApart", {{100, 1000, 5}, {100, 1002, 5}}, 2},
    // One earliest time, several clusters: they go out by their smallest index.
    {"TiesGoOutByIndex", {{100, 900, 1}, {100, 300, 1}, {100, 600, 1}, {100, 301, 1}}, 3},
    // Two clusters with one earliest time and one smallest index: pixel 4 fires alone, and
    // again more than a window later at the end of a chain that began with it. The smaller
    // one goes out first, however the hits came.
    {"TiesInTimeAndIndexGoOutBySize",
     {{1000, 4, 5}, {1000, 6, 5}, {1100, 6, 5}, {1200, 6, 5}, {1200, 5, 5}, {1250, 4, 5}},
     2},
    {"LastPixelOfTheMatrix", {{100, 65535, 5}, {120, 65534, 5}, {110, 0, 5}}, 2},
    // Neighbouring pixels 130 units apart, with lone hits between them and no time without a
    // hit: a slice taken in any order must not hold both.
    {"NeighboursBeyondTheWindowWithNoGapBetween",
     [] {
         std::vector<TestHit> hits{{1024, 7, 5}, {1154, 8, 5}};
         for (std::uint32_t k = 1; k < 16; ++k) hits.push_back({1024 + 8 * k, 40000 + 3 * k, 5});
         return hits;
     }(),
     17},
    // A pixel that fires every 100 units for 20,000, across many ranges of a parallel run, with
    // lone hits beside it: their clusters wait for its cluster and go out after it, in order.
    {"HotPixelOverManyRanges",
     [] {
         std::vector<TestHit> hits;
         for (std::int64_t k = 0; k < 200; ++k) {
             hits.push_back({1000 + 100 * k, 500, 3});
             hits.push_back({1050 + 100 * k, 40000 + 3 * static_cast<std::uint32_t>(k), 1});
         }
         return hits;
     }(),
     201},
};

void PrintTo(const SmallCase& c, std::ostream* out) { *out << c.name; }

class SmallCaseTest : public testing::TestWithParam<SmallCase> {};

TEST_P(SmallCaseTest, ClustersAsExpected) {
    const SmallCase& c = GetParam();
    const ClusterSettings settings;
    ASSERT_EQ(referenceClusters(c.hits, settings).size(), c.clusters);
    expectReferenceClusters(c.hits, settings);
    std::vector<TestHit> reversed(c.hits.rbegin(), c.hits.rend());
    expectReferenceClusters(reversed, settings);
}

INSTANTIATE_TEST_SUITE_P(Arrangements, SmallCaseTest, testing::ValuesIn(kSmallCases),
                         [](const auto& tested) { return tested.param.name; });

TEST(ClustererTest, ThousandPixelCluster) {
    std::mt19937 random(3);
    std::vector<TestHit> hits;
    for (std::uint32_t y = 100; y < 125; ++y)
        for (std::uint32_t x = 50; x < 90; ++x)
            hits.push_back({5000 + std::uniform_int_distribution<std::int64_t>(0, 100)(random),
                            y * 256 + x, static_cast<std::uint32_t>(x + y)});
    std::shuffle(hits.begin(), hits.end(), random);
    expectReferenceClusters(hits, {});
    const Outcome run = clustered(recordsOf(hits), {}, 0);
    ASSERT_EQ(run.clusters.size(), 1u);
    EXPECT_EQ(run.clusters[0].size, 1000u);
}

// Clusters with many hits of the largest ToT at the far corner: the sums kept in 32-bit pieces
// are carried before they overflow (every 2^14 hits on a 256 x 256 matrix, every 64 on one
// 65536 wide).
TEST(ClustererTest, LargeClustersAtTheFarCorner) {
    for (const std::uint32_t width : {256u, 65536u}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        const ClusterSettings settings = with(128, 1000, 1, width, 4);
        std::vector<TestHit> hits;
        std::int64_t time = 1000;
        for (std::uint32_t i = 0; i < 40'000; ++i) {
            const std::uint32_t x = width - 1 - i % 3, y = 3 - i / 3 % 2;
            hits.push_back({time, y * width + x, i % 7 == 0 ? 0u : 1023u});
            time += i % 5 == 0 ? 1 : 0;
        }
        const std::vector<Cluster> expected = referenceClusters(hits, settings);
        ASSERT_EQ(expected.size(), 1u);
        const Outcome run = clustered(recordsOf(hits), settings, 5000);
        EXPECT_EQ(run.clusters, expected);
    }
}

// Hits exactly the disorder bound behind the newest are in time; one unit more and they are
// late (and here, with nothing open near them, still clustered alone).
TEST(ClustererTest, DisorderExactlyAtTheBound) {
    const ClusterSettings settings = with(128, 5000);
    std::vector<TestHit> arrival;
    for (std::int64_t t = 1000; t < 20'000; t += 40)
        arrival.push_back({t, static_cast<std::uint32_t>(100 + (t / 40) % 3), 5});
    // The newest time is 19'960 when these come.
    arrival.push_back({19'960 - 5000, 300, 7});       // exactly at the bound: in time
    arrival.push_back({19'960 - 5000 + 10, 301, 7});  // within it, next to the one before
    arrival.push_back({19'960 - 5001, 40'000, 7});    // one unit beyond: late
    for (std::int64_t t = 20'000; t < 40'000; t += 40)
        arrival.push_back({t, static_cast<std::uint32_t>(100 + (t / 40) % 3), 5});
    EXPECT_EQ(lateCount(arrival, settings.maxDisorder), 1u);
    expectReferenceClusters(arrival, settings);
}

// A stream in time order but for one hit, which comes late within the bound, at the start, the
// middle and the end of the stream.
TEST(ClustererTest, InOrderButForOneHit) {
    StreamShape shape;
    const ClusterSettings settings = with(128, 3000);
    std::vector<TestHit> hits = randomStream(shape, 256, 256, 8);
    std::stable_sort(hits.begin(), hits.end(),
                     [](const TestHit& a, const TestHit& b) { return a.time < b.time; });
    for (const std::size_t from : {std::size_t{0}, hits.size() / 2, hits.size() - 2}) {
        SCOPED_TRACE(testing::Message() << "from " << from);
        std::vector<TestHit> arrival = hits;
        // The hit moves on behind the hits of the next 2000 time units.
        std::size_t to = from;
        while (to + 1 < arrival.size() && arrival[to + 1].time <= arrival[from].time + 2000) ++to;
        std::rotate(arrival.begin() + static_cast<std::ptrdiff_t>(from),
                    arrival.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                    arrival.begin() + static_cast<std::ptrdiff_t>(to) + 1);
        expectReferenceClusters(arrival, settings);
    }
}

// Stretches of one-hit clusters, which are swept in time order, and of blobs and tracks, which
// are swept as they came, in turn.
TEST(ClustererTest, SingleHitsAndEventsInTurn) {
    StreamShape singles;
    singles.maxBlobRadius = 0;
    singles.trackShare = 0.0;
    singles.repeatShare = 0.0;
    singles.meanGap = 20;
    std::vector<TestHit> hits;
    std::int64_t start = 0;
    for (std::uint32_t stretch = 0; stretch < 4; ++stretch) {
        std::vector<TestHit> part =
            randomStream(stretch % 2 == 0 ? singles : StreamShape{}, 256, 256, stretch + 1);
        for (TestHit& hit : part) hit.time += start;
        for (const TestHit& hit : part) start = std::max(start, hit.time + 1);
        hits.insert(hits.end(), part.begin(), part.end());
    }
    expectReferenceClusters(arrivalOrder(hits, 300, 3), with(128, 3000));
}

TEST(ClustererTest, CentroidIsToTWeightedOrThePlainMeanWithoutToT) {
    const ClusterSettings settings;
    const std::vector<TestHit> weighted = {{100, 10, 1}, {100, 11, 3}, {100, 256 + 11, 4}};
    const std::vector<TestHit> noToT = {{100, 10, 0}, {100, 11, 0}, {100, 256 + 11, 0}};
    const Outcome a = clustered(recordsOf(weighted), settings, 0);
    const Outcome b = clustered(recordsOf(noToT), settings, 0);
    ASSERT_EQ(a.clusters.size(), 1u);
    ASSERT_EQ(b.clusters.size(), 1u);
    EXPECT_DOUBLE_EQ(a.clusters[0].x, (10 * 1 + 11 * 3 + 11 * 4) / 8.0);
    EXPECT_DOUBLE_EQ(a.clusters[0].y, 4 / 8.0);
    EXPECT_EQ(a.clusters[0].tot, 8u);
    EXPECT_DOUBLE_EQ(b.clusters[0].x, 32 / 3.0);
    EXPECT_DOUBLE_EQ(b.clusters[0].y, 1 / 3.0);
    EXPECT_EQ(b.clusters[0].tot, 0u);
    EXPECT_EQ(b.clusters[0].size, 3u);
}

TEST(ClustererTest, TimeIsSixteenToAMinusFineToA) {
    Clusterer clusterer;
    const qn::_RawTpx3Pixel records[] = {recordOf(1000, 31, 5, 1), recordOf(0, 7, 40000, 1)};
    clusterer.feed(records);
    clusterer.flush();
    ASSERT_EQ(clusterer.finished().size(), 2u);
    EXPECT_EQ(clusterer.finished()[0].time, -7);
    EXPECT_EQ(clusterer.finished()[1].time, 16000 - 31);
}

TEST(ClustererTest, EmptyStream) {
    forEachEngine({}, [](auto& clusterer) {
        clusterer.feed({});
        clusterer.flush();
        clusterer.flush();
        EXPECT_TRUE(clusterer.finished().empty());
        EXPECT_EQ(clusterer.counts().hits, 0u);
        EXPECT_EQ(clusterer.counts().clusters, 0u);
    });
}

// Clusters go out while the stream runs, not all at the flush: the unit holds a bounded
// stretch of the stream, not the run.
TEST(ClustererTest, ClustersGoOutBeforeTheEnd) {
    StreamShape shape;
    shape.events = 2000;
    const auto hits = randomStream(shape, 256, 256, 4);
    const Outcome run = clustered(recordsOf(hits), with(128, 5000), 7);
    EXPECT_GT(run.beforeFlush, run.clusters.size() * 9 / 10);
}

// Hits later than the bound are counted; placed where nothing else is near, they still form
// the clusters the whole run has (out of order), and the result does not depend on the cuts.
TEST(ClustererTest, LateHitsAreCountedAndClustered) {
    StreamShape shape;
    const ClusterSettings settings = with(128, 2000);
    std::vector<TestHit> hits = randomStream(shape, 256, 200, 5);
    std::vector<TestHit> arrival = arrivalOrder(hits, 2000, 5);
    // Hits in rows 250 and up, far from the rest, arriving 10 disorder bounds late.
    std::vector<TestHit> late;
    for (std::size_t i = 0; i < 40; ++i)
        late.push_back(
            {hits[i * hits.size() / 40].time, static_cast<std::uint32_t>(250 * 256 + i * 5), 9});
    for (std::size_t i = 0; i < late.size(); ++i) {
        const std::int64_t arrives = late[i].time + 20'000;
        const auto at = std::find_if(arrival.begin(), arrival.end(),
                                     [&](const TestHit& h) { return h.time > arrives; });
        arrival.insert(at, late[i]);
    }
    hits.insert(hits.end(), late.begin(), late.end());
    const std::uint64_t expectedLate = lateCount(arrival, settings.maxDisorder);
    ASSERT_GE(expectedLate, 30u);

    std::vector<Cluster> expected = referenceClusters(hits, settings);
    const auto byTimeAndIndex = [](const Cluster& a, const Cluster& b) {
        return std::tie(a.time, a.index) < std::tie(b.time, b.index);
    };
    const std::vector<qn::_RawTpx3Pixel> records = recordsOf(arrival);
    for (const Engine& engine : kEngines) {
        const Outcome whole = clustered(records, settings, 0, engine);
        for (const std::size_t cut : kCuts) {
            SCOPED_TRACE(testing::Message() << engine.name << ", cut " << cut);
            Outcome run = clustered(records, settings, cut, engine);
            EXPECT_EQ(run.clusters, whole.clusters);
            EXPECT_EQ(run.counts.lateHits, expectedLate);
            EXPECT_EQ(run.counts.hits, hits.size());
            std::sort(run.clusters.begin(), run.clusters.end(), byTimeAndIndex);
            EXPECT_EQ(run.clusters, expected);
        }
    }
}

// A late hit joins a cluster that is still open next to it, and a hit that is swept later
// joins the late one.
TEST(ClustererTest, LateHitJoinsOpenClusters) {
    const ClusterSettings settings = with(1000, 100);
    const std::vector<TestHit> arrival = {
        {1000, 10, 1}, {1900, 200, 1}, {1500, 11, 1}, {1600, 600, 1}, {1950, 601, 1}};
    for (const Engine& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const Outcome run = clustered(recordsOf(arrival), settings, 1, engine);
        EXPECT_EQ(run.counts.lateHits, 2u);
        ASSERT_EQ(run.clusters.size(), 3u);
        EXPECT_EQ(run.clusters[0].size, 2u);  // 10 and the late 11
        EXPECT_EQ(run.clusters[1].index, 600u);
        EXPECT_EQ(run.clusters[1].size, 2u);  // the late 600 and 601
        EXPECT_EQ(run.clusters[2].index, 200u);
    }
}

TEST(ClustererTest, DropsAndCountsHitsOffTheMatrixOrOutOfTime) {
    const qn::_RawTpx3Pixel records[] = {recordOf(10, 0, 10'000, 1), recordOf(10, 0, 0xFFFFFF, 1),
                                         recordOf(std::uint64_t{1} << 58, 0, 5, 1),
                                         recordOf(~std::uint64_t{0}, 0, 5, 1),
                                         recordOf(10, 0, 9'999, 1)};
    forEachEngine(with(128, 1000, 1, 100, 100), [&](auto& clusterer) {
        clusterer.feed(records);
        clusterer.flush();
        EXPECT_EQ(clusterer.counts().droppedHits, 4u);
        EXPECT_EQ(clusterer.counts().hits, 1u);
        ASSERT_EQ(clusterer.finished().size(), 1u);
        EXPECT_EQ(clusterer.finished()[0].index, 9'999u);
    });
}

// Records of any content, in any order, are clustered or dropped and counted; every hit
// clustered is in exactly one cluster.
TEST(ClustererTest, ArbitraryRecords) {
    std::mt19937_64 random(6);
    std::vector<qn::_RawTpx3Pixel> records(20'000);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Times mostly close together, sometimes anywhere at all.
        const std::uint64_t toa = i % 50 == 0 ? random() : 1'000'000 + random() % 20'000;
        records[i] = recordOf(toa >> (random() % 64), static_cast<std::uint32_t>(random() % 32),
                              static_cast<std::uint32_t>(random() % 70'000),
                              static_cast<std::uint32_t>(random() % 1024));
    }
    for (const Engine& engine : kEngines)
        for (const std::size_t cut : kCuts) {
            const Outcome run = clustered(records, with(64, 3000), cut, engine);
            EXPECT_EQ(run.counts.hits + run.counts.droppedHits, records.size());
            std::uint64_t hits = 0;
            for (const Cluster& c : run.clusters) hits += c.size;
            EXPECT_EQ(hits, run.counts.hits);
            EXPECT_EQ(run.counts.clusters, run.clusters.size());
        }
}

// Times far apart (hours, then the largest a readout gives) keep the grid's short times right.
TEST(ClustererTest, LongGapsInTime) {
    const std::int64_t hour = 2'304'000'000'000;
    std::vector<TestHit> hits;
    for (const std::int64_t start :
         {std::int64_t{0}, hour, 2 * hour, (std::int64_t{1} << 62) - 5000})
        for (std::uint32_t i = 0; i < 4; ++i) hits.push_back({start + 100 + i * 50, 300 + i, 2});
    expectReferenceClusters(hits, {});
}

// A run after a flush starts afresh: nothing from the one before is joined, whether its hits
// come before those of the one before or just after them (in the next range of a parallel run).
TEST(ClustererTest, FlushEndsTheRun) {
    for (const std::int64_t next : {990, 1100}) {
        SCOPED_TRACE(next);
        forEachEngine({}, [next](auto& clusterer) {
            const auto first = recordsOf(std::vector<TestHit>{{1000, 10, 1}});
            const auto second = recordsOf(std::vector<TestHit>{{next, 11, 1}});
            clusterer.feed(first);
            clusterer.flush();
            clusterer.feed(second);
            clusterer.flush();
            ASSERT_EQ(clusterer.finished().size(), 2u);
            EXPECT_EQ(clusterer.counts().lateHits, 0u);
        });
    }
}

TEST(ClusterSettingsTest, RefusesWhatCannotWork) {
    const ClusterSettings bad[] = {with(128, 0, 1, 0, 256),
                                   with(128, 0, 1, 70000, 1),
                                   with(128, 0, 1, 8192, 4096),
                                   with(128, 0, 33),
                                   with(-1, 0),
                                   with(std::int64_t{1} << 31, 0),
                                   with(128, -1),
                                   with(128, std::int64_t{1} << 41)};
    for (const ClusterSettings& settings : bad) {
        EXPECT_FALSE(brix::cluster::settingsProblem(settings).empty());
        EXPECT_THROW(Clusterer{settings}, std::invalid_argument);
    }
    EXPECT_TRUE(brix::cluster::settingsProblem({}).empty());
    EXPECT_TRUE(brix::cluster::settingsProblem(with(1 << 30, std::int64_t{1} << 40, 32, 65536, 256))
                    .empty());
}

// The widest windows: ranges of a parallel run, wider than the window, reach the widest a
// hit's offset in its range can be; a window of 2^30 units would need wider ones.
TEST(ClustererTest, WidestWindows) {
    constexpr std::int64_t window = (std::int64_t{1} << 30) - 1;
    expectReferenceClusters(
        std::vector<TestHit>{
            {5, 10, 1}, {5 + window, 11, 2}, {6 + 2 * window, 12, 3}, {7 + 3 * window, 1000, 4}},
        with(window, 640'000));
    EXPECT_THROW(ParallelClusterer(with(window + 1, 640'000)), std::invalid_argument);
}

TEST(ClusterSettingsTest, TimeUnitsWithinNanoseconds) {
    using brix::cluster::timeUnitsWithin;
    EXPECT_EQ(timeUnitsWithin(200.0), 128);
    EXPECT_EQ(timeUnitsWithin(1e6), 640'000);
    EXPECT_EQ(timeUnitsWithin(1.5624), 0);
    EXPECT_EQ(timeUnitsWithin(3.2), 2);
    EXPECT_EQ(timeUnitsWithin(-5.0), 0);
    EXPECT_EQ(timeUnitsWithin(std::nan("")), 0);
    EXPECT_EQ(timeUnitsWithin(1e300), INT64_MAX);
}

// Cluster ids are 32 bits and wrap in a long run (after 4.3 G clusters: a minute of one-hit
// clusters at 80 Mhits/s); where they do, the clusters stay the same. The sweep is driven as
// the clusterer drives it, with its ids starting just before the wrap.
TEST(ClusterSweep, ClustersStayTheSameWhereIdsWrap) {
    using brix::cluster::ClusterSweep;
    using brix::cluster::ReorderBuffer;
    using brix::cluster::SortedBucket;
    const ClusterSettings settings;
    const std::vector<TestHit> hits = arrivalOrder(randomStream({}, 256, 256, 31), 60, 32);
    const std::vector<Cluster> expected = referenceClusters(hits, settings);
    std::int64_t earliest = hits.front().time;
    for (const TestHit& hit : hits) earliest = std::min(earliest, hit.time);
    for (const std::uint32_t firstId : {0u, ~0u - 40, ~0u - 1, ~0u}) {
        SCOPED_TRACE(firstId);
        ReorderBuffer reorder(settings.maxDisorder, settings.window + 1);
        ClusterSweep sweep(settings, firstId);
        reorder.restart(earliest);  // the stream spans less than the buffer: no release before
        sweep.restart(reorder.front());
        ReorderBuffer::Adder adder(reorder);
        for (const TestHit& hit : hits) adder.add(hit.time, hit.index, hit.tot);
        adder.counted();
        reorder.releaseAll([&](const SortedBucket& bucket) {
            sweep.add(bucket);
            reorder.setTimeOrder(sweep.timeOrderPays());
        });
        std::vector<Cluster> got;
        sweep.emitAll(got);
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
