// Block decoding: hand-checked cases, equivalence with the one-packet decoder on random
// streams, rejection of unsupported packets and the hand-out-once rule.
#include "pixels/raw_packet_converter.h"
#include "pixels/one_packet_decoder.h"
#include "pixels/packet_array_pool.h"
#include "tests/unit/pixels/packet_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using DdToaTot::Packet;
using DdToaTot::PacketArrayPool;
using pixels_test::controlWord;
using pixels_test::hitWord;
using pixels_test::kFillerWord;
using pixels_test::toBytes;
using pixels_test::typedWord;
using Tpx3Pipeline::RawPacketConverter;

// Copies the records into a plain vector, so that results of different decoders can be compared
// with == and kept after their Packets are gone.
std::vector<Packet> recordsOf(const DdToaTot::Packets& packets) {
    return {packets.begin(), packets.end()};
}

std::vector<Packet> convert(const std::vector<std::uint8_t>& bytes) {
    RawPacketConverter converter(bytes);
    return recordsOf(converter.convert());
}

// The reference is the full-width time against which the next hit would be extended. Comparing it
// as well catches errors the records cannot show, such as a wrong carry from a control packet with
// no hit after it.
struct Decoded {
    std::vector<Packet> records;
    std::uint64_t reference;
};

// A packet gives at most one record, so size / 6 is room enough, and a partial packet at the end
// is rounded away.
Decoded decodeOnePacketAtATime(const std::vector<std::uint8_t>& bytes) {
    DdToaTot::Packets out = DdToaTot::allocatePackets(bytes.size() / 6);
    const auto result = DdToaTot::OnePacket::decode(bytes, out);
    return {recordsOf(out), result.reference};
}

// A record's time holds the extended coarse time above four fine bits. For times wrapped below
// zero the shift drops the top four bits, so ~0 with fine 0 becomes 0xFFFFFFFFFFFFFFF0.
Packet record(std::uint32_t index, std::uint32_t tot, std::uint64_t extended, std::uint64_t fine) {
    return {index, tot, extended << 4 | fine};
}

// A hit carries 16 bits of time and gets the value with those low bits that lies between reference
// - 0x8000 and reference + 0x7FFF; that value is the next reference. From 0x12345, hit 0xA345 is
// exactly 0x8000 back and stays 0xA345, while 0xA344 would be one further back and becomes
// 0x1A344. A control packet replaces the low 32 bits, and carries one into the upper half only if
// the new low half is smaller than the old.
struct EdgeCase {
    const char* name;
    std::vector<std::uint64_t> words;
    std::vector<Packet> records;
    std::uint64_t reference;
};

// Control packets set up the reference a hit is extended against.
const std::vector<EdgeCase> kEdgeCases = {
    {"EmptyBlock", {}, {}, 0},
    {"WindowReachesBack",
     {controlWord(0x10000), hitWord(1, 2, 0xFFF0, 3)},
     {record(1, 2, 0xFFF0, 3)},
     0xFFF0},
    {"WindowReachesForward",
     {controlWord(0x1FFF0), hitWord(1, 2, 0x0010, 3)},
     {record(1, 2, 0x20010, 3)},
     0x20010},
    {"LastValueInsideWindow", {hitWord(5, 6, 0x7FFF, 7)}, {record(5, 6, 0x7FFF, 7)}, 0x7FFF},
    {"HalfPeriodTieWrapsBelowZero",
     {hitWord(5, 6, 0x8000, 7)},
     {record(5, 6, 0xFFFFFFFFFFFF8000ull, 7)},
     0xFFFFFFFFFFFF8000ull},
    {"HalfPeriodTieTakesEarlierValue",
     {controlWord(0x12345), hitWord(0, 0, 0xA345, 0)},
     {record(0, 0, 0xA345, 0)},
     0xA345},
    {"ForwardEdgeOfWindow",
     {controlWord(0x12345), hitWord(0, 0, 0xA344, 0)},
     {record(0, 0, 0x1A344, 0)},
     0x1A344},
    {"ControlCarriesIntoUpperHalf",
     {controlWord(0xFFFFFFF0), controlWord(0x10), controlWord(0xFFFFFFF0), controlWord(5),
      hitWord(9, 9, 5, 9)},
     {record(9, 9, 0x200000005, 9)},
     0x200000005},
    {"EqualLowHalvesDoNotCarry",
     {controlWord(0xFFFFFFF0), controlWord(0x10), controlWord(0x10)},
     {},
     0x100000010},
    {"FillerLeavesTheReferenceAlone", {kFillerWord}, {}, 0},
    {"FillerBlockYieldsNothing", std::vector<std::uint64_t>(40, kFillerWord), {}, 0},
    // A short chunk padded with filler in mid-stream: the next hits keep their times.
    {"HitsAfterFillerKeepTheirTime",
     {controlWord(0x12340000), hitWord(1, 1, 0x0010, 0), kFillerWord, kFillerWord,
      hitWord(2, 2, 0x0020, 1)},
     {record(1, 1, 0x12340010, 0), record(2, 2, 0x12340020, 1)},
     0x12340020},
    {"ControlTimeAllOnesStillCounts",
     {controlWord(0xFFFFFFFF), hitWord(3, 3, 0xFFFF, 0)},
     {record(3, 3, 0xFFFFFFFF, 0)},
     0xFFFFFFFF},
    {"FieldsSurvive", {hitWord(300, 1023, 0x1234, 10)}, {record(300, 1023, 0x1234, 10)}, 0x1234},
    {"WrapBelowZeroAndBackAbove",
     {hitWord(0, 0, 0x8000, 0), hitWord(0, 0, 0xFFFF, 0), hitWord(0, 0, 0x0005, 0)},
     {record(0, 0, 0xFFFFFFFFFFFF8000ull, 0), record(0, 0, ~0ull, 0), record(0, 0, 5, 0)},
     5},
};

// Each case runs through the converter, the one-packet decoder and Logic itself. Checking the
// one-packet decoder by hand here matters because the random tests below use it as their oracle.
TEST(RawPacketConverter, EdgeCasesDecodeToHandCheckedRecords) {
    for (const EdgeCase& c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        const auto bytes = toBytes(c.words);
        RawPacketConverter converter(bytes);
        EXPECT_EQ(recordsOf(converter.convert()), c.records);
        const Decoded oracle = decodeOnePacketAtATime(bytes);
        EXPECT_EQ(oracle.records, c.records);
        EXPECT_EQ(oracle.reference, c.reference);

        // Logic is driven directly because it exposes the final reference, which convert() does
        // not return.
        DdToaTot::Logic<DdToaTot::PacketPolicy> logic(bytes.data(), bytes.data() + bytes.size());
        logic.processTpx3Packets(bytes.data(), bytes.data() + bytes.size());
        EXPECT_EQ(logic.reference(), c.reference);

        // The same packets again, followed by filler, so that they go through the 4-lane and
        // 2-lane groups as well; the filler adds no record.
        for (const std::size_t total : {16u, 24u, 27u, 40u}) {
            // Works on a fresh copy for each total. Cases that already have that many words, such
            // as the block of 40 fillers, run unpadded.
            auto padded = c.words;
            while (padded.size() < total) padded.push_back(kFillerWord);
            EXPECT_EQ(convert(toBytes(padded)), c.records) << "padded to " << total;
        }
    }
}

TEST(RawPacketConverter, TrailingPartialPacketIsIgnored) {
    for (std::size_t extra = 1; extra < 6; ++extra) {
        auto bytes = toBytes({hitWord(1, 1, 1, 1), hitWord(2, 2, 2, 2)});
        bytes.insert(bytes.end(), extra, 0x00);  // would decode as a hit if read
        EXPECT_EQ(convert(bytes), (std::vector<Packet>{record(1, 1, 1, 1), record(2, 2, 2, 2)}));
        // With fewer than six bytes there is no whole packet at all, and the result is empty
        // rather than an error.
        EXPECT_TRUE(convert(std::vector<std::uint8_t>(extra, 0x00)).empty());
    }
}

// The converter's records and final reference equal the one-packet decoder's.
void expectSameAsOnePacketDecoder(const std::vector<std::uint8_t>& bytes,
                                  const std::string& context) {
    const Decoded expected = decodeOnePacketAtATime(bytes);
    DdToaTot::Logic<DdToaTot::PacketPolicy> logic(bytes.data(), bytes.data() + bytes.size());
    logic.processTpx3Packets(bytes.data(), bytes.data() + bytes.size());
    // The assertions end only this helper, so callers have to test HasFatalFailure() to stop. The
    // reference is compared first because it can differ while the records agree.
    ASSERT_EQ(logic.reference(), expected.reference) << context;
    ASSERT_EQ(recordsOf(logic.createView()), expected.records) << context;
}

// Random streams with hits, control packets and filler in every lane position; hit times
// advance by steps that include the window edges and the half-period tie.
std::vector<std::uint64_t> randomStream(std::mt19937_64& random, std::size_t packets) {
    // The extremes give streams of hits alone and streams with no hits at all.
    const unsigned controlPercent = std::vector<unsigned>{0, 1, 10, 50, 100}[random() % 5];
    // 0x7FFF is the largest step that still extends forward; 0x8000 is the tie and 0x8001 lies
    // just past it, so both come out earlier than the hit before.
    const std::uint64_t steps[] = {0, 1, 2, 100, 0x7FFF, 0x8000, 0x8001, 0xFFFF};
    std::uint64_t time = random();
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < packets; ++i) {
        const unsigned roll = static_cast<unsigned>(random() % 100);
        if (roll < controlPercent) {
            const unsigned kind = static_cast<unsigned>(random() % 4);
            // A quarter of these are filler, a quarter have a random time and half lie within one
            // tick of the current time. The arithmetic is unsigned: for a remainder of 0 the - 1
            // wraps round and still yields time - 1.
            words.push_back(kind == 0   ? kFillerWord
                            : kind == 1 ? controlWord(random())
                                        : controlWord(time + random() % 3 - 1));
        } else {
            time += random() % 4 == 0 ? random() : steps[random() % 8];
            words.push_back(hitWord(random(), random(), time, random()));
        }
    }
    return words;
}

TEST(RawPacketConverter, MatchesOnePacketDecoderOnRandomStreams) {
    // The seed is new on each run and is printed on failure. All streams come from one generator
    // in turn, so repeating a failure means fixing the seed here and running the loops from the
    // start, not just the reported length.
    const std::uint64_t seed = std::random_device{}();
    std::mt19937_64 random(seed);
    std::vector<std::size_t> lengths;
    // Lengths from 0 to 300 leave every possible remainder after the 16-packet steps, several
    // times over. Short streams are cheap and get 20 repeats instead of 3.
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    lengths.push_back(200000);
    for (const std::size_t length : lengths) {
        for (int repeat = 0; repeat < (length < 64 ? 20 : 3); ++repeat) {
            const auto bytes = toBytes(randomStream(random, length));
            expectSameAsOnePacketDecoder(
                bytes, "seed " + std::to_string(seed) + " length " + std::to_string(length));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Hits as a detector sends them: times creep forward with small steps, some slightly out of
// order, across the half-period and period boundaries of the 16-bit time; now and then a
// control packet, filler, or a jump.
std::vector<std::uint64_t> creepingStream(std::mt19937_64& random, std::size_t packets) {
    const unsigned controlPerMille = std::vector<unsigned>{0, 3, 30}[random() % 3];
    // Three streams in four start at most 63 ticks below a multiple of 0x8000. With steps
    // averaging 1.5 ticks, they usually cross that boundary within some dozens of hits. Multiple 0
    // less a few ticks wraps to the top of the 64-bit range, so the crossing of zero is covered
    // too.
    std::uint64_t time = random() % 4 == 0 ? random() : 0x8000 * (random() % 4) - random() % 64;
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < packets; ++i) {
        const unsigned roll = static_cast<unsigned>(random() % 1000);
        if (roll < controlPerMille) {
            // Rolls divisible by three become filler. At 3 per mille only rolls 0, 1 and 2 get
            // here, so that is one in three.
            words.push_back(roll % 3 == 0 ? kFillerWord : controlWord(time + random() % 3 - 1));
            continue;
        }
        time += roll == 999 ? random() % 0x10000 : random() % 4;
        // The step back of up to 7 ticks applies to this hit alone. The running time keeps its
        // value, so the disorder never adds up.
        words.push_back(hitWord(random(), random(), time - random() % 8, random()));
    }
    return words;
}

TEST(RawPacketConverter, MatchesOnePacketDecoderOnCreepingHitStreams) {
    const std::uint64_t seed = std::random_device{}();
    std::mt19937_64 random(seed);
    // The short lengths sit on and around one and two 16-packet steps, where the decoder changes
    // from groups to single packets.
    for (const std::size_t length : {16u, 17u, 31u, 32u, 33u, 100u, 1000u, 70000u}) {
        for (int repeat = 0; repeat < 40; ++repeat) {
            const auto bytes = toBytes(creepingStream(random, length));
            expectSameAsOnePacketDecoder(
                bytes, "seed " + std::to_string(seed) + " length " + std::to_string(length));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Runs of filler, of control packets and of hits, of lengths around the 16-packet steps, so
// that whole steps of each kind start at every offset, as at the end of a stream or in a padded
// chunk.
std::vector<std::uint64_t> runStream(std::mt19937_64& random, std::size_t runs) {
    std::uint64_t time = random();
    std::vector<std::uint64_t> words;
    for (std::size_t run = 0; run < runs; ++run) {
        // A run has 0 to 39 packets, so it may be empty or span two whole steps, and its length
        // shifts where the next run starts. Two of the four kinds fall through to hits, which make
        // up about half of the runs.
        const std::size_t length = random() % 40;
        const unsigned kind = static_cast<unsigned>(random() % 4);
        for (std::size_t i = 0; i < length; ++i) {
            if (kind == 0) {
                words.push_back(kFillerWord);
            } else if (kind == 1) {
                // Control times that go backwards make the reference carry into the high bits.
                words.push_back(
                    controlWord(random() % 2 == 0 ? random() : time + random() % 3 - 1));
            } else {
                time += random() % 4;
                words.push_back(hitWord(random(), random(), time, random()));
            }
        }
    }
    return words;
}

TEST(RawPacketConverter, MatchesOnePacketDecoderOnFillerAndControlRuns) {
    const std::uint64_t seed = std::random_device{}();
    std::mt19937_64 random(seed);
    for (const std::size_t runs : {1u, 2u, 5u, 50u, 2000u}) {
        for (int repeat = 0; repeat < 30; ++repeat) {
            const auto bytes = toBytes(runStream(random, runs));
            expectSameAsOnePacketDecoder(
                bytes, "seed " + std::to_string(seed) + " runs " + std::to_string(runs));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// 16 + 8 + 3 packets: 4-lane groups, 2-lane groups and single packets.
constexpr std::size_t kEveryWidth = 27;

// Index, ToT and time all follow the position, so a record that is lost, repeated or moved shows
// up in a comparison. The times reach at most 78 and need no control packet to be extended
// correctly.
std::vector<std::uint64_t> hitsWithTypeAt(std::size_t position, std::uint64_t type) {
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < kEveryWidth; ++i) {
        words.push_back(i == position ? typedWord(type, 0x123456789ull)
                                      : hitWord(i, i, i * 3, i % 16));
    }
    return words;
}

TEST(RawPacketConverter, UnsupportedPacketInAnyLaneFailsTheBlockAndReleasesItsArray) {
    // With one array in the pool, an idle count of 1 means that the array has come back. The
    // converter is still alive when the count is taken, so the failed convert() itself must have
    // released it, not the destructor.
    PacketArrayPool pool(1);
    for (const std::uint64_t type : {1u, 2u}) {
        for (std::size_t position = 0; position < kEveryWidth; ++position) {
            SCOPED_TRACE(testing::Message() << "type " << type << " at " << position);
            const auto bytes = toBytes(hitsWithTypeAt(position, type));
            RawPacketConverter converter(bytes, &pool);
            try {
                converter.convert();
                ADD_FAILURE() << "no exception";
            } catch (const std::domain_error& e) {
                EXPECT_EQ(std::string(e.what()), "Header mask contains unsupported packet type!");
            }
            EXPECT_EQ(pool.idleArrays(), 1u) << "array not released";
            EXPECT_THROW(converter.convert(), std::logic_error) << "second attempt must not decode";
        }
    }
}

TEST(RawPacketConverter, SalvageKeepsEveryHitAroundUnsupportedPacketsAndCountsThem) {
    for (const std::uint64_t type : {1u, 2u}) {
        for (std::size_t position = 0; position < kEveryWidth; ++position) {
            auto words = hitsWithTypeAt(position, type);
            const auto salvaged = RawPacketConverter(toBytes(words)).convertSkippingUnsupported();
            // The expected result is the same stream with the odd packet cut out. Equality
            // therefore shows that skipping it costs no neighbouring hit and leaves the times of
            // later hits unchanged.
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(position));
            EXPECT_EQ(recordsOf(salvaged.packets), convert(toBytes(words)))
                << "type " << type << " at " << position;
            EXPECT_EQ(salvaged.unsupportedPackets, 1u);
        }
    }
}

TEST(RawPacketConverter, SecondHandOutThrows) {
    const auto bytes = toBytes({hitWord(1, 1, 1, 1)});
    RawPacketConverter converter(bytes);
    EXPECT_EQ(converter.convert().size(), 1u);
    try {
        converter.convert();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "View has already been created!");
    }
    // Both ways of converting share the one hand-out, so after convert() the salvaging call is
    // refused as well.
    EXPECT_THROW(converter.convertSkippingUnsupported(), std::logic_error);

    // Logic keeps the same rule one level down: createView() gives the records away once and
    // throws after that.
    DdToaTot::Logic<DdToaTot::PacketPolicy> logic(bytes.data(), bytes.data() + bytes.size());
    logic.processTpx3Packets(bytes.data(), bytes.data() + bytes.size());
    EXPECT_EQ(logic.createView().size(), 1u);
    EXPECT_THROW(logic.createView(), std::logic_error);
}

TEST(RawPacketConverter, RangeLargerThanItsArrayIsRefused) {
    const auto small = toBytes({hitWord(1, 1, 1, 1)});
    const auto large = toBytes(std::vector<std::uint64_t>(20, hitWord(1, 1, 1, 1)));
    // The array is sized from the range given to the constructor, here a single packet. Processing
    // a range of 20 packets must throw instead of writing past its end.
    DdToaTot::Logic<DdToaTot::PacketPolicy> logic(small.data(), small.data() + small.size());
    EXPECT_THROW(logic.processTpx3Packets(large.data(), large.data() + large.size()),
                 std::length_error);
}

}  // namespace
