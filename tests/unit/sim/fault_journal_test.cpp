// Injected failures and the call journal.
#include <gtest/gtest.h>

#include "tests/unit/sim/readout_helpers.h"

namespace brix::sim::test {
namespace {

using Faults = SimTest;

// Checks the simulator's two test aids: failures planted by function name or delivery number, and
// the journal that records SDK calls with their arguments. A call count of n fails the nth call
// from then on, once, while 0 fails each call until the faults are cleared. The delivery test runs
// a whole acquisition and compares the simulator's own statistics with what an independent decoder
// finds in the collected chunks.
TEST_F(Faults, NthCallFailsOnceAndEveryCallFailsUntilCleared) {
    BrixContext* ctx = openPowered(kTpx3);
    int n = 0;
    ASSERT_EQ(brix_sim_fail_call("brix_board_count", 2, -77), 0);
    EXPECT_EQ(brix_board_count(ctx, &n), 0);
    EXPECT_EQ(brix_board_count(ctx, &n), -77);
    EXPECT_EQ(brix_board_count(ctx, &n), 0);

    ASSERT_EQ(brix_sim_fail_call("brix_mon_count", 0, 5), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(brix_mon_count(ctx, &n), 5);
    ASSERT_EQ(brix_sim_clear_faults(), 0);
    EXPECT_EQ(brix_mon_count(ctx, &n), 0);

    // Faults apply before any check, so even a context-less call reports them.
    ASSERT_EQ(brix_sim_fail_call("brix_ctx_new", 1, 1), 0);
    EXPECT_EQ(brix_ctx_new(), nullptr);
    EXPECT_EQ(brix_sim_fail_call(nullptr, 1, 1), BRIX_SIM_E_NULL);
    EXPECT_EQ(brix_sim_fail_call("brix_trigger", -1, 1), BRIX_SIM_E_RANGE);
}

TEST_F(Faults, JournalRecordsCallsWithArgumentsAndClears) {
    BrixContext* ctx = openPowered(kTpx3);
    // Drops the calls made while opening and powering, so the exact comparison below starts from
    // nothing.
    brix_sim_journal_clear();
    ASSERT_EQ(brix_chip_dac_value_set(ctx, "Ibias_Ikrum", 12), 0);
    // A refused call is journaled as well, with the null name written without quotes.
    EXPECT_EQ(brix_chip_dac_value_set(ctx, nullptr, 3), BRIX_SIM_E_NULL);
    ASSERT_EQ(brix_bias_set(ctx, "HV", 20.5f), 0);
    EXPECT_EQ(journal(),
              "brix_chip_dac_value_set(ptr, \"Ibias_Ikrum\", 12)\n"
              "brix_chip_dac_value_set(ptr, null, 3)\n"
              "brix_bias_set(ptr, \"HV\", 20.5)\n");
    char small[8];
    // The result is the full length of the journal, not the part that fitted. Eight bytes hold
    // seven characters and the terminator, hence "brix_ch".
    EXPECT_GT(brix_sim_journal(small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small), "brix_ch");
    brix_sim_journal_clear();
    EXPECT_EQ(journal(), "");
}

TEST_F(Faults, FailedDeliveryFailsItsGettersAndIsNotCounted) {
    Collected c;
    BrixContext* ctx = openDataDriven(c, 0.2f);
    BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, 5.0e6, 1, nullptr, 0};
    ASSERT_EQ(brix_sim_set_source(kTpx3, &source), 0);
    ASSERT_EQ(brix_sim_set_pacing(kTpx3, BRIX_SIM_PACING_FAST), 0);
    // The second delivery still reaches the callback, but its getters return -1234, so collectRaw
    // counts a failure and stores no chunk.
    ASSERT_EQ(brix_sim_fail_delivery(2, -1234), 0);
    ASSERT_EQ(brix_acq_begin(ctx, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx), 0);
    ASSERT_EQ(brix_acq_end(ctx, "DATA"), 0);
    const auto s = stats(kTpx3);
    EXPECT_EQ(c.failures, 1);
    EXPECT_EQ(s.failed_blocks, 1u);
    // Blocks counts good deliveries alone, so it equals the stored chunks with the failed one left
    // out.
    EXPECT_EQ(s.blocks, c.chunks.size());
    PlainDecoder decoder;
    for (const auto& chunk : c.chunks) decoder.feed(chunk);
    // The hits and checksum of the failed delivery are left out of the statistics too; otherwise
    // the decoder, which never saw them, could not match.
    EXPECT_EQ(decoder.hits.size(), s.hits);
    EXPECT_EQ(decoder.checksum, s.checksum);
    EXPECT_LT(s.hits, 1000000u);  // one chunk's worth is missing from 1 M
}

}  // namespace
}  // namespace brix::sim::test
