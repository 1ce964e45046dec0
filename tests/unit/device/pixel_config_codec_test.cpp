// Pixel-configuration codecs: the two cell codes and the Timepix3 column packing.
#include "device/pixel_config_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace {

// The bit_cast turns a plain byte into the cell struct and the result back into a byte, so the
// table below can state each code as two numbers.
unsigned char tpx(unsigned char in) {
    return static_cast<unsigned char>(brix::createBinaryCell(std::bit_cast<qn::_TPXPixCfg>(in)));
}
unsigned char tpx3(unsigned char in) {
    return static_cast<unsigned char>(brix::tpx3CellCode(std::bit_cast<qn::_TPX3PixCfg>(in)));
}

TEST(PixelConfigCodec, CellCodesMoveEachBitToItsPlace) {
    struct Case {
        unsigned char in, tpx3, tpx;
    };
    // The first eight rows set one bit each, so a misplaced bit shows up alone. The Timepix3 code
    // reverses bits 1 to 4, leaves bits 0 and 5 in place and has no room for bits 6 and 7. The
    // last row combines bits: 0x34 is 0x20, 0x10 and 0x04, which become 0x20, 0x02 and 0x08,
    // together 0x2A.
    const Case cases[] = {
        {0x01, 0x01, 0x02}, {0x02, 0x10, 0x80}, {0x04, 0x08, 0x04}, {0x08, 0x04, 0x40},
        {0x10, 0x02, 0x10}, {0x20, 0x20, 0x20}, {0x40, 0x00, 0x08}, {0x80, 0x00, 0x01},
        {0xC0, 0x00, 0x09}, {0x34, 0x2A, 0x34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.in));
        EXPECT_EQ(tpx3(c.in), c.tpx3);
        EXPECT_EQ(tpx(c.in), c.tpx);
    }
}

TEST(PixelConfigCodec, Tpx3PacksFourRowsIntoThreeBytesColumnByColumn) {
    std::vector<unsigned char> cfg(brix::kMatrixPixels, 0);
    // column 0, rows 0..3 carry codes 1, 2, 3, 4 (identity encoder)
    for (unsigned r = 0; r < 4; ++r) cfg[r * 256] = static_cast<unsigned char>(r + 1);
    // column 1, rows 4..7 (group 1) all 0x3F; the 0xC0 bits of row 5 are cut by the encoder
    for (unsigned r = 4; r < 8; ++r) cfg[r * 256 + 1] = 0x3F;
    cfg[5 * 256 + 1] = 0xFF;
    const auto identity = [](const qn::_TPX3PixCfg& cell) {
        return static_cast<char>(std::bit_cast<unsigned char>(cell));
    };
    const auto m = brix::buildTpx3ReadoutMatrix(cfg.data(), identity);
    ASSERT_EQ(m.size(), brix::kTpx3ReadoutMatrixBytes);
    // Codes take six bits each, the lowest row in the lowest bits: 1 + (2 << 6) + (3 << 12) + (4
    // << 18) is 0x103081, stored low byte first.
    EXPECT_EQ(m[0], 0x81);
    EXPECT_EQ(m[1], 0x30);
    EXPECT_EQ(m[2], 0x10);
    // A packed column takes 256 * 6 / 8 = 192 bytes, and its second group of four rows starts
    // three bytes in.
    EXPECT_EQ(m[192 + 3], 0xFF);
    EXPECT_EQ(m[192 + 4], 0xFF);
    EXPECT_EQ(m[192 + 5], 0xFF);
    std::size_t nonZero = 0;
    for (auto byte : m) nonZero += byte != 0;
    EXPECT_EQ(nonZero, 6u);
}

TEST(PixelConfigCodec, TpxMatrixKeepsInputOrder) {
    std::vector<unsigned char> cfg(brix::kMatrixPixels, 0);
    // The last cell and the first cell of the second row show that index in equals index out, one
    // byte per cell.
    cfg[65535] = 0x80;
    cfg[256] = 0x01;
    const auto m = brix::buildTpxReadoutMatrix(cfg.data(), brix::createBinaryCell);
    ASSERT_EQ(m.size(), brix::kMatrixPixels);
    EXPECT_EQ(m[65535], 0x01);
    EXPECT_EQ(m[256], 0x02);
    EXPECT_EQ(m[0], 0x00);
}

}  // namespace
