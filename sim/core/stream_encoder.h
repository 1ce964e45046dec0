// Packs hits into data-driven chunks: every chunk opens with a control packet carrying the
// current coarse time, and a control packet precedes any hit whose time would fall outside
// the extension window of the packet before it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/core/chunk_stats.h"
#include "sim/core/hit.h"

namespace brix::sim {

class StreamEncoder {
public:
    explicit StreamEncoder(std::uint64_t startTicks, std::size_t chunkPackets);

    // Encodes hits from the front until the chunk is full; returns how many were taken.
    std::size_t encode(std::span<const Hit> hits);
    bool full() const { return count_ == capacity_; }
    // Packets beyond the opening control packet.
    bool hasData() const { return count_ > 1; }
    std::span<const std::uint8_t> chunk() const;
    const ChunkStats& stats() const { return stats_; }
    // Time of the latest packet written.
    std::uint64_t now() const { return reference_; }
    // Drops the delivered chunk and opens the next one.
    void startChunk();

private:
    void control(std::uint64_t time);

    std::vector<std::uint8_t> buffer_;
    std::size_t capacity_;
    std::size_t count_ = 0;
    std::uint64_t reference_;
    ChunkStats stats_;
};

}  // namespace brix::sim
