// The additive time rules used by the vector path against the rules as defined.
#include "pixels/toa_extend.h"
#include "pixels/one_packet_decoder.h"
#include "tests/unit/pixels/packet_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace DdToaTot;
namespace I = DdToaTot::Intrinsics;

// The generator is seeded inside the function, so each call returns the same 30 references: 14
// fixed values at field borders and at both ends of the 64-bit range, then 16 random ones. Those
// below 0x8000 or close to the top make the window wrap around 64 bits.
std::vector<std::uint64_t> interestingReferences() {
    std::vector<std::uint64_t> refs = {0,           1,
                                       0x7FFF,      0x8000,
                                       0xFFFF,      0x10000,
                                       0x1FFF0,     0x12345,
                                       0xFFFFFFFF,  0x100000000,
                                       0x1FFFFFFF0, 0xFFFFFFFFFFFF8000ull,
                                       ~0ull,       ~0ull - 0x8000};
    std::mt19937_64 random(7);
    for (int i = 0; i < 16; ++i) refs.push_back(random());
    return refs;
}

TEST(ToaExtend, SignedDifferenceEqualsWindowRuleForEveryTimeIncludingTheTie) {
    for (const std::uint64_t ref : interestingReferences()) {
        SCOPED_TRACE(ref);
        for (std::uint64_t t = 0; t < 0x10000; ++t) {
            // Index, ToT and fine bits around the time field must not leak into the extension.
            const std::uint64_t word = pixels_test::hitWord(0xFFFF, 0x3FF, t, 0xF);
            const std::uint64_t expected = OnePacket::extendByWindow(t, ref);
            ASSERT_EQ(I::extendAcquisitionPacket(word, ref), expected) << "t=" << t;
            // And the literal rule means what it says: congruent to t, inside the window.
            ASSERT_EQ(expected & 0xFFFF, t);
            // The unsigned subtraction also holds when the window wraps. With ref 0 it starts at
            // 0xFFFFFFFFFFFF8000: t = 0x8000 is the tie and takes that lowest value, difference 0,
            // while t = 0x7FFF stays 0x7FFF, difference 0xFFFF. The window holds 65536 values, so
            // this check and the congruence leave one possible result.
            ASSERT_LE(expected - (ref - 0x8000), 0xFFFFu) << "t=" << t;
        }
    }
}

TEST(ToaExtend, UnsignedDifferenceEqualsLow32RuleForEveryOrdering) {
    std::mt19937_64 random(11);
    for (const std::uint64_t ref : interestingReferences()) {
        const std::uint64_t low = ref & 0xFFFFFFFF;
        for (const std::uint64_t time :
             std::vector<std::uint64_t>{0, 1, low - 1, low, low + 1, 0xFFFFFFFF, random()}) {
            // The neighbours of low can leave 32 bits: low - 1 is all ones when low is 0, and low
            // + 1 is 0x100000000 when low is 0xFFFFFFFF.
            const std::uint64_t time32 = time & 0xFFFFFFFF;
            SCOPED_TRACE(testing::Message() << "ref=" << ref << " time=" << time32);
            const std::uint64_t expected = OnePacket::extendByLow32(time32, ref);
            EXPECT_EQ(I::extendControlPacket(pixels_test::controlWord(time32), ref), expected);
            EXPECT_EQ(expected & 0xFFFFFFFF, time32);
            // A time below the low half means that the low half has rolled over: ref 0x1FFFFFFF0
            // with time 0 gives 0x200000000. The mask covers an upper half that rolls over itself.
            EXPECT_EQ(expected >> 32, ((ref >> 32) + (time32 < low ? 1 : 0)) & 0xFFFFFFFF);
        }
    }
}

// Each lane must take the previous lane's extended time as its reference, so one wrong lane also
// spoils those after it.
template <class W>
void expectExtendChainsLanesInOrder(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const std::array<std::uint64_t, 4> typeOf = {0, 3, 1, 2};
    for (int round = 0; round < 2000; ++round) {
        std::array<std::uint64_t, W::kLanes> raw{};
        std::uint32_t mask = 0;
        for (std::size_t i = 0; i < W::kLanes; ++i) {
            // Mostly hits, so the all-hits mask is common.
            const std::uint64_t type = random() % 3 == 0 ? typeOf[random() % 4] : 0;
            raw[i] = pixels_test::typedWord(type, random());
            // One mask byte per lane, lane 0 lowest; 32 bits have room for four lanes.
            mask |= std::uint32_t{wire::maskByteOfType(type)} << (8 * i);
        }
        // Half of the references are small, so windows that reach below zero come up often.
        const std::uint64_t ref = random() % 2 ? random() : random() % 0x20000;
        const auto extended =
            I::extend(mask, peripherals::timepix3::data_packet::detail::fromLanes<W>(raw), ref);
        const auto lanes = peripherals::timepix3::data_packet::detail::toLanes(extended.lanes);
        std::uint64_t expected = ref;
        for (std::size_t i = 0; i < W::kLanes; ++i) {
            const bool hit = (raw[i] >> 46) == 0;
            expected = hit ? OnePacket::extendByWindow((raw[i] >> 4) & 0xFFFF, expected)
                           : OnePacket::extendByLow32(raw[i] & 0xFFFFFFFF, expected);
            ASSERT_EQ(lanes[i], expected) << "seed " << seed << " round " << round << " lane " << i;
        }
        ASSERT_EQ(extended.last, expected) << "seed " << seed << " round " << round;
    }
}

TEST(ToaExtend, EveryGroupWidthChainsItsLanesInOrder) {
    expectExtendChainsLanesInOrder<I::i64_wrapper>(1);
    expectExtendChainsLanesInOrder<I::m128i_wrapper>(2);
    expectExtendChainsLanesInOrder<I::m256i_wrapper>(3);
}

}  // namespace
