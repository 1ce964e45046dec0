// Chunks built from a hit generator through the stream encoder.
#include "brix_sim_packets.h"

#include <vector>

#include "sim/core/chunk_stream.h"
#include "sim/core/hit_source.h"
#include "sim/core/stream_encoder.h"

namespace brix::sim {
namespace {

constexpr std::size_t kBatchHits = 1024;

// Pulls hits in batches and encodes them until the chunk is full or the source is dry. Hits that
// did not fit stay in batch_, between pos_ and size_, for the next chunk.
class GeneratedStream final : public ChunkStream {
public:
    GeneratedStream(const SourceSetup& wanted, std::uint64_t start, std::uint64_t duration,
                    std::size_t chunkBytes)
        : source_(makeHitSource(wanted, start, duration)),
          encoder_(start, chunkBytes / packets::kPacketBytes),
          start_(start),
          batch_(kBatchHits) {}

    std::span<const std::uint8_t> next() override {
        if (ended_) return {};
        // The last chunk is dropped only now, so its bytes and stats stay readable between two
        // calls.
        if (delivered_) encoder_.startChunk();
        while (!encoder_.full()) {
            if (pos_ == size_) {
                size_ = source_->next(batch_);
                pos_ = 0;
                if (size_ == 0) break;
            }
            // The encoder may take fewer hits than offered: if 700 of 1024 fit, pos_ becomes 700
            // and the next chunk goes on from there.
            pos_ += encoder_.encode(std::span<const Hit>(batch_).subspan(pos_, size_ - pos_));
        }
        // The loop leaves a chunk unfilled only when the source has run dry. If the last hit fills
        // a chunk exactly, the end is noticed one call later, and that call may then have no data
        // to return.
        if (!encoder_.full()) {
            ended_ = true;
            // An empty stream still tells the consumer its time once.
            if (delivered_ && !encoder_.hasData()) return {};
        }
        delivered_ = true;
        return encoder_.chunk();
    }

    const ChunkStats& chunkStats() const override { return encoder_.stats(); }
    std::uint64_t chunkElapsedTicks() const override { return encoder_.now() - start_; }

private:
    std::unique_ptr<HitSource> source_;
    StreamEncoder encoder_;
    std::uint64_t start_;
    std::vector<Hit> batch_;
    std::size_t pos_ = 0;
    std::size_t size_ = 0;
    bool delivered_ = false;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ChunkStream> makeGeneratedStream(const SourceSetup& wanted,
                                                 std::uint64_t startTicks,
                                                 std::uint64_t durationTicks,
                                                 std::size_t chunkBytes) {
    return std::make_unique<GeneratedStream>(wanted, startTicks, durationTicks, chunkBytes);
}

}  // namespace brix::sim
