// Puts hits that arrive out of time order back in order. A hit goes into the bucket of its
// time, one of a ring spanning the disorder bound; a bucket whose time has passed is sorted by
// counting (its hits' offsets are few bits) and handed on whole. So a hit is stored once, read
// once and never compared with other hits one by one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brix::cluster {

// A hit as the buffer holds it, in 64 bits: its time's offset within its bucket above bit 34,
// then the matrix index (24 bits) and the ToT (10 bits).
struct BufferedHit {
    static std::uint64_t pack(std::uint64_t offset, std::uint32_t index, std::uint32_t tot) {
        return offset << 34 | std::uint64_t{index} << 10 | (tot & 0x3FFu);
    }
    static std::int64_t offset(std::uint64_t hit) { return static_cast<std::int64_t>(hit >> 34); }
    static std::uint32_t index(std::uint64_t hit) {
        return static_cast<std::uint32_t>(hit >> 10) & 0xFFFFFFu;
    }
    static std::uint32_t tot(std::uint64_t hit) { return static_cast<std::uint32_t>(hit) & 0x3FFu; }
};

// The hits of one bucket in time order: each one's time is start plus its offset.
struct SortedBucket {
    std::int64_t start;
    std::span<const std::uint64_t> hits;
};

class ReorderBuffer {
public:
    // Holds hits from the front on over at least span time units.
    explicit ReorderBuffer(std::int64_t span);

    // Forgets every hit and places the front at the start of the bucket of time.
    void restart(std::int64_t time);

    // Hits before the front can no longer be added: their bucket has been handed on.
    std::int64_t front() const { return releasedKey_ << shift_; }
    std::int64_t bucketSpan() const { return std::int64_t{1} << shift_; }
    // Time must lie in [front(), front() + span].
    void add(std::int64_t time, std::uint32_t index, std::uint32_t tot) {
        const std::int64_t key = time >> shift_;
        Bucket& bucket = buckets_[static_cast<std::size_t>(key & keyMask_)];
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

    // Hands on, in time order, every bucket that lies wholly before limit, and moves the front
    // to the bucket of limit. sink(SortedBucket) gets each bucket that holds hits.
    template <class Sink>
    void releaseBefore(std::int64_t limit, Sink&& sink) {
        const std::int64_t limitKey = limit >> shift_;
        while (releasedKey_ < limitKey) {
            if (stored_ == 0) {
                releasedKey_ = limitKey;
                break;
            }
            const Bucket& bucket = buckets_[releasedKey_ & keyMask_];
            if (bucket.first != kNoBlock) sink(sortBucket());
            ++releasedKey_;
        }
    }
    // Hands on every bucket.
    template <class Sink>
    void releaseAll(Sink&& sink) {
        while (stored_ != 0) {
            if (buckets_[releasedKey_ & keyMask_].first != kNoBlock) sink(sortBucket());
            ++releasedKey_;
        }
    }

private:
    static constexpr std::uint32_t kNoBlock = ~0u;
    static constexpr std::uint32_t kBlockHits = 63;
    static constexpr unsigned kSortSlotBits = 8;

    // A piece of one bucket's chain, 512 bytes.
    struct Block {
        std::uint64_t hits[kBlockHits];
        std::uint32_t next;
        std::uint32_t count;
    };
    struct Bucket {
        std::uint32_t first = kNoBlock;
        std::uint32_t last = kNoBlock;
    };

    std::uint32_t newBlock();
    void prefetchBucket(std::int64_t key) const;
    // Sorts the bucket at releasedKey_ into sorted_ and frees its blocks.
    SortedBucket sortBucket();

    unsigned shift_;  // a bucket spans 2^shift_ time units
    std::int64_t keyMask_;
    std::int64_t releasedKey_ = 0;  // buckets before it have been handed on
    std::uint64_t stored_ = 0;
    std::vector<Bucket> buckets_;
    std::vector<Block> blocks_;
    std::uint32_t freeBlock_ = kNoBlock;
    std::vector<std::uint64_t> sorted_;
    std::vector<std::uint32_t> slotCounts_;
};

}  // namespace brix::cluster
