// Puts hits that arrive out of time order back in order. A hit goes into the bucket of its
// time, one of a ring spanning the disorder bound; a bucket whose time has passed is sorted by
// counting (its hits' offsets are few bits) and handed on whole. So a hit is stored once, read
// twice and never compared with other hits one by one.
//
// The consumer may take the hits of a short enough time slice in any order: the bucket is then
// only sorted into such slices, and each slice keeps the order its hits came in. A stream whose
// hits come nearly in order, each event's together, keeps them together that way. Where a
// bucket spans two such slices, it is cut where no hit lies rather than in its middle, so that
// an event is seldom split between two slices.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace brix::cluster {

// A hit as the buffer holds it, in 64 bits: its time above bit 34 (only the offset within its
// bucket counts, the bits above it are dropped), then the matrix index (24 bits) and the ToT
// (10 bits).
struct BufferedHit {
    static std::uint64_t pack(std::uint64_t time, std::uint32_t index, std::uint32_t tot) {
        return time << 34 | std::uint64_t{index} << 10 | (tot & 0x3FFu);
    }
    static std::uint32_t index(std::uint64_t hit) {
        return static_cast<std::uint32_t>(hit >> 10) & 0xFFFFFFu;
    }
    static std::uint32_t tot(std::uint64_t hit) { return static_cast<std::uint32_t>(hit) & 0x3FFu; }
};

// The hits of one bucket, sorted into time slices: each one's time is start plus its offset,
// which is (hit >> 34) & offsetMask. The slices follow each other in time; sliceEnds tells
// where each one that holds hits ends, and sliceStarts the offset at which it begins. Within a
// slice the hits are in time order when inTimeOrder, else in the order they came.
struct SortedBucket {
    std::int64_t start;
    std::uint64_t offsetMask;
    std::span<const std::uint64_t> hits;
    std::span<const std::uint32_t> sliceEnds;
    std::span<const std::uint32_t> sliceStarts;
    bool inTimeOrder;
    std::uint32_t offset(std::uint64_t hit) const {
        return static_cast<std::uint32_t>((hit >> 34) & offsetMask);
    }
};

class ReorderBuffer {
public:
    // Holds hits from the front on over at least span time units. The consumer takes the hits
    // of a slice of up to anyOrderSpan time units in any order.
    ReorderBuffer(std::int64_t span, std::int64_t anyOrderSpan);

    // Forgets every hit and places the front at the start of the bucket of time.
    void restart(std::int64_t time);

    // Hits before the front can no longer be added: their bucket has been handed on.
    std::int64_t front() const { return releasedKey_ << shift_; }
    std::int64_t bucketSpan() const { return std::int64_t{1} << shift_; }
    // The width of the sort's slots in bits of time, for time order in buckets of 2^shift units:
    // single units, or as few as the slots can tell apart.
    static unsigned timeSlotShift(unsigned shift) {
        return shift > kSortSlotBits ? shift - kSortSlotBits : 0;
    }
    // Whether the buckets handed on from now on are put in time order all the same.
    void setTimeOrder(bool inTimeOrder) { timeOrder_ = inTimeOrder; }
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
            if (buckets_[releasedKey_ & keyMask_].first != nullptr) sink(sortBucket());
            ++releasedKey_;
        }
    }
    // Hands on every bucket.
    template <class Sink>
    void releaseAll(Sink&& sink) {
        while (stored_ != 0) {
            if (buckets_[releasedKey_ & keyMask_].first != nullptr) sink(sortBucket());
            ++releasedKey_;
        }
    }

private:
    static constexpr std::size_t kBlockHits = 63;
    static constexpr unsigned kSortSlotBits = 8;
    static constexpr std::size_t kSlots = std::size_t{1} << kSortSlotBits;
    static constexpr std::size_t kBlocksAChunk = 256;
    static constexpr unsigned kCutBins = 32;  // a bucket of two slices' span, cut at gaps

    // A piece of one bucket's chain, 512 bytes.
    struct Block {
        std::uint64_t hits[kBlockHits];
        Block* next;
    };
    // Hits are written at pos until end, the end of the last block.
    struct Bucket {
        std::uint64_t* pos = nullptr;
        std::uint64_t* end = nullptr;
        Block* first = nullptr;
        Block* last = nullptr;
    };

public:
    // Adds hits with the buckets' place held in registers: time must lie in [front(),
    // front() + span]. The hits count as stored from counted() on; no other call may come
    // between.
    class Adder {
    public:
        explicit Adder(ReorderBuffer& buffer)
            : buffer_(buffer),
              buckets_(buffer.buckets_.data()),
              keyMask_(buffer.keyMask_),
              shift_(buffer.shift_) {}
        void add(std::int64_t time, std::uint32_t index, std::uint32_t tot) {
            Bucket& bucket = buckets_[static_cast<std::size_t>((time >> shift_) & keyMask_)];
            if (bucket.pos == bucket.end) [[unlikely]]
                buffer_.extend(bucket);
            *bucket.pos++ = BufferedHit::pack(static_cast<std::uint64_t>(time), index, tot);
            ++added_;
        }
        void counted() {
            buffer_.stored_ += added_;
            added_ = 0;
        }

    private:
        ReorderBuffer& buffer_;
        Bucket* const buckets_;
        const std::int64_t keyMask_;
        const unsigned shift_;
        std::uint64_t added_ = 0;
    };

private:
    // Chains a new block to the bucket.
    [[gnu::noinline]] void extend(Bucket& bucket);
    void prefetchBucket(std::int64_t key) const;
    // Sorts the bucket at releasedKey_ into sorted_ and frees its blocks.
    SortedBucket sortBucket();
    // The same for a bucket of two slices' span taken in any order: it is cut where no hit lies.
    SortedBucket cutBucket(Bucket& bucket, std::size_t count);
    // The same for a bucket of fewer hits than slots.
    SortedBucket sortSmallBucket(Bucket& bucket, std::size_t count);
    // Whether the bucket goes out in time order, and the width of its sort slots in bits of
    // time: slices, or else those of time order.
    bool inTimeOrder() const { return timeOrder_ || !anyOrder_; }
    unsigned slotShift() const { return inTimeOrder() ? timeSlotShift(shift_) : sliceShift_; }
    // Sorts each slot in time order when it needs that; the bucket as handed on.
    SortedBucket sorted(std::size_t count);
    // Moves every hit of the bucket to sorted[place(hit)] and frees the bucket's blocks.
    template <class Place>
    void scatter(const Bucket& bucket, std::uint64_t* sorted, Place&& place);
    // Calls take(begin, end) on the hits of each of the bucket's blocks, in order, and frees them.
    template <class Take>
    void drain(const Bucket& bucket, Take&& take);

    unsigned shift_;             // a bucket spans 2^shift_ time units
    unsigned sliceShift_;        // a slice, 2^sliceShift_ (or, cut at gaps, up to anyOrderSpan_)
    bool anyOrder_;              // whether the consumer takes a slice's hits in any order
    std::int64_t anyOrderSpan_;  // the widest slice the consumer takes in any order
    bool timeOrder_ = false;
    std::int64_t keyMask_;
    std::int64_t releasedKey_ = 0;  // buckets before it have been handed on
    std::uint64_t stored_ = 0;
    std::vector<Bucket> buckets_;
    std::vector<std::unique_ptr<Block[]>> chunks_;  // where the blocks live
    Block* freeBlock_ = nullptr;
    std::vector<std::uint64_t> sorted_;
    std::vector<std::uint64_t> cut_;  // where a bucket cut into slices is sorted to
    std::vector<std::uint32_t> sliceEnds_;
    std::vector<std::uint32_t> sliceStarts_;
    std::vector<std::uint32_t> slotCounts_;
    alignas(32) std::array<std::uint8_t, kSlots> smallCounts_{};
};

}  // namespace brix::cluster
