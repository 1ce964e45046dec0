// Record layouts are fixed at compile time (static_asserts in the headers, which every
// host header here must compile with); here the byte encoding of the packed hit.
#include "qn/dev_records.h"
#include "qn/idata.h"
#include "qn/idev.h"
#include "qn/ihwlib.h"
#include "qn/iquorin.h"
#include "qn/pixcfg.h"
#include "qn/status_codes.h"
#include "qn/tpx3_pixel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

TEST(RawTpx3Pixel, FieldsSitAtTheirByteOffsets) {
    qn::_RawTpx3Pixel px{};
    px.index[0] = 0x2C;
    px.index[1] = 0x01;
    px.toa = 0x0102030405060708ull;
    px.ftoaTot = 0xFFD4;
    std::array<unsigned char, 13> bytes{};
    std::memcpy(bytes.data(), &px, sizeof px);
    const std::array<unsigned char, 13> expected{0x2C, 0x01, 0x00, 0x08, 0x07, 0x06, 0x05,
                                                 0x04, 0x03, 0x02, 0x01, 0xD4, 0xFF};
    EXPECT_EQ(bytes, expected);
}

TEST(RawTpx3Pixel, ArraysArePacked) {
    qn::_RawTpx3Pixel pixels[3]{};
    EXPECT_EQ(
        reinterpret_cast<unsigned char*>(&pixels[2]) - reinterpret_cast<unsigned char*>(&pixels[0]),
        26);
}

}  // namespace
