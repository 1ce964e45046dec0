// Timepix3 device: last-error texts, bias, sense DACs, general configuration, temperature,
// parameters, and a sequential series through the host's callback into a host frame.
#include "device/tpx3dev.h"

#include <gtest/gtest.h>

#include "base/hw_event.h"
#include "host/kit/param_list.h"
#include "host/kit/quorin.h"
#include "qn/status_codes.h"
#include "tests/support/event_recorder.h"
#include "tests/support/sim_fixture.h"

namespace {

using testsupport::Event;
using testsupport::kTpx3Readout;
using testsupport::simJournalCalls;

// Drives one device object against the simulated SDK and checks what comes back through its return
// codes, its error text, the SDK journal and the host's frames. The fixture makes a fresh host and
// device for each of its tests but leaves the device unconnected, so a test that needs the readout
// calls initDevice() first. Settings go in through setGeneralConfig() and decide both whether an
// acquisition may start and how packets are packed into pixels. Frames come back through an event
// callback, which has to fetch and release them itself.
class Tpx3DevTest : public testsupport::SimTest {
protected:
    // The host is made before the device, because the device is handed its raw pointer.
    void SetUp() override {
        SimTest::SetUp();
        host_ = std::make_unique<hostkit::Quorin>(tempDir_.string());
        dev_ = std::make_unique<brix::Tpx3Dev>(kTpx3Readout, "Timepix3 USB3 Readout", host_.get());
    }
    // The device is closed while the simulator fixture is still up. The null check covers a
    // SetUp() that stopped before dev_ was made.
    void TearDown() override {
        if (dev_) dev_->closeDevice();
        SimTest::TearDown();
    }
    // Declared before dev_ so that it is destroyed after it; the device keeps a raw pointer to
    // this host.
    std::unique_ptr<hostkit::Quorin> host_;
    std::unique_ptr<brix::Tpx3Dev> dev_;
};

// Reading the error text also consumes it: the bias message is returned once, and the next call is
// back to "No last error". Only the very first call on a new device gives null.
TEST_F(Tpx3DevTest, LastErrorIsNullFirstThenNoLastError) {
    EXPECT_EQ(dev_->lastError(), nullptr);
    EXPECT_STREQ(dev_->lastError(), "No last error");
    EXPECT_EQ(dev_->setBias(10.0), qn::status::kOutOfRange);  // range never read
    EXPECT_STREQ(dev_->lastError(), "Bias out of bounds");
    EXPECT_STREQ(dev_->lastError(), "No last error");
}

TEST_F(Tpx3DevTest, ControlsReachTheSdkWithTheirArguments) {
    ASSERT_EQ(dev_->initDevice(), 0);
    // Drops the calls journalled by initDevice(), so the size checks below count only what this
    // test caused.
    brix_sim_journal_clear();
    EXPECT_EQ(dev_->setBias(1000.0), 0);
    EXPECT_EQ(dev_->senseDac(0, 5), 0);
    qn::_Tpx3GeneralConfig config{};
    config.polarity = 0x03;
    config.operationMode = 2;
    EXPECT_EQ(dev_->setGeneralConfig(config), 0);
    const auto bias = simJournalCalls("brix_bias_set");
    ASSERT_EQ(bias.size(), 1u);
    // The request was 1000.0, which does not contain "200", so a match shows the value was not
    // passed on unchanged.
    EXPECT_NE(bias[0].find("200"), std::string::npos) << bias[0];
    const auto sense = simJournalCalls("brix_chip_sense_dac_name");
    ASSERT_EQ(sense.size(), 1u);
    // DAC index 5 reaches the SDK as 6: the device counts from zero, the SDK call from one.
    EXPECT_NE(sense[0].find(", 6, "), std::string::npos) << sense[0];
    const auto polarity = simJournalCalls("brix_chip_set_polarity");
    ASSERT_EQ(polarity.size(), 1u);
    EXPECT_NE(polarity[0].find(", 0)"), std::string::npos) << polarity[0];  // positive
    double voltage = -1.0;
    // Either output pointer may be null. The -1.0 start value shows that a non-null one is really
    // written.
    EXPECT_EQ(dev_->biasVoltageCurrentSense(nullptr, nullptr), 0);
    EXPECT_EQ(dev_->biasVoltageCurrentSense(&voltage, nullptr), 0);
    EXPECT_NE(voltage, -1.0);
    EXPECT_EQ(dev_->chipsLayout(nullptr, nullptr, nullptr, nullptr), qn::status::kNotSupported);
    EXPECT_EQ(dev_->loadConfigurationFromDevice(nullptr), qn::status::kNotSupported);
    EXPECT_STREQ(dev_->lastError(), "In Device configuration is not supported");
}

TEST_F(Tpx3DevTest, TemperatureFallsBackToTheSenseDacsThenToAbsoluteZero) {
    // The constant is a float widened to double. It differs from the double literal -273.15 by
    // about 6e-6, far more than EXPECT_DOUBLE_EQ tolerates, so the cast has to stay.
    EXPECT_DOUBLE_EQ(dev_->temperature(), static_cast<double>(-273.15f));  // not connected
    ASSERT_EQ(dev_->initDevice(), 0);
    ASSERT_EQ(brix_sim_set_monitor(kTpx3Readout, "T_SENS", 36.5), 0);
    EXPECT_DOUBLE_EQ(dev_->temperature(), 36.5);

    brix_sim_fail_call("brix_mon_fetch_value_float", 1, -2);  // T_SENS unreadable once
    // Only a plausible range is checked, since this value is worked out from sensed DAC voltages
    // and not set by the test.
    const double fromSenseDacs = dev_->temperature();
    EXPECT_GT(fromSenseDacs, 0.0);
    EXPECT_LT(fromSenseDacs, 100.0);

    // Both routes have to fail, the DAC selection and the monitor read, before the absolute-zero
    // value is returned.
    brix_sim_fail_call("brix_chip_sense_dac_sel", 0, -2);
    brix_sim_fail_call("brix_mon_fetch_value_float", 0, -2);
    EXPECT_DOUBLE_EQ(dev_->temperature(), static_cast<double>(-273.15f));
}

TEST_F(Tpx3DevTest, ParametersAreCreatedOnceWithMonitorsAfterTheFixedOnes) {
    ASSERT_EQ(dev_->initDevice(), 0);
    // The cast is unchecked, so this holds only while the device's list is the reference host's
    // own type.
    auto* params = static_cast<hostkit::ParamList*>(dev_->parameters());
    const std::uint32_t count = params->count();
    // Stops the test before at(19) is used: indexes 0 to 18 are the fixed parameters and monitors
    // start at 19.
    ASSERT_GT(count, 19u);
    EXPECT_STREQ(params->at(0)->name(), "HwLibVer");
    EXPECT_STREQ(params->at(0)->getString(), "Version 0.0.26-13-g9361 (May  7 2025)");
    EXPECT_STREQ(params->at(18)->name(), "IsMaster");
    EXPECT_STREQ(params->at(19)->name(), "T_SENS");
    EXPECT_STREQ(params->get("Firmware")->description(), "Fimware version");
    EXPECT_EQ(params->get("DDBlockSize")->getU32(), 50u);
    EXPECT_EQ(params->get("DDBuffSize")->getU32(), 600u);
    EXPECT_EQ(params->get("DDDummyDataSpeed")->getU16(), 24831);

    dev_->initDevice();  // whatever the readout answers, nothing is added twice
    EXPECT_EQ(params->count(), count);

    // Two monitor reads within 0.8 s refresh from the readout once.
    ASSERT_EQ(brix_sim_set_monitor(kTpx3Readout, "T_SENS", 30.0), 0);
    EXPECT_FLOAT_EQ(params->get("T_SENS")->getFloat(), 30.0f);
    ASSERT_EQ(brix_sim_set_monitor(kTpx3Readout, "T_SENS", 31.0), 0);
    // The simulator already holds 31.0, so still reading 30.0 proves the cached value was served.
    // A pause of over 0.8 s between the two reads would break this.
    EXPECT_FLOAT_EQ(params->get("T_SENS")->getFloat(), 30.0f);
}

TEST_F(Tpx3DevTest, UnsupportedModeIsRefusedWithOneStatusEvent) {
    ASSERT_EQ(dev_->initDevice(), 0);
    testsupport::EventRecorder recorder;
    dev_->setEventFunc(&testsupport::EventRecorder::callback, &recorder);
    qn::_Tpx3GeneralConfig config{};
    config.operationMode = 1;
    // The refusal is expected from startAcquisition(), not here, so this result is not checked.
    dev_->setGeneralConfig(config);
    EXPECT_EQ(dev_->startAcquisition(1, 0.01), qn::status::kOutOfRange);
    EXPECT_STREQ(dev_->lastError(), "Unsupported acquisition mode");
    EXPECT_EQ(recorder.events(), (std::vector<Event>{{brix::StatusChanged, 0}}));
}

TEST_F(Tpx3DevTest, SequentialSeriesFillsHostFramesFromTheCallback) {
    ASSERT_EQ(dev_->initDevice(), 0);
    ASSERT_EQ(brix_sim_set_pacing(kTpx3Readout, BRIX_SIM_PACING_FAST), 0);
    // The callback is a plain static function, so its state travels through the user pointer.
    struct Host {
        brix::Tpx3Dev* dev;
        testsupport::EventRecorder recorder;
        std::uint64_t pixelsSet = 0;
        static void receive(unsigned int code, long data, void* user) {
            auto* self = static_cast<Host*>(user);
            if (code == brix::FrameReady) {
                // lastData() hands over a reference that the receiver must give back. The view
                // points into the frame's own storage, so the pixels are counted before
                // decRefCount().
                auto* frame = static_cast<qn::IMpxFrame*>(self->dev->lastData());
                qn::RefDataBuff<unsigned long> view;
                frame->data(&view, 0.0);
                for (std::uint64_t i = 0; i < view.size(); ++i)
                    self->pixelsSet += view.data()[i] != 0;
                frame->decRefCount();
            }
            // Recorded last, so once waitFor() sees AcqFinished, the frames announced before it
            // have been counted and released.
            testsupport::EventRecorder::callback(code, data, &self->recorder);
        }
    } receiver{dev_.get(), {}, 0};
    dev_->setEventFunc(&Host::receive, &receiver);
    ASSERT_EQ(dev_->startAcquisition(2, 0.01), 0);
    ASSERT_TRUE(receiver.recorder.waitFor(brix::AcqFinished));
    // FrameReady carries the zero-based frame index, so a series of two gives 0 and 1.
    EXPECT_EQ(receiver.recorder.events(), (std::vector<Event>{{brix::StatusChanged, 0},
                                                              {brix::FrameReady, 0},
                                                              {brix::FrameReady, 1},
                                                              {brix::AcqFinished, 0}}));
    EXPECT_GT(receiver.pixelsSet, 0u);
    // Zero live frames shows that neither the device nor the callback kept a reference.
    EXPECT_EQ(host_->factory().liveFrames(), 0u);
}

// Conversion needs no connected readout, only the configured mode.
TEST(Tpx3DevFrames, PacketsBecomeHostPixelsOfTheirMode) {
    hostkit::Quorin host;
    brix::Tpx3Dev dev("sim:5", "Timepix3", &host);
    std::vector<unsigned long> frame(16, 0);
    qn::_Tpx3GeneralConfig config{};
    config.operationMode = 2;
    dev.setGeneralConfig(config);
    // The last member is the pixel index. Pixel 7 is hit twice and the later packet replaces the
    // earlier: (1 << 14) | 0 = 16384, where a sum would give 98307. Index 16 lies just past the
    // 16-pixel frame and must be skipped.
    const brix::EventItotPacket events[] = {{5, 3, 7}, {1, 0, 7}, {9, 9, 16}};
    dev.convertPacketsToFrame(frame, events);
    EXPECT_EQ(frame[7], 16384u);
    const brix::ToaTotPacket toaTot[] = {{0x123, 10, 0}};
    dev.convertPacketsToFrame(frame, toaTot);  // mode 2: not its kind, nothing written
    EXPECT_EQ(frame[0], 0u);
    config.operationMode = 0;
    dev.setGeneralConfig(config);
    dev.convertPacketsToFrame(frame, toaTot);
    // ToA 0x123 is split: its upper part 0x12 fills the low bits, ToT 10 goes to bit 14 (0x28000)
    // and the low nibble 3 to bit 24 (0x3000000), which together make 0x3028012.
    EXPECT_EQ(frame[0], 0x3028012u);
}

}  // namespace
