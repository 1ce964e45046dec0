// Stand-alone streams for benchmarks and tools: the readouts' generator without a readout.
#include "brix_sim.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "sim/core/chunk_stream.h"
#include "sim/core/hit.h"
#include "sim/shell/source_setup.h"

using namespace brix::sim;

// What lies behind the C handle: the generator, and the sums over the chunks handed out so far.
struct BrixSimStream {
    std::unique_ptr<ChunkStream> chunks;
    ChunkStats total;
    std::uint64_t blocks = 0;
    std::uint64_t risingTicks = 0;
};

extern "C" {

// Null stands for every failure: no source, a refused source, a negative or NaN duration (NaN
// fails the negated comparison), or an exception, which must not cross the C boundary.
BrixSimStream* brix_sim_stream_new(const BrixSimSource* source, double seconds) {
    try {
        if (!source || !(seconds >= 0.0)) return nullptr;
        auto stream = std::make_unique<BrixSimStream>();
        stream->risingTicks = source->start_ticks;
        SourceSetup wanted;
        if (sourceSetupOf(*source, wanted) != 0) return nullptr;
        // Rounded, since the division can land just under a whole tick: 3.9999999 becomes 4, where
        // a plain cast would give 3.
        const auto ticks = static_cast<std::uint64_t>(std::llround(seconds / kTickSeconds));
        stream->chunks = makeChunkStream(wanted, wanted.startTicks, ticks, BRIX_SIM_CHUNK_BYTES);
        return stream.release();
    } catch (...) {
        return nullptr;
    }
}

// The end of the stream is a success with size 0, not an error code.
int brix_sim_stream_next(BrixSimStream* stream, const uint8_t** data, uint64_t* size) {
    if (!stream || !data || !size) return BRIX_SIM_E_NULL;
    try {
        const auto chunk = stream->chunks->next();
        *data = chunk.data();
        *size = chunk.size();
        // The empty chunk at the end is not a block: after three chunks with data, blocks stays 3.
        if (!chunk.empty()) {
            stream->total += stream->chunks->chunkStats();
            ++stream->blocks;
        }
        return 0;
    } catch (...) {
        return BRIX_SIM_E_INTERNAL;
    }
}

int brix_sim_stream_stats(const BrixSimStream* stream, BrixSimStats* stats) {
    if (!stream || !stats) return BRIX_SIM_E_NULL;
    *stats = {};
    stats->hits = stream->total.hits;
    stats->packets = stream->total.packets;
    stats->bytes = stream->total.bytes;
    stats->checksum = stream->total.checksum;
    stats->blocks = stream->blocks;
    stats->rising_ticks = stream->risingTicks;
    stats->finished = 1;
    return 0;
}

void brix_sim_stream_delete(BrixSimStream* stream) { delete stream; }

int brix_sim_read_recording(const char* path, BrixSimRecording* recording, char* error,
                            size_t error_size) {
    if (!path || !recording) return BRIX_SIM_E_NULL;
    try {
        // Opened before the result is cleared, so a file that cannot be opened leaves the caller's
        // recording untouched.
        const auto chunks = makeReplayStream(path, BRIX_SIM_CHUNK_BYTES);
        *recording = {};
        // chunkStats describes the chunk that next has just returned, so each is added before the
        // following call.
        while (!chunks->next().empty()) {
            recording->packets += chunks->chunkStats().packets;
            recording->hits += chunks->chunkStats().hits;
        }
        recording->span_ticks = chunks->chunkElapsedTicks();
        return 0;
    } catch (const std::exception& e) {
        // Cut to fit and still terminated: with a size of 8, at most 7 characters of the reason
        // arrive.
        if (error && error_size != 0) std::snprintf(error, error_size, "%s", e.what());
        return BRIX_SIM_E_IO;
    }
}

}  // extern "C"
