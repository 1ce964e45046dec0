// The chunk stream a source asks for.
#include "sim/core/chunk_stream.h"

#include <algorithm>

#include "brix_sim_packets.h"

namespace brix::sim {

// A replay is not given the start or duration, and mostTicks has no effect on the other kinds.
std::unique_ptr<ChunkStream> makeChunkStream(const SourceSetup& wanted, std::uint64_t startTicks,
                                             std::uint64_t durationTicks, std::size_t chunkBytes,
                                             std::uint64_t mostTicks) {
    switch (wanted.kind) {
        case SourceKind::Replay:
            return makeReplayStream(wanted.replayPath, chunkBytes, mostTicks);
        case SourceKind::Pooled:
            return makePooledStream(wanted, startTicks, durationTicks, chunkBytes);
        default:
            return makeGeneratedStream(wanted, startTicks, durationTicks, chunkBytes);
    }
}

std::size_t realTimeChunkBytes(const SourceSetup& wanted, std::size_t most) {
    // Enough packets that a chunk is never a handful, whatever the rate.
    constexpr double kFewestPackets = 64.0;
    if (wanted.kind == SourceKind::Replay) return most;
    // Packets expected in 50 ms, one per hit: 2.0e6 hits per second give 100,000, while 1,000 give
    // 50 and are raised to 64.
    const double packets =
        std::max(kFewestPackets, wanted.hitRate * static_cast<double>(kMostTicksPerChunk) * 25e-9);
    // The cap follows the floor, so most wins even where it holds fewer than 64 packets.
    const double bytes = std::min(static_cast<double>(most), packets * packets::kPacketBytes);
    // Rounds down to whole packets; a most smaller than one packet gives 0.
    return static_cast<std::size_t>(bytes) / packets::kPacketBytes * packets::kPacketBytes;
}

}  // namespace brix::sim
