// Record arrays return to their pool when released, from any owner.
#include "pixels/packet_array_pool.h"
#include "pixels/raw_packet_converter.h"
#include "tests/unit/pixels/packet_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

namespace {

using DdToaTot::PacketArrayPool;

// The converter takes its output array from the pool, and the array goes back when the packets
// leave their scope.
TEST(PacketArrayPool, ReleasedArrayIsReusedForTheNextBlock) {
    PacketArrayPool pool(2);
    const auto block =
        pixels_test::toBytes(std::vector<std::uint64_t>(100, pixels_test::hitWord(1, 2, 3, 4)));
    // Kept only to compare addresses; it is not read through once the array has been released.
    const DdToaTot::Packet* first = nullptr;
    {
        const auto packets = Tpx3Pipeline::RawPacketConverter(block, &pool).convert();
        EXPECT_EQ(packets.size(), 100u);
        first = packets.data();
        EXPECT_EQ(pool.idleArrays(), 0u);
    }
    EXPECT_EQ(pool.idleArrays(), 1u);
    const auto again = Tpx3Pipeline::RawPacketConverter(block, &pool).convert();
    // The same address shows that the second conversion got the idle array and not a new one.
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(again.size(), 100u);
}

TEST(PacketArrayPool, KeepsNoMoreIdleArraysThanItsLimit) {
    PacketArrayPool pool(1);
    {
        // Both arrays are out at once although the limit is 1: the limit applies to idle arrays,
        // so it takes effect when they are released.
        auto a = pool.acquire(10);
        auto b = pool.acquire(10);
        EXPECT_NE(a.data(), b.data());
    }
    EXPECT_EQ(pool.idleArrays(), 1u);
}

TEST(PacketArrayPool, LargerBlockDropsTooSmallIdleArrays) {
    PacketArrayPool pool(2);
    { auto small = pool.acquire(10); }
    // The idle array of 10 cannot serve 1000 records. It is dropped although the pool may keep
    // two, which leaves none idle.
    const auto large = pool.acquire(1000);
    EXPECT_GE(large.capacity(), 1000u);
    EXPECT_EQ(pool.idleArrays(), 0u);
}

TEST(PacketArrayPool, ArrayReleasedAfterPoolAndOnAnotherThreadIsFreed) {
    auto pool = std::make_unique<PacketArrayPool>(2);
    DdToaTot::Packets packets = pool->acquire(64);
    ASSERT_NE(packets.data(), nullptr);
    pool.reset();  // the array keeps what it needs to go back; leak checkers see the rest
    // Assigning an empty value releases the array on the new thread, after the pool object is
    // gone. The lambda is mutable because it changes its captured array.
    std::thread([owned = std::move(packets)]() mutable { owned = DdToaTot::Packets{}; }).join();
}

}  // namespace
