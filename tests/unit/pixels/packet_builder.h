// Builds raw packet streams from the packet layout written out by hand, independently of the
// decoder's own layout constants, so a layout mistake shared by decoder and oracle shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixels_test {

inline std::uint64_t hitWord(std::uint64_t index, std::uint64_t tot, std::uint64_t coarse16,
                             std::uint64_t fine) {
    return (index & 0xFFFF) << 30 | (tot & 0x3FF) << 20 | (coarse16 & 0xFFFF) << 4 | (fine & 0xF);
}

inline std::uint64_t controlWord(std::uint64_t time32) {
    return 3ull << 46 | (time32 & 0xFFFFFFFF);
}

inline std::uint64_t typedWord(std::uint64_t type, std::uint64_t payload) {
    return type << 46 | (payload & 0x3FFFFFFFFFFFull);
}

inline constexpr std::uint64_t kFillerWord = 0xFFFFFFFFFFFFull;

inline std::vector<std::uint8_t> toBytes(const std::vector<std::uint64_t>& words) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 6);
    for (const std::uint64_t word : words) {
        for (int i = 0; i < 6; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
    }
    return bytes;
}

}  // namespace pixels_test
