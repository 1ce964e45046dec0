// Chunks generated once into a small pool and then handed out again and again: a stream that
// costs the simulator almost nothing per chunk, so that a benchmark measures its consumer.
// Each chunk keeps the counters it was generated with, so the stats stay exact.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/core/chunk_stream.h"
#include "sim/core/hit.h"

namespace brix::sim {
namespace {

// 16 chunks (about 17 MiB, 3 M hits): generated in tens of milliseconds, far more than the
// caches hold, so the consumer never reads hot data.
constexpr std::size_t kPoolChunks = 16;

struct PooledChunk {
    std::vector<std::uint8_t> bytes;
    ChunkStats stats;
};

class PooledStream final : public ChunkStream {
public:
    PooledStream(const SourceSetup& wanted, std::uint64_t start, std::uint64_t duration,
                 std::size_t chunkBytes)
        : target_(static_cast<std::uint64_t>(
              std::llround(wanted.hitRate * static_cast<double>(duration) * kTickSeconds))),
          duration_(duration) {
        SourceSetup uniform = wanted;
        uniform.kind = SourceKind::Uniform;
        auto generated = makeGeneratedStream(uniform, start, duration, chunkBytes);
        while (pool_.size() < kPoolChunks) {
            const auto chunk = generated->next();
            if (chunk.empty()) break;
            pool_.push_back({{chunk.begin(), chunk.end()}, generated->chunkStats()});
            // A short stream is delivered once, exactly as generated.
            if (chunk.size() < chunkBytes) {
                target_ = 0;
                break;
            }
        }
        if (pool_.size() < kPoolChunks) target_ = 0;
    }

    std::span<const std::uint8_t> next() override {
        // Repeated chunks until the window's hits are out; a short stream exactly once.
        const bool more = target_ != 0 ? delivered_.hits < target_ : next_ < pool_.size();
        if (!more || pool_.empty()) return {};
        current_ = &pool_[next_ % pool_.size()];
        ++next_;
        delivered_ += current_->stats;
        return current_->bytes;
    }

    const ChunkStats& chunkStats() const override { return current_->stats; }

    // Stream time follows the hits delivered, as if they had been generated at the rate.
    std::uint64_t chunkElapsedTicks() const override {
        if (target_ == 0) return duration_ * next_ / std::max<std::size_t>(pool_.size(), 1);
        __extension__ using U128 = unsigned __int128;
        return static_cast<std::uint64_t>(U128{duration_} * std::min(delivered_.hits, target_) /
                                          target_);
    }

private:
    std::vector<PooledChunk> pool_;
    std::uint64_t target_;
    std::uint64_t duration_;
    std::size_t next_ = 0;
    const PooledChunk* current_ = nullptr;
    ChunkStats delivered_;
};

}  // namespace

std::unique_ptr<ChunkStream> makePooledStream(const SourceSetup& wanted, std::uint64_t startTicks,
                                              std::uint64_t durationTicks, std::size_t chunkBytes) {
    return std::make_unique<PooledStream>(wanted, startTicks, durationTicks, chunkBytes);
}

}  // namespace brix::sim
