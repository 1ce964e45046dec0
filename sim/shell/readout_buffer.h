// The readout's own memory between the chip link and the host, in real-time pacing: chunks
// wait here until the host takes them, and the readout's clock never waits for the host. A
// chunk that finds no room is lost, as it would be on a readout.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "sim/core/chunk_stats.h"

namespace brix::sim {

struct BufferedChunk {
    std::vector<std::uint8_t> bytes;
    ChunkStats stats;
};

class ReadoutBuffer {
public:
    /// capacity in bytes; an empty buffer always takes one chunk, whatever its size.
    explicit ReadoutBuffer(std::uint64_t capacity) : capacity_(capacity) {}

    /// Stores a copy of the chunk; false, storing nothing, when it does not fit now.
    bool push(std::span<const std::uint8_t> chunk, const ChunkStats& stats);
    /// Waits for the oldest chunk; false once the buffer is closed and empty.
    bool pop(BufferedChunk& out);
    /// Gives a delivered chunk's memory back, so that a steady stream maps no new pages.
    void recycle(std::vector<std::uint8_t>&& bytes);
    /// No more pushes; pop drains what is stored, then returns false.
    void close();

private:
    const std::uint64_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<BufferedChunk> chunks_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::uint64_t stored_ = 0;
    bool closed_ = false;
};

}  // namespace brix::sim
