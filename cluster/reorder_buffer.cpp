#include "cluster/reorder_buffer.h"

#include <algorithm>
#include <bit>

#include <immintrin.h>

namespace brix::cluster {

namespace {

// Enough buckets that each holds a few dozen hits at the chip's highest rate and a 1 ms span,
// few enough that each of them costs little. With the usual window a bucket is two slices.
constexpr std::int64_t kMaxBuckets = 4096;
constexpr unsigned kMinShift = 8;

unsigned bucketShift(std::int64_t span) {
    unsigned shift = kMinShift;
    while ((span >> shift) + 4 > kMaxBuckets) ++shift;
    return shift;
}

// Slices narrow enough that a bucket holds no more of them than the counting sort has slots, as
// wide as the consumer takes in any order if they may be.
unsigned sliceShiftFor(unsigned bucketShift, std::int64_t anyOrderSpan) {
    const auto widest =
        static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(anyOrderSpan))) - 1;
    return std::clamp(widest, ReorderBuffer::timeSlotShift(bucketShift), bucketShift);
}

}  // namespace

ReorderBuffer::ReorderBuffer(std::int64_t span, std::int64_t anyOrderSpan)
    : shift_(bucketShift(span)),
      sliceShift_(sliceShiftFor(shift_, anyOrderSpan)),
      anyOrder_((std::int64_t{1} << sliceShift_) <= anyOrderSpan),
      anyOrderSpan_(anyOrderSpan),
      keyMask_(static_cast<std::int64_t>(
                   std::bit_ceil(static_cast<std::uint64_t>((span >> shift_) + 4))) -
               1),
      buckets_(static_cast<std::size_t>(keyMask_ + 1)),
      slotCounts_(kSlots) {}

void ReorderBuffer::restart(std::int64_t time) {
    for (Bucket& bucket : buckets_) {
        if (bucket.first != nullptr) {
            bucket.last->next = freeBlock_;
            freeBlock_ = bucket.first;
        }
        bucket = Bucket{};
    }
    stored_ = 0;
    releasedKey_ = time >> shift_;
}

void ReorderBuffer::extend(Bucket& bucket) {
    if (freeBlock_ == nullptr) {
        chunks_.push_back(std::make_unique<Block[]>(kBlocksAChunk));
        Block* const chunk = chunks_.back().get();
        for (std::size_t i = 0; i < kBlocksAChunk; ++i)
            chunk[i].next = i + 1 < kBlocksAChunk ? &chunk[i + 1] : nullptr;
        freeBlock_ = chunk;
    }
    Block* const block = freeBlock_;
    freeBlock_ = block->next;
    block->next = nullptr;
    (bucket.last == nullptr ? bucket.first : bucket.last->next) = block;
    bucket.last = block;
    bucket.pos = block->hits;
    bucket.end = block->hits + kBlockHits;
}

void ReorderBuffer::prefetchBucket(std::int64_t key) const {
    for (const Block* block = buckets_[static_cast<std::size_t>(key & keyMask_)].first;
         block != nullptr; block = block->next) {
        const auto* bytes = reinterpret_cast<const char*>(block);
        for (std::size_t line = 0; line < sizeof(Block); line += 64)
            __builtin_prefetch(bytes + line);
    }
}

namespace {

// The exclusive prefix sums of 32 byte counts, carry added; carry becomes the sum of all.
inline __m256i bytePrefix(__m256i counts, __m256i& carry) {
    __m256i sums = _mm256_add_epi8(counts, _mm256_slli_si256(counts, 1));
    sums = _mm256_add_epi8(sums, _mm256_slli_si256(sums, 2));
    sums = _mm256_add_epi8(sums, _mm256_slli_si256(sums, 4));
    sums = _mm256_add_epi8(sums, _mm256_slli_si256(sums, 8));
    // The low half's total on to the high half.
    const __m256i lowTotal = _mm256_shuffle_epi8(sums, _mm256_set1_epi8(15));
    sums = _mm256_add_epi8(sums, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
    sums = _mm256_add_epi8(sums, carry);
    carry = _mm256_permute2x128_si256(_mm256_shuffle_epi8(sums, _mm256_set1_epi8(15)),
                                      _mm256_shuffle_epi8(sums, _mm256_set1_epi8(15)), 0x11);
    return _mm256_sub_epi8(sums, counts);
}

}  // namespace

template <class Take>
void ReorderBuffer::drain(const Bucket& bucket, Take&& take) {
    for (Block* block = bucket.first; block != nullptr;) {
        take(block->hits, block == bucket.last ? bucket.pos : block->hits + kBlockHits);
        Block* const next = block->next;
        block->next = freeBlock_;
        freeBlock_ = block;
        block = next;
    }
}

template <class Place>
void ReorderBuffer::scatter(const Bucket& bucket, std::uint64_t* sorted, Place&& place) {
    drain(bucket, [&](const std::uint64_t* begin, const std::uint64_t* end) {
        for (const std::uint64_t* hit = begin; hit != end; ++hit) sorted[place(*hit)] = *hit;
    });
}

SortedBucket ReorderBuffer::sortSmallBucket(Bucket& bucket, std::size_t count) {
    // Fewer hits than slots: every count and position fits a byte, so the positions are summed
    // 32 at a time, and no slot needs to be marked.
    const unsigned slotShift = 34 + this->slotShift();
    const std::uint64_t slotMask = (std::uint64_t{1} << (34 + shift_ - slotShift)) - 1;
    const std::size_t slotCount = slotMask + 1;
    std::uint8_t* const slots = smallCounts_.data();
    for (const Block* block = bucket.first; block != nullptr; block = block->next) {
        const std::uint64_t* const end =
            block == bucket.last ? bucket.pos : block->hits + kBlockHits;
        for (const std::uint64_t* hit = block->hits; hit != end; ++hit)
            ++slots[(*hit >> slotShift) & slotMask];
    }
    __m256i carry = _mm256_setzero_si256();
    for (std::size_t at = 0; at < slotCount; at += 32) {
        auto* const piece = reinterpret_cast<__m256i*>(slots + at);
        _mm256_store_si256(piece, bytePrefix(_mm256_load_si256(piece), carry));
    }
    if (sorted_.size() < count) sorted_.resize(std::max(count, sorted_.size() * 2));
    scatter(bucket, sorted_.data(),
            [&](std::uint64_t hit) { return slots[(hit >> slotShift) & slotMask]++; });
    // Each slot now holds where its hits end; an empty one, where the one before ended. In time
    // order the bucket goes out as one run.
    if (inTimeOrder()) {
        sliceEnds_.assign(1, static_cast<std::uint32_t>(count));
        sliceStarts_.assign(1, 0);
    } else {
        sliceEnds_.clear();
        sliceStarts_.clear();
        std::uint8_t before = 0;
        for (std::size_t slot = 0; slot < slotCount; ++slot) {
            if (slots[slot] == before) continue;
            sliceEnds_.push_back(slots[slot]);
            sliceStarts_.push_back(static_cast<std::uint32_t>(slot << this->slotShift()));
            before = slots[slot];
        }
    }
    for (std::size_t at = 0; at < slotCount; at += 32)
        _mm256_store_si256(reinterpret_cast<__m256i*>(slots + at), _mm256_setzero_si256());
    bucket = Bucket{};
    return sorted(count);
}

SortedBucket ReorderBuffer::cutBucket(Bucket& bucket, std::size_t count) {
    // Slices are cut where no hit lies, so that an event's hits mostly stay in one slice and
    // keep the order they came in. Bins of 1/16 of a slice tell where hits lie; a slice spans at
    // most anyOrderSpan, and ends at the last empty bin it reaches, or at its reach.
    const unsigned binShift = 34 + sliceShift_ - 4;
    std::uint32_t occupied = 0;
    std::uint64_t* next = sorted_.data();
    drain(bucket, [&](const std::uint64_t* begin, const std::uint64_t* end) {
        for (const std::uint64_t* hit = begin; hit != end; ++hit) {
            occupied |= 1u << ((*hit >> binShift) & (kCutBins - 1));
            *next++ = *hit;
        }
    });
    const auto reach = static_cast<unsigned>(anyOrderSpan_ >> (sliceShift_ - 4));
    std::array<std::uint8_t, kCutBins> sliceOf{};
    sliceStarts_.clear();
    for (unsigned bin = static_cast<unsigned>(std::countr_zero(occupied)); bin < kCutBins;) {
        unsigned end = kCutBins;
        if (bin + reach < kCutBins) {
            const std::uint32_t empty =
                ~occupied & ((1u << (bin + reach)) - 1) & ~((2u << bin) - 1);
            end = empty != 0 ? 31 - static_cast<unsigned>(std::countl_zero(empty)) : bin + reach;
        }
        std::fill(sliceOf.begin() + bin, sliceOf.begin() + end,
                  static_cast<std::uint8_t>(sliceStarts_.size()));
        sliceStarts_.push_back(bin << (sliceShift_ - 4));
        const std::uint32_t rest = end < kCutBins ? occupied & ~((1u << end) - 1) : 0;
        bin = rest != 0 ? static_cast<unsigned>(std::countr_zero(rest)) : kCutBins;
    }
    // Mostly one slice: the hits as they came. Two: the first fills from the front, the second
    // from the back, in one pass without a branch (each hit is written to both ends, and only
    // one end moves on); the second keeps the order its hits came in backwards, which serves as
    // well. More: sorted by slice, keeping the order they came in.
    const std::size_t slices = sliceStarts_.size();
    if (slices == 1) {
        sliceEnds_.assign(1, static_cast<std::uint32_t>(count));
    } else {
        const std::span<const std::uint64_t> hits(sorted_.data(), count);
        const auto sliceOfHit = [&sliceOf, binShift](std::uint64_t hit) {
            return sliceOf[(hit >> binShift) & (kCutBins - 1)];
        };
        if (cut_.size() < count) cut_.resize(sorted_.size());
        if (slices == 2) {
            std::size_t front = 0;
            std::size_t back = count - 1;
            for (const std::uint64_t hit : hits) {
                const std::size_t second = sliceOfHit(hit);
                cut_[front] = hit;
                cut_[back] = hit;
                front += 1 - second;
                back -= second;
            }
            sliceEnds_ = {static_cast<std::uint32_t>(front), static_cast<std::uint32_t>(count)};
        } else {
            sliceEnds_.assign(slices, 0);
            for (const std::uint64_t hit : hits) ++sliceEnds_[sliceOfHit(hit)];
            std::uint32_t position = 0;
            for (std::uint32_t& end : sliceEnds_) {
                const std::uint32_t sliceHits = end;
                end = position;
                position += sliceHits;
            }
            for (const std::uint64_t hit : hits) cut_[sliceEnds_[sliceOfHit(hit)]++] = hit;
        }
        sorted_.swap(cut_);
    }
    bucket = Bucket{};
    return sorted(count);
}

SortedBucket ReorderBuffer::sortBucket() {
    // The hits were stored a disorder bound ago and have left the nearer caches: the next
    // bucket's blocks are fetched while this one is sorted.
    prefetchBucket(releasedKey_ + 1);
    Bucket& bucket = buckets_[static_cast<std::size_t>(releasedKey_ & keyMask_)];
    std::size_t held = 0;
    for (const Block* block = bucket.first; block != bucket.last; block = block->next)
        held += kBlockHits;
    held += static_cast<std::size_t>(bucket.pos - bucket.last->hits);
    if (sorted_.size() < held) sorted_.resize(std::max(held, sorted_.size() * 2));
    if (slotShift() == shift_) {
        // One slot: the hits stay in the order they came.
        std::uint64_t* next = sorted_.data();
        drain(bucket, [&next](const std::uint64_t* begin, const std::uint64_t* end) {
            next = std::copy(begin, end, next);
        });
        sliceEnds_.assign(1, static_cast<std::uint32_t>(held));
        sliceStarts_.assign(1, 0);
        bucket = Bucket{};
        return sorted(held);
    }
    if (slotShift() + 1 == shift_) return cutBucket(bucket, held);
    if (held < kSlots) return sortSmallBucket(bucket, held);
    // A counting sort on the slot, which keeps arrival order among hits of one slot.
    const unsigned slotShift = 34 + this->slotShift();
    const std::uint64_t slotMask = (std::uint64_t{1} << (34 + shift_ - slotShift)) - 1;
    std::uint32_t* const counts = slotCounts_.data();
    std::uint64_t occupied[kSlots / 64] = {};
    std::size_t count = 0;
    for (const Block* block = bucket.first; block != nullptr; block = block->next) {
        const std::uint64_t* const end =
            block == bucket.last ? bucket.pos : block->hits + kBlockHits;
        for (const std::uint64_t* hit = block->hits; hit != end; ++hit) {
            const auto slot = static_cast<std::uint32_t>((*hit >> slotShift) & slotMask);
            ++counts[slot];
            occupied[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        }
        count += static_cast<std::size_t>(end - block->hits);
    }
    const auto forEachOccupied = [&occupied](auto&& visit) {
        for (unsigned word = 0; word < kSlots / 64; ++word)
            for (std::uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1)
                visit(word * 64 + static_cast<unsigned>(std::countr_zero(bits)));
    };
    std::uint32_t position = 0;
    forEachOccupied([&](unsigned slot) {
        const std::uint32_t slotHits = counts[slot];
        counts[slot] = position;
        position += slotHits;
    });
    if (sorted_.size() < count) sorted_.resize(std::max(count, sorted_.size() * 2));
    scatter(bucket, sorted_.data(), [&](std::uint64_t hit) {
        return counts[static_cast<std::uint32_t>((hit >> slotShift) & slotMask)]++;
    });
    // The counts are left at the slots' ends, and back to 0 for the next bucket.
    sliceEnds_.clear();
    sliceStarts_.clear();
    forEachOccupied([&](unsigned slot) {
        sliceEnds_.push_back(counts[slot]);
        sliceStarts_.push_back(slot << this->slotShift());
        counts[slot] = 0;
    });
    bucket = Bucket{};
    return sorted(count);
}

SortedBucket ReorderBuffer::sorted(std::size_t count) {
    std::uint64_t* const hits = sorted_.data();
    const std::uint64_t offsetMask = (std::uint64_t{1} << shift_) - 1;
    // In time order, slots wider than a time unit are sorted on the rest of the offset.
    const bool inTimeOrder = this->inTimeOrder();
    if (inTimeOrder && slotShift() > 0) {
        std::uint32_t begin = 0;
        for (const std::uint32_t end : sliceEnds_) {
            std::sort(hits + begin, hits + end, [offsetMask](std::uint64_t a, std::uint64_t z) {
                return (a >> 34 & offsetMask) < (z >> 34 & offsetMask);
            });
            begin = end;
        }
    }
    stored_ -= count;
    return {.start = releasedKey_ << shift_,
            .offsetMask = offsetMask,
            .hits = {hits, count},
            .sliceEnds = sliceEnds_,
            .sliceStarts = sliceStarts_,
            .inTimeOrder = inTimeOrder || sliceShift_ == 0};
}

}  // namespace brix::cluster
