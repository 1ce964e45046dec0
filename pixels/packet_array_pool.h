// Reuse pool for record arrays: a block's array goes back to the pool when its owner releases
// it, so decoding block after block touches no fresh memory (a fresh multi-megabyte array
// costs a page fault every 4 KiB).
#pragma once

#include "pixels/packets.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace DdToaTot {

// Idle arrays; shared by the pool and by the deleters of the arrays it handed out, so an array
// may outlive the pool. Arrays may come back from any thread.
class PacketArrayShelf {
public:
    using Array = MemoryAllocator::AlignedArray<Packet, kPacketArrayAlignment>;

    explicit PacketArrayShelf(std::size_t maxIdleArrays);

    // An idle array of at least `capacity` records, or null.
    Array take(std::size_t capacity, std::size_t& actualCapacity) noexcept;
    // Keeps the array for reuse, or frees it when the shelf is full.
    void giveBack(Array array, std::size_t capacity) noexcept;
    std::size_t idleArrays() const noexcept;

private:
    struct Idle {
        Array array;
        std::size_t capacity;
    };
    mutable std::mutex mutex_;
    std::vector<Idle> idle_;
    std::size_t maxIdle_;
};

class PacketArrayPool {
public:
    explicit PacketArrayPool(std::size_t maxIdleArrays = 2);

    // Empty records with room for at least `capacity` records; no array (capacity 0) when the
    // memory is not available. The array returns to this pool when the records are released.
    Packets acquire(std::size_t capacity) noexcept;
    std::size_t idleArrays() const noexcept { return shelf_->idleArrays(); }

private:
    std::shared_ptr<PacketArrayShelf> shelf_;
};

}  // namespace DdToaTot
