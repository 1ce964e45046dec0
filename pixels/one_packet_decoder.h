// Plain decoder that applies the packet rule one packet at a time: the reference the vector
// converter is checked against and measured against.
#pragma once

#include "pixels/packets.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DdToaTot::OnePacket {

// The two time rules written as they are defined, without the additive shortcut.
std::uint64_t extendByWindow(std::uint64_t coarseTime16, std::uint64_t reference) noexcept;
std::uint64_t extendByLow32(std::uint64_t time32, std::uint64_t reference) noexcept;

enum class UnsupportedPackets {
    Fail,  ///< the block fails with std::domain_error, as the vector converter does
    Skip,  ///< the packet is counted and skipped; it does not move the time reference
};

struct DecodeResult {
    std::uint64_t reference;         ///< time reference after the last packet
    std::size_t unsupportedPackets;  ///< skipped packets of types 1 and 2
};

// Appends the records of every whole packet of `block` to `out`, starting from `reference`.
// Throws std::length_error when `out` lacks room for one record per packet, and
// std::domain_error for a packet of type 1 or 2 under UnsupportedPackets::Fail.
DecodeResult decode(std::span<const std::uint8_t> block, Packets& out,
                    UnsupportedPackets unsupported = UnsupportedPackets::Fail,
                    std::uint64_t reference = 0);

}  // namespace DdToaTot::OnePacket
