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

void ReorderBuffer::prefetchBucket(std::int64_t key) const {
    const std::uint32_t block = buckets_[key & keyMask_].first;
    if (block == kNoBlock) return;
    const auto* bytes = reinterpret_cast<const char*>(&blocks_[block]);
    for (std::size_t line = 0; line < sizeof(Block); line += 64) __builtin_prefetch(bytes + line);
}

SortedBucket ReorderBuffer::sortBucket() {
    // The hits were stored a disorder bound ago and have left the nearer caches: the next
    // bucket's first block is fetched while this one is sorted.
    prefetchBucket(releasedKey_ + 1);
    Bucket& bucket = buckets_[releasedKey_ & keyMask_];
    // A counting sort on the top bits of the offset, which keeps arrival order among hits of
    // one slot; with buckets wider than the slots, each slot is then sorted on its own.
    const unsigned slotShift = 34 + shift_ - kSortSlotBits;
    std::uint64_t occupied[4] = {};
    std::size_t count = 0;
    for (std::uint32_t b = bucket.first; b != kNoBlock; b = blocks_[b].next) {
        const Block& block = blocks_[b];
        const std::uint32_t hits = block.count;
        for (std::uint32_t i = 0; i < hits; ++i) {
            const auto slot = static_cast<std::uint32_t>(block.hits[i] >> slotShift);
            ++slotCounts_[slot];
            occupied[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        }
        count += hits;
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
        const std::uint32_t hits = block.count;
        for (std::uint32_t i = 0; i < hits; ++i)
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
