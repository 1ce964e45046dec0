/*
 * Writes clusters to temporary files and checks the bytes on disk against an independent reading
 * of the format. Binary output is decoded record by record and compared with the input, while CSV
 * output is compared as exact text. The remaining tests cover how a file name selects the format
 * and how open and write failures show up in the writer's error and counters.
 */
#include "cluster/cluster_file_writer.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using brix::cluster::Cluster;
using brix::cluster::ClusterFileKind;
using brix::cluster::ClusterFileWriter;

// Edge values in the order time, x, y, tot, size, index: a negative time, a fraction without a
// finite decimal form, and the largest 64-bit counts with a 24-bit index.
const std::vector<Cluster> kClusters = {
    {-7, 10.5, 0.0, 0, 3, 10},
    {1, 255.0, 1.0 / 3.0, 1023, 1, 767},
    {(std::int64_t{1} << 62) - 1, 0.1, 65535.0, UINT64_MAX, UINT64_MAX, 0xFFFFFF},
};

// Reads the records back by the layout the README gives, field by field.
std::vector<Cluster> readRecords(const std::string& bytes) {
    // A record is five 8-byte fields and a 4-byte index, 5 * 8 + 4 = 44 bytes, with no padding;
    // hence the copies field by field.
    EXPECT_EQ(bytes.size() % 44, 0u);
    std::vector<Cluster> clusters;
    // The bound skips an incomplete last record, so the copies stay inside the buffer even when
    // the size check above has failed.
    for (std::size_t at = 0; at + 44 <= bytes.size(); at += 44) {
        Cluster c;
        std::memcpy(&c.time, bytes.data() + at, 8);
        std::memcpy(&c.x, bytes.data() + at + 8, 8);
        std::memcpy(&c.y, bytes.data() + at + 16, 8);
        std::memcpy(&c.tot, bytes.data() + at + 24, 8);
        std::memcpy(&c.size, bytes.data() + at + 32, 8);
        std::memcpy(&c.index, bytes.data() + at + 40, 4);
        clusters.push_back(c);
    }
    return clusters;
}

TEST(ClusterFileTest, BinaryRecordsReadBack) {
    brix::test::TempDir dir;
    const std::string path = dir.prefix() + "run.clusters";
    // Enough clusters that the stage is written several times.
    std::vector<Cluster> many;
    for (int i = 0; i < 40'000; ++i) many.push_back(kClusters[static_cast<std::size_t>(i) % 3]);
    {
        ClusterFileWriter writer(path, brix::cluster::clusterFileKindOf(path));
        // Uneven pieces of 10 and 39,990 clusters check that order and content do not depend on
        // how the input is split.
        writer.add(std::span(many).first(10));
        writer.add(std::span(many).subspan(10));
        EXPECT_TRUE(writer.finish());
        EXPECT_EQ(writer.written(), many.size());
        EXPECT_EQ(writer.unwritten(), 0u);
    }
    EXPECT_EQ(readRecords(brix::test::ReadWholeFile(path)), many);
}

TEST(ClusterFileTest, CsvText) {
    brix::test::TempDir dir;
    const std::string path = dir.prefix() + "run.csv";
    ASSERT_EQ(brix::cluster::clusterFileKindOf(path), ClusterFileKind::Csv);
    {
        ClusterFileWriter writer(path, ClusterFileKind::Csv);
        writer.add(kClusters);
        // finish() is not called here, so the file must be complete once the writer is destroyed
        // at the end of this scope.
        writer.add(std::vector<Cluster>{{17, 2.0, 3.0, 4, 5, 6}, {8, 0, 0, 0, 0, 0}});
    }
    // One time unit is 1.5625 ns, so -7 gives -10.9375 and 17 gives 26.5625. The third time has
    // more digits than a double can hold, so it must be printed exactly.
    EXPECT_EQ(brix::test::ReadWholeFile(path),
              "t_ns,x,y,tot,size,index\n"
              "-10.9375,10.5,0,0,3,10\n"
              "1.5625,255,0.3333333333333333,1023,1,767\n"
              "7205759403792793598.4375,0.1,65535,18446744073709551615,18446744073709551615,"
              "16777215\n"
              "26.5625,2,3,4,5,6\n"
              "12.5,0,0,0,0,0\n");
}

TEST(ClusterFileTest, EmptyCsvHasItsHeader) {
    brix::test::TempDir dir;
    const std::string path = dir.prefix() + "none.csv";
    ClusterFileWriter writer(path, ClusterFileKind::Csv);
    EXPECT_TRUE(writer.finish());
    // The writer is still alive here, so finish() itself must have brought the header to the file.
    EXPECT_EQ(brix::test::ReadWholeFile(path), "t_ns,x,y,tot,size,index\n");
}

TEST(ClusterFileTest, NameChoosesTheKind) {
    EXPECT_EQ(brix::cluster::clusterFileKindOf("a.csv"), ClusterFileKind::Csv);
    // The ending is matched case-sensitively and needs its dot; other names fall back to binary.
    EXPECT_EQ(brix::cluster::clusterFileKindOf("a.CSV"), ClusterFileKind::Binary);
    EXPECT_EQ(brix::cluster::clusterFileKindOf("a.csv.bin"), ClusterFileKind::Binary);
    EXPECT_EQ(brix::cluster::clusterFileKindOf("csv"), ClusterFileKind::Binary);
}

// What cannot be written is counted, and nothing is thrown.
TEST(ClusterFileTest, FailuresAreCounted) {
    brix::test::TempDir dir;
    ClusterFileWriter missing(dir.prefix() + "no/such/folder/a.csv", ClusterFileKind::Csv);
    missing.add(kClusters);
    EXPECT_FALSE(missing.finish());
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.unwritten(), kClusters.size());

    // On Linux /dev/full opens normally but fails writes with ENOSPC, so the error is 0 until data
    // is written out.
    ClusterFileWriter full("/dev/full", ClusterFileKind::Binary);
    ASSERT_EQ(full.error(), 0);
    full.add(kClusters);
    EXPECT_FALSE(full.finish());
    EXPECT_EQ(full.error(), ENOSPC);
    EXPECT_EQ(full.written(), 0u);
    EXPECT_EQ(full.unwritten(), kClusters.size());
}

}  // namespace
