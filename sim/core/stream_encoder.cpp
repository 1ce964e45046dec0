// Hot path of the simulated stream: one branch and one 8-byte store per hit.
#include "sim/core/stream_encoder.h"

#include "brix_sim_packets.h"

#include <cstring>

namespace brix::sim {

namespace pk = packets;

StreamEncoder::StreamEncoder(std::uint64_t startTicks, std::size_t chunkPackets)
    // Two spare bytes let every packet be written with one 8-byte store.
    : buffer_(chunkPackets * pk::kPacketBytes + 2),
      capacity_(chunkPackets),
      reference_(startTicks) {
    startChunk();
}

std::span<const std::uint8_t> StreamEncoder::chunk() const {
    return {buffer_.data(), count_ * pk::kPacketBytes};
}

void StreamEncoder::startChunk() {
    count_ = 0;
    stats_ = {};
    control(reference_);
}

void StreamEncoder::control(std::uint64_t time) {
    const std::uint64_t word = pk::controlWord(time);
    std::memcpy(buffer_.data() + count_ * pk::kPacketBytes, &word, sizeof word);
    ++count_;
    ++stats_.packets;
    stats_.bytes += pk::kPacketBytes;
    reference_ = time;
}

std::size_t StreamEncoder::encode(std::span<const Hit> hits) {
    std::uint8_t* out = buffer_.data();
    std::size_t count = count_;
    std::uint64_t reference = reference_;
    std::uint64_t checksum = 0;
    std::size_t taken = 0;
    for (; taken < hits.size(); ++taken) {
        const Hit& h = hits[taken];
        const auto delta = static_cast<std::int64_t>(h.toa - reference);
        if (delta > pk::kWindowReach || delta < -pk::kWindowReach) {
            // Control packets only move forwards: a late hit stays within reach of the
            // later reference because sources bound their lateness.
            if (count + 2 > capacity_) break;
            count_ = count;
            control(h.toa > reference ? h.toa : reference);
            count = count_;
            reference = reference_;
        }
        if (count == capacity_) break;
        const std::uint64_t word = pk::hitWord(h.index, h.tot, h.toa, h.ftoa);
        std::memcpy(out + count * pk::kPacketBytes, &word, sizeof word);
        ++count;
        reference = h.toa;
        checksum += pk::checksumTerm(h.index, h.tot, h.ftoa);
    }
    stats_.hits += taken;
    stats_.packets += taken;
    stats_.bytes += taken * pk::kPacketBytes;
    stats_.checksum += checksum;
    count_ = count;
    reference_ = reference;
    // A hit that needed a control packet but found one slot: close the chunk with a
    // control packet so that every full chunk has the same size.
    if (taken < hits.size() && count_ + 1 == capacity_) control(reference_);
    return taken;
}

}  // namespace brix::sim
