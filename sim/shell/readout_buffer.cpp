#include "sim/shell/readout_buffer.h"

namespace brix::sim {

bool ReadoutBuffer::push(std::span<const std::uint8_t> chunk, const ChunkStats& stats) {
    {
        std::lock_guard lock(mutex_);
        if (stored_ != 0 && stored_ + chunk.size() > capacity_) return false;
        BufferedChunk stored;
        if (!spare_.empty()) {
            stored.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        stored.bytes.assign(chunk.begin(), chunk.end());
        stored.stats = stats;
        chunks_.push_back(std::move(stored));
        stored_ += chunk.size();
    }
    ready_.notify_one();
    return true;
}

bool ReadoutBuffer::pop(BufferedChunk& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !chunks_.empty(); });
    if (chunks_.empty()) return false;
    out = std::move(chunks_.front());
    chunks_.pop_front();
    stored_ -= out.bytes.size();
    return true;
}

void ReadoutBuffer::recycle(std::vector<std::uint8_t>&& bytes) {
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
