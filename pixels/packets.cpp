// Release and allocation of record arrays.
#include "pixels/packets.h"

#include "pixels/packet_array_pool.h"

namespace DdToaTot {

using ArrayFromAllocator = MemoryAllocator::AlignedArray<Packet, kPacketArrayAlignment>;

void PacketArrayDeleter::operator()(Packet* array) const noexcept {
    // Taking ownership first means the array is freed on scope exit when there is no shelf to
    // receive it.
    ArrayFromAllocator owned(array);
    if (shelf_) {
        shelf_->giveBack(std::move(owned), capacity_);
    }
}

Packets allocatePackets(std::size_t capacity) noexcept {
    auto array = MemoryAllocator::allocateAlignedBuffer<Packet, kPacketArrayAlignment>(capacity);
    if (!array) {
        return {};
    }
    // The default deleter holds no shelf, so this array is freed on release, not pooled.
    return {PacketArray(array.release()), capacity};
}

}  // namespace DdToaTot
