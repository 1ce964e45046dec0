// Frame-based acquisitions: a Timepix counting frame and the sequential Timepix3 records,
// each delivered once per trigger before brix_acq_end returns.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "tests/unit/sim/readout_helpers.h"

namespace brix::sim::test {
namespace {

// Runs single exposures and checks the one result each of them delivers against the simulator's
// hit count and checksum. The data callbacks copy the delivery into a Collected structure,
// replacing what the previous exposure left there. They return void, which the ASSERT macros
// require. Once shoot has returned, delivery is over, so the tests read the copies without taking
// the mutex. A source and a shutter time have to be set before shooting, because together they fix
// how many hits to expect.
void collectFrame(BrixAcquisition* acq, void* user) {
    auto& c = *static_cast<Collected*>(user);
    std::uint64_t n = 0;
    const std::uint16_t* frames = nullptr;
    ASSERT_EQ(brix_acq_tpx_get_frame_count(acq, &n), 0);
    ASSERT_EQ(brix_acq_tpx_get_frames(acq, &frames, n), 0);
    // One frame more than is there must be refused, and the refused call must leave the pointer
    // alone, since the copy below still reads through it.
    EXPECT_EQ(brix_acq_tpx_get_frames(acq, &frames, n + 1), BRIX_SIM_E_RANGE);
    std::lock_guard lock(c.mutex);
    // A frame is 256 x 256 = 65536 counters of 16 bits, so n counts frames, not pixels.
    c.frame.assign(frames, frames + n * 65536);
}

// Takes sequential Timepix3 records, 16 bytes each, and also checks that the raw packet getter
// refuses this kind of delivery.
void collectRecords(BrixAcquisition* acq, void* user) {
    auto& c = *static_cast<Collected*>(user);
    std::uint64_t n = 0;
    const std::uint8_t* records = nullptr;
    ASSERT_EQ(brix_acq_tpx3_get_packet_count(acq, &n), 0);
    ASSERT_EQ(brix_acq_tpx3_get_packets(acq, &records), 0);
    const std::uint8_t* raw = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(brix_acq_raw_get_data(acq, &raw, &size), BRIX_SIM_E_NOT_SUPPORTED);
    std::lock_guard lock(c.mutex);
    c.records.assign(records, records + n * 16);
}

// Copying the bytes allows a read at any address, where a pointer cast would break alignment and
// aliasing rules.
std::uint32_t le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class FrameAcquisition : public SimTest {
protected:
    // One complete exposure. A failing ASSERT leaves this function but not the calling test, which
    // goes on to its own checks.
    void shoot(BrixContext* ctx) {
        ASSERT_EQ(brix_acq_begin(ctx, "DATA"), 0);
        ASSERT_EQ(brix_trigger(ctx), 0);
        ASSERT_EQ(brix_acq_end(ctx, "DATA"), 0);
    }
};

TEST_F(FrameAcquisition, TimepixFrameCountsEveryHitOfTheShutter) {
    BrixContext* ctx = openPowered(kTpx1);
    Collected c;
    ASSERT_EQ(brix_acq_set_data_callback(ctx, "DATA", collectFrame, &c), 0);
    ASSERT_EQ(brix_trigger_set_shutter_duration(ctx, 0.05f), 0);
    // A rate of 1.0e6 over 0.05 s is nominally 50,000, so the lower bound of 30,000 below leaves
    // ample room for chance.
    setSource(kTpx1, BRIX_SIM_SOURCE_CLUSTERS, 1.0e6, 4);
    shoot(ctx);
    ASSERT_EQ(c.frame.size(), 65536u);
    const auto s = stats(kTpx1);
    // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
    const std::uint64_t total = std::accumulate(c.frame.begin(), c.frame.end(), std::uint64_t{0});
    EXPECT_EQ(total, s.hits);
    EXPECT_GT(total, 30000u);
    std::uint64_t checksum = 0;
    // The checksum is a plain sum of terms, so walking the pixels in index order works whatever
    // order the hits came in. A counting frame has no fine time, hence the 0 as last argument.
    for (std::uint32_t i = 0; i < 65536; ++i)
        if (c.frame[i]) checksum += brix_sim_hit_checksum_term(i, c.frame[i], 0);
    EXPECT_EQ(checksum, s.checksum);
    EXPECT_EQ(s.blocks, 1u);
}

TEST_F(FrameAcquisition, FramesDifferAndASeriesRepeatsAfterTheSameSetUp) {
    BrixContext* ctx = openPowered(kTpx1);
    Collected c;
    ASSERT_EQ(brix_acq_set_data_callback(ctx, "DATA", collectFrame, &c), 0);
    ASSERT_EQ(brix_trigger_set_shutter_duration(ctx, 0.01f), 0);
    // Setting a source plugs the readout's clock back to its start.
    auto series = [&](std::uint64_t seed) {
        setSource(kTpx1, BRIX_SIM_SOURCE_UNIFORM, 1.0e6, seed);
        std::vector<std::vector<std::uint16_t>> frames;
        for (int i = 0; i < 2; ++i) {
            shoot(ctx);
            // Stores a copy, because the next exposure overwrites c.frame.
            frames.push_back(c.frame);
        }
        return frames;
    };
    const auto first = series(4);
    // Within a series the clock runs on, so the second frame differs although the seed is the
    // same.
    EXPECT_NE(first[0], first[1]);
    EXPECT_EQ(series(4), first);
    EXPECT_NE(series(5)[0], first[0]);
}

// The name becomes the test's suffix and the mode is the string handed to the chip.
struct SequentialCase {
    const char* name;
    const char* mode;
};

class SequentialRecords : public FrameAcquisition,
                          public ::testing::WithParamInterface<SequentialCase> {};

TEST_P(SequentialRecords, RecordsMatchStatsAndStayInsideTheShutter) {
    BrixContext* ctx = openPowered(kTpx3);
    Collected c;
    ASSERT_EQ(brix_acq_set_data_callback(ctx, "DATA", collectRecords, &c), 0);
    ASSERT_EQ(brix_chip_mode_select(ctx, GetParam().mode), 0);
    ASSERT_EQ(brix_trigger_set_shutter_duration(ctx, 0.02f), 0);
    setSource(kTpx3, BRIX_SIM_SOURCE_UNIFORM, 2.0e6, 8);
    shoot(ctx);
    const auto s = stats(kTpx3);
    // Here hits counts records, not events: several events on one pixel share a record, so 40,000
    // events can give fewer records.
    ASSERT_EQ(c.records.size(), s.hits * 16);
    ASSERT_GT(s.hits, 0u);
    // The mode decides how bytes 8 to 11 of a record are read: an arrival time here, an event
    // count otherwise.
    const bool toa = std::strcmp(GetParam().mode, "0:tpx3-seq-toa-tot") == 0;
    std::uint64_t checksum = 0, events = 0;
    std::uint32_t previous = 0;
    for (std::size_t at = 0; at < c.records.size(); at += 16) {
        const std::uint32_t index = le32(&c.records[at]);
        ASSERT_LT(index, 65536u);
        // Strictly rising indices also prove that no pixel appears twice. The first record has no
        // predecessor to compare with.
        if (at) {
            ASSERT_GT(index, previous);
        }
        previous = index;
        checksum += brix_sim_hit_checksum_term(index, le32(&c.records[at + 4]), 0);
        if (toa) {
            // 0.02 s at 40 million ticks per second gives 800,000, so the last valid tick is
            // 799,999.
            ASSERT_LT(le32(&c.records[at + 8]), 800000u);  // ticks of a 20 ms shutter
        } else {
            events += le32(&c.records[at + 8]);
        }
    }
    EXPECT_EQ(checksum, s.checksum);
    if (!toa) {
        EXPECT_EQ(events, 40000u);  // every hit of 2 Mhit/s x 20 ms counted once
    }
}

// The generator uses the short name because a test name may not contain the colon and hyphens of
// the mode string.
INSTANTIATE_TEST_SUITE_P(Modes, SequentialRecords,
                         ::testing::Values(SequentialCase{"toa_tot", "0:tpx3-seq-toa-tot"},
                                           SequentialCase{"event_itot", "0:tpx3-seq-itot-event"}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(FrameAcquisition, AbortedExposureDeliversNothingAndNextFrameWorks) {
    BrixContext* ctx = openPowered(kTpx1);
    Collected c;
    ASSERT_EQ(brix_acq_set_data_callback(ctx, "DATA", collectFrame, &c), 0);
    // Ten minutes guarantee that the shutter is still open when the abort arrives.
    ASSERT_EQ(brix_trigger_set_shutter_duration(ctx, 600.0f), 0);
    ASSERT_EQ(brix_acq_begin(ctx, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx), 0);
    ASSERT_EQ(brix_acq_abort(ctx, "DATA"), 0);
    // After an abort the acquisition still has to be ended, and that succeeds without a delivery.
    EXPECT_EQ(brix_acq_end(ctx, "DATA"), 0);
    EXPECT_TRUE(c.frame.empty());
    EXPECT_EQ(stats(kTpx1).blocks, 0u);
    ASSERT_EQ(brix_trigger_set_shutter_duration(ctx, 0.001f), 0);
    shoot(ctx);
    // Even a 1 ms exposure gives a full-size frame; pixels without hits are delivered as zeros.
    EXPECT_EQ(c.frame.size(), 65536u);
}

}  // namespace
}  // namespace brix::sim::test
