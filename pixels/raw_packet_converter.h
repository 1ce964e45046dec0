// Converter of one block of the data-driven stream into hit records.
#pragma once

#include "pixels/packets.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DdToaTot {

class PacketArrayPool;

struct PacketPolicy {
    using Record = Packet;
    using Records = Packets;
};

// Decodes one block; holds the time reference (0 at the start of every block), the records
// and whether they have been handed out.
template <class Policy>
class Logic {
public:
    using Records = typename Policy::Records;

    // Prepares an array for one record per whole packet of [begin, end), from `pool` when
    // given (it returns there when the records are released), else from the allocator.
    // `reference` is the time reference of the first packet: 0 at the start of a block, the
    // reference left by the previous part when a block is decoded part by part.
    Logic(const std::uint8_t* begin, const std::uint8_t* end, PacketArrayPool* pool = nullptr,
          std::uint64_t reference = 0) noexcept;

    // Decodes every whole packet of [begin, end) with the vector path. Throws
    // std::domain_error for a packet of type 1 or 2 (the records of the block are released),
    // std::bad_alloc when the array could not be allocated and std::length_error when the
    // range holds more packets than the array has room for. After a failure, or once the
    // records are handed out, it throws std::logic_error.
    void processTpx3Packets(const std::uint8_t* begin, const std::uint8_t* end);

    // Like processTpx3Packets, but one packet at a time and without failing on types 1 and 2:
    // those are skipped, leave the time reference alone and are counted (the return value).
    std::size_t processSkippingUnsupported(const std::uint8_t* begin, const std::uint8_t* end);

    // Hands out the records and their array, once; a second call, or a call after a failed
    // decode, throws std::logic_error.
    Records createView();

    std::uint64_t reference() const noexcept { return reference_; }

private:
    void requireRoom(const std::uint8_t* begin, const std::uint8_t* end) const;

    std::uint64_t reference_ = 0;
    Records packets_;
    bool arrayMissing_ = false;
    bool failed_ = false;  // a rejected block hands out nothing, not even an empty view
    bool handedOut_ = false;
};

extern template class Logic<PacketPolicy>;

}  // namespace DdToaTot

namespace Tpx3Pipeline {

// Records of a block decoded without failing on unsupported packets.
struct SalvagedPackets {
    DdToaTot::Packets packets;
    std::size_t unsupportedPackets;
};

// One converter per block: decode, then take the records once.
class RawPacketConverter {
public:
    // `reference`: see Logic; a block decoded part by part passes on what reference() left.
    explicit RawPacketConverter(std::span<const std::uint8_t> block,
                                DdToaTot::PacketArrayPool* pool = nullptr,
                                std::uint64_t reference = 0) noexcept;

    // All hits of the block (vector path). Throws as Logic::processTpx3Packets and
    // Logic::createView do.
    DdToaTot::Packets convert();

    // The well-formed hits of a block that may hold packets of types 1 and 2, which are skipped
    // and counted (one-packet path, for a block that convert() rejected).
    SalvagedPackets convertSkippingUnsupported();

    // The time reference after the last decoded packet.
    std::uint64_t reference() const noexcept { return logic_.reference(); }

private:
    std::span<const std::uint8_t> block_;
    DdToaTot::Logic<DdToaTot::PacketPolicy> logic_;
};

}  // namespace Tpx3Pipeline
