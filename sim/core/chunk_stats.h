// Counters of delivered data, summed per chunk and per acquisition.
#pragma once

#include <cstdint>

namespace brix::sim {

struct ChunkStats {
    std::uint64_t hits = 0;
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::uint64_t checksum = 0;

    ChunkStats& operator+=(const ChunkStats& o) {
        hits += o.hits;
        packets += o.packets;
        bytes += o.bytes;
        checksum += o.checksum;
        return *this;
    }
};

}  // namespace brix::sim
