// The board between the acquisition and the server, and the spectrum it derives from images.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "host/live/live_board.h"

namespace hostlive {
namespace {

using namespace std::chrono_literals;

TEST(LiveBoard, RateHistoryStaysBoundedAndKeepsTheWholeRun) {
    LiveBoard board;
    LiveStatus status;
    for (int i = 0; i <= 10000; ++i) {
        status.elapsedSeconds = i * 0.2;
        // The rate equals the loop index, so each sample kept in the history tells which publish
        // it came from.
        status.perSecond = i;
        board.publish(status);
    }
    const auto snapshot = board.latest();
    // With 10001 samples published and at most 1200 kept, the history has to be thinned. Cutting
    // off either end would lose the first or the latest sample checked below.
    EXPECT_LE(snapshot->rates.size(), 1200u);
    EXPECT_GE(snapshot->rates.size(), 600u);
    EXPECT_EQ(snapshot->rates.front().perSecond, 0.0) << "the start is kept";
    EXPECT_EQ(snapshot->rates.back().perSecond, 10000.0) << "and the latest";
    // Versions start at 0 and rise by one per publish; the loop includes both 0 and 10000.
    EXPECT_EQ(snapshot->version, 10001u);
}

TEST(LiveBoard, WaitersWakeOnANewSnapshotOrTheClose) {
    LiveBoard board;
    EXPECT_EQ(board.newerThan(0, 1ms)->version, 0u)
        << "nothing newer: the latest after the timeout";
    std::thread publisher([&] { board.publish(LiveStatus{}); });
    // Holds whether the publish comes before or during the wait, because the version decides and
    // not the moment of the wake-up.
    EXPECT_EQ(board.newerThan(0, 10s)->version, 1u);
    publisher.join();
    std::thread closer([&] { board.close(); });
    const auto before = std::chrono::steady_clock::now();
    // Version 1 is already the latest and nobody publishes again, so only the close can end this
    // wait before its 60 s; the 30 s limit tells the two apart.
    board.newerThan(1, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "the close ends the wait";
    closer.join();
    EXPECT_TRUE(board.closed());
}

TEST(TotSpectrum, CountsEachHitPixelByItsMeanTot) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    LiveImage image{8,
                    1,
                    // hits: none, 2, 1, 4, 1 (huge ToT), NaN, 1, and a pixel with no ToT plane
                    {0, 2, 1, 4, 1, nan, 1, 3},
                    {5, 20, 3, 4000, 1e9f, 7, inf}};
    // Each pixel's bin is its ToT sum divided by its hits, then by the bin width: 20 / 2 = 10
    // falls in bin 1, 4000 / 4 = 1000 in bin 125. The 128 bins of width 8 cover 0 to 1023, and 1e9
    // is clamped into bin 127.
    const TotSpectrum spectrum = meanTotSpectrum(image);
    ASSERT_EQ(spectrum.binWidth, 8u);
    ASSERT_EQ(spectrum.pixels.size(), 128u);
    EXPECT_EQ(spectrum.pixels[0], 1u) << "mean 3";
    EXPECT_EQ(spectrum.pixels[1], 1u) << "mean 10";
    EXPECT_EQ(spectrum.pixels[125], 1u) << "mean 1000";
    EXPECT_EQ(spectrum.pixels[127], 1u) << "beyond the 10-bit range: the last bin";
    std::uint64_t total = 0;
    for (std::uint64_t n : spectrum.pixels) total += n;
    EXPECT_EQ(total, 4u) << "no hits, NaN, infinite and missing ToT are left out";
}

}  // namespace
}  // namespace hostlive
