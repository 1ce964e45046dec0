// Decoded record -> packed host record -> host record in nanoseconds.
#include "pixels/pixel_conversions.h"
#include "pixels/raw_packet_converter.h"
#include "tests/unit/pixels/packet_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Comparing whole bytes pins down the layout as well as the values: three bytes of index, eight of
// coarse time from offset 3, then two of fine time and ToT. The array size has to match the packed
// record, since the copy takes its length from the record.
std::array<unsigned char, 13> bytesOf(const qn::_RawTpx3Pixel& raw) {
    std::array<unsigned char, 13> bytes{};
    std::memcpy(bytes.data(), &raw, sizeof raw);
    return bytes;
}

TEST(PixelConversions, HitFieldsSurviveDecodingAndBothConversions) {
    const auto block = pixels_test::toBytes(
        {pixels_test::controlWord(0x30000), pixels_test::hitWord(300, 1023, 0x0002, 10)});
    const auto packets = Tpx3Pipeline::RawPacketConverter(block).convert();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].matrixIndex, 300u);
    EXPECT_EQ(packets[0].tot, 1023u);
    EXPECT_EQ(packets[0].toa & 0xF, 10u);

    const qn::_RawTpx3Pixel raw = DdToaTot::toRawTpx3Pixel(packets[0]);
    // Index 300 little-endian; coarse ToA 0x30002; fine 10 << 1 | ToT 1023 << 6 = 0xFFD4.
    const std::array<unsigned char, 13> expected = {0x2C, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0xD4, 0xFF};
    EXPECT_EQ(bytesOf(raw), expected);

    const qn::_Tpx3Pixel pixel = DdToaTot::toTpx3Pixel(raw);
    EXPECT_EQ(pixel.index, 300u);
    EXPECT_EQ(pixel.tot, 1023.0f);
    EXPECT_EQ(pixel.toa, 0x30002 * 25.0 - 10 * 1.5625);
}

TEST(PixelConversions, FullWidthIndexAndLargestTimeKeepTheirBits) {
    const DdToaTot::Packet packet{0xABCDEF, 0x3FF, 0xFFFFFFFFFFFFFFF5ull};
    const qn::_RawTpx3Pixel raw = DdToaTot::toRawTpx3Pixel(packet);
    // The wide fields sit at odd offsets in the packed record, and EXPECT_EQ takes its arguments
    // by reference, so they are copied to aligned locals first.
    const std::uint64_t toa = raw.toa;
    EXPECT_EQ(toa, 0x0FFFFFFFFFFFFFFFull);
    const std::uint16_t ftoaTot = raw.ftoaTot;
    EXPECT_EQ(ftoaTot, 0xFFCA);  // ToT << 6 | fine 5 << 1; overflow and fine bit 5 clear
    const qn::_Tpx3Pixel pixel = DdToaTot::toTpx3Pixel(raw);
    EXPECT_EQ(pixel.index, 0xABCDEFu);
    // Near 2.9e19 neighbouring doubles are 4096 apart, so the fine part of 7.8125 ns is lost in
    // rounding. This line checks the coarse time; fine 5 is checked through ftoaTot above.
    EXPECT_EQ(pixel.toa, static_cast<double>(0x0FFFFFFFFFFFFFFFull) * 25.0 - 5 * 1.5625);
}

TEST(PixelConversions, TimeBeforeTickZeroBecomesZero) {
    struct Case {
        std::uint64_t coarse;
        std::uint16_t ftoaTot;
        double toa;
    };
    const Case cases[] = {
        {0, 1u << 1, 0.0},   // -1.5625 ns
        {0, 31u << 1, 0.0},  // fine bit 5 set by another writer
        {1, 16u << 1, 0.0},  // 25 - 25: exactly zero stays zero
        {1, 15u << 1, 1.5625},
    };
    for (const Case& c : cases) {
        qn::_RawTpx3Pixel raw{};
        raw.toa = c.coarse;
        raw.ftoaTot = c.ftoaTot;
        const double toa = DdToaTot::toTpx3Pixel(raw).toa;
        EXPECT_EQ(toa, c.toa) << "coarse " << c.coarse << " ftoaTot " << c.ftoaTot;
        // Negative zero compares equal to 0.0, so EXPECT_EQ alone would let it through; the sign
        // bit tells them apart.
        EXPECT_FALSE(std::signbit(toa));
    }
}

}  // namespace
