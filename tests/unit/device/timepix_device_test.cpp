// Device core: serial and log name, init and close against the simulator, bias, monitors,
// pixel configuration, and the event sequences of the frame-by-frame loop.
#include "device/timepix_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/hw_event.h"
#include "host/kit/quorin.h"
#include "qn/status_codes.h"
#include "tests/support/event_recorder.h"
#include "tests/support/sim_fixture.h"

namespace {

using brix::DeviceType;
using brix::TimepixDevice;
using testsupport::Event;
using testsupport::kTpx3Readout;

TEST(TimepixDeviceSerial, ParsesHexAfterTheLastColonAndNamesTheLogFile) {
    hostkit::Quorin host("/logs");
    struct Case {
        const char* connection;
        std::uint32_t serial;
        const char* log;
    };
    // The number comes from the text after the last colon, or from the whole text when there is no
    // colon. The log name keeps that text as written, so the leading zero of 0a stays and the
    // nine-digit serial appears in full although its number loses the top digit.
    const Case cases[] = {
        {"usb:3:0a", 10, "/logs/tpx3_0a.log"},
        {"ABCDEF", 0xABCDEF, "/logs/tpx3_ABCDEF.log"},
        {"x:123456789", 0x23456789, "/logs/tpx3_123456789.log"},  // low 32 bits kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        TimepixDevice dev(DeviceType::Tpx3, c.connection, "Timepix3", &host);
        qn::_DevInfo info{};
        ASSERT_EQ(dev.getDevInfo(&info), 0);
        EXPECT_EQ(info.serialNumber, c.serial);
        EXPECT_STREQ(info.familyName, "eVor");
        EXPECT_EQ(dev.getLogFileName(), c.log);
    }
    TimepixDevice tpx1(DeviceType::Tpx1, "s:1", "Timepix", &host);
    EXPECT_EQ(tpx1.getLogFileName(), "/logs/koratpx1_1.log");
}

// The serial names a file: only hexadecimal digits may pass.
TEST(TimepixDeviceSerial, RejectsEverythingButHexDigits) {
    hostkit::Quorin host;
    // The list covers an empty serial, path characters that would lead out of the log folder,
    // letters beyond f, a blank on either side and a sign. The standard number parsers skip
    // leading blanks and take a minus sign, so a check of the digits themselves is needed.
    for (const char* bad : {"sim:", "sim:1a/../x", "sim:xyz", "sim: 1a", "sim:1a ", "sim:-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TimepixDevice(DeviceType::Tpx3, bad, "Timepix3", &host),
                     std::invalid_argument);
    }
}

// No init is called here: these values are set by the constructor from the device type, so a host
// can read them before the readout is opened.
TEST(TimepixDeviceRecords, CarryTheFixedValuesOfEachKind) {
    hostkit::Quorin host;
    TimepixDevice tpx1(DeviceType::Tpx1, "s:1", "Timepix", &host);
    qn::_DevInfo info{};
    qn::_DevMpxInfo mpx{};
    tpx1.getDevInfo(&info);
    tpx1.getDevMpxInfo(&mpx);
    EXPECT_STREQ(info.familyName, "KORA");
    EXPECT_EQ(info.modelCode, 1000u);
    EXPECT_EQ(info.interfaceCode, 3u);
    EXPECT_EQ(mpx.chipType, 2u);
    EXPECT_EQ(mpx.acqModes, 0u);
    EXPECT_DOUBLE_EQ(mpx.acqTimeMin, 1e-7);
    EXPECT_DOUBLE_EQ(mpx.acqTimeMax, 107.0);
    EXPECT_EQ(mpx.triggerTypes, 4u);
    EXPECT_EQ(mpx.interfaceFlags, 1u);
    EXPECT_EQ(tpx1.getDevInfo(nullptr), qn::status::kNullPointer);
    EXPECT_EQ(tpx1.getDevMpxInfo(nullptr), qn::status::kNullPointer);
}

// Gives each test a simulator and a host whose log folder is the test's temporary directory. The
// device gets a bare pointer to the host, so the host has to outlive it: tests hold the device in
// a local variable or in a derived fixture, and both are destroyed before host_.
class TimepixDeviceTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        host_ = std::make_unique<hostkit::Quorin>(tempDir_.string());
    }
    std::unique_ptr<TimepixDevice> makeTpx3() {
        return std::make_unique<TimepixDevice>(DeviceType::Tpx3, kTpx3Readout, "Timepix3",
                                               host_.get());
    }
    std::unique_ptr<hostkit::Quorin> host_;
};

TEST_F(TimepixDeviceTest, InitOpensPowersAndReadsChipAndBias) {
    auto dev = makeTpx3();
    ASSERT_EQ(dev->init(), 0);
    EXPECT_TRUE(dev->isConnected());
    EXPECT_EQ(dev->getChipIDs(), (std::vector<std::string>{"W0005_E08"}));
    // Chip count, pixel count and bias range are read after init, since they come from the opened
    // readout; 65536 pixels is one chip of 256 by 256.
    qn::_DevMpxInfo mpx{};
    dev->getDevMpxInfo(&mpx);
    EXPECT_EQ(mpx.chipCount, 1u);
    EXPECT_EQ(mpx.pixelCount, 65536u);
    EXPECT_DOUBLE_EQ(mpx.biasMin, -200.0);
    EXPECT_DOUBLE_EQ(mpx.biasMax, 200.0);
    EXPECT_TRUE(std::filesystem::exists(tempDir_ / "tpx3_1a2b.log"));
    EXPECT_EQ(dev->close(), 0);
    EXPECT_FALSE(dev->isConnected());
    EXPECT_EQ(dev->close(), 0);  // twice is harmless
}

TEST_F(TimepixDeviceTest, FailedSuperSpeedCheckLeavesNothingOpenOrPowered) {
    // Replaces the simulated setup with a single readout that reports no SuperSpeed link, so init
    // gets as far as opening the board before it has to refuse.
    ASSERT_EQ(brix_sim_load_setup_text(
                  "readouts:\n  - {kind: timepix3, connection: 'sim:77', super_speed: false}\n"),
              0);
    TimepixDevice dev(DeviceType::Tpx3, "sim:77", "Timepix3", host_.get());
    brix_sim_journal_clear();
    EXPECT_EQ(dev.init(), qn::status::kConditionNotMet);
    EXPECT_FALSE(dev.isConnected());
    // The journal was cleared after construction, so these calls all belong to the failed init: it
    // has to undo its own work, because the caller gets an error and has no reason to call close.
    EXPECT_EQ(testsupport::simJournalCalls("brix_board_power_off").size(), 2u);
    EXPECT_EQ(testsupport::simJournalCalls("brix_dev_close").size(), 1u);
}

TEST_F(TimepixDeviceTest, InitFailuresPassTheSdkStatusAndClose) {
    // Each name stands for a different stage of init, from opening the device to reading the chip.
    // The first call of that function returns -61, and init must hand back that very number
    // instead of a status of its own. A new device and cleared faults keep the rounds independent.
    for (const char* failing :
         {"brix_dev_open", "brix_board_count", "brix_bias_range", "brix_chip_refresh"}) {
        SCOPED_TRACE(failing);
        auto dev = makeTpx3();
        ASSERT_EQ(brix_sim_fail_call(failing, 1, -61), 0);
        EXPECT_EQ(dev->init(), -61);
        EXPECT_FALSE(dev->isConnected());
        brix_sim_clear_faults();
    }
}

TEST_F(TimepixDeviceTest, BiasIsClampedToTheRangeAndRefusedWithoutOne) {
    // Before init the device knows no bias range, so even a harmless 10 V is refused, and the
    // empty journal shows that nothing was sent to the readout.
    auto fresh = makeTpx3();
    brix_sim_journal_clear();
    EXPECT_EQ(fresh->setBias(10.0), qn::status::kOutOfRange);
    EXPECT_TRUE(testsupport::simJournalCalls("brix_bias_set").empty());

    auto dev = makeTpx3();
    ASSERT_EQ(dev->init(), 0);
    brix_sim_journal_clear();
    // The range read by init ends at 200 V, so a request for 300 V succeeds and sends 200. The
    // return value does not tell the caller about the change; the journal does.
    EXPECT_EQ(dev->setBias(300.0), 0);
    const auto calls = testsupport::simJournalCalls("brix_bias_set");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("200"), std::string::npos) << calls[0];
}

TEST_F(TimepixDeviceTest, MonitorsAndAdcs) {
    auto dev = makeTpx3();
    ASSERT_EQ(dev->init(), 0);
    const auto names = dev->getMonitors();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "T_SENS");
    EXPECT_EQ(dev->getAdcCount(), names.size());
    ASSERT_EQ(brix_sim_set_monitor(kTpx3Readout, "T_SENS", 41.0), 0);
    EXPECT_FLOAT_EQ(dev->getAdcValue(0), 41.0f);
    // The count itself is the first index past the end, and it gives 0 instead of an error.
    EXPECT_FLOAT_EQ(dev->getAdcValue(dev->getAdcCount()), 0.0f);
    float t = 0.0f;
    EXPECT_EQ(dev->getSensorTemperature(t), 0);
    EXPECT_FLOAT_EQ(t, 41.0f);
    // The SDK's -3 is not passed on here: the caller sees kConditionNotMet, and the output
    // argument keeps the 5.0 it held before the call.
    ASSERT_EQ(brix_sim_fail_call("brix_mon_datatype", 1, -3), 0);
    t = 5.0f;
    EXPECT_EQ(dev->getSensorTemperature(t), qn::status::kConditionNotMet);
    EXPECT_FLOAT_EQ(t, 5.0f);
}

TEST_F(TimepixDeviceTest, PixelConfigurationReadsBackSixBitsWithBadPixels) {
    auto dev = makeTpx3();
    ASSERT_EQ(dev->init(), 0);
    // Masks off the top two bits but does not undo the reordering of the cell code. The test value
    // is unaffected, because bit 0 keeps its place in the code.
    const auto unwrap = [](const char& c) {
        return std::bit_cast<qn::_TPX3PixCfg>(static_cast<unsigned char>(c & 0x3F));
    };
    // The 0xEE filling proves that the read really writes zeros. Eight bytes also show that a
    // caller may read just the start of the matrix.
    std::vector<unsigned char> out(8, 0xEE);
    EXPECT_EQ(dev->getPixelConfiguration(out.data(), out.size(), unwrap), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(8, 0));  // nothing written yet

    // Pixel 3 is listed twice and must still come back as plain 0x3F, with all six bits set.
    const int bad[] = {3, 3};
    ASSERT_EQ(brix_sim_set_bad_pixels(kTpx3Readout, bad, 2), 0);
    // 0xC1 has bits 0, 6 and 7 set; the cell code has no place for the upper two, so each good
    // pixel reads back as 1.
    std::vector<unsigned char> cfg(brix::kMatrixPixels, 0xC1);
    ASSERT_EQ(dev->setPixelConfiguration(cfg.data(), cfg.size(),
                                         brix::Tpx3CellEncoder(brix::tpx3CellCode)),
              0);
    EXPECT_EQ(dev->getPixelConfiguration(out.data(), out.size(), unwrap), 0);
    EXPECT_EQ(out, (std::vector<unsigned char>{1, 1, 1, 0x3F, 1, 1, 1, 1}));
}

TEST_F(TimepixDeviceTest, ShortPixelConfigurationIsRefusedBeforeAnythingLoads) {
    auto dev = makeTpx3();
    ASSERT_EQ(dev->init(), 0);
    brix_sim_journal_clear();
    // One cell short is enough to be refused. The check has to come before packing, which reads
    // the full 65536 cells and would run past the end of this buffer. The explicit encoder types
    // select the Timepix3 and the Timepix path in turn.
    std::vector<unsigned char> cfg(brix::kMatrixPixels - 1, 0);
    EXPECT_EQ(dev->setPixelConfiguration(cfg.data(), cfg.size(),
                                         brix::Tpx3CellEncoder(brix::tpx3CellCode)),
              qn::status::kOutOfRange);
    EXPECT_EQ(dev->setPixelConfiguration(cfg.data(), cfg.size(),
                                         brix::TpxCellEncoder(brix::createBinaryCell)),
              qn::status::kOutOfRange);
    EXPECT_TRUE(testsupport::simJournalCalls("brix_load_configuration_matrix").empty());
}

// Runs the frame loop on the test's own thread and compares the complete list of events. The
// recorder is not cleared between runs, so a test that calls run twice would see both series.
class SequentialLoopTest : public TimepixDeviceTest {
protected:
    void SetUp() override {
        TimepixDeviceTest::SetUp();
        dev_ = makeTpx3();
        ASSERT_EQ(dev_->init(), 0);
        ASSERT_EQ(brix_sim_set_pacing(kTpx3Readout, BRIX_SIM_PACING_FAST), 0);
        // Both fields are set before any run; a test may replace them, as the abort test does, as
        // long as its callback still forwards to recorder_.
        dispatcher_.callback = &testsupport::EventRecorder::callback;
        dispatcher_.callbackUserData = &recorder_;
    }

    std::vector<Event> run(std::uint64_t frames) {
        dev_->configureAcquisition(frames, 0.001f);
        // Returns when the series is over, so the events can be read without waiting for another
        // thread.
        dev_->sequentialAcquisition(dispatcher_, brix::AcquisitionDataMode::ToaTot);
        return recorder_.events();
    }

    std::unique_ptr<TimepixDevice> dev_;
    brix::HwEventDispatcher dispatcher_;
    testsupport::EventRecorder recorder_;
};

// An empty series still raises its end event, so a host waiting for AcqFinished is not left
// hanging.
TEST_F(SequentialLoopTest, ZeroFramesOnlyFinishes) {
    EXPECT_EQ(run(0), (std::vector<Event>{{brix::AcqFinished, 0}}));
}

TEST_F(SequentialLoopTest, EveryFrameThenFinished) {
    EXPECT_EQ(run(3), (std::vector<Event>{{brix::FrameReady, 0},
                                          {brix::FrameReady, 1},
                                          {brix::FrameReady, 2},
                                          {brix::AcqFinished, 0}}));
}

TEST_F(SequentialLoopTest, FrameErrorStopsTheSeriesAndStillFinishes) {
    // The fourth brix_acq_end fails, which is frame index 3: frames 0 to 2 are reported, the error
    // event carries the SDK status as its data, and the other six frames are not tried.
    ASSERT_EQ(brix_sim_fail_call("brix_acq_end", 4, -70), 0);
    EXPECT_EQ(run(10), (std::vector<Event>{{brix::FrameReady, 0},
                                           {brix::FrameReady, 1},
                                           {brix::FrameReady, 2},
                                           {brix::AcqError, -70},
                                           {brix::AcqFinished, 0}}));
}

// An abort during frame 2 lets that frame complete; exactly one AcqAborted follows.
TEST_F(SequentialLoopTest, AbortMidSeriesEndsWithOneAbortedEvent) {
    // Records each event first and then aborts from inside the callback, on the thread that runs
    // the loop, so abort must not wait for the series to end. Frames count from 0, so data 1 is
    // the second frame. Unlike an error, an abort is not followed by AcqFinished.
    struct Aborter {
        TimepixDevice* dev;
        testsupport::EventRecorder* recorder;
        static void receive(unsigned int code, long data, void* user) {
            auto* self = static_cast<Aborter*>(user);
            testsupport::EventRecorder::callback(code, data, self->recorder);
            if (code == brix::FrameReady && data == 1) self->dev->abort();
        }
    } aborter{dev_.get(), &recorder_};
    dispatcher_.callback = &Aborter::receive;
    dispatcher_.callbackUserData = &aborter;
    EXPECT_EQ(run(5), (std::vector<Event>{
                          {brix::FrameReady, 0}, {brix::FrameReady, 1}, {brix::AcqAborted, 0}}));
}

TEST_F(SequentialLoopTest, SoftwareTriggerStartsTheFrameAtOnce) {
    // The trigger is given before the loop runs, and the events must be the same as for an
    // ordinary series of one frame.
    dev_->setSoftwareTrigger();
    EXPECT_EQ(run(1), (std::vector<Event>{{brix::FrameReady, 0}, {brix::AcqFinished, 0}}));
}

}  // namespace
