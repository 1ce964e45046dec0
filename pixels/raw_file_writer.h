// The raw packet file (t3r): a 16-byte header, then the 6-byte packets of the stream in
// order, without the filler packets that pad the last read block of an acquisition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace brix {

inline constexpr std::size_t kRawFileHeaderBytes = 16;

// The header for a single or a quad readout; formatCode's low byte and, for a quad readout,
// the mask of enabled channels are recorded.
std::array<std::uint8_t, kRawFileHeaderBytes> rawFileHeader(bool quad, std::uint32_t formatCode,
                                                            std::uint32_t channelMask);

struct RawWriteOutcome {
    std::size_t lostBytes = 0;  // packet bytes not written because a write fell short
    int error = 0;              // errno of that write
    int cutError = 0;           // errno of a failed cut back: the file ends on a torn packet
};

// Writes the packets of block, filler left out, each run of other packets with one write.
// After a write falls short the file is cut back to its last whole packet, and nothing more
// of the block is written.
RawWriteOutcome writeRawPackets(std::FILE* file, std::span<const std::uint8_t> block);

}  // namespace brix
