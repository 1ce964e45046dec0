#include "pixels/raw_pixel_store.h"

#include "pixels/pixel_conversions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every count around the four-pixel groups, at every alignment of the destination: the same
// bytes as the field-by-field conversion, and not one byte written before the first pixel or
// beyond the last.
TEST(RawPixelStore, MatchesTheConversionAndStaysWithinItsPixels) {
    constexpr std::size_t kGuard = 16;
    for (std::size_t n = 0; n <= 70; ++n) {
        std::vector<DdToaTot::Packet> records;
        for (std::size_t i = 0; i < n; ++i) {
            records.push_back({static_cast<std::uint32_t>(0xABCDEF + i),
                               static_cast<std::uint32_t>(1023 - i),
                               0xFEDCBA9876543210ull + i * 0x1111});
        }
        for (std::size_t shift = 0; shift < 16; ++shift) {
            SCOPED_TRACE(std::to_string(n) + " pixels, destination shifted by " +
                         std::to_string(shift));
            std::vector<unsigned char> bytes(kGuard + shift + n * 13 + kGuard + 16, 0x5A);
            // 16-byte aligned start of the guard, then the shift.
            const std::size_t lead =
                (16 - reinterpret_cast<std::uintptr_t>(bytes.data()) % 16) % 16;
            const std::size_t start = lead + kGuard + shift;
            brix::storeRawPixels(records,
                                 reinterpret_cast<qn::_RawTpx3Pixel*>(bytes.data() + start));
            for (std::size_t i = 0; i < n; ++i) {
                const qn::_RawTpx3Pixel expected = DdToaTot::toRawTpx3Pixel(records[i]);
                ASSERT_EQ(std::memcmp(bytes.data() + start + 13 * i, &expected, 13), 0)
                    << "pixel " << i;
            }
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i >= start && i < start + n * 13) continue;
                ASSERT_EQ(bytes[i], 0x5A) << "byte " << i;
            }
        }
    }
}

}  // namespace
