#include "pixels/tpx3pixelsdax.h"

#include "base/hw_event.h"
#include "host/kit/dev_tpx3_view.h"
#include "host/kit/frame.h"
#include "host/kit/quorin.h"
#include "qn/containers.h"
#include "qn/data_types.h"
#include "qn/status_codes.h"
#include "tests/unit/pixels/packet_builder.h"
#include "tests/unit/pixels/pixel_data_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace pixels_test;

constexpr std::size_t kSmallWrite = 64 * 6;  // a small write block of 64 packets

// A write block of the given packets, completed with filler.
std::vector<std::uint8_t> block(const std::vector<std::uint64_t>& words,
                                std::size_t bytes = kSmallWrite) {
    std::vector<std::uint8_t> data = toBytes(words);
    data.resize(bytes, 0xFF);
    return data;
}

class DaxTest : public testing::Test {
protected:
    bool logged(const std::string& text) const {
        for (const auto& line : host_.logLines()) {
            if (line.text == text) return true;
        }
        return false;
    }
    std::vector<qn::_RawTpx3Pixel> readPixels() {
        std::vector<qn::_RawTpx3Pixel> out(data_.pixelCount());
        EXPECT_EQ(data_.rawPixels(out.data(), out.size()), 0);
        return out;
    }
    void write(const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(writeChunk(data_, bytes, 5s));
    }
    hostkit::Frame* preview() {
        auto* frame = static_cast<hostkit::Frame*>(data_.previewMpxFrame());
        if (frame != nullptr) frames_.push_back(frame);
        return frame;
    }
    void TearDown() override {
        for (hostkit::Frame* frame : frames_) host_.factory().releaseData(frame);
    }

    hostkit::Quorin host_;
    HwDax::Tpx3PixelsDax data_{&host_, false};  // the device owns it for its whole life
    std::vector<hostkit::Frame*> frames_;
};

TEST_F(DaxTest, RefusedGeometryKeepsTheRingButResetsEverythingElse) {
    const std::size_t W = 0x10E000;
    ASSERT_EQ(data_.reinit(4 * W, 2 * W, W), 0);
    ASSERT_EQ(data_.addMetaData("a", "", 1, "x", 1), 0);
    ASSERT_EQ(data_.reinit(5 * W, 2 * W, W), 0);
    EXPECT_EQ(data_.getAlocatedSize(), 4 * W);
    EXPECT_EQ(data_.getReadBlockSize(), 2 * W);
    EXPECT_EQ(data_.pixelCapacity(), 5 * W / 13);
    EXPECT_EQ(data_.pixelCount(), 0u);
    EXPECT_EQ(data_.totalPixelCount(), 0u);
    EXPECT_EQ(data_.metaDataCount(), 0u);
    EXPECT_FALSE(data_.rawDataProcessed());
}

TEST_F(DaxTest, DataReadyDecodesEveryReadBlockLikeOneConverterPerBlock) {
    const auto chunks = simChunks(6, 40e6, 7);
    ASSERT_EQ(chunks.size(), 6u);
    ASSERT_EQ(data_.reinit(8 * kChunkBytes, 2 * kChunkBytes, kChunkBytes), 0);
    for (std::size_t i = 0; i < chunks.size(); i += 2) {
        write(chunks[i]);
        EXPECT_FALSE(data_.bufferDataReady());
        write(chunks[i + 1]);
        ASSERT_TRUE(data_.bufferDataReady());
        data_.onEvent(brix::DataReady);
        EXPECT_TRUE(data_.rawDataProcessed());
        EXPECT_EQ(data_.getValidDataSize(), 0u);
        std::vector<std::uint8_t> readBlock(chunks[i]);
        readBlock.insert(readBlock.end(), chunks[i + 1].begin(), chunks[i + 1].end());
        const auto expected = oraclePixels(readBlock);
        EXPECT_GT(expected.size(), 100'000u);
        EXPECT_TRUE(samePixels(readPixels(), expected)) << "read block " << i / 2;
        data_.onEvent(brix::AcqError);
    }
    EXPECT_TRUE(host_.logLines().empty());
}

TEST_F(DaxTest, FillerBlockDecodesToNothingAndIsReleased) {
    ASSERT_EQ(data_.reinit(4 * kSmallWrite, 2 * kSmallWrite, kSmallWrite), 0);
    write(block({hitWord(1, 2, 3, 4)}));
    data_.commitLastData();
    EXPECT_TRUE(data_.wasLastDataCommit());
    EXPECT_EQ(data_.getValidDataSize(), 2 * kSmallWrite);
    data_.onEvent(brix::DataReady);
    EXPECT_EQ(data_.pixelCount(), 1u);
    EXPECT_EQ(data_.getValidDataSize(), 0u);
}

// A save marks the acquisition as saved, so that DataReady no longer decodes what the save
// takes. The next acquisition starts unsaved: it decodes again.
TEST_F(DaxTest, NextAcquisitionAfterASavedOneDecodesAgain) {
    const std::string name = testing::TempDir() + "dax_next_acquisition.t3r";
    ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
    write(block({hitWord(1, 2, 3, 4)}));
    ASSERT_EQ(data_.save(name.c_str(), 0, 0), 0);
    EXPECT_EQ(data_.savedState(), 1u);
    ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
    write(block({hitWord(1, 2, 3, 4)}));
    data_.onEvent(brix::DataReady);
    EXPECT_EQ(data_.pixelCount(), 1u);
    std::remove(name.c_str());
    std::remove((name + ".info").c_str());
}

TEST_F(DaxTest, DataReadyWithProcessingOffLeavesTheRing) {
    ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
    data_.setProcessData(false);
    write(block({hitWord(1, 2, 3, 4)}));
    data_.onEvent(brix::DataReady);
    EXPECT_EQ(data_.pixelCount(), 0u);
    EXPECT_EQ(data_.getValidDataSize(), kSmallWrite);
}

TEST_F(DaxTest, CorruptPacketSkipsOnlyItselfAndTheStreamGoesOn) {
    ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
    // The type-1 packet must not move the time reference: the hit after it extends from the
    // control packet's time.
    write(block({controlWord(0x30000), hitWord(1, 5, 0x0010, 1), typedWord(1, 0xABCDEF),
                 typedWord(2, 7), hitWord(2, 6, 0x0020, 2)}));
    write(block({hitWord(3, 7, 0x30, 3)}));
    EXPECT_NO_THROW(data_.onEvent(brix::DataReady));
    EXPECT_TRUE(logged("Skipped 2 packets of unsupported type in the data stream."));
    EXPECT_EQ(data_.getValidDataSize(), kSmallWrite);  // one read block per DataReady
    EXPECT_NO_THROW(data_.onEvent(brix::DataReady));
    EXPECT_EQ(data_.getValidDataSize(), 0u);
    const auto pixels = readPixels();
    ASSERT_EQ(pixels.size(), 3u);
    EXPECT_EQ(std::uint64_t{pixels[0].toa}, 0x30010u);
    EXPECT_EQ(std::uint64_t{pixels[1].toa}, 0x30020u);
    EXPECT_EQ(std::uint64_t{pixels[2].toa}, 0x30030u);  // from the first block's last time

    // The preview meets the same blocks and keeps their good hits too.
    host_.factory();
    hostkit::Frame* frame = nullptr;
    EXPECT_NO_THROW(frame = preview());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(data_.totalPixelCount(), 3u);
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(2), 1.0);
}

// Blocks whose hits do not fit wait in the ring until the host has taken the pixels, rather
// than lose the hits.
TEST_F(DaxTest, BlocksWaitInTheRingWhileThePixelArrayIsFull) {
    const std::size_t ring = 4 * kSmallWrite;
    const std::size_t perBlock = kSmallWrite / 6;
    ASSERT_EQ(data_.reinit(ring, kSmallWrite, kSmallWrite), 0);
    ASSERT_LT(ring / 13, 2 * perBlock);  // room for one block's hits at a time
    std::vector<std::uint64_t> hits;
    for (std::uint64_t i = 0; i < perBlock; ++i) hits.push_back(hitWord(i, 1, i, 0));
    for (int i = 0; i < 4; ++i) write(block(hits));

    std::vector<qn::_RawTpx3Pixel> taken(perBlock);
    std::size_t total = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        data_.onEvent(brix::DataReady);
        ASSERT_EQ(data_.pixelCount(), perBlock);
        EXPECT_EQ(data_.getValidDataSize(), (3 - static_cast<std::size_t>(round)) * kSmallWrite);
        ASSERT_EQ(data_.rawPixels(taken.data(), taken.size()), 0);
        total += taken.size();
        data_.onEvent(brix::AcqError);  // read: the array may be reused
    }
    EXPECT_EQ(total, 4 * perBlock);
    EXPECT_EQ(data_.droppedPixelCount(), 0u);
    EXPECT_FALSE(logged("Buffer for pixels full."));
}

// While the stream comes in, the preview gives way to a main reader that is behind: it reads
// one piece a time. At the stream's end it takes all that is left, and consumes nothing.
TEST_F(DaxTest, PreviewGivesWayToABehindReaderAndReadsTheRingWithoutConsumingIt) {
    ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
    for (std::uint64_t i = 0; i < 3; ++i) write(block({hitWord(10 + i, 4, 100 + i, 0)}));
    EXPECT_EQ(data_.ring().getPreviewDataSize(), 3 * kSmallWrite);
    ASSERT_NE(preview(), nullptr);
    EXPECT_EQ(data_.totalPixelCount(), 1u);  // three blocks wait for the main reader
    data_.commitLastData();
    ASSERT_NE(preview(), nullptr);
    EXPECT_EQ(data_.ring().getPreviewDataSize(), 0u);
    EXPECT_EQ(data_.getValidDataSize(), 3 * kSmallWrite);
    EXPECT_EQ(data_.totalPixelCount(), 3u);
    EXPECT_EQ(data_.frameCount(), 1u);
    for (int i = 0; i < 3; ++i) data_.onEvent(brix::DataReady);
    EXPECT_EQ(data_.pixelCount(), 3u);  // the main reader still sees every block
}

// The preview reads big blocks piece by piece while the writer goes on: its sums are those
// of the main reader's decode of the same seeded stream, hit for hit.
TEST_F(DaxTest, PreviewSumsEqualTheDecodedHitsOfBlocksReadPieceByPiece) {
    constexpr std::size_t W = 65536 * 6;
    constexpr std::size_t R = 5 * W;  // not a whole number of the preview's pieces
    ASSERT_EQ(data_.reinit(2 * R, R, W), 0);
    data_.setFrameType(0);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> words;
    std::uint64_t time = 1'000'000;
    while (words.size() < 2 * R / 6) {
        if (words.size() % 300 == 0) words.push_back(controlWord(time));
        const std::uint64_t bits = random();
        time += bits % 3;
        words.push_back(hitWord(bits >> 8, bits >> 24, time - (bits >> 2) % 8, bits >> 34));
    }
    words.resize(2 * R / 6);
    const std::vector<std::uint8_t> stream = toBytes(words);
    write(std::vector<std::uint8_t>(stream.begin(), stream.begin() + R));
    ASSERT_NE(preview(), nullptr);
    write(std::vector<std::uint8_t>(stream.begin() + R, stream.end()));
    data_.commitLastData();  // the stream's end: this preview takes all that is left
    hostkit::Frame* frame = preview();
    ASSERT_NE(frame, nullptr);

    std::vector<double> hits(65536);
    std::vector<std::uint64_t> toa(65536);
    std::vector<std::uint64_t> ftoa(65536);
    for (int block = 0; block < 2; ++block) {
        data_.onEvent(brix::DataReady);
        for (const qn::_RawTpx3Pixel& pixel : readPixels()) {
            const std::size_t index = pixel.index[0] | pixel.index[1] << 8;
            hits[index] += 1.0;
            toa[index] += pixel.toa;
            ftoa[index] += (pixel.ftoaTot >> 1) & 31u;
        }
        data_.onEvent(brix::AcqError);
    }
    const hostkit::Frame* events = frame->findSubFrame("Event");
    const hostkit::Frame* toaNs = frame->findSubFrame("ToA");
    ASSERT_NE(events, nullptr);
    ASSERT_NE(toaNs, nullptr);
    for (std::size_t i = 0; i < 65536; ++i) {
        ASSERT_EQ(events->pixel(i), hits[i]) << "pixel " << i;
        ASSERT_EQ(toaNs->pixel(i),
                  static_cast<double>(toa[i]) * 25.0 - static_cast<double>(ftoa[i]) * 25.0 * 0.0625)
            << "pixel " << i;
    }
    EXPECT_EQ(data_.totalPixelCount(),
              static_cast<std::size_t>(std::accumulate(hits.begin(), hits.end(), 0.0)));
}

TEST_F(DaxTest, RingPreviewFadesHitsOlderThanTheWindow) {
    ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
    write(block({hitWord(1, 4, 1000, 0)}));
    ASSERT_EQ(preview()->findSubFrame("Event")->pixel(1), 1.0);
    const std::uint64_t later = 40'001'001;
    write(block({controlWord(later), hitWord(2, 4, later & 0xFFFF, 0)}));
    hostkit::Frame* frame = preview();
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(1), 0.0);
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(2), 1.0);
}

// A host holding the object lock does not hold up the next acquisition's reinit; the preview
// still starts afresh once the host lets go.
TEST_F(DaxTest, ReinitDoesNotWaitForAHostHoldingTheLock) {
    ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
    write(block({hitWord(7, 4, 100, 0)}));
    ASSERT_EQ(preview()->findSubFrame("Event")->pixel(7), 1.0);
    ASSERT_EQ(data_.lock(1000), 0);
    auto reinit = std::async(std::launch::async, [&] {
        return data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite);
    });
    const bool done = reinit.wait_for(30s) == std::future_status::ready;
    ASSERT_EQ(data_.unlock(), 0);
    ASSERT_TRUE(done) << "reinit waited for the host's lock";
    EXPECT_EQ(reinit.get(), 0);
    EXPECT_EQ(preview()->findSubFrame("Event")->pixel(7), 0.0);
}

// Metadata read by the host while the device reinitialises and publishes its counts.
TEST_F(DaxTest, MetadataReadsDuringReinitAreSafe) {
    std::atomic<bool> stop{false};
    std::thread device([&] {
        for (std::uint64_t i = 0; i < 200; ++i) {
            data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite);
            data_.putMetaData("DroppedRawPackets", "count", qn::kTypeU64, &i, sizeof i);
        }
        stop = true;
    });
    while (!stop) {
        qn::StrList names;
        data_.hasMetaData("DroppedRawPackets");
        data_.metaDataCount();
        data_.metaDataNamesList(&names);
    }
    device.join();
    std::uint64_t last = 0;
    ASSERT_EQ(data_.metaDataRaw("DroppedRawPackets", &last, sizeof last), 0);
    EXPECT_EQ(last, 199u);
}

TEST_F(DaxTest, HostReleasesNeverFreeTheDeviceOwnedObject) {
    auto& factory = host_.factory();
    data_.incRefCount();
    data_.decRefCount();
    EXPECT_EQ(factory.releasedForeign(), 0);
    data_.decRefCount();  // the last reference: handed to the factory, which keeps its hands off
    EXPECT_EQ(factory.releasedForeign(), 1);
    data_.decRefCount();  // one release too many changes nothing
    EXPECT_EQ(data_.refCount(), 0u);
    EXPECT_EQ(factory.releasedForeign(), 1);
    EXPECT_EQ(data_.destroy(), 0);
    EXPECT_EQ(factory.releasedForeign(), 2);
    data_.incRefCount();
    data_.incRefCount();
    EXPECT_EQ(data_.destroy(), -1);
    EXPECT_EQ(data_.refCount(), 1u);
    // Still whole: the sanitizer run reports any use after a free here.
    ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
    EXPECT_EQ(data_.dataFormat(), 3u);
}

TEST_F(DaxTest, QuadChannelMaskHasABitPerNonZeroByte) {
    data_.setQuadChannelMask(0x01000100);
    EXPECT_EQ(data_.quadChannelMask(), 0b1010u);
    data_.setQuadChannelMask(0xFF0000FF);
    EXPECT_EQ(data_.quadChannelMask(), 0b1001u);
    EXPECT_FALSE(data_.isQuad());
}

// The device's reader thread fills the ring while the host decodes on data-ready events and
// asks for previews; every hit arrives exactly once or is counted as dropped (the pixel array
// holds fewer hits than a full ring when the host falls behind).
TEST_F(DaxTest, WriterThreadAndHostReaderLoseNothing) {
    const auto chunks = simChunks(16, 40e6, 11);
    ASSERT_EQ(chunks.size(), 16u);
    std::size_t expectedHits = 0;
    for (std::size_t i = 0; i < chunks.size(); i += 2) {
        std::vector<std::uint8_t> readBlock(chunks[i]);
        readBlock.insert(readBlock.end(), chunks[i + 1].begin(), chunks[i + 1].end());
        expectedHits += oraclePixels(readBlock).size();
    }
    ASSERT_EQ(data_.reinit(6 * kChunkBytes, 2 * kChunkBytes, kChunkBytes), 0);

    std::mutex mutex;
    std::condition_variable wake;
    int readyEvents = 0;
    std::atomic<bool> writerDone{false};
    std::atomic<bool> writerFailed{false};
    std::thread writer([&] {
        for (const auto& chunk : chunks) {
            if (!writeChunk(data_, chunk, 20s)) {
                writerFailed = true;
                break;
            }
            if (data_.bufferDataReady()) {
                std::lock_guard lock(mutex);
                ++readyEvents;
                wake.notify_one();
            }
        }
        std::lock_guard lock(mutex);
        writerDone = true;
        wake.notify_one();
    });

    std::size_t hits = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, 1s, [&] { return readyEvents > 0 || writerDone; });
            readyEvents = 0;
        }
        data_.onEvent(brix::DataReady);
        ASSERT_NE(preview(), nullptr);
        hits += readPixels().size();
        data_.onEvent(brix::AcqError);
        if (writerDone && !data_.bufferDataReady()) break;
    }
    writer.join();
    EXPECT_FALSE(writerFailed);
    EXPECT_EQ(hits + data_.droppedPixelCount(), expectedHits);
    EXPECT_EQ(data_.getValidDataSize(), 0u);
    EXPECT_LE(data_.totalPixelCount(), expectedHits);  // the preview may skip blocks
}

}  // namespace
