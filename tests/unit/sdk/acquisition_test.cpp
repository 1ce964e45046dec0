// Acquisition set-up and collection of Timepix frames and Timepix3 packet lists.
#include <gtest/gtest.h>

#include <variant>

#include "sdk/sdk_wrapper.h"
#include "tests/support/sim_fixture.h"

namespace {

using brix::AcquisitionDataMode;
using brix::AcquisitionMode;
using brix::DeviceType;
using testsupport::kTpx1Readout;
using testsupport::kTpx3Readout;

// Runs acquisitions against the simulated device and compares what the wrapper collected with the
// simulator's own hit count. A test opens a readout, configures a mode and data mode, takes one
// frame and then asks for the packets by type. The configuration decides which packet type is
// held, so it has to come before the frame and match the type asked for. Other tests stop at the
// configuration and check its status and the SDK calls in the simulator's journal.
class AcquisitionTest : public testsupport::SimTest {
protected:
    // EXPECT rather than ASSERT, as a fatal assertion can't be used in a function that returns a
    // value. After a failed step the wrapper is still handed back and the test goes on, already
    // marked as failed.
    std::unique_ptr<brix::SdkWrapper> open(const char* readout) {
        auto sdk = std::make_unique<brix::SdkWrapper>("");
        EXPECT_EQ(sdk->openDevice(readout), 0);
        EXPECT_EQ(sdk->findAndPowerOnBoards(), 0);
        EXPECT_EQ(brix_sim_set_pacing(readout, BRIX_SIM_PACING_FAST), 0);
        return sdk;
    }

    // The first status other than 0 ends the sequence and is returned, so the later steps are not
    // run.
    static int oneFrame(brix::SdkWrapper& sdk, float seconds) {
        if (int status = sdk.setShutterDuration(seconds)) return status;
        if (int status = sdk.acqusitionBegin()) return status;
        if (int status = sdk.trigger()) return status;
        return sdk.acuisitionEnd();
    }
};

TEST_F(AcquisitionTest, Tpx3SequentialToaTotCollectsEveryHitOfTheShutter) {
    auto sdk = open(kTpx3Readout);
    ASSERT_EQ(sdk->configureAcquisition(AcquisitionMode::Sequential, DeviceType::Tpx3,
                                        AcquisitionDataMode::ToaTot),
              0);
    ASSERT_EQ(oneFrame(*sdk, 0.01f), 0);
    const auto& packets = sdk->getAcquisitionPackets<brix::ToaTotPacket>();
    const auto stats = testsupport::simStats(kTpx3Readout);
    EXPECT_GT(stats.hits, 0u);
    EXPECT_EQ(packets.size(), stats.hits);
    // ASSERT stops at the first bad index instead of reporting one failure per packet.
    for (const auto& p : packets) ASSERT_LT(p.pixelIndex, 65536u);
    // Asking for a type that is not held throws, while withAcquisitionPackets answers false for
    // it.
    EXPECT_THROW(sdk->getAcquisitionPackets<brix::EventItotPacket>(), std::bad_variant_access);
    EXPECT_FALSE(sdk->withAcquisitionPackets<std::uint16_t>([](auto) {}));
}

TEST_F(AcquisitionTest, Tpx3SequentialSelectsTheChipModeOfTheDataMode) {
    auto sdk = open(kTpx3Readout);
    struct Case {
        AcquisitionDataMode mode;
        const char* chipMode;
    };
    for (const auto& c : {Case{AcquisitionDataMode::EventItot, "0:tpx3-seq-itot-event"},
                          Case{AcquisitionDataMode::Tot, "0:tpx3-seq-itot-event"},
                          Case{AcquisitionDataMode::ToaTot, "0:tpx3-seq-toa-tot"}}) {
        // Cleared per case, so the single call expected below belongs to this configuration.
        // EventItot and Tot share one chip mode.
        brix_sim_journal_clear();
        ASSERT_EQ(sdk->configureAcquisition(AcquisitionMode::Sequential, DeviceType::Tpx3, c.mode),
                  0);
        const auto calls = testsupport::simJournalCalls("brix_chip_mode_select");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].find(c.chipMode), std::string::npos);
    }
    // ToaTot has to stay the last case: the frame uses the configuration the loop leaves behind,
    // and the packets are read as ToaTotPacket.
    ASSERT_EQ(oneFrame(*sdk, 0.01f), 0);
    EXPECT_EQ(sdk->getAcquisitionPackets<brix::ToaTotPacket>().size(),
              testsupport::simStats(kTpx3Readout).hits);
}

TEST_F(AcquisitionTest, TimepixFrameHoldsOneMatrixOfCounts) {
    auto sdk = open(kTpx1Readout);
    // No throw here: before any configuration the wrapper already holds an empty list of 16-bit
    // counts.
    EXPECT_TRUE(sdk->getAcquisitionPackets<std::uint16_t>().empty());  // a new wrapper
    ASSERT_EQ(sdk->configureAcquisition(AcquisitionMode::Sequential, DeviceType::Tpx1,
                                        AcquisitionDataMode::Tot),
              0);
    ASSERT_EQ(oneFrame(*sdk, 0.01f), 0);
    const auto& frame = sdk->getAcquisitionPackets<std::uint16_t>();
    // 65536 is 256 x 256, one count per pixel, so the sum over the frame must equal the
    // simulator's hits.
    ASSERT_EQ(frame.size(), 65536u);
    std::uint64_t counts = 0;
    for (auto c : frame) counts += c;
    EXPECT_EQ(counts, testsupport::simStats(kTpx1Readout).hits);
}

TEST_F(AcquisitionTest, UnsupportedModeOrTypeAnswersOne) {
    auto sdk = open(kTpx3Readout);
    brix_sim_journal_clear();
    EXPECT_EQ(sdk->configureAcquisition(static_cast<AcquisitionMode>(2), DeviceType::Tpx3,
                                        AcquisitionDataMode::ToaTot),
              1);
    // The channel is looked up even though the mode is then refused.
    EXPECT_EQ(testsupport::simJournalCalls("brix_acq_ch_id").size(), 1u);
    EXPECT_EQ(sdk->configureAcquisition(AcquisitionMode::Sequential, DeviceType::Tpx2,
                                        AcquisitionDataMode::ToaTot),
              1);
    // Tpx1 is accepted in Sequential mode; it is the pairing with DataDriven that gets 1.
    EXPECT_EQ(sdk->configureAcquisition(AcquisitionMode::DataDriven, DeviceType::Tpx1,
                                        AcquisitionDataMode::Tot),
              1);
    EXPECT_TRUE(sdk->isDataReadable());  // the flags are prepared all the same
}

TEST_F(AcquisitionTest, ChannelLookupFailureIsReturned) {
    auto sdk = open(kTpx3Readout);
    // The next lookup answers -31, a value distinct from the 1 for unsupported settings, which
    // shows that the SDK's status passes through unchanged.
    ASSERT_EQ(brix_sim_fail_call("brix_acq_ch_id", 1, -31), 0);
    EXPECT_EQ(sdk->configureAcquisition(AcquisitionMode::Sequential, DeviceType::Tpx3,
                                        AcquisitionDataMode::ToaTot),
              -31);
}

}  // namespace
