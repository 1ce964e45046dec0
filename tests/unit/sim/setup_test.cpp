// Set-up documents: readouts with their own values, bad pixels and sources; rejected
// documents leave a reason.
#include <gtest/gtest.h>

#include "tests/unit/sim/readout_helpers.h"

namespace brix::sim::test {
namespace {

using Setups = SimTest;

// Replaces the vector's content instead of adding to it, so what is left are the pixels of the
// latest call alone. A count of 0 empties the vector, which tells a call without pixels from no
// call at all.
void keepBad(const int* pixels, int count, void* user) {
    static_cast<std::vector<int>*>(user)->assign(pixels, pixels + count);
}

// Product, source and pacing only have to be accepted here; the other values are read back through
// an open handle.
TEST_F(Setups, DocumentDescribesReadoutsValuesAndBadPixels) {
    ASSERT_EQ(brix_sim_load_setup_text(R"(
readouts:
  - kind: timepix
    connection: "usb:0a"
    product: "Timepix Lab Readout"
    super_speed: false
    monitors: { T_SENS: {type: int, value: 35} }
    dacs: { THL: 9000 }
    bad_pixels: [5, 300]
    source: { kind: clusters, rate: 1000, seed: 3 }
    pacing: fast
)"),
              0);
    BrixContext* ctx = openPowered("usb:0a");
    // Each variable starts at a value other than the expected one, so a call that reports success
    // without writing its result is caught.
    int superSpeed = 1, temperature = 0, thl = 0;
    ASSERT_EQ(brix_dev_prop_usb_is_super_speed(ctx, &superSpeed), 0);
    EXPECT_EQ(superSpeed, 0);
    const char* type = nullptr;
    ASSERT_EQ(brix_mon_datatype(ctx, "T_SENS", &type), 0);
    EXPECT_STREQ(type, "int");
    ASSERT_EQ(brix_mon_fetch_value_int(ctx, "T_SENS", &temperature), 0);
    EXPECT_EQ(temperature, 35);
    ASSERT_EQ(brix_chip_dac_value_get(ctx, "THL", &thl), 0);
    EXPECT_EQ(thl, 9000);
    // One byte for each of the 256 x 256 pixels. Loading this matrix is what reports the bad
    // pixels, through keepBad.
    std::vector<std::uint8_t> matrix(65536, 0);
    std::vector<int> bad{99};
    ASSERT_EQ(brix_load_configuration_matrix(ctx, matrix.data(), 65536, keepBad, &bad), 0);
    EXPECT_EQ(bad, (std::vector<int>{5, 300}));
    // The new list takes the place of the document's and reaches the handle that is already open:
    // 5 and 300 are gone, 7 is left.
    const int fewer[] = {7};
    ASSERT_EQ(brix_sim_set_bad_pixels("usb:0a", fewer, 1), 0);
    ASSERT_EQ(brix_load_configuration_matrix(ctx, matrix.data(), 65536, keepBad, &bad), 0);
    EXPECT_EQ(bad, (std::vector<int>{7}));
    // A null pointer is accepted with a count of 0 and clears the list. The vector still holds 7,
    // so it ends up empty only if keepBad is called with no pixels.
    ASSERT_EQ(brix_sim_set_bad_pixels("usb:0a", nullptr, 0), 0);
    ASSERT_EQ(brix_load_configuration_matrix(ctx, matrix.data(), 65536, keepBad, &bad), 0);
    EXPECT_TRUE(bad.empty());
}

TEST_F(Setups, RejectedDocumentsLeaveAReasonAndTheOldSetup) {
    // One fault each: unknown kind, no connection, unknown key, connection used twice, DAC value
    // too large, replay without a file, pixel index above 65535, and a list that is never closed.
    const char* documents[] = {
        "readouts: [{kind: timepix5, connection: a}]",
        "readouts: [{kind: timepix3}]",
        "readouts: [{kind: timepix3, connection: a, colour: red}]",
        "readouts: [{kind: timepix3, connection: a}, {kind: timepix, connection: a}]",
        "readouts: [{kind: timepix3, connection: a, dacs: {Ibias_Ikrum: 300}}]",
        "readouts: [{kind: timepix3, connection: a, source: {kind: replay}}]",
        "readouts: [{kind: timepix3, connection: a, bad_pixels: [70000]}]",
        "readouts: [unclosed",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        EXPECT_EQ(brix_sim_load_setup_text(document), BRIX_SIM_E_SETUP);
        char reason[256] = {};
        EXPECT_GT(brix_sim_setup_error(reason, sizeof reason), 0u);
        // Opening the default readout shows that nothing was replaced, not even by the valid first
        // entry of the document that repeats a connection.
        BrixContext* ctx = newContext();
        EXPECT_EQ(brix_dev_open(ctx, kTpx3), 0) << "default set-up was replaced";
        EXPECT_EQ(brix_dev_close(ctx), 0);
    }
}

TEST_F(Setups, EmptyAndAddedReadouts) {
    ASSERT_EQ(brix_sim_reset_empty(), 0);
    BrixContext* ctx = newContext();
    // Never set back to 0, so the count adds up over all the enumerations below.
    int seen = 0;
    const std::uint32_t all = 0;
    ASSERT_EQ(brix_dev_enumerate(
                  ctx, [](BrixEnumeration*, void* u) { ++*static_cast<int*>(u); }, &seen, &all),
              0);
    EXPECT_EQ(seen, 0);
    ASSERT_EQ(brix_sim_add_readout(BRIX_SIM_TIMEPIX3, "sim:beef"), 0);
    EXPECT_EQ(brix_sim_add_readout(BRIX_SIM_TIMEPIX3, "sim:beef"), BRIX_SIM_E_STATE);
    // The filter is matched against the hexadecimal digits of the connection: 0xbeef finds
    // sim:beef, 0x1234 finds nothing, and the sum is 1.
    const std::uint32_t beef = 0xbeef, other = 0x1234;
    ASSERT_EQ(brix_dev_enumerate(
                  ctx, [](BrixEnumeration*, void* u) { ++*static_cast<int*>(u); }, &seen, &beef),
              0);
    ASSERT_EQ(brix_dev_enumerate(
                  ctx, [](BrixEnumeration*, void* u) { ++*static_cast<int*>(u); }, &seen, &other),
              0);
    EXPECT_EQ(seen, 1);
    ASSERT_EQ(brix_sim_unplug("sim:beef"), 0);
    ASSERT_EQ(brix_dev_enumerate(
                  ctx, [](BrixEnumeration*, void* u) { ++*static_cast<int*>(u); }, &seen, &all),
              0);
    // Still 1, so the unplugged readout was not listed again.
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(brix_dev_open(ctx, "sim:beef"), BRIX_SIM_E_NOT_FOUND);
}

}  // namespace
}  // namespace brix::sim::test
