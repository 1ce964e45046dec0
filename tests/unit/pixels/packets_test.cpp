// Grouped store: kept lanes land in order for every lane pattern; other mask bytes throw.
#include "pixels/packets.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using namespace DdToaTot;
using peripherals::timepix3::data_packet::detail::fromLanes;

// Gives each lane its own value, so a swapped or lost lane shows: base 100 with four lanes gives
// 100, 101, 102, 103.
template <class W>
std::array<std::uint64_t, W::kLanes> laneValues(std::uint64_t base) {
    std::array<std::uint64_t, W::kLanes> values{};
    for (std::size_t i = 0; i < W::kLanes; ++i) values[i] = base + i;
    return values;
}

template <class W>
void expectEveryPatternKeepsItsLanesInOrder() {
    // Pattern 0 is included: a group with no kept lane must add nothing.
    for (unsigned pattern = 0; pattern < (1u << W::kLanes); ++pattern) {
        std::uint32_t mask = 0;
        std::vector<Packet> expected;
        for (unsigned lane = 0; lane < W::kLanes; ++lane) {
            if (pattern & (1u << lane)) {
                // Each lane has one mask byte, 0xFF to keep it and 0 to drop it. Pattern 5 gives
                // 0x00FF00FF, and the expected records are those of lanes 0 and 2: 100, 200, 300
                // and 102, 202, 302.
                mask |= 0xFFu << (8 * lane);
                expected.push_back({100 + lane, 200 + lane, 300 + lane});
            }
        }
        // Room for the single record stored first plus a full group, since kLanes is at least 1.
        Packets packets = allocatePackets(2 * W::kLanes);
        // A first group shifts the second one off the array's alignment by one record.
        packets.store(0xFFu, Intrinsics::i64_wrapper{7}, Intrinsics::i64_wrapper{8},
                      Intrinsics::i64_wrapper{9});
        packets.store(mask, fromLanes<W>(laneValues<W>(100)), fromLanes<W>(laneValues<W>(200)),
                      fromLanes<W>(laneValues<W>(300)));
        // The record from the first group stays in front, so this also shows that the second store
        // appends and does not overwrite.
        expected.insert(expected.begin(), Packet{7, 8, 9});
        EXPECT_EQ(std::vector<Packet>(packets.begin(), packets.end()), expected)
            << W::kLanes << " lanes, pattern " << pattern;
    }
}

TEST(PacketsStore, EveryLanePatternKeepsItsLanesInOrder) {
    expectEveryPatternKeepsItsLanesInOrder<Intrinsics::i64_wrapper>();
    expectEveryPatternKeepsItsLanesInOrder<Intrinsics::m128i_wrapper>();
    expectEveryPatternKeepsItsLanesInOrder<Intrinsics::m256i_wrapper>();
}

// A mask byte with only half its bits set means neither keep nor drop, so it has to be refused
// wherever it stands.
TEST(PacketsStore, UnsupportedMaskByteInAnyLaneThrows) {
    for (const std::uint32_t unsupported : {0x0Fu, 0xF0u}) {
        for (unsigned lane = 0; lane < 4; ++lane) {
            // The other lanes are kept as usual and one byte is replaced: 0x0F in lane 1 gives
            // 0xFFFF0FFF.
            const std::uint32_t mask = (0xFFFFFFFFu & ~(0xFFu << (8 * lane))) | unsupported
                                                                                    << (8 * lane);
            Packets packets = allocatePackets(4);
            const Intrinsics::m256i_wrapper lanes{_mm256_setzero_si256()};
            EXPECT_THROW(packets.store(mask, lanes, lanes, lanes), std::domain_error)
                << "lane " << lane;
            // The helper that moves kept lanes to the front must refuse the same masks when called
            // on its own.
            EXPECT_THROW(Intrinsics::shuffleDataToBegin(mask, lanes), std::domain_error)
                << "lane " << lane;
            // A refused group must not count towards the size, even though its other three lanes
            // had valid mask bytes.
            EXPECT_EQ(packets.size(), 0u);
        }
    }
}

}  // namespace
