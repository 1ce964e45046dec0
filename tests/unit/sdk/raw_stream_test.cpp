// The data-driven raw stream: every delivered block reaches the reader, in order, also when
// the reader lags or a delivery fails; the queue stays within its bound by holding the SDK
// back; waits are bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "sdk/sdk_wrapper.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace std::chrono_literals;
using brix::AcquisitionDataMode;
using brix::AcquisitionMode;
using brix::DeviceType;
using testsupport::kTpx3Readout;

constexpr std::size_t kChunk = BRIX_SIM_CHUNK_BYTES;

// Polls a condition that another thread makes true; false after a generous bound.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Received {
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
    std::vector<std::uint8_t> all;
};

class RawStreamTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sdk_ = std::make_unique<brix::SdkWrapper>("");
        ASSERT_EQ(sdk_->openDevice(kTpx3Readout), 0);
        ASSERT_EQ(sdk_->findAndPowerOnBoards(), 0);
        ASSERT_EQ(brix_sim_set_pacing(kTpx3Readout, BRIX_SIM_PACING_FAST), 0);
        BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, 5.0e6, 42, nullptr, 1000};
        ASSERT_EQ(brix_sim_set_source(kTpx3Readout, &source), 0);
    }

    void configure() {
        ASSERT_EQ(sdk_->configureAcquisition(AcquisitionMode::DataDriven, DeviceType::Tpx3,
                                             AcquisitionDataMode::Tot),
                  0);
    }

    // The shutter as the device's shutter thread runs it, then the end of the stream.
    int shutter(float seconds) {
        int status = sdk_->setShutterDuration(seconds);
        if (status == 0) status = sdk_->acqusitionBegin();
        if (status == 0) status = sdk_->trigger();
        if (status == 0) status = sdk_->acuisitionEnd();
        return sdk_->checkAndSetDDResult(status);
    }

    Received drain() {
        Received r;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (sdk_->isDataReadable() && std::chrono::steady_clock::now() < deadline) {
            auto block = sdk_->getRawData();
            if (block.empty()) continue;
            ++r.blocks;
            r.bytes += block.size();
            r.all.insert(r.all.end(), block.begin(), block.end());
            sdk_->recycleRawData(std::move(block));
        }
        return r;
    }

    std::unique_ptr<brix::SdkWrapper> sdk_;
};

TEST_F(RawStreamTest, BeforeAnyConfigurationTheReadAnswersAtOnce) {
    EXPECT_FALSE(sdk_->isDataReadable());
    EXPECT_TRUE(sdk_->getRawData(10s).empty());
}

TEST_F(RawStreamTest, ReaderRunningBesideTheShutterGetsEveryByte) {
    configure();
    auto reader = std::async(std::launch::async, [&] { return drain(); });
    ASSERT_EQ(shutter(0.2f), 0);
    const Received r = reader.get();
    const auto stats = testsupport::simStats(kTpx3Readout);
    EXPECT_GT(stats.blocks, 1u);
    EXPECT_EQ(r.blocks, stats.blocks);
    EXPECT_EQ(r.bytes, stats.bytes);
    EXPECT_FALSE(sdk_->isDataReadable());
    EXPECT_EQ(sdk_->failedDeliveries(), 0u);
}

// The reader starts only after the stream has ended: every block still waits, in order.
TEST_F(RawStreamTest, BurstOfDeliveriesBeforeAnyReadLosesNothing) {
    configure();
    ASSERT_EQ(shutter(0.2f), 0);
    EXPECT_TRUE(sdk_->waitForDataEnd(0ms));
    EXPECT_TRUE(sdk_->isDataReadable());  // blocks wait although the stream has ended
    const Received r = drain();
    const auto stats = testsupport::simStats(kTpx3Readout);
    EXPECT_EQ(r.blocks, stats.blocks);
    EXPECT_EQ(r.bytes, stats.bytes);

    // The same source replayed stand-alone gives the same bytes in the same order.
    BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, 5.0e6, 42, nullptr, 1000};
    BrixSimStream* stream = brix_sim_stream_new(&source, 0.2);
    ASSERT_NE(stream, nullptr);
    std::vector<std::uint8_t> expected;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::uint64_t size = 0;
        ASSERT_EQ(brix_sim_stream_next(stream, &data, &size), 0);
        if (size == 0) break;
        expected.insert(expected.end(), data, data + size);
    }
    brix_sim_stream_delete(stream);
    EXPECT_TRUE(r.all == expected);
}

TEST_F(RawStreamTest, OneFailedDeliveryDropsOnlyThatBlock) {
    ASSERT_EQ(brix_sim_fail_delivery(2, -40), 0);
    configure();
    ASSERT_EQ(shutter(0.2f), 0);
    const Received r = drain();
    const auto stats = testsupport::simStats(kTpx3Readout);
    EXPECT_EQ(stats.failed_blocks, 1u);
    EXPECT_EQ(sdk_->failedDeliveries(), 1u);
    EXPECT_EQ(r.blocks, stats.blocks);
    EXPECT_GT(r.blocks, 1u);
}

TEST_F(RawStreamTest, ReadWaitIsBoundedAndEndWakesAWaitingReader) {
    configure();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(sdk_->getRawData(20ms).empty());  // no shutter yet: nothing arrives
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
    EXPECT_TRUE(sdk_->isDataReadable());
    EXPECT_FALSE(sdk_->waitForDataEnd(1ms));

    auto reader = std::async(std::launch::async, [&] { return sdk_->getRawData(30s); });
    EXPECT_EQ(sdk_->checkAndSetDDResult(0), 0);
    EXPECT_TRUE(reader.get().empty());
    EXPECT_FALSE(sdk_->isDataReadable());
    EXPECT_TRUE(sdk_->waitForDataEnd(0ms));
}

// A reader that lags behind a burst meets a full queue: the SDK waits for room instead of
// the queue growing, and nothing is lost.
TEST_F(RawStreamTest, FullQueueHoldsTheSdkBackAndLosesNothing) {
    sdk_->setRawQueueLimit(2 * kChunk);
    configure();
    auto shutterEnd = std::async(std::launch::async, [&] { return shutter(0.2f); });
    // The stream is several times the bound: the shutter cannot end before the reader runs.
    ASSERT_TRUE(eventually([&] { return sdk_->rawQueuePeak() == 2 * kChunk; }));
    EXPECT_EQ(shutterEnd.wait_for(0s), std::future_status::timeout);
    const Received r = drain();
    ASSERT_EQ(shutterEnd.get(), 0);
    const auto stats = testsupport::simStats(kTpx3Readout);
    EXPECT_GT(stats.bytes, 4 * kChunk);
    EXPECT_EQ(r.bytes, stats.bytes);
    EXPECT_EQ(r.blocks, stats.blocks);
    EXPECT_EQ(sdk_->rawQueuePeak(), 2 * kChunk);  // memory held never went beyond the bound
    EXPECT_EQ(sdk_->refusedRawBytes(), 0u);
}

// A reader that gives the stream up lets a waiting delivery go: the SDK can end, what was
// queued still comes out, and every refused byte is counted.
TEST_F(RawStreamTest, ClosedStreamReleasesTheSdkAndCountsWhatItRefuses) {
    sdk_->setRawQueueLimit(1);  // one block at a time
    configure();
    auto shutterEnd = std::async(std::launch::async, [&] { return shutter(0.2f); });
    ASSERT_TRUE(eventually([&] { return sdk_->acceptedRawBlocks() == 1; }));
    sdk_->closeRawStream();
    ASSERT_EQ(shutterEnd.get(), 0);
    const Received r = drain();
    const auto stats = testsupport::simStats(kTpx3Readout);
    EXPECT_EQ(r.blocks, 1u);
    EXPECT_GT(sdk_->refusedRawBytes(), 0u);
    EXPECT_EQ(r.bytes + sdk_->refusedRawBytes(), stats.bytes);
}

// Once the reader is gone for good, blocks still queued (a delivery after the reader's last
// read) are dropped and counted, never silently forgotten.
TEST_F(RawStreamTest, DiscardedStreamCountsEveryBlockStillQueued) {
    configure();
    ASSERT_EQ(shutter(0.2f), 0);
    ASSERT_TRUE(sdk_->isDataReadable());  // every block still waits
    sdk_->discardRawStream();
    EXPECT_FALSE(sdk_->isDataReadable());
    EXPECT_TRUE(sdk_->getRawData(0ms).empty());
    const auto stats = testsupport::simStats(kTpx3Readout);
    EXPECT_GT(stats.bytes, 0u);
    EXPECT_EQ(sdk_->refusedRawBytes(), stats.bytes);
}

}  // namespace
