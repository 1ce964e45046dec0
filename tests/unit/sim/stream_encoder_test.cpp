// The encoder alone: every hit decodes back to its exact time, fields and count, across
// chunk boundaries, long silences and late hits.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/core/rng.h"
#include "sim/core/stream_encoder.h"
#include "tests/unit/sim/readout_helpers.h"

namespace brix::sim::test {
namespace {

// Sends a reproducible list of difficult hits through the encoder and decodes the chunks again to
// compare every field. The list is encoded piece by piece: encode() takes hits until the chunk is
// full, the chunk and its stats are read, and only then does startChunk() begin the next one. One
// decoder follows the whole stream, while a new one for each chunk shows that a chunk can be read
// without those before it. A last test pins down what fills a slot that is too small for the next
// hit.
std::vector<Hit> awkwardHits(std::uint64_t start, std::size_t n, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<Hit> hits;
    std::uint64_t t = start;
    for (std::size_t i = 0; i < n; ++i) {
        // Mostly dense, sometimes a gap of up to 3 periods of the 16-bit time.
        const std::uint32_t pick = rng.below(100);
        t += pick < 90 ? rng.below(40) : (pick < 97 ? 30000 + rng.below(5000) : rng.below(200000));
        // The lateness is capped at t - start, so no hit lies before the start: with t = start + 5
        // and a draw of 12, toa is start itself.
        Hit h;
        // Up to 16 ticks late, as sources promise at most.
        h.toa = t - std::min<std::uint64_t>(t - start, rng.below(17));
        h.index = static_cast<std::uint16_t>(rng.below(65536));
        h.tot = static_cast<std::uint16_t>(1 + rng.below(1023));
        h.ftoa = static_cast<std::uint8_t>(rng.below(16));
        hits.push_back(h);
    }
    return hits;
}

struct EncodeCase {
    const char* name;
    std::uint64_t start;
    // Control packets count too: 7 means chunks of 42 bytes with at most 6 hits.
    std::size_t chunkPackets;
};

class EncoderRoundTrip : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncoderRoundTrip, EveryHitDecodesToItsExactTimeAndFields) {
    const auto& c = GetParam();
    const auto hits = awkwardHits(c.start, 20000, 7);
    StreamEncoder encoder(c.start, c.chunkPackets);
    PlainDecoder decoder;
    // Control packets give only the low 32 bits of the time, so the decoder is told the upper
    // ones: 0x123456789 gives 0x100000000.
    decoder.reference = c.start & 0xFFFFFFFF00000000u;
    std::uint64_t statsHits = 0, statsChecksum = 0;
    std::size_t pos = 0, chunks = 0;
    while (true) {
        pos += encoder.encode(std::span<const Hit>(hits).subspan(pos));
        if (!encoder.full() && pos < hits.size())
            FAIL() << "encoder stopped before the chunk was full";
        const auto chunk = encoder.chunk();
        ASSERT_EQ(packets::type(packets::load(chunk.data())), packets::kTypeControl)
            << "chunk " << chunks << " does not open with a control packet";
        if (pos < hits.size()) {
            ASSERT_EQ(chunk.size(), c.chunkPackets * 6) << "short chunk " << chunks;
        }
        // A fresh decoder per chunk (reference 0) must agree on the low 32 bits.
        PlainDecoder fresh;
        fresh.feed({chunk.begin(), chunk.end()});
        decoder.feed({chunk.begin(), chunk.end()});
        for (std::size_t i = 0; i < fresh.hits.size(); ++i) {
            // The hits of this chunk are the last ones of the long decoder: with 11 hits there and
            // 5 in the fresh one, they start at index 6.
            const auto& whole = decoder.hits[decoder.hits.size() - fresh.hits.size() + i];
            ASSERT_EQ(fresh.hits[i].toa & 0xFFFFFFFFu, whole.toa & 0xFFFFFFFFu);
        }
        // The stats cover the current chunk only, so they are added up before startChunk().
        statsHits += encoder.stats().hits;
        statsChecksum += encoder.stats().checksum;
        ++chunks;
        if (pos == hits.size()) break;
        encoder.startChunk();
    }
    ASSERT_EQ(decoder.hits.size(), hits.size());
    EXPECT_EQ(decoder.badTypes, 0);
    EXPECT_EQ(statsHits, hits.size());
    EXPECT_EQ(statsChecksum, decoder.checksum);
    EXPECT_GT(chunks, 1u);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        ASSERT_EQ(decoder.hits[i].toa, hits[i].toa) << "hit " << i;
        ASSERT_EQ(decoder.hits[i].index, hits[i].index);
        ASSERT_EQ(decoder.hits[i].tot, hits[i].tot);
        ASSERT_EQ(decoder.hits[i].ftoa, hits[i].ftoa);
    }
}

// The wrap case starts 65536 ticks below 2^32, so the decoder has to carry into the upper half by
// itself.
INSTANTIATE_TEST_SUITE_P(Cases, EncoderRoundTrip,
                         ::testing::Values(EncodeCase{"small_chunks", 0, 7},
                                           EncodeCase{"odd_chunks", 1000, 1001},
                                           EncodeCase{"across_32bit_wrap", 0xFFFF0000u, 500},
                                           EncodeCase{"beyond_32_bits", 0x123456789ull, 64}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(StreamEncoder, HitNeedingControlInLastSlotClosesChunkWithControl) {
    // Chunk of 3: control, hit, then a far hit needs two slots but one is left.
    StreamEncoder encoder(0, 3);
    const Hit hits[] = {{10, 1, 1, 0}, {500000, 2, 2, 0}};
    // The second hit is not taken and stays with the caller for the next chunk.
    EXPECT_EQ(encoder.encode(hits), 1u);
    ASSERT_TRUE(encoder.full());
    const auto chunk = encoder.chunk();
    // Byte 12 is the third packet. The control packet fills the slot, so the chunk keeps its full
    // size with a single hit in it.
    EXPECT_EQ(packets::type(packets::load(chunk.data() + 12)), packets::kTypeControl);
    EXPECT_EQ(encoder.stats().hits, 1u);
    EXPECT_EQ(encoder.stats().packets, 3u);
}

}  // namespace
}  // namespace brix::sim::test
