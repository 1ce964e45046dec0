#include "cluster/reorder_buffer.h"

#include <algorithm>
#include <bit>

namespace brix::cluster {

namespace {

// Enough buckets that each holds a few dozen hits at the chip's highest rate and a 1 ms span,
// few enough that their heads stay in the first-level cache.
constexpr std::int64_t kMaxBuckets = 4096;
constexpr unsigned kMinShift = 8;

unsigned bucketShift(std::int64_t span) {
    unsigned shift = kMinShift;
    while ((span >> shift) + 4 > kMaxBuckets) ++shift;
    return shift;
}

}  // namespace

ReorderBuffer::ReorderBuffer(std::int64_t span)
    : shift_(bucketShift(span)),
      keyMask_(static_cast<std::int64_t>(
                   std::bit_ceil(static_cast<std::uint64_t>((span >> shift_) + 4))) -
               1),
      buckets_(static_cast<std::size_t>(keyMask_ + 1)),
      slotCounts_(std::size_t{1} << kSortSlotBits) {}

void ReorderBuffer::restart(std::int64_t time) {
    std::fill(buckets_.begin(), buckets_.end(), Bucket{});
    blocks_.clear();
    freeBlock_ = kNoBlock;
    stored_ = 0;
    releasedKey_ = time >> shift_;
}

std::uint32_t ReorderBuffer::newBlock() {
    std::uint32_t block = freeBlock_;
    if (block != kNoBlock) {
        freeBlock_ = blocks_[block].next;
    } else {
        block = static_cast<std::uint32_t>(blocks_.size());
        blocks_.emplace_back();
    }
    blocks_[block].next = kNoBlock;
    blocks_[block].count = 0;
    return block;
}

void ReorderBuffer::add(std::int64_t time, std::uint32_t index, std::uint32_t tot) {
    const std::int64_t key = time >> shift_;
    Bucket& bucket = buckets_[key & keyMask_];
    if (bucket.last == kNoBlock || blocks_[bucket.last].count == kBlockHits) {
        const std::uint32_t block = newBlock();
        (bucket.last == kNoBlock ? bucket.first : blocks_[bucket.last].next) = block;
        bucket.last = block;
    }
    Block& block = blocks_[bucket.last];
    const auto offset = static_cast<std::uint64_t>(time - (key << shift_));
    block.hits[block.count++] = BufferedHit::pack(offset, index, tot);
    ++stored_;
}

SortedBucket ReorderBuffer::sortBucket() {
    Bucket& bucket = buckets_[releasedKey_ & keyMask_];
    // A counting sort on the top bits of the offset, which keeps arrival order among hits of
    // one slot; with buckets wider than the slots, each slot is then sorted on its own.
    const unsigned slotShift = 34 + shift_ - kSortSlotBits;
    std::uint64_t occupied[4] = {};
    std::size_t count = 0;
    for (std::uint32_t b = bucket.first; b != kNoBlock; b = blocks_[b].next) {
        const Block& block = blocks_[b];
        for (std::uint32_t i = 0; i < block.count; ++i) {
            const auto slot = static_cast<std::uint32_t>(block.hits[i] >> slotShift);
            ++slotCounts_[slot];
            occupied[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        }
        count += block.count;
    }
    std::uint32_t position = 0;
    for (unsigned word = 0; word < 4; ++word)
        for (std::uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1) {
            const unsigned slot = word * 64 + static_cast<unsigned>(std::countr_zero(bits));
            const std::uint32_t slotHits = slotCounts_[slot];
            slotCounts_[slot] = position;
            position += slotHits;
        }
    sorted_.resize(count);
    std::uint32_t b = bucket.first;
    while (b != kNoBlock) {
        Block& block = blocks_[b];
        for (std::uint32_t i = 0; i < block.count; ++i)
            sorted_[slotCounts_[block.hits[i] >> slotShift]++] = block.hits[i];
        const std::uint32_t next = block.next;
        block.next = freeBlock_;
        freeBlock_ = b;
        b = next;
    }
    std::uint32_t slotStart = 0;
    for (unsigned word = 0; word < 4; ++word)
        for (std::uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1) {
            const unsigned slot = word * 64 + static_cast<unsigned>(std::countr_zero(bits));
            const std::uint32_t slotEnd = slotCounts_[slot];
            if (shift_ > kSortSlotBits)
                std::sort(sorted_.begin() + slotStart, sorted_.begin() + slotEnd,
                          [](std::uint64_t a, std::uint64_t z) { return a >> 34 < z >> 34; });
            slotCounts_[slot] = 0;
            slotStart = slotEnd;
        }
    stored_ -= count;
    bucket = Bucket{};
    return {releasedKey_ << shift_, sorted_};
}

}  // namespace brix::cluster
