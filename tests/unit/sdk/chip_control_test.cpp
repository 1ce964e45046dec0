// Chip controls: the arguments the SDK receives, name lookups, the configuration matrix.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/sdk_wrapper.h"
#include "tests/support/sim_fixture.h"

namespace {

using testsupport::kTpx3Readout;
using testsupport::simJournalCalls;

// Calls the wrapper's chip controls on a simulated Timepix3 readout and checks both the returned
// values and the arguments that reached the SDK. SetUp opens and powers the device, then empties
// the journal, so the calls a test finds there come from its own steps. Failures are injected by
// naming an SDK call and the status it should give.
class ChipControlTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sdk_ = std::make_unique<brix::SdkWrapper>("");
        ASSERT_EQ(sdk_->openDevice(kTpx3Readout), 0);
        ASSERT_EQ(sdk_->findAndPowerOnBoards(), 0);
        brix_sim_journal_clear();
    }
    std::unique_ptr<brix::SdkWrapper> sdk_;
};

TEST_F(ChipControlTest, DacValuesAreCutTo16Bits) {
    struct Case {
        int value;
        int written;
    };
    // 70000 - 65536 = 4464, and -1 wraps to 65535; 300 fits and stays as it is.
    for (const auto& c : {Case{70000, 4464}, Case{-1, 65535}, Case{300, 300}}) {
        SCOPED_TRACE(c.value);
        brix_sim_journal_clear();
        // The simulator refuses values above the register's range; the argument is what counts.
        sdk_->setDac(0, c.value);
        const auto calls = simJournalCalls("brix_chip_dac_value_set");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].find(std::to_string(c.written)), std::string::npos) << calls[0];
    }
}

TEST_F(ChipControlTest, UnknownDacIndexEndsBeforeAnyWrite) {
    int count = 0;
    ASSERT_EQ(sdk_->getDacCount(count), 0);
    // Valid indices end at count - 1, so count is the first one refused.
    EXPECT_NE(sdk_->setDac(count, 1), 0);
    EXPECT_TRUE(simJournalCalls("brix_chip_dac_value_set").empty());
    int value = 99;
    EXPECT_NE(sdk_->getDac(count, &value), 0);
    EXPECT_EQ(value, 99);  // the lookup failed: nothing was read
}

TEST_F(ChipControlTest, DacWriteReadsBack) {
    ASSERT_EQ(sdk_->setDac(3, 42), 0);
    int value = 0;
    EXPECT_EQ(sdk_->getDac(3, &value), 0);
    EXPECT_EQ(value, 42);
}

TEST_F(ChipControlTest, PolarityFlagIsInverted) {
    sdk_->setPolarity(true);
    sdk_->setPolarity(false);
    const auto calls = simJournalCalls("brix_chip_set_polarity");
    ASSERT_EQ(calls.size(), 2u);
    // The closing parenthesis ties the match to the last argument: true is sent as 0, false as 1.
    EXPECT_NE(calls[0].find(", 0)"), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find(", 1)"), std::string::npos) << calls[1];
}

TEST_F(ChipControlTest, SenseDacCountFailureIsMinusOne) {
    EXPECT_GT(sdk_->senseDacCount(), 20);
    ASSERT_EQ(brix_sim_fail_call("brix_chip_sense_dac_count", 1, -9), 0);
    // The SDK's -9 is not passed on, because the return value carries the count itself.
    EXPECT_EQ(sdk_->senseDacCount(), -1);
}

TEST_F(ChipControlTest, BiasRangeAndSet) {
    float low = 0.0f;
    float high = 0.0f;
    ASSERT_EQ(sdk_->getBiasRange(low, high), 0);
    EXPECT_FLOAT_EQ(low, -200.0f);
    EXPECT_FLOAT_EQ(high, 200.0f);
    EXPECT_EQ(sdk_->setBiasVoltage(50.0f), 0);
    // The call above succeeded, yet this failure still shows: the supply is looked up again for
    // each setting, and its status is returned as it is.
    ASSERT_EQ(brix_sim_fail_call("brix_bias_supply_id", 1, -12), 0);
    EXPECT_EQ(sdk_->setBiasVoltage(50.0f), -12);
}

TEST_F(ChipControlTest, BadPixelsOfTheLastLoadReplaceTheEarlierOnes) {
    // 256 * 256 / 4 * 3 = 49152 bytes, which is 6 bits per pixel.
    const std::vector<std::uint8_t> matrix(256 * 256 / 4 * 3, 0);
    // The repeated 5 shows that the list keeps duplicates and the order reported; 70000 % 65536 is
    // 4464.
    const int bad[] = {5, 70000 % 65536, 5};
    ASSERT_EQ(brix_sim_set_bad_pixels(kTpx3Readout, bad, 3), 0);
    ASSERT_EQ(sdk_->loadConfiguration(matrix), 0);
    EXPECT_EQ(sdk_->getBadPixels(), (std::vector<int>{5, 4464, 5}));
    ASSERT_EQ(brix_sim_set_bad_pixels(kTpx3Readout, nullptr, 0), 0);
    ASSERT_EQ(sdk_->loadConfiguration(matrix), 0);
    EXPECT_TRUE(sdk_->getBadPixels().empty());
}

}  // namespace
