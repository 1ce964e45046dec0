#include "sim/shell/readout_buffer.h"

namespace brix::sim {

bool ReadoutBuffer::push(std::span<const std::uint8_t> chunk, const ChunkStats& stats) {
    {
        std::lock_guard lock(mutex_);
        if (stored_ != 0 && stored_ + chunk.size() > capacity_) return false;
        // Moved, not assigned, so that the memory stays the buffer's own.
        std::pmr::vector<std::uint8_t> bytes(&memory_);
        if (!spare_.empty()) {
            bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        bytes.assign(chunk.begin(), chunk.end());
        chunks_.push_back({std::move(bytes), stats});
        stored_ += chunk.size();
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
