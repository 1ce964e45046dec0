// The Timepix3 data-driven acquisition end to end: simulated stream -> wrapper -> ring ->
// decoded pixels, as a host drives it from its event callback; nothing lost or changed, also
// with a slow host, aborts, failed deliveries and a readout that stalls or ignores the abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/hw_event.h"
#include "device/tpx3dev.h"
#include "host/kit/param_list.h"
#include "host/kit/quorin.h"
#include "qn/idata.h"
#include "qn/status_codes.h"
#include "tests/support/event_recorder.h"
#include "tests/support/resident_memory.h"
#include "tests/support/sim_fixture.h"

namespace {

using testsupport::Event;
using testsupport::kTpx3Readout;

std::uint64_t checksumOf(const qn::_RawTpx3Pixel& p) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&p);
    const std::uint32_t index = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
    const std::uint32_t tot = static_cast<std::uint32_t>(bytes[12]) << 2 | bytes[11] >> 6;
    const std::uint32_t ftoa = (bytes[11] >> 1) & 31u;
    return brix_sim_hit_checksum_term(index, tot, ftoa);
}

// Polls a condition that another thread makes true; false after a generous bound.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The host's side: every DataReady is handed to the pixel data object, which decodes the
// ready blocks; the host takes the hits and lets the object reuse its array.
struct DecodingHost {
    brix::Tpx3Dev* dev;
    std::uint64_t hits = 0;
    std::uint64_t checksum = 0;
    std::uint64_t readyEvents = 0;
    bool consume = true;
    // A slow host: its first DataReady returns only once the readout has delivered this many
    // blocks, so that the stream runs ahead of it.
    std::uint64_t slowUntilBlocks = 0;
    // The host stops the acquisition from its nth DataReady (0: never), after the readout
    // has delivered its whole stream when stopWhenDelivered.
    std::uint64_t stopAtReady = 0;
    bool stopWhenDelivered = false;
    testsupport::EventRecorder recorder;
    static void receive(unsigned int code, long data, void* user) {
        auto* self = static_cast<DecodingHost*>(user);
        if (code == brix::DataReady) self->onDataReady();
        testsupport::EventRecorder::callback(code, data, &self->recorder);
    }
    void onDataReady() {
        ++readyEvents;
        if (readyEvents == 1 && slowUntilBlocks != 0) {
            EXPECT_TRUE(eventually(
                [&] { return testsupport::simStats(kTpx3Readout).blocks >= slowUntilBlocks; }));
        }
        if (readyEvents == stopAtReady) {
            if (stopWhenDelivered) {
                EXPECT_TRUE(
                    eventually([] { return testsupport::simStats(kTpx3Readout).finished != 0; }));
            }
            dev->stopAcquisition();
        }
        if (consume) takeHits();
    }
    void restart() {
        hits = checksum = readyEvents = 0;
        recorder.clear();
    }
    void takeHits() {
        auto* pixels = static_cast<qn::ITpx3Pixels*>(dev->lastData());
        pixels->onEvent(brix::DataReady);
        std::vector<qn::_RawTpx3Pixel> raw(pixels->pixelCount());
        if (raw.empty()) return;
        ASSERT_EQ(pixels->rawPixels(raw.data(), raw.size()), 0);
        for (const auto& p : raw) checksum += checksumOf(p);
        hits += raw.size();
        pixels->onEvent(brix::AcqError);  // read: the array may be reused
    }
};

class DataDrivenTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        host_ = std::make_unique<hostkit::Quorin>(tempDir_.string());
        dev_ = std::make_unique<brix::Tpx3Dev>(kTpx3Readout, "Timepix3 USB3 Readout", host_.get());
        ASSERT_EQ(dev_->initDevice(), 0);
        ASSERT_EQ(brix_sim_set_pacing(kTpx3Readout, BRIX_SIM_PACING_FAST), 0);
        BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, 1.0e7, 9, nullptr, 5000};
        ASSERT_EQ(brix_sim_set_source(kTpx3Readout, &source), 0);
        // A small ring: read blocks of one write block (one chunk), 9 blocks in all.
        dev_->parameters()->get("DDBlockSize")->setU32(1);
        dev_->parameters()->get("DDBuffSize")->setU32(8);
        decodingHost_.dev = dev_.get();
        dev_->setEventFunc(&DecodingHost::receive, &decodingHost_);
    }
    void TearDown() override {
        dev_->closeDevice();
        SimTest::TearDown();
    }
    void configure(std::uint8_t mode, bool vco) {
        qn::_Tpx3GeneralConfig config{};
        config.operationMode = mode;
        config.vcoEnabled = vco ? 1 : 0;
        config.dataDriven = 1;
        ASSERT_EQ(dev_->setGeneralConfig(config), 0);
    }

    void setSource(double rate, std::uint64_t seed, BrixSimPacing pacing) {
        ASSERT_EQ(brix_sim_set_pacing(kTpx3Readout, pacing), 0);
        BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, rate, seed, nullptr, 5000};
        ASSERT_EQ(brix_sim_set_source(kTpx3Readout, &source), 0);
    }
    // Every hit the readout delivered reached the host unchanged.
    void expectConservation() {
        const auto stats = testsupport::simStats(kTpx3Readout);
        EXPECT_EQ(decodingHost_.hits, stats.hits);
        EXPECT_EQ(decodingHost_.checksum, stats.checksum);
    }
    std::uint64_t lossCount(const char* name) {
        auto* pixels = static_cast<qn::ITpx3Pixels*>(dev_->lastData());
        std::uint64_t value = ~0ull;
        EXPECT_EQ(pixels->metaDataRaw(name, &value, sizeof value), 0) << name;
        return value;
    }
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        for (const auto& line : host_->logLines()) texts.push_back(line.text);
        return texts;
    }
    static bool contains(const std::vector<std::string>& texts, const std::string& part) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }

    std::unique_ptr<hostkit::Quorin> host_;
    std::unique_ptr<brix::Tpx3Dev> dev_;
    DecodingHost decodingHost_{};
};

// 5 million hits run through a ring of 10 write blocks, round and round.
TEST_F(DataDrivenTest, EveryHitReachesTheHostUnchanged) {
    configure(0, true);
    ASSERT_EQ(dev_->startAcquisition(1, 0.5), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));

    const auto stats = testsupport::simStats(kTpx3Readout);
    ASSERT_GT(stats.bytes, 2 * 10 * 1105920u);
    EXPECT_EQ(decodingHost_.hits, stats.hits);
    EXPECT_EQ(decodingHost_.checksum, stats.checksum);
    for (const auto& line : host_->logLines()) ADD_FAILURE() << "unexpected: " << line.text;

    const auto events = decodingHost_.recorder.events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), (Event{brix::StatusChanged, 0}));
    EXPECT_EQ(events[events.size() - 2], (Event{brix::FrameReady, 0}));
    EXPECT_EQ(events.back(), (Event{brix::AcqFinished, 0}));
    EXPECT_GE(dev_->parameters()->get("BlockCount")->getU32(), 1u);
    EXPECT_EQ(static_cast<qn::IData*>(dev_->lastData()), dev_->lastData());  // one object
}

TEST_F(DataDrivenTest, UnsupportedSettingsAreRefusedWithAMessage) {
    struct Case {
        std::uint8_t mode;
        bool vco;
        const char* message;
    };
    const Case cases[] = {
        {0, false, "The VCO OFF is not supported in DataDriven acquisition, aborting..."},
        {2, true, "Only ToaTot mode is suporte in DataDriven acquisition, aborting..."},
    };
    std::size_t shown = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        configure(c.mode, c.vco);
        ASSERT_EQ(dev_->startAcquisition(1, 0.01), 0);
        ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqAborted));
        ASSERT_TRUE(host_->messages().waitForCount(++shown, std::chrono::seconds(30)));
        const auto messages = host_->messages().messages();
        EXPECT_EQ(messages.back().caption, "Unsupported mode");
        EXPECT_EQ(messages.back().text, c.message);
        // busy was released: the next start does not wait.
        configure(0, true);
        ASSERT_EQ(dev_->startAcquisition(1, 0.01), 0);
        ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));
        decodingHost_.recorder.clear();
    }
}

TEST_F(DataDrivenTest, ShutterFailureEndsWithAnErrorAndNoFinish) {
    configure(0, true);
    ASSERT_EQ(brix_sim_fail_call("brix_trigger", 1, -44), 0);
    ASSERT_EQ(dev_->startAcquisition(1, 0.05), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqError));
    // The worker still ends: a new acquisition starts once busy is released.
    brix_sim_clear_faults();
    ASSERT_EQ(dev_->startAcquisition(1, 0.01), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));
    EXPECT_STREQ(dev_->lastError(), "Shutter thread failed");
}

// The host is far slower than a real-time stream: the stream waits for it, nothing is lost,
// and nothing is said.
TEST_F(DataDrivenTest, SlowHostInRealTimeGetsEveryHit) {
    setSource(1.0e7, 11, BRIX_SIM_PACING_REALTIME);
    decodingHost_.slowUntilBlocks = 4;  // one read block waits, the reader holds two, the queue two
    configure(0, true);
    ASSERT_EQ(dev_->startAcquisition(1, 0.5), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));
    expectConservation();
    EXPECT_GT(decodingHost_.hits, 0u);
    for (const auto& text : logTexts()) ADD_FAILURE() << "unexpected: " << text;
    for (const char* name :
         {"FailedDeliveries", "DroppedRawPackets", "UndecodedRawBytes", "DroppedPixels"}) {
        EXPECT_EQ(lossCount(name), 0u) << name;
    }
}

// Stopped from the host's own DataReady at different points: everything delivered before
// the stream ended still reaches the host, and the acquisition ends as aborted. That holds
// also when the readout had delivered its whole stream and the host had taken none of it.
TEST_F(DataDrivenTest, AbortKeepsEveryDeliveredHit) {
    struct Case {
        std::uint64_t stopAt;
        bool whenDelivered;
        double seconds;  // 0.05 s fits the ring and the queue whole
    };
    const Case cases[] = {{1, false, 0.5}, {3, false, 0.5}, {1, true, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE("stop at DataReady " + std::to_string(c.stopAt) +
                     (c.whenDelivered ? ", stream delivered" : ""));
        decodingHost_.restart();
        decodingHost_.stopAtReady = c.stopAt;
        decodingHost_.stopWhenDelivered = c.whenDelivered;
        configure(0, true);
        ASSERT_EQ(dev_->startAcquisition(1, c.seconds), 0);
        ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqAborted));
        expectConservation();
        EXPECT_GT(decodingHost_.hits, 0u);
        EXPECT_EQ(decodingHost_.recorder.events().back(), (Event{brix::AcqAborted, 0}));
    }
    for (const auto& text : logTexts()) ADD_FAILURE() << "unexpected: " << text;
}

// Stopped from a host thread once the readout has delivered its whole stream, which is
// smaller than one read block: the last block is still handed over before the end events.
TEST_F(DataDrivenTest, StopAfterTheWholeStreamWasDeliveredKeepsIt) {
    dev_->parameters()->get("DDBlockSize")->setU32(50);
    dev_->parameters()->get("DDBuffSize")->setU32(600);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        decodingHost_.restart();
        configure(0, true);
        // The stats are the last acquisition's until this one's shutter rises.
        const std::uint64_t earlierRise = testsupport::simStats(kTpx3Readout).rising_ticks;
        ASSERT_EQ(dev_->startAcquisition(1, 0.5), 0);
        ASSERT_TRUE(eventually([&] {
            const auto stats = testsupport::simStats(kTpx3Readout);
            return stats.rising_ticks != earlierRise && stats.finished != 0;
        }));
        ASSERT_EQ(dev_->stopAcquisition(), 0);
        ASSERT_TRUE(decodingHost_.recorder.waitForAnyOf({brix::AcqAborted, brix::AcqFinished}));
        expectConservation();
        EXPECT_EQ(decodingHost_.hits, 5000000u);
    }
    for (const auto& text : logTexts()) ADD_FAILURE() << "unexpected: " << text;
}

// A stop right after the start keeps a long shutter from opening at all.
TEST_F(DataDrivenTest, StopBeforeTheShutterBeginsEndsAtOnce) {
    setSource(1.0e6, 3, BRIX_SIM_PACING_REALTIME);
    configure(0, true);
    ASSERT_EQ(dev_->startAcquisition(1, 3600.0), 0);
    ASSERT_EQ(dev_->stopAcquisition(), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqAborted));
    expectConservation();
}

TEST_F(DataDrivenTest, FailedDeliveryIsReportedAndTheRestKept) {
    ASSERT_EQ(brix_sim_fail_delivery(2, -40), 0);
    configure(0, true);
    ASSERT_EQ(dev_->startAcquisition(1, 0.5), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));
    EXPECT_EQ(testsupport::simStats(kTpx3Readout).failed_blocks, 1u);
    expectConservation();  // the stats leave the failed delivery out
    EXPECT_EQ(lossCount("FailedDeliveries"), 1u);
    EXPECT_EQ(lossCount("DroppedRawPackets"), 0u);
    const auto texts = logTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("1 failed deliveries"), std::string::npos) << texts[0];
}

// A readout whose stream stalls and never ends: the acquisition gives it up with an error and
// a message, keeping what was delivered. Once stopped, a stall that also ignores the abort
// is given up just the same; the device stays busy only until the readout lets go.
TEST_F(DataDrivenTest, StalledStreamEndsWithAnErrorAndKeepsWhatCame) {
    struct Case {
        const char* name;
        bool stop;
        bool ignoreAbort;
        double seconds;
    };
    const Case cases[] = {
        {"silent after the shutter", false, false, 0.2},
        {"stopped, abort ignored", true, true, 3600.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decodingHost_.restart();
        ASSERT_EQ(brix_sim_stall_delivery(3), 0);
        ASSERT_EQ(brix_sim_ignore_abort(c.ignoreAbort ? 1 : 0), 0);
        configure(0, true);
        ASSERT_EQ(dev_->startAcquisition(1, c.seconds), 0);
        if (c.stop) {
            ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::DataReady));
            ASSERT_EQ(dev_->stopAcquisition(), 0);
        }
        ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqError));
        const auto stats = testsupport::simStats(kTpx3Readout);
        EXPECT_EQ(stats.blocks, 2u);
        expectConservation();
        EXPECT_GT(decodingHost_.hits, 0u);
        EXPECT_TRUE(contains(logTexts(), "did not end the data stream") ||
                    contains(logTexts(), "neither delivered data nor ended the stream"));
        EXPECT_NE(dev_->lastError(), nullptr);
        brix_sim_clear_faults();  // the readout lets go; the next start waits for that
        decodingHost_.recorder.clear();
    }
    ASSERT_EQ(dev_->startAcquisition(1, 0.01), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));
}

// The host decodes one read block per DataReady. Blocks that still wait when it returns are
// handed over at once, also while the stream delivers nothing new.
TEST_F(DataDrivenTest, WaitingBlocksReachTheHostWhileTheStreamStalls) {
    decodingHost_.slowUntilBlocks = 3;  // one chunk per read block: three wait
    ASSERT_EQ(brix_sim_stall_delivery(4), 0);
    configure(0, true);
    ASSERT_EQ(dev_->startAcquisition(1, 3600.0), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitForCount(brix::DataReady, 3));
    const auto stats = testsupport::simStats(kTpx3Readout);
    EXPECT_EQ(stats.blocks, 3u);
    EXPECT_EQ(decodingHost_.hits, stats.hits);
    ASSERT_EQ(dev_->stopAcquisition(), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitForAnyOf({brix::AcqAborted, brix::AcqError}));
    brix_sim_clear_faults();
}

// An idle host that takes nothing is told once per read block that became ready, not once
// per poll; BlockCount counts those blocks, and what it left is reported.
TEST_F(DataDrivenTest, IdleHostIsToldOncePerReadyBlock) {
    // Fast enough that the readout hands over whole chunks, few enough for the ring.
    setSource(4.0e6, 5, BRIX_SIM_PACING_REALTIME);
    decodingHost_.consume = false;
    configure(0, true);
    ASSERT_EQ(dev_->startAcquisition(1, 0.15), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));
    const auto stats = testsupport::simStats(kTpx3Readout);
    ASSERT_GT(stats.blocks, 0u);
    // One read block per chunk here; the end of the stream and the hand-over add one each.
    EXPECT_EQ(dev_->parameters()->get("BlockCount")->getU32(), stats.blocks);
    EXPECT_LE(decodingHost_.readyEvents, stats.blocks + 2);
    EXPECT_EQ(lossCount("UndecodedRawBytes"), stats.blocks * 1105920u);
    EXPECT_TRUE(contains(logTexts(), "left undecoded"));
}

// A host that stops taking blocks (it only looks at the preview) ends the run: once it has
// freed no room for the silence bound, every chunk that finds the ring full is dropped and
// counted at once, instead of each waiting the whole bound again.
TEST_F(DataDrivenTest, HostThatTakesNothingEndsTheRunAfterTheSilenceBound) {
    setSource(1.0e6, 11, BRIX_SIM_PACING_REALTIME);  // the ring fills in about a second
    decodingHost_.consume = false;
    dev_->parameters()->get("DDHostSilence")->setDouble(0.2);
    configure(0, true);
    ASSERT_EQ(dev_->startAcquisition(1, 2.5), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));
    const auto stats = testsupport::simStats(kTpx3Readout);
    const std::uint64_t dropped = lossCount("DroppedRawPackets") * 8;
    EXPECT_GT(dropped, 0u);
    // Every delivered byte is either in the ring or counted as dropped (the ring's count
    // includes the unused ends of write blocks that took a short chunk).
    EXPECT_GE(dropped + lossCount("UndecodedRawBytes"), stats.bytes);
    EXPECT_TRUE(contains(logTexts(), "raw packets dropped"));
}

// The ring is mapped whole before the readout starts (mapped as the stream reaches it, its
// first pass held the writer back at 80 Mhits/s until the readout lost data); the pixel slots
// follow the data: a tiny run in a huge read block maps none for hits it does not hold.
TEST_F(DataDrivenTest, TheRingIsMappedWholeAndPixelSlotsOnlyForTheHitsHeld) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    setSource(1.0e6, 13, BRIX_SIM_PACING_FAST);
    dev_->parameters()->get("DDBlockSize")->setU32(200);
    dev_->parameters()->get("DDBuffSize")->setU32(400);
    configure(0, true);
    const std::uint64_t before = testsupport::residentBytes();
    ASSERT_EQ(dev_->startAcquisition(1, 0.01), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));
    expectConservation();
    const std::uint64_t grown = testsupport::residentBytes() - before;
    // The ring is the buffer rounded up to whole read blocks; its pixel array has room for
    // about 1 GB of records.
    EXPECT_GE(grown, 400 * kMiB);
    EXPECT_LT(grown, (400 + 200 + 100) * kMiB);
}

TEST_F(DataDrivenTest, ReadBlockLargerThanTheBufferIsRefused) {
    dev_->parameters()->get("DDBlockSize")->setU32(1000);
    dev_->parameters()->get("DDBuffSize")->setU32(8);
    configure(0, true);
    EXPECT_EQ(dev_->startAcquisition(1, 0.01), qn::status::kOutOfRange);
    EXPECT_NE(std::string(dev_->lastError()).find("larger than the buffer"), std::string::npos);
    // The device is not left busy.
    dev_->parameters()->get("DDBlockSize")->setU32(1);
    ASSERT_EQ(dev_->startAcquisition(1, 0.01), 0);
    ASSERT_TRUE(decodingHost_.recorder.waitFor(brix::AcqFinished));
}

}  // namespace
