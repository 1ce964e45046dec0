// Plain one-packet decoder.
#include "pixels/one_packet_decoder.h"

#include "pixels/packet_wire.h"

#include <stdexcept>

namespace DdToaTot::OnePacket {

// Picks the time with these low 16 bits between reference - 0x8000 and reference + 0x7FFF, so a
// packet may be slightly older than the reference. For reference 0x1FFF0 and coarse time 0x0005
// the masked distance is 0x7FEA, and 0x27FEF - 0x7FEA = 0x20005.
std::uint64_t extendByWindow(std::uint64_t coarseTime16, std::uint64_t reference) noexcept {
    return reference + 0x7FFF - ((reference + 0x7FFF - coarseTime16) & 0xFFFF);
}

// Picks the first time at or after reference with these low 32 bits; time32 must fit in 32 bits.
// Reference 0x1FFFFFFF0 with time32 0x10 gives 0x200000010.
std::uint64_t extendByLow32(std::uint64_t time32, std::uint64_t reference) noexcept {
    std::uint64_t extended = (reference & 0xFFFFFFFF00000000ull) | time32;
    if (time32 < (reference & 0xFFFFFFFFull)) {
        extended += 0x100000000ull;
    }
    return extended;
}

DecodeResult decode(std::span<const std::uint8_t> block, Packets& out,
                    UnsupportedPackets unsupported, std::uint64_t reference) {
    const std::size_t packets = block.size() / wire::kPacketBytes;
    // Checked once for the worst case, a record from every packet, so the loop can write without
    // bounds checks.
    if (out.capacity() - out.size() < packets) {
        throw std::length_error("Packet array too small for the block");
    }
    DecodeResult result{reference, 0};
    Packet* const first = out.spare();
    Packet* next = first;
    const std::uint8_t* p = block.data();
    for (std::size_t i = 0; i < packets; ++i, p += wire::kPacketBytes) {
        const std::uint64_t word = wire::readWord(p);
        const std::uint8_t maskByte = wire::maskByteOfType(word >> wire::kTypeShift);
        if (maskByte == wire::kKeepLane) {
            // The reference moves first because the record stores the extended time, and the next
            // packet is extended from it.
            result.reference =
                extendByWindow((word >> wire::kCoarseShift) & wire::kCoarseMask, result.reference);
            *next++ = {static_cast<std::uint32_t>((word >> wire::kIndexShift) & wire::kIndexMask),
                       static_cast<std::uint32_t>((word >> wire::kTotShift) & wire::kTotMask),
                       (result.reference << wire::kToaFineBits) | (word & wire::kFineMask)};
        } else if (maskByte == wire::kDropLane) {
            if (word != wire::kFillerWord)
                result.reference = extendByLow32(word & wire::kControlTimeMask, result.reference);
        } else if (unsupported == UnsupportedPackets::Skip) {
            ++result.unsupportedPackets;
        } else {
            throw std::domain_error("Header mask contains unsupported packet type!");
        }
    }
    // Reached only when no packet threw, so a failed block commits no records.
    out.commit(static_cast<std::size_t>(next - first));
    return result;
}

}  // namespace DdToaTot::OnePacket
