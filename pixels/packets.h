// Decoded hit records, their aligned array and the grouped store into it.
#pragma once

#include "pixels/packet_utils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace MemoryAllocator {

template <class T, std::size_t Alignment>
struct AlignedArrayDeleter {
    void operator()(T* array) const noexcept {
        ::operator delete[](array, std::align_val_t{Alignment});
    }
};

template <class T, std::size_t Alignment>
using AlignedArray = std::unique_ptr<T[], AlignedArrayDeleter<T, Alignment>>;

// Non-throwing: null when the memory is not available. Elements are left uninitialised.
template <class T, std::size_t Alignment>
AlignedArray<T, Alignment> allocateAlignedBuffer(std::size_t count) noexcept {
    static_assert(std::is_trivially_destructible_v<T>, "released without running destructors");
    return AlignedArray<T, Alignment>(new (std::align_val_t{Alignment}, std::nothrow) T[count]);
}

}  // namespace MemoryAllocator

namespace DdToaTot {

struct Packet {
    std::uint32_t matrixIndex;
    std::uint32_t tot;
    std::uint64_t toa;  ///< extended coarse time (25 ns ticks) << 4 | fine ToA
};
static_assert(sizeof(Packet) == 16 && std::is_trivially_copyable_v<Packet>);

inline bool operator==(const Packet& a, const Packet& b) noexcept {
    return a.matrixIndex == b.matrixIndex && a.tot == b.tot && a.toa == b.toa;
}

// Whole 2- and 4-record groups are written with vector stores.
inline constexpr std::size_t kPacketArrayAlignment = 16;

class PacketArrayShelf;

// Releases a record array: back to the pool it came from, or to the allocator.
class PacketArrayDeleter {
public:
    PacketArrayDeleter() = default;
    PacketArrayDeleter(std::shared_ptr<PacketArrayShelf> shelf, std::size_t capacity) noexcept
        : shelf_(std::move(shelf)), capacity_(capacity) {}
    void operator()(Packet* array) const noexcept;

private:
    std::shared_ptr<PacketArrayShelf> shelf_;
    std::size_t capacity_ = 0;
};

using PacketArray = std::unique_ptr<Packet[], PacketArrayDeleter>;

// An owning record array and the number of records stored in it.
class Packets {
public:
    Packets() = default;
    Packets(PacketArray array, std::size_t capacity) noexcept
        : array_(std::move(array)), capacity_(array_ ? capacity : 0) {}
    // A moved-from object is empty with no room, never a count without its array.
    Packets(Packets&& other) noexcept
        : array_(std::move(other.array_)),
          capacity_(std::exchange(other.capacity_, 0)),
          count_(std::exchange(other.count_, 0)) {}
    Packets& operator=(Packets&& other) noexcept {
        array_ = std::move(other.array_);
        capacity_ = std::exchange(other.capacity_, 0);
        count_ = std::exchange(other.count_, 0);
        return *this;
    }

    const Packet* data() const noexcept { return array_.get(); }
    std::size_t size() const noexcept { return count_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return count_ == 0; }
    const Packet* begin() const noexcept { return array_.get(); }
    const Packet* end() const noexcept { return array_.get() + count_; }
    const Packet& operator[](std::size_t i) const noexcept { return array_[i]; }
    std::span<const Packet> records() const noexcept { return {array_.get(), count_}; }

    // Room behind the stored records for writers that keep their own count, then commit it.
    Packet* spare() noexcept { return array_.get() + count_; }
    void commit(std::size_t added) noexcept { count_ += added; }

    // Appends the kept lanes of a group (see storeGroup). Writes the whole group at the
    // current count, so the array must have room for every lane (it is sized for every packet
    // of the block). Throws std::domain_error for a mask byte other than 0x00 and 0xFF.
    template <class W>
    void store(std::uint32_t mask, W index, W tot, W toa);

private:
    PacketArray array_;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
};

// Writes the kept lanes of a group at `out`, in lane order, and returns the position behind
// them. A record's first 8 bytes are index | tot << 32 (`indexAndTot`), the last 8 its toa.
// The whole group is written, so `out` must have room for every lane. Throws
// std::domain_error for a mask byte other than 0x00 and 0xFF.
inline Packet* storeGroup(Packet* out, std::uint32_t mask, Intrinsics::i64_wrapper indexAndTot,
                          Intrinsics::i64_wrapper toa) {
    Intrinsics::requireSupportedMask(mask);
    if ((mask & 0xFFu) != wire::kKeepLane) {
        return out;
    }
    *out = {static_cast<std::uint32_t>(indexAndTot.v),
            static_cast<std::uint32_t>(indexAndTot.v >> 32), toa.v};
    return out + 1;
}

inline Packet* storeGroup(Packet* out, std::uint32_t mask, Intrinsics::m128i_wrapper indexAndTot,
                          Intrinsics::m128i_wrapper toa) {
    Intrinsics::m128i_wrapper low = indexAndTot;
    Intrinsics::m128i_wrapper high = toa;
    if (mask != Intrinsics::kAllKept<Intrinsics::m128i_wrapper>) {
        low = Intrinsics::shuffleDataToBegin(mask, low);
        high = Intrinsics::shuffleDataToBegin(mask, high);
    }
    auto* records = reinterpret_cast<__m128i*>(out);
    _mm_store_si128(records, _mm_unpacklo_epi64(low.v, high.v));
    _mm_store_si128(records + 1, _mm_unpackhi_epi64(low.v, high.v));
    return out + Intrinsics::keptLanes(mask);
}

inline Packet* storeGroup(Packet* out, std::uint32_t mask, Intrinsics::m256i_wrapper indexAndTot,
                          Intrinsics::m256i_wrapper toa) {
    Intrinsics::m256i_wrapper low = indexAndTot;
    Intrinsics::m256i_wrapper high = toa;
    if (mask != Intrinsics::kAllKept<Intrinsics::m256i_wrapper>) {
        low = Intrinsics::shuffleDataToBegin(mask, low);
        high = Intrinsics::shuffleDataToBegin(mask, high);
    }
    // Records 0 and 2 sit in the even 128-bit halves, 1 and 3 in the odd ones.
    const __m256i even = _mm256_unpacklo_epi64(low.v, high.v);
    const __m256i odd = _mm256_unpackhi_epi64(low.v, high.v);
    auto* records = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(records, _mm256_permute2x128_si256(even, odd, 0x20));
    _mm256_storeu_si256(records + 1, _mm256_permute2x128_si256(even, odd, 0x31));
    return out + Intrinsics::keptLanes(mask);
}

template <class W>
void Packets::store(std::uint32_t mask, W index, W tot, W toa) {
    using peripherals::timepix3::data_packet::detail::orBits;
    using peripherals::timepix3::data_packet::detail::slli;
    const W indexAndTot = orBits(index, slli<32>(tot));
    count_ = static_cast<std::size_t>(storeGroup(spare(), mask, indexAndTot, toa) - array_.get());
}

// Empty records with an array of the given capacity straight from the allocator; no array
// (capacity 0) when the memory is not available.
Packets allocatePackets(std::size_t capacity) noexcept;

}  // namespace DdToaTot
