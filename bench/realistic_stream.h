// A read block of the data-driven stream as a detector delivers it: hits whose times advance
// with some jitter, and a control packet every few hundred hits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline constexpr std::size_t kWriteBlockBytes = 1'105'920;
// The default read block: 50 MiB rounded down to whole write blocks.
inline constexpr std::size_t kReadBlockBytes = (50u << 20) / kWriteBlockBytes * kWriteBlockBytes;

struct Stream {
    std::vector<std::uint8_t> bytes;
    std::size_t hits;
};

Stream makeRealisticBlock(std::uint64_t seed, std::size_t bytes);

}  // namespace bench
