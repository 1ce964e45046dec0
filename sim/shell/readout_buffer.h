// The readout's own memory between the chip link and the host, in real-time pacing: chunks
// wait here until the host takes them, and the readout's clock never waits for the host. A
// chunk that finds no room is lost, as it would be on a readout.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/core/chunk_stats.h"
#include "sim/shell/huge_page_resource.h"

namespace brix::sim {

struct BufferedChunk {
    std::pmr::vector<std::uint8_t> bytes;  // from the buffer's own memory
    ChunkStats stats;
};

class ReadoutBuffer {
public:
    /// capacity in bytes; an empty buffer always takes one chunk, whatever its size. The memory
    /// for capacity in chunks of chunkBytes is mapped now: a readout's buffer exists before its
    /// shutter opens, and fresh pages mapped while the stream runs would hold the readout back
    /// (in a virtual machine, memory not used for a while maps at about the chip's top rate).
    ReadoutBuffer(std::uint64_t capacity, std::size_t chunkBytes);

    /// Stores a copy of the chunk; false, storing nothing, when it does not fit now. One
    /// thread pushes: the copy is made outside the lock, so that deliveries go on meanwhile.
    bool push(std::span<const std::uint8_t> chunk, const ChunkStats& stats);
    /// Waits for the oldest chunk; nothing once the buffer is closed and empty.
    std::optional<BufferedChunk> pop();
    /// Gives a delivered chunk's memory back, so that a steady stream maps no new pages.
    void recycle(std::pmr::vector<std::uint8_t>&& bytes);
    /// No more pushes; pop drains what is stored, then returns false.
    void close();

private:
    const std::uint64_t capacity_;
    HugePageResource hugePages_;
    // The spares made up front, packed into one mapping (a pool would round each chunk up to
    // a power of two and map twice the memory).
    std::pmr::monotonic_buffer_resource spareMemory_;
    // Chunks beyond those, pooled; the pool also takes huge pages.
    std::pmr::synchronized_pool_resource memory_{{0, std::size_t{2} << 20}, &hugePages_};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<BufferedChunk> chunks_;
    std::vector<std::pmr::vector<std::uint8_t>> spare_;
    std::uint64_t stored_ = 0;
    bool closed_ = false;
};

}  // namespace brix::sim
