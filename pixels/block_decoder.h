// Decodes a read block part by part, carrying the time reference from part to part, so the
// records equal those of one converter over the whole block while each part's records stay in
// cache for whoever consumes them. Packets of types 1 and 2 do not fail the block: the part
// that holds them is decoded again without them, and they are counted.
#pragma once

#include "pixels/packet_array_pool.h"
#include "pixels/raw_packet_converter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>

namespace brix {

class BlockDecoder {
public:
    // 512 packets: 3 KiB of input and 8 KiB of records, which stay in the first-level cache
    // until the sink has consumed them. Parts of 4096 packets (64 KiB of records) made the
    // main reader about a quarter slower.
    static constexpr std::size_t kPartBytes = 512 * 6;

    // Calls sink(std::span<const DdToaTot::Packet>) for the records of every part, in stream
    // order, and returns the number of skipped unsupported packets. Throws std::bad_alloc when
    // no record array is available.
    template <class Sink>
    std::size_t decode(std::span<const std::uint8_t> block, Sink&& sink) {
        std::uint64_t reference = 0;
        return decode(block, reference, sink);
    }

    // As decode, for a block taken piece by piece: reference carries the time reference from
    // one piece to the next (0 before the first). Pieces of whole parts give the records of
    // the whole block.
    template <class Sink>
    std::size_t decode(std::span<const std::uint8_t> piece, std::uint64_t& reference, Sink&& sink) {
        std::size_t skipped = 0;
        for (std::size_t offset = 0; offset < piece.size(); offset += kPartBytes) {
            const auto part = piece.subspan(offset, std::min(kPartBytes, piece.size() - offset));
            Tpx3Pipeline::RawPacketConverter converter(part, &pool_, reference);
            DdToaTot::Packets packets;
            try {
                packets = converter.convert();
                reference = converter.reference();
            } catch (const std::domain_error&) {
                Tpx3Pipeline::RawPacketConverter salvage(part, &pool_, reference);
                Tpx3Pipeline::SalvagedPackets salvaged = salvage.convertSkippingUnsupported();
                reference = salvage.reference();
                skipped += salvaged.unsupportedPackets;
                packets = std::move(salvaged.packets);
            }
            sink(packets.records());
        }
        return skipped;
    }

private:
    DdToaTot::PacketArrayPool pool_{2};
};

}  // namespace brix
