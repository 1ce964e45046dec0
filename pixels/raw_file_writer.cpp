#include "pixels/raw_file_writer.h"

#include "pixels/packet_wire.h"
#include "pixels/whole_records.h"

#include <immintrin.h>

#include <cerrno>
#include <cstring>

namespace brix {

namespace {

constexpr std::size_t kPacket = DdToaTot::wire::kPacketBytes;
// 16 packets in three vectors.
constexpr std::size_t kGroupPackets = 16;
constexpr std::size_t kGroupBytes = kGroupPackets * kPacket;

bool isFiller(const std::uint8_t* packet) {
    return DdToaTot::wire::readWord(packet) == DdToaTot::wire::kFillerWord;
}

// Whether the group of 16 packets at p may hold a filler packet: only a packet whose last byte
// is 0xFF can be one, and in real data almost none is (hits have type 0 in the top bits).
bool groupMayHoldFiller(const std::uint8_t* p) {
    // Last bytes of the packets: offsets 6k + 5 of the group, by 32-byte third.
    constexpr auto kLastBytes = [] {
        std::array<std::uint32_t, 3> masks{};
        for (std::size_t at = kPacket - 1; at < kGroupBytes; at += kPacket)
            masks[at / 32] |= 1u << (at % 32);
        return masks;
    }();
    const __m256i ones = _mm256_set1_epi8(-1);
    std::uint32_t found = 0;
    for (std::size_t third = 0; third < 3; ++third) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * third));
        found |= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, ones))) &
                 kLastBytes[third];
    }
    return found != 0;
}

// The offset of the first filler packet at or after from, or the end of the block.
std::size_t nextFiller(std::span<const std::uint8_t> block, std::size_t from) {
    const std::size_t end = block.size() - block.size() % kPacket;
    std::size_t at = from;
    while (at + kGroupBytes <= end && !groupMayHoldFiller(block.data() + at)) at += kGroupBytes;
    for (; at < end; at += kPacket) {
        if (isFiller(block.data() + at)) return at;
    }
    return end;
}

std::size_t nextNonFiller(std::span<const std::uint8_t> block, std::size_t from) {
    const std::size_t end = block.size() - block.size() % kPacket;
    std::size_t at = from;
    while (at < end && isFiller(block.data() + at)) at += kPacket;
    return at;
}

}  // namespace

std::array<std::uint8_t, kRawFileHeaderBytes> rawFileHeader(bool quad, std::uint32_t formatCode,
                                                            std::uint32_t channelMask) {
    std::array<std::uint8_t, kRawFileHeaderBytes> header{};
    header[0] = 0xDA;
    header[1] = quad ? 2 : 1;
    header[2] = 0x01;
    std::memcpy(&header[3], quad ? "QUAD" : "USB3", 4);
    header[7] = static_cast<std::uint8_t>(formatCode);
    const std::uint32_t mask = quad ? channelMask : 0;
    std::memcpy(&header[8], &mask, sizeof mask);  // little-endian host
    return header;
}

RawWriteOutcome writeRawPackets(std::FILE* file, std::span<const std::uint8_t> block) {
    RawWriteOutcome outcome;
    const std::size_t whole = block.size() - block.size() % kPacket;
    for (std::size_t begin = nextNonFiller(block, 0); begin < whole;) {
        const std::size_t end = nextFiller(block, begin);
        if (outcome.error == 0) {
            errno = 0;
            const std::size_t stored = std::fwrite(block.data() + begin, 1, end - begin, file);
            if (stored < end - begin) {
                outcome.error = errno != 0 ? errno : EIO;
                // A later save appends after whole packets only.
                const std::size_t keep = stored - stored % kPacket;
                if (!cutBackShortWrite(file, stored, keep))
                    outcome.cutError = errno != 0 ? errno : EIO;
                outcome.lostBytes += end - begin - keep;
            }
        } else {
            outcome.lostBytes += end - begin;
        }
        begin = nextNonFiller(block, end);
    }
    return outcome;
}

}  // namespace brix
