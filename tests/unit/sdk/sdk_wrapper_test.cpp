// SDK connection: open and close, boards and power, identity texts, monitors, log file.
#include "sdk/sdk_wrapper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/sim_fixture.h"

namespace {

using testsupport::kTpx3Readout;
using testsupport::simJournalCalls;

// Drives the SDK connection class against the simulator and judges it by its return values, its
// texts and the SDK calls found in the simulator's journal. Setup opens the Timepix3 readout but
// looks for no boards, so a test that needs the chip has to find and power them first. Failures
// are injected by SDK function name. The connection sits behind a pointer so that a test can
// destroy it early and then read its log file.
class SdkWrapperTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sdk_ = std::make_unique<brix::SdkWrapper>((tempDir_ / "tpx3_1a2b.log").string());
        ASSERT_EQ(sdk_->openDevice(kTpx3Readout), 0);
    }
    std::unique_ptr<brix::SdkWrapper> sdk_;
};

TEST_F(SdkWrapperTest, PowersEveryBoardThatIsOffAndPowersThemOffInReverse) {
    ASSERT_EQ(sdk_->findAndPowerOnBoards(), 0);
    ASSERT_EQ(sdk_->getBoards().size(), 2u);
    for (const auto& board : sdk_->getBoards()) EXPECT_NE(board.powered, 0u);
    EXPECT_EQ(simJournalCalls("brix_board_power_on").size(), 2u);

    // Already powered: a second pass switches nothing on.
    brix_sim_journal_clear();
    ASSERT_EQ(sdk_->powerOnBoards(), 0);
    EXPECT_TRUE(simJournalCalls("brix_board_power_on").empty());

    ASSERT_EQ(sdk_->powerOffBoards(), 0);
    // The journal keeps call order, so index 0 is the board switched off first: the chipboard goes
    // before the readout board that was powered ahead of it.
    const auto off = simJournalCalls("brix_board_power_off");
    ASSERT_EQ(off.size(), 2u);
    EXPECT_NE(off[0].find("Chipboard"), std::string::npos);
    EXPECT_NE(off[1].find("Readout"), std::string::npos);
    // Powering off also forgets the boards, so the list has to be filled again before it can be
    // used.
    EXPECT_TRUE(sdk_->getBoards().empty());
}

TEST_F(SdkWrapperTest, FailedStatusQueryStopsPowerOffButEmptiesTheList) {
    ASSERT_EQ(sdk_->findAndPowerOnBoards(), 0);
    brix_sim_journal_clear();
    // The 1 makes the next status query fail, once, with -77.
    ASSERT_EQ(brix_sim_fail_call("brix_board_is_powered", 1, -77), 0);
    // The query's -77 does not come back to the caller: the result is 0, although no board was
    // switched off.
    EXPECT_EQ(sdk_->powerOffBoards(), 0);
    EXPECT_TRUE(simJournalCalls("brix_board_power_off").empty());
    EXPECT_TRUE(sdk_->getBoards().empty());
}

TEST_F(SdkWrapperTest, IdentityTextsAndTheirFallbacks) {
    ASSERT_EQ(sdk_->findAndPowerOnBoards(), 0);  // the chip answers once powered
    EXPECT_EQ(sdk_->getProductName(), "Timepix3 USB3 Readout");
    // The device serial joins two SDK texts, manufacturer and serial number, which is why a
    // failure of either one yields the same fallback below.
    EXPECT_EQ(sdk_->getDeviceSerial(), "BrixSim Instruments 1a2b");
    EXPECT_EQ(sdk_->getChipID(), "W0005_E08");
    EXPECT_TRUE(sdk_->isSuperSpeed());

    struct Case {
        const char* failing;
        std::string (brix::SdkWrapper::*get)() const;
        const char* fallback;
    };
    // Both firmware getters rest on the same SDK function, so their fallback texts tell them
    // apart. The chip ID falls back to an empty string rather than to a message.
    const Case cases[] = {
        {"brix_hw_version_string", &brix::SdkWrapper::getFirmwareVersion,
         "Unknown firmware version"},
        {"brix_hw_version_string", &brix::SdkWrapper::getDeviceFirmwareVersion,
         "Unknown interface firmware version"},
        {"brix_dev_prop_get_product", &brix::SdkWrapper::getProductName, "Unknown device ID"},
        {"brix_dev_prop_get_serial_number", &brix::SdkWrapper::getDeviceSerial, "Unknown serial"},
        {"brix_dev_prop_get_manufacturer", &brix::SdkWrapper::getDeviceSerial, "Unknown serial"},
        {"brix_chip_id", &brix::SdkWrapper::getChipID, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        ASSERT_EQ(brix_sim_fail_call(c.failing, 1, -5), 0);
        // Product, serial and chip ID were read successfully above, so getting the fallback now
        // proves that they are asked from the SDK again and not cached. The outer parentheses are
        // needed because a call binds tighter than the member pointer operator.
        EXPECT_EQ(((*sdk_).*c.get)(), c.fallback);
        brix_sim_clear_faults();
    }
}

TEST_F(SdkWrapperTest, MonitorsReadByNameAndIndex) {
    ASSERT_EQ(brix_sim_set_monitor(kTpx3Readout, "T_SENS", 35.0), 0);
    // Starts at a value the sensor is not set to, so an output left unwritten would show.
    float t = -1.0f;
    EXPECT_EQ(sdk_->getDeviceTemperature(t), 0);
    EXPECT_FLOAT_EQ(t, 35.0f);

    int count = 0;
    ASSERT_EQ(sdk_->getMonitorCount(count), 0);
    ASSERT_GT(count, 0);
    std::string name;
    ASSERT_EQ(sdk_->getMonitorName(0, name), 0);
    EXPECT_EQ(name, "T_SENS");
    float byIndex = 0.0f;
    EXPECT_EQ(sdk_->getMonitor(0, byIndex), 0);
    EXPECT_FLOAT_EQ(byIndex, 35.0f);

    std::string untouched = "keep";
    // Valid indices end at count - 1, so count is the first one refused. A failed read must leave
    // the caller's variable as it was.
    EXPECT_NE(sdk_->getMonitorName(count, untouched), 0);
    EXPECT_EQ(untouched, "keep");
    float value = 7.0f;
    EXPECT_NE(sdk_->getMonitorValue("NO_SUCH_MONITOR", value), 0);
    EXPECT_FLOAT_EQ(value, 7.0f);
}

TEST_F(SdkWrapperTest, ClosingReleasesTheContextAndASecondCloseReportsTheSdk) {
    EXPECT_EQ(sdk_->closeDevice(), 0);
    EXPECT_NE(sdk_->closeDevice(), 0);  // no context any more: the SDK refuses
}

TEST_F(SdkWrapperTest, SdkLogLinesGoToTheLogFile) {
    // Opening and powering make the simulator log; severity-9 chatter never arrives.
    ASSERT_EQ(sdk_->findAndPowerOnBoards(), 0);
    // Destroys the connection first, so the file is read after its last writer has gone.
    sdk_.reset();
    std::ifstream in(tempDir_ / "tpx3_1a2b.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty());
}

}  // namespace
