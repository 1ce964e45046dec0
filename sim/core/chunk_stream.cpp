// The chunk stream a source asks for.
#include "sim/core/chunk_stream.h"

namespace brix::sim {

std::unique_ptr<ChunkStream> makeChunkStream(const SourceSetup& wanted, std::uint64_t startTicks,
                                             std::uint64_t durationTicks, std::size_t chunkBytes) {
    switch (wanted.kind) {
        case SourceKind::Replay:
            return makeReplayStream(wanted.replayPath, chunkBytes);
        case SourceKind::Pooled:
            return makePooledStream(wanted, startTicks, durationTicks, chunkBytes);
        default:
            return makeGeneratedStream(wanted, startTicks, durationTicks, chunkBytes);
    }
}

}  // namespace brix::sim
