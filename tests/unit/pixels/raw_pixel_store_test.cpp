#include "pixels/raw_pixel_store.h"

#include "pixels/pixel_conversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Every count around the four-pixel groups: the same bytes as the field-by-field conversion,
// and not one byte written beyond the last pixel.
TEST(RawPixelStore, MatchesTheConversionAndStaysWithinItsPixels) {
    for (std::size_t n = 0; n <= 13; ++n) {
        std::vector<DdToaTot::Packet> records;
        for (std::size_t i = 0; i < n; ++i) {
            records.push_back({static_cast<std::uint32_t>(0xABCDEF + i), static_cast<std::uint32_t>(1023 - i),
                               0xFEDCBA9876543210ull + i * 0x1111});
        }
        std::vector<unsigned char> bytes(n * 13 + 16, 0x5A);
        brix::storeRawPixels(records, reinterpret_cast<qn::_RawTpx3Pixel*>(bytes.data()));
        for (std::size_t i = 0; i < n; ++i) {
            const qn::_RawTpx3Pixel expected = DdToaTot::toRawTpx3Pixel(records[i]);
            EXPECT_EQ(std::memcmp(bytes.data() + 13 * i, &expected, 13), 0) << n << " pixels, pixel " << i;
        }
        for (std::size_t i = n * 13; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0x5A) << n << " pixels, byte " << i;
    }
}

}  // namespace
