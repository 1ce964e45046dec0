// Converter of one block of the data-driven stream into hit records.
#include "pixels/raw_packet_converter.h"

#include "pixels/one_packet_decoder.h"
#include "pixels/packet_array_pool.h"
#include "pixels/packet_unpack.h"
#include "pixels/packet_wire.h"
#include "pixels/toa_extend.h"

#include <new>
#include <stdexcept>

namespace DdToaTot {

namespace {
// Rounds down: a tail shorter than a 6-byte packet is not counted, so 20 bytes make 3 packets.
std::size_t packetsIn(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
    return static_cast<std::size_t>(end - begin) / wire::kPacketBytes;
}
}  // namespace

template <class Policy>
Logic<Policy>::Logic(const std::uint8_t* begin, const std::uint8_t* end, PacketArrayPool* pool,
                     std::uint64_t reference) noexcept
    : reference_(reference) {
    const std::size_t capacity = packetsIn(begin, end);
    packets_ = pool ? pool->acquire(capacity) : allocatePackets(capacity);
    // The constructor is noexcept, so a failed allocation is only noted here and surfaces as
    // bad_alloc from requireRoom.
    arrayMissing_ = packets_.data() == nullptr;
}

template <class Policy>
void Logic<Policy>::requireRoom(const std::uint8_t* begin, const std::uint8_t* end) const {
    if (handedOut_) {
        throw std::logic_error("View has already been created!");
    }
    if (failed_) {
        throw std::logic_error("Block decoding has already failed");
    }
    if (arrayMissing_) {
        throw std::bad_alloc();
    }
    // The walk advances its output pointer without a bounds check of its own, so room for one
    // record per packet has to be established here.
    if (packets_.capacity() - packets_.size() < packetsIn(begin, end)) {
        throw std::length_error("Packet array too small for the block");
    }
}

template <class Policy>
void Logic<Policy>::processTpx3Packets(const std::uint8_t* begin, const std::uint8_t* end) {
    requireRoom(begin, end);
    // Working copy: reference_ moves on only once the whole block has decoded.
    std::uint64_t reference = reference_;
    // On a throw the local owner releases the array: no record of a failed block survives.
    Records packets = std::move(packets_);
    // Cleared only after the walk, so a throw in between leaves it set, and later decoding or
    // createView calls are refused.
    failed_ = true;
    Packet* const first = packets.spare();
    Packet* out = first;
    // Inlined with the walk, so that the reference and the output position live in registers;
    // in memory they would add a store-to-load round trip to every group.
    unpackRawTpx3Packets(
        begin, end,
        [&](std::uint32_t mask, auto raw) __attribute__((always_inline)) {
            const auto extended = Intrinsics::extend(mask, raw, reference);
            using namespace peripherals::timepix3::data_packet::detail;
            // The extended coarse time moves up and the raw packet's fine bits fill the gap:
            // coarse 100 and fine 4 give 100 * 16 + 4 = 1604.
            const auto toa =
                orBits(slli<wire::kToaFineBits>(extended.lanes), andBits(raw, wire::kFineMask));
            out = storeGroup(out, mask, indexAndTot(raw), toa);
            // The next group extends its times from this one's last, so the stream has to be
            // walked in order.
            reference = extended.last;
        },
        [&](const std::uint8_t* step) __attribute__((always_inline)) {
            // Shortcuts for uniform steps: a hit run stores 16 records at once, while a control
            // run moves only the reference and adds no record.
            if (hit_run::applies(step)) {
                reference = hit_run::store(step, reference, out);
                out += 16;
                return true;
            }
            if (control_run::applies(step)) {
                reference = control_run::follow(step, reference);
                return true;
            }
            return false;
        });
    packets.commit(static_cast<std::size_t>(out - first));
    failed_ = false;
    packets_ = std::move(packets);
    reference_ = reference;
}

template <class Policy>
std::size_t Logic<Policy>::processSkippingUnsupported(const std::uint8_t* begin,
                                                      const std::uint8_t* end) {
    requireRoom(begin, end);
    const auto result =
        OnePacket::decode({begin, end}, packets_, OnePacket::UnsupportedPackets::Skip, reference_);
    // Carries the time reference on, so that a further decode continues from where this one ended.
    reference_ = result.reference;
    return result.unsupportedPackets;
}

template <class Policy>
typename Logic<Policy>::Records Logic<Policy>::createView() {
    if (handedOut_) {
        throw std::logic_error("View has already been created!");
    }
    if (failed_) {
        throw std::logic_error("Block decoding has already failed");
    }
    // Stays set for good, because packets_ has been moved from: one block gives one view.
    handedOut_ = true;
    return std::move(packets_);
}

// The member templates are defined in this source file, so other files can link only against what
// is instantiated here, and the line has to follow the definitions.
template class Logic<PacketPolicy>;

}  // namespace DdToaTot

namespace Tpx3Pipeline {

RawPacketConverter::RawPacketConverter(std::span<const std::uint8_t> block,
                                       DdToaTot::PacketArrayPool* pool,
                                       std::uint64_t reference) noexcept
    : block_(block), logic_(block.data(), block.data() + block.size(), pool, reference) {}

// Works once: after success the view is gone, and after a decoding throw failed_ stays set, so a
// retry with convertSkippingUnsupported needs a new converter.
DdToaTot::Packets RawPacketConverter::convert() {
    logic_.processTpx3Packets(block_.data(), block_.data() + block_.size());
    return logic_.createView();
}

SalvagedPackets RawPacketConverter::convertSkippingUnsupported() {
    const std::size_t unsupported =
        logic_.processSkippingUnsupported(block_.data(), block_.data() + block_.size());
    return {logic_.createView(), unsupported};
}

}  // namespace Tpx3Pipeline
