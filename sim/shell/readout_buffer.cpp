#include "sim/shell/readout_buffer.h"

#include <algorithm>

namespace brix::sim {

namespace {

constexpr std::size_t kLeastSpareBytes = std::size_t{64} << 10;

// Spares of at least kLeastSpareBytes: a slow source's tiny chunks share them.
std::size_t spareBytes(std::size_t chunkBytes) { return std::max(chunkBytes, kLeastSpareBytes); }

std::uint64_t spareCount(std::uint64_t capacity, std::size_t chunkBytes) {
    return std::max<std::uint64_t>(1, capacity / spareBytes(chunkBytes));
}

}  // namespace

ReadoutBuffer::ReadoutBuffer(std::uint64_t capacity, std::size_t chunkBytes)
    : capacity_(capacity),
      // A page more than the spares, for the resource's own bookkeeping.
      spareMemory_(spareCount(capacity, chunkBytes) * spareBytes(chunkBytes) + 4096, &hugePages_) {
    const std::uint64_t spares = spareCount(capacity, chunkBytes);
    spare_.reserve(spares);
    for (std::uint64_t i = 0; i < spares; ++i)
        spare_.emplace_back(&spareMemory_).reserve(spareBytes(chunkBytes));
}

bool ReadoutBuffer::push(std::span<const std::uint8_t> chunk, const ChunkStats& stats) {
    // Moved in by construction, never assigned: a vector keeps the memory resource it was made
    // with, so that a spare's memory stays a spare's.
    std::optional<std::pmr::vector<std::uint8_t>> bytes;
    {
        std::lock_guard lock(mutex_);
        if (stored_ != 0 && stored_ + chunk.size() > capacity_) return false;
        stored_ += chunk.size();  // held while the copy is made
        if (!spare_.empty() && spare_.back().capacity() >= chunk.size()) {
            bytes.emplace(std::move(spare_.back()));
            spare_.pop_back();
        }
    }
    if (!bytes) bytes.emplace(&memory_);
    bytes->assign(chunk.begin(), chunk.end());
    {
        std::lock_guard lock(mutex_);
        chunks_.push_back({std::move(*bytes), stats});
    }
    ready_.notify_one();
    return true;
}

std::optional<BufferedChunk> ReadoutBuffer::pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !chunks_.empty(); });
    if (chunks_.empty()) return std::nullopt;
    std::optional<BufferedChunk> oldest(std::move(chunks_.front()));
    chunks_.pop_front();
    stored_ -= oldest->bytes.size();
    return oldest;
}

void ReadoutBuffer::recycle(std::pmr::vector<std::uint8_t>&& bytes) {
    std::lock_guard lock(mutex_);
    // Enough spares for a full buffer; more would only hold memory.
    if ((spare_.size() + 1) * bytes.capacity() <= capacity_) spare_.push_back(std::move(bytes));
}

void ReadoutBuffer::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

}  // namespace brix::sim
