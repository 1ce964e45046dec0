// A data-driven stream cut into chunks, from a hit generator or from a recorded raw file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sim/core/chunk_stats.h"
#include "sim/core/profile.h"

namespace brix::sim {

class ChunkStream {
public:
    virtual ~ChunkStream() = default;
    // The next chunk, valid until the next call; empty once the stream has ended.
    virtual std::span<const std::uint8_t> next() = 0;
    // Counters of the chunk last returned.
    virtual const ChunkStats& chunkStats() const = 0;
    // Stream time (25 ns ticks since the stream began) of the last packet of that chunk.
    virtual std::uint64_t chunkElapsedTicks() const = 0;
};

std::unique_ptr<ChunkStream> makeGeneratedStream(const SourceSetup& wanted,
                                                 std::uint64_t startTicks,
                                                 std::uint64_t durationTicks,
                                                 std::size_t chunkBytes);
// Uniform hits generated once into a pool of chunks that is then delivered round-robin until
// the window's hits are out: almost free per chunk, for benchmarks of the consumer.
std::unique_ptr<ChunkStream> makePooledStream(const SourceSetup& wanted, std::uint64_t startTicks,
                                              std::uint64_t durationTicks, std::size_t chunkBytes);
// Throws std::runtime_error when the file cannot be read or has no raw-file header. A chunk
// spans at most mostTicks of the recording's time (0: no limit).
std::unique_ptr<ChunkStream> makeReplayStream(const std::string& path, std::size_t chunkBytes,
                                              std::uint64_t mostTicks = 0);

// A readout in real time hands over what it holds at least this often, however few hits came.
inline constexpr std::uint64_t kMostTicksPerChunk = 2'000'000;  // 50 ms

// Chunk size of a generated source paced in real time: at most kMostTicksPerChunk of hits at
// its rate, within [a few packets, most]. A replay's rate is not known ahead: it cuts its
// chunks by the recording's times instead.
std::size_t realTimeChunkBytes(const SourceSetup& wanted, std::size_t most);

// The stream of a source: generated, pooled or replayed (which throws as makeReplayStream does;
// mostTicks limits a replay's chunks).
std::unique_ptr<ChunkStream> makeChunkStream(const SourceSetup& wanted, std::uint64_t startTicks,
                                             std::uint64_t durationTicks, std::size_t chunkBytes,
                                             std::uint64_t mostTicks = 0);

}  // namespace brix::sim
