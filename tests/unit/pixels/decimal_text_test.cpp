/*
 * Checks that numbers come out as the right decimal digits, by comparing them with std::to_string
 * or with literal strings. One path turns a whole integer into text in a caller's buffer; the
 * other steps a 32-bit counter and writes its current text after each step. Both text helpers
 * build the string from the buffer and what the writer returns, so a wrong length fails a test
 * just as a wrong digit does.
 */
#include "pixels/decimal_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string text(std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so 24 characters hold every input.
    char buffer[24];
    return std::string(buffer, brix::decimal::write(buffer, value));
}

// The digit count changes at every power of ten; both sides of each must come out whole.
TEST(DecimalTextTest, WritesEveryWidthAroundThePowersOfTen) {
    std::uint64_t power = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        // In the last round power is 10^19 and power * 2 - 1 wraps modulo 2^64. Both sides of the
        // comparison get the same wrapped value, so the check still holds.
        for (const std::uint64_t value : {power - 1, power, power + 1, power * 2 - 1}) {
            EXPECT_EQ(text(value), std::to_string(value));
        }
        // 10^19 is the largest power of ten that fits in 64 bits; one more multiplication would
        // wrap.
        if (digits < 20) power *= 10;
    }
    EXPECT_EQ(text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    char buffer[12];
    EXPECT_EQ(std::string(buffer,
                          brix::decimal::write(buffer, std::numeric_limits<std::uint32_t>::max())),
              "4294967295");
}

std::string text(const brix::decimal::Counter32& counter) {
    char buffer[24];
    return std::string(buffer, counter.writeTo(buffer));
}

TEST(DecimalTextTest, CounterStepsThroughCarriesAndWrapsAt32Bits) {
    brix::decimal::Counter32 counter(0);
    // Running to 1100 passes the carries 9 to 10, 99 to 100 and 999 to 1000, each of which adds a
    // digit.
    for (std::uint32_t value = 0; value <= 1100; ++value, counter.next())
        ASSERT_EQ(text(counter), std::to_string(value));
    brix::decimal::Counter32 high(4294967294u);
    EXPECT_EQ(text(high), "4294967294");
    high.next();
    EXPECT_EQ(text(high), "4294967295");
    high.next();
    EXPECT_EQ(text(high), "0");
    high.next();
    EXPECT_EQ(text(high), "1");
    // Here one step carries through all nine digits and makes the text longer.
    brix::decimal::Counter32 wide(999999999u);
    wide.next();
    EXPECT_EQ(text(wide), "1000000000");
}

}  // namespace
