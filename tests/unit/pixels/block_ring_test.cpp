#include "pixels/block_ring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Ring = brix::DataDrivenBuff<unsigned char>;
using brix::RingGeometry;

constexpr std::size_t W = 96;  // a write block; a multiple of the 6-byte packet

// Writes n blocks whose bytes are tag, tag + 1, ...; false when the ring has no room.
bool write(Ring& ring, int n, unsigned char tag = 1) {
    for (int i = 0; i < n; ++i) {
        unsigned char* block = ring.blockToWrite();
        if (block == nullptr) return false;
        std::memset(block, tag + i, W);
        ring.blockWritten();
    }
    return true;
}

struct Geometry {
    std::size_t size, read, write;
};

class RefusedGeometry : public testing::TestWithParam<Geometry> {};

TEST_P(RefusedGeometry, KeepsSizesAndContents) {
    Ring ring;
    ASSERT_EQ(ring.reinit(4 * W, 2 * W, W), RingGeometry::Taken);
    ASSERT_TRUE(write(ring, 2, 7));
    const Geometry g = GetParam();
    EXPECT_EQ(ring.reinit(g.size, g.read, g.write), RingGeometry::Refused);
    EXPECT_EQ(ring.getAlocatedSize(), 4 * W);
    EXPECT_EQ(ring.getReadBlockSize(), 2 * W);
    EXPECT_EQ(ring.getWriteBlockSize(), W);
    EXPECT_EQ(ring.getValidDataSize(), 2 * W);
    const unsigned char* block = ring.blockToRead();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[W], 8);
}

INSTANTIATE_TEST_SUITE_P(
    Ring, RefusedGeometry,
    testing::Values(Geometry{5 * W, 2 * W, W},      // size not a multiple of the read block
                    Geometry{4 * W, 4 * W, 3 * W},  // read block not a multiple of the write block
                    Geometry{4 * W + 1, W, W},      // size not a multiple of the write block
                    Geometry{4 * W, 0, W},          // one block size 0
                    Geometry{4 * W, W, 0}));

TEST(Ring, FillsFourBlocksThenHasNoRoomAndWrapsAfterARelease) {
    Ring ring;
    ASSERT_EQ(ring.reinit(4 * W, W, W), RingGeometry::Taken);
    EXPECT_FALSE(ring.bufferDataReady());
    ASSERT_TRUE(write(ring, 4));
    EXPECT_EQ(ring.blockToWrite(), nullptr);
    EXPECT_EQ(ring.getValidDataSize(), 4 * W);

    const unsigned char* first = ring.blockToRead();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], 1);
    ring.releaseReadBlock();
    unsigned char* wrapped = ring.blockToWrite();
    EXPECT_EQ(wrapped, first);  // offset 0 again
    EXPECT_EQ(ring.getFreeSize(), W);
    ring.blockWritten();
    EXPECT_EQ(ring.blockToWrite(), nullptr);
}

TEST(Ring, ReadyOnlyOnceAWholeReadBlockIsWritten) {
    Ring ring;
    ASSERT_EQ(ring.reinit(8 * W, 4 * W, W), RingGeometry::Taken);
    ASSERT_TRUE(write(ring, 3));
    EXPECT_FALSE(ring.bufferDataReady());
    EXPECT_EQ(ring.blockToRead(), nullptr);
    ASSERT_TRUE(write(ring, 1));
    EXPECT_TRUE(ring.bufferDataReady());
}

TEST(Ring, EmptiedRingWithTheWriterAtTheEndRestartsAtTheBeginning) {
    Ring ring;
    ASSERT_EQ(ring.reinit(4 * W, 2 * W, W), RingGeometry::Taken);
    ASSERT_TRUE(write(ring, 4));
    ring.releaseReadBlock();
    ring.releaseReadBlock();  // everything consumed; the reader wrapped to 0
    ASSERT_EQ(ring.getValidDataSize(), 0u);

    ASSERT_TRUE(write(ring, 4, 20));  // the whole ring is free again
    EXPECT_EQ(ring.blockToWrite(), nullptr);
    const unsigned char* block = ring.blockToRead();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 20);
}

TEST(Ring, LongRunKeepsEveryByteInOrder) {
    Ring ring;
    ASSERT_EQ(ring.reinit(6 * W, 2 * W, W), RingGeometry::Taken);
    unsigned char next = 0;
    unsigned char expected = 0;
    for (int round = 0; round < 50; ++round) {
        // Write as much as there is room for, then read one block.
        while (unsigned char* block = ring.blockToWrite()) {
            std::memset(block, next++, W);
            ring.blockWritten();
        }
        const unsigned char* block = ring.blockToRead();
        ASSERT_NE(block, nullptr) << "round " << round;
        EXPECT_EQ(block[0], expected++);
        EXPECT_EQ(block[W], expected++);
        ring.releaseReadBlock();
    }
}

// What one preview pass saw: the first byte and size of every piece, and the blocks it ended.
struct PreviewPass {
    std::vector<std::pair<unsigned char, std::size_t>> pieces;
    int blocksEnded = 0;
};

PreviewPass preview(Ring& ring, std::size_t pieceSize = 2 * W) {
    PreviewPass pass;
    ring.readPreview(
        pieceSize,
        [&](std::span<const unsigned char> piece, bool) {
            pass.pieces.emplace_back(piece[0], piece.size());
            return true;
        },
        [&] { ++pass.blocksEnded; });
    return pass;
}

TEST(Ring, PreviewReadsWithoutConsumingAndIsPushedAheadByTheWriter) {
    Ring ring;
    ASSERT_EQ(ring.reinit(4 * W, W, W), RingGeometry::Taken);
    ASSERT_TRUE(write(ring, 3));
    EXPECT_EQ(ring.getPreviewDataSize(), 3 * W);
    EXPECT_EQ(preview(ring).blocksEnded, 3);
    EXPECT_EQ(ring.getPreviewDataSize(), 0u);
    EXPECT_EQ(ring.getValidDataSize(), 3 * W);  // the main reader still sees every block

    // The main reader consumes everything; the writer goes round the ring.
    for (int i = 0; i < 3; ++i) ring.releaseReadBlock();
    ASSERT_TRUE(write(ring, 4, 10));  // at 3W, 0, W, 2W
    EXPECT_EQ(ring.getPreviewDataSize(), 4 * W);
    for (int i = 0; i < 4; ++i) ring.releaseReadBlock();
    ASSERT_TRUE(write(ring, 1, 20));  // at 3W: the oldest unseen preview block is overwritten
    EXPECT_EQ(ring.getPreviewDataSize(), 4 * W);  // never more than the ring
    const PreviewPass pass = preview(ring);
    ASSERT_EQ(pass.pieces.size(), 4u);
    EXPECT_EQ(pass.pieces.front().first, 11);  // the preview moved on past the overwritten block
    EXPECT_EQ(pass.pieces.back().first, 20);
}

// A preview far behind that holds the writer up goes on half the ring behind, away from it.
TEST(Ring, PreviewThatHeldTheWriterUpSkipsWhatTheWriterOverwritesNext) {
    Ring ring;
    ASSERT_EQ(ring.reinit(8 * W, W, W), RingGeometry::Taken);
    ASSERT_TRUE(write(ring, 8));
    for (int i = 0; i < 8; ++i) ring.releaseReadBlock();
    std::vector<unsigned char> seen;
    ring.readPreview(
        W / 2,
        [&](std::span<const unsigned char> piece, bool startsBlock) {
            if (startsBlock && piece[0] == 1) {
                EXPECT_EQ(ring.blockToWrite(), nullptr);  // at 0: the piece in hand
            }
            seen.push_back(piece[0]);
            return true;
        },
        [] {});
    EXPECT_EQ(seen, (std::vector<unsigned char>{1, 1, 5, 5, 6, 6, 7, 7, 8, 8}));
}

// The preview reads a block piece by piece with no ring lock held: the writer may fill the
// rest of the ring meanwhile, but waits rather than overwrite the piece in hand, and wakes when
// it is given back.
TEST(Ring, WriterWaitsOnlyForThePreviewsPieceInHand) {
    Ring ring;
    ASSERT_EQ(ring.reinit(4 * W, 4 * W, W), RingGeometry::Taken);
    ASSERT_TRUE(write(ring, 4));
    ring.releaseReadBlock();  // the main reader is done: the writer may go round again

    std::vector<unsigned char> seen;
    std::promise<void> written;
    std::thread writer;
    PreviewPass pass;
    ring.readPreview(
        W,
        [&](std::span<const unsigned char> piece, bool startsBlock) {
            seen.push_back(piece[0]);
            if (piece[0] == 2) {
                // The first block is free again, and the writer laps the piece in hand.
                EXPECT_FALSE(startsBlock);
                EXPECT_TRUE(write(ring, 1, 30));  // at 0: already read, the preview keeps on
                EXPECT_EQ(ring.blockToWrite(), nullptr);  // at W: the piece in hand
                writer = std::thread([&] {
                    // Nothing is released: only the piece given back wakes it.
                    while (ring.blockToWrite() == nullptr) {
                        ring.waitForRelease(ring.getReadSize(), std::chrono::minutes(1));
                    }
                    ring.blockWritten();
                    written.set_value();
                });
            }
            return true;
        },
        [&] { ++pass.blocksEnded; });
    EXPECT_EQ(written.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    writer.join();
    // The block was overwritten while being read: the preview ended it and read no further.
    EXPECT_EQ(seen, (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(pass.blocksEnded, 1);
}

TEST(Ring, PreviewStopsWhenItsReaderSaysSoAndGoesOnThereNextTime) {
    Ring ring;
    ASSERT_EQ(ring.reinit(4 * W, 2 * W, W), RingGeometry::Taken);
    ASSERT_TRUE(write(ring, 4));
    std::vector<std::pair<unsigned char, bool>> pieces;
    int blocksEnded = 0;
    const auto readOne = [&](std::span<const unsigned char> piece, bool startsBlock) {
        pieces.emplace_back(piece[0], startsBlock);
        return false;
    };
    ring.readPreview(W, readOne, [&] { ++blocksEnded; });
    EXPECT_EQ(pieces, (std::vector<std::pair<unsigned char, bool>>{{1, true}}));
    EXPECT_EQ(blocksEnded, 0);
    ring.readPreview(W, readOne, [&] { ++blocksEnded; });
    EXPECT_EQ(pieces.back(), (std::pair<unsigned char, bool>{2, false}));
    EXPECT_EQ(blocksEnded, 1);
    EXPECT_EQ(ring.getPreviewDataSize(), 2 * W);
}

// The last commit completes the partial read block without writing its end: the readers
// see only the bytes that hold data.
TEST(Ring, LastCommitCompletesThePartialReadBlockWithoutWritingIt) {
    Ring ring;
    ASSERT_EQ(ring.reinit(16 * W, 4 * W, W), RingGeometry::Taken);
    ASSERT_TRUE(write(ring, 13));
    unsigned char* unused = ring.blockToWrite();  // where the commit's completion goes
    ASSERT_NE(unused, nullptr);
    std::memset(unused, 0xAB, 3 * W);
    ring.commitLastData();
    EXPECT_TRUE(ring.wasLastDataCommit());
    EXPECT_EQ(ring.getValidDataSize(), 16 * W);
    EXPECT_EQ(ring.getValidStreamSize(), 13 * W);
    EXPECT_EQ(unused[3 * W - 1], 0xAB);  // not written
    const PreviewPass pass = preview(ring, 16 * W);
    ASSERT_EQ(pass.pieces.size(), 4u);
    EXPECT_EQ(pass.pieces.back().second, W);  // the data of the completed block, not its end
    for (const std::size_t expected : {4 * W, 4 * W, 4 * W, W}) {
        ASSERT_NE(ring.blockToRead(), nullptr);
        EXPECT_EQ(ring.readBlockBytes(), expected);
        ring.releaseReadBlock();
    }
    EXPECT_EQ(ring.getValidStreamSize(), 0u);
    // A new geometry clears the commit.
    ASSERT_EQ(ring.reinit(16 * W, 4 * W, W), RingGeometry::Taken);
    EXPECT_FALSE(ring.wasLastDataCommit());
}

// Pages of [from, from + bytes) that the kernel has mapped.
std::size_t residentPages(const unsigned char* from, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((bytes + page - 1) / page);
    if (mincore(const_cast<unsigned char*>(from), bytes, pages.data()) != 0) return SIZE_MAX;
    std::size_t resident = 0;
    for (unsigned char p : pages) resident += p & 1u;
    return resident;
}

// The storage is reserved unmapped; mapping it maps every page, so the writer never waits for
// the kernel.
TEST(Ring, MappingTheStorageMapsEveryPage) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    Ring ring;
    ASSERT_EQ(ring.reinit(64 * kMiB, 8 * kMiB, kMiB), RingGeometry::Taken);
    const unsigned char* start = ring.blockToWrite();
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(residentPages(start, 64 * kMiB), 0u);
    ring.mapStorage();
    EXPECT_EQ(residentPages(start, 64 * kMiB), 64 * kMiB / page);
}

TEST(Ring, UnconfiguredRingOffersNothing) {
    Ring ring;
    EXPECT_EQ(ring.blockToWrite(), nullptr);
    EXPECT_FALSE(ring.bufferDataReady());
    EXPECT_EQ(ring.blockToRead(), nullptr);
    ring.commitLastData();
    EXPECT_EQ(ring.getValidDataSize(), 0u);
}

}  // namespace
