// Reuse pool for record arrays.
#include "pixels/packet_array_pool.h"

#include <algorithm>

namespace DdToaTot {

// Keeps released record arrays and hands them out again. acquire asks the shelf first and
// allocates only when nothing fits; the deleter it attaches later brings the array back through
// giveBack. The mutex guards the idle list, and those deleters share ownership of the shelf.
PacketArrayShelf::PacketArrayShelf(std::size_t maxIdleArrays) : maxIdle_(maxIdleArrays) {
    idle_.reserve(maxIdle_);  // giveBack must not allocate
}

PacketArrayShelf::Array PacketArrayShelf::take(std::size_t capacity,
                                               std::size_t& actualCapacity) noexcept {
    const std::lock_guard lock(mutex_);
    // First fit, not best fit: with idle capacities 400 and 200, a request for 150 takes the 400.
    const auto fit = std::find_if(idle_.begin(), idle_.end(), [capacity](const Idle& idle) {
        return idle.capacity >= capacity;
    });
    if (fit == idle_.end()) {
        // The block size changed: smaller idle arrays would only hold memory.
        idle_.clear();
        return nullptr;
    }
    Array array = std::move(fit->array);
    actualCapacity = fit->capacity;
    idle_.erase(fit);
    return array;
}

void PacketArrayShelf::giveBack(Array array, std::size_t capacity) noexcept {
    const std::lock_guard lock(mutex_);
    if (idle_.size() < maxIdle_) {
        // Neither clear nor erase in take gives up the reserved storage, so this cannot
        // reallocate.
        idle_.push_back({std::move(array), capacity});
    }
}

std::size_t PacketArrayShelf::idleArrays() const noexcept {
    const std::lock_guard lock(mutex_);
    return idle_.size();
}

PacketArrayPool::PacketArrayPool(std::size_t maxIdleArrays)
    : shelf_(std::make_shared<PacketArrayShelf>(maxIdleArrays)) {}

Packets PacketArrayPool::acquire(std::size_t capacity) noexcept {
    std::size_t actualCapacity = capacity;
    PacketArrayShelf::Array array = shelf_->take(capacity, actualCapacity);
    if (!array) {
        array = MemoryAllocator::allocateAlignedBuffer<Packet, kPacketArrayAlignment>(capacity);
        if (!array) {
            return {};
        }
    }
    // The deleter gets the real size, so a 400-record array that served a request for 150 is
    // shelved as 400.
    return {PacketArray(array.release(), PacketArrayDeleter(shelf_, actualCapacity)),
            actualCapacity};
}

}  // namespace DdToaTot
