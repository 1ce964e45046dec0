// Timepix device: DAC register mapping, matrix write and read-back, blocking series,
// parameters.
#include "device/tpx1dev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "base/hw_event.h"
#include "host/kit/param_list.h"
#include "host/kit/quorin.h"
#include "qn/status_codes.h"
#include "tests/support/event_recorder.h"
#include "tests/support/sim_fixture.h"

namespace {

using testsupport::Event;
using testsupport::kTpx1Readout;
using testsupport::simJournalCalls;

// Opens a simulated Timepix readout for each test. host_ is declared before dev_, so the device is
// destroyed first and its host pointer stays valid until then.
class Tpx1DevTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        host_ = std::make_unique<hostkit::Quorin>(tempDir_.string());
        dev_ = std::make_unique<brix::Tpx1Dev>(kTpx1Readout, "Timepix USB Readout", host_.get());
        ASSERT_EQ(dev_->initDevice(), 0);
        // Drops the calls made by init, so that a test counts just the calls it causes itself.
        brix_sim_journal_clear();
    }
    void TearDown() override {
        // The device is closed while the simulator is still set up; the base class takes that down
        // afterwards.
        dev_->closeDevice();
        SimTest::TearDown();
    }
    std::vector<std::string> dacWrites() { return simJournalCalls("brix_chip_dac_value_set"); }

    std::unique_ptr<hostkit::Quorin> host_;
    std::unique_ptr<brix::Tpx1Dev> dev_;
};

TEST_F(Tpx1DevTest, ThresholdHalvesShareOneRegister) {
    // Positions 6 and 7 are the fine and coarse halves of the threshold: 7 * 1024 + 1023 = 8191.
    // Fourteen values therefore make thirteen writes, and each value after the pair moves down one
    // register, so the 9 at position 8 becomes write 7.
    const unsigned short dacs[14] = {1, 2, 3, 4, 5, 6, 1023, 7, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(dev_->setDacs(dacs, 14, 0), 0);
    const auto writes = dacWrites();
    ASSERT_EQ(writes.size(), 13u);
    EXPECT_NE(writes[6].find("\"THL\", 8191"), std::string::npos) << writes[6];
    EXPECT_NE(writes[7].find("\"Vcas\", 9"), std::string::npos) << writes[7];
}

TEST_F(Tpx1DevTest, ShortAndLongDacListsMapByPosition) {
    // Seven values end with the fine half at position 6; without its coarse partner there is no
    // threshold to send, which leaves six writes.
    const unsigned short seven[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(dev_->setDacs(seven, 7, 0), 0);
    EXPECT_EQ(dacWrites().size(), 6u);  // THLFine alone is never sent

    brix_sim_journal_clear();
    // Fifteen values less the shared threshold need fourteen registers. The valid indexes are 0 to
    // 12, so the last name lookup asks for index 13 and fails.
    const unsigned short fifteen[15] = {};
    dev_->setDacs(fifteen, 15, 0);  // the readout has 13 registers: the 15th lookup fails
    const auto lookups = simJournalCalls("brix_chip_dac_name");
    ASSERT_FALSE(lookups.empty());
    EXPECT_NE(lookups.back().find(", 13, "), std::string::npos) << lookups.back();

    brix_sim_fail_call("brix_chip_dac_count", 1, -4);
    EXPECT_EQ(dev_->setDacs(seven, 7, 0), qn::status::kConditionNotMet);
}

TEST_F(Tpx1DevTest, AcqModeNeedsTheFrameBit) {
    // Both 4 and 5 contain the bit of value 4, while 1 does not; other bits may be set beside it.
    EXPECT_EQ(dev_->setAcqMode(4), 0);
    EXPECT_EQ(dev_->setAcqMode(5), 0);
    EXPECT_EQ(dev_->setAcqMode(1), qn::status::kNotSupported);
}

TEST_F(Tpx1DevTest, WrittenMatrixReadsBackOnceWithBadPixelsChanged) {
    // Each listing of a bad pixel adds one to its cell, in 16 bits. Pixel 5 goes from 0 to 1;
    // pixel 9 is listed twice, so 0xFFFF + 2 = 0x10001 is cut to 1.
    const int bad[] = {5, 9, 9};
    ASSERT_EQ(brix_sim_set_bad_pixels(kTpx1Readout, bad, 3), 0);
    std::vector<unsigned short> matrix(65536, 0);
    matrix[9] = 0xFFFF;
    matrix[100] = 16320;
    ASSERT_EQ(dev_->writeMatrix(matrix.data(), matrix.size(), false), 0);

    std::vector<unsigned short> back(65536, 77);
    ASSERT_EQ(dev_->readMatrix(back.data(), back.size(), false), 0);
    EXPECT_EQ(back[5], 1);
    EXPECT_EQ(back[9], 1);  // 0xFFFF + 2 wraps
    EXPECT_EQ(back[100], 16320);
    EXPECT_EQ(back[0], 0);

    // The written matrix is handed back once. Refilling with 77 shows that the second read
    // succeeds without touching the buffer, because no frame has been acquired.
    std::fill(back.begin(), back.end(), 77);
    ASSERT_EQ(dev_->readMatrix(back.data(), back.size(), false), 0);
    EXPECT_EQ(back[5], 77);  // the next read is the acquired frame again: none yet
}

TEST_F(Tpx1DevTest, ShortMatrixIsRefusedBeforeTheReadoutSeesIt) {
    std::vector<unsigned short> matrix(100, 0);
    EXPECT_EQ(dev_->writeMatrix(matrix.data(), matrix.size(), false), qn::status::kOutOfRange);
    EXPECT_TRUE(simJournalCalls("brix_load_configuration_matrix").empty());
}

TEST_F(Tpx1DevTest, SeriesRunsOnAWorkerWhileTheCallerWaits) {
    ASSERT_EQ(brix_sim_set_pacing(kTpx1Readout, BRIX_SIM_PACING_FAST), 0);
    testsupport::EventRecorder recorder;
    // The callback has to be in place before the start, since startAcquisition returns after the
    // last event.
    dev_->setEventFunc(&testsupport::EventRecorder::callback, &recorder);
    EXPECT_EQ(dev_->stopAcquisition(), 0);  // nothing runs: no abort reaches the readout
    EXPECT_TRUE(simJournalCalls("brix_acq_abort").empty());
    EXPECT_EQ(dev_->startAcquisition(2, 0.01), 0);
    // No wait is needed here: the worker has finished by the time the call returns.
    EXPECT_EQ(
        recorder.events(),
        (std::vector<Event>{{brix::FrameReady, 0}, {brix::FrameReady, 1}, {brix::AcqFinished, 0}}));
    auto* frame = static_cast<qn::IMpxFrame*>(dev_->lastData());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->size(), 65536u);
    // Gives back the reference to the frame that the test obtained through lastData.
    frame->decRefCount();
}

TEST_F(Tpx1DevTest, ParametersAreThreeTextsThenOnePerMonitor) {
    auto* params = static_cast<hostkit::ParamList*>(dev_->parameters());
    ASSERT_GE(params->count(), 4u);
    EXPECT_STREQ(params->at(1)->description(), "Firmaware version");
    EXPECT_STREQ(params->at(2)->getString(), "KORA Timepix1");
    // Indexes 0 to 2 are the texts, so monitor n is parameter n + 3; name and description are both
    // the monitor's own name.
    EXPECT_STREQ(params->at(3)->name(), "T_SENS");
    EXPECT_STREQ(params->at(3)->description(), "T_SENS");
    ASSERT_EQ(brix_sim_set_monitor(kTpx1Readout, "T_SENS", 33.0), 0);
    EXPECT_FLOAT_EQ(params->at(3)->getFloat(), 33.0f);
    // The sensor moves to 34 while the next read is made to fail, so a result of 33 can come only
    // from the stored value.
    brix_sim_fail_call("brix_mon_datatype", 1, -6);
    ASSERT_EQ(brix_sim_set_monitor(kTpx1Readout, "T_SENS", 34.0), 0);
    EXPECT_FLOAT_EQ(params->at(3)->getFloat(), 33.0f);  // a failed read keeps the last value
    EXPECT_EQ(
        brix::Tpx1Dev::monitorCallback(params->at(3), false, reinterpret_cast<long>(dev_.get())),
        0);
}

}  // namespace

// A host callback that throws reaches the host's log, not the series: every frame still
// raises its event and the series ends normally.
TEST_F(Tpx1DevTest, ThrowingHostCallbackDoesNotEndTheSeries) {
    ASSERT_EQ(brix_sim_set_pacing(kTpx1Readout, BRIX_SIM_PACING_FAST), 0);
    // The callback counts before it throws, so a call that ends in an exception is still counted.
    // The counter is atomic because the series runs on a worker thread.
    struct Counter {
        std::atomic<int> calls{0};
        static void callback(unsigned int, long, void* user) {
            ++static_cast<Counter*>(user)->calls;
            throw std::runtime_error("host callback failed");
        }
    } counter;
    dev_->setEventFunc(&Counter::callback, &counter);
    EXPECT_EQ(dev_->startAcquisition(2, 0.01), 0);
    EXPECT_EQ(counter.calls.load(), 3);  // two frames and the end
    // The exception's own text must appear as a line in the host log, which is where a host finds
    // out that its callback failed.
    const auto lines = host_->logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const auto& line) { return line.text == "host callback failed"; }));
}
