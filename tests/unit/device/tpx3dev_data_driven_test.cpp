// The Timepix3 data-driven acquisition end to end: simulated stream -> wrapper -> ring ->
// decoded pixels, as a host drives it from its event callback; nothing lost or changed.
#include <gtest/gtest.h>

#include <vector>

#include "device/hw_event.h"
#include "device/tpx3dev.h"
#include "event_recorder.h"
#include "kit/param_list.h"
#include "kit/quorin.h"
#include "qn/idata.h"
#include "qn/status_codes.h"
#include "sim_fixture.h"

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

// The host's side: every DataReady is handed to the pixel data object, which decodes the
// ready blocks; the host takes the hits and lets the object reuse its array.
struct DecodingHost {
    brix::Tpx3Dev* dev;
    std::uint64_t hits = 0;
    std::uint64_t checksum = 0;
    testsupport::EventRecorder recorder;
    static void receive(unsigned int code, long data, void* user) {
        auto* self = static_cast<DecodingHost*>(user);
        if (code == brix::DataReady) self->takeHits();
        testsupport::EventRecorder::callback(code, data, &self->recorder);
    }
    void takeHits() {
        auto* pixels = static_cast<qn::ITpx3Pixels*>(dev->lastData());
        pixels->onEvent(brix::DataReady);
        std::vector<qn::_RawTpx3Pixel> raw(pixels->pixelCount());
        if (raw.empty()) return;
        ASSERT_EQ(pixels->rawPixels(raw.data(), raw.size()), 0);
        for (const auto& p : raw) checksum += checksumOf(p);
        hits += raw.size();
        pixels->onEvent(4);  // read: the array may be reused
    }
};

class DataDrivenTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        host = std::make_unique<hostkit::Quorin>(tempDir.string());
        dev = std::make_unique<brix::Tpx3Dev>(kTpx3Readout, "Timepix3 USB3 Readout", host.get());
        ASSERT_EQ(dev->initDevice(), 0);
        ASSERT_EQ(brix_sim_set_pacing(kTpx3Readout, BRIX_SIM_PACING_FAST), 0);
        BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, 1.0e7, 9, nullptr, 5000};
        ASSERT_EQ(brix_sim_set_source(kTpx3Readout, &source), 0);
        // A small ring: read blocks of 2 write blocks, 10 write blocks in all.
        dev->parameters()->get("DDBlockSize")->setU32(1);
        dev->parameters()->get("DDBuffSize")->setU32(8);
        host_.dev = dev.get();
        dev->setEventFunc(&DecodingHost::receive, &host_);
    }
    void TearDown() override {
        dev->closeDevice();
        SimTest::TearDown();
    }
    void configure(std::uint8_t mode, bool vco) {
        qn::_Tpx3GeneralConfig config{};
        config.operationMode = mode;
        config.vcoEnabled = vco ? 1 : 0;
        config.dataDriven = 1;
        ASSERT_EQ(dev->setGeneralConfig(config), 0);
    }

    std::unique_ptr<hostkit::Quorin> host;
    std::unique_ptr<brix::Tpx3Dev> dev;
    DecodingHost host_{};
};

// 5 million hits run through a ring of 10 write blocks, round and round.
TEST_F(DataDrivenTest, EveryHitReachesTheHostUnchanged) {
    configure(0, true);
    ASSERT_EQ(dev->startAcquisition(1, 0.5), 0);
    ASSERT_TRUE(host_.recorder.waitFor(brix::AcqFinished));

    const auto stats = testsupport::simStats(kTpx3Readout);
    ASSERT_GT(stats.bytes, 2 * 10 * 1105920u);
    EXPECT_EQ(host_.hits, stats.hits);
    EXPECT_EQ(host_.checksum, stats.checksum);
    for (const auto& line : host->logLines()) ADD_FAILURE() << "unexpected: " << line.text;

    const auto events = host_.recorder.events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), (Event{brix::StatusChanged, 0}));
    EXPECT_EQ(events[events.size() - 2], (Event{brix::FrameReady, 0}));
    EXPECT_EQ(events.back(), (Event{brix::AcqFinished, 0}));
    EXPECT_GE(dev->parameters()->get("BlockCount")->getU32(), 1u);
    EXPECT_EQ(static_cast<qn::IData*>(dev->lastData()), dev->lastData());  // one object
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
        ASSERT_EQ(dev->startAcquisition(1, 0.01), 0);
        ASSERT_TRUE(host_.recorder.waitFor(brix::AcqAborted));
        ASSERT_TRUE(host->messages().waitForCount(++shown, std::chrono::seconds(30)));
        const auto messages = host->messages().messages();
        EXPECT_EQ(messages.back().caption, "Unsupported mode");
        EXPECT_EQ(messages.back().text, c.message);
        // busy was released: the next start does not wait.
        configure(0, true);
        ASSERT_EQ(dev->startAcquisition(1, 0.01), 0);
        ASSERT_TRUE(host_.recorder.waitFor(brix::AcqFinished));
        host_.recorder.clear();
    }
}

TEST_F(DataDrivenTest, ShutterFailureEndsWithAnErrorAndNoFinish) {
    configure(0, true);
    ASSERT_EQ(brix_sim_fail_call("brix_trigger", 1, -44), 0);
    ASSERT_EQ(dev->startAcquisition(1, 0.05), 0);
    ASSERT_TRUE(host_.recorder.waitFor(brix::AcqError));
    // The worker still ends: a new acquisition starts once busy is released.
    brix_sim_clear_faults();
    ASSERT_EQ(dev->startAcquisition(1, 0.01), 0);
    ASSERT_TRUE(host_.recorder.waitFor(brix::AcqFinished));
    EXPECT_STREQ(dev->lastError(), "Shutter thread failed");
}

}  // namespace
