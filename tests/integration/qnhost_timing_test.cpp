// qnhost's sense of time, stepped by hand: when a preview is due, when a stream's end lagged
// too far behind its shutter, and what the progress line shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "host/cli/periodic_timer.h"
#include "host/cli/progress_line.h"
#include "host/cli/stream_figures.h"
#include "tests/support/temp_dir.h"

namespace {

using hostcli::PeriodicTimer;
using std::chrono::milliseconds;
using Clock = PeriodicTimer::Clock;

// Times are fixed offsets from a default time point passed in by hand, so nothing sleeps and the
// results don't depend on machine load.
TEST(QnhostPreviewTimer, IsDueEveryPeriodWithoutDriftingByTheTimeTheWorkTakes) {
    const Clock::time_point start{};
    PeriodicTimer previews(start, milliseconds(50));
    // The boundary is inclusive: not due at 49 ms, due at exactly 50 ms.
    EXPECT_FALSE(previews.due(start + milliseconds(49)));
    EXPECT_TRUE(previews.due(start + milliseconds(50)));
    // Each write takes 10 ms; the next ones stay on the grid: 100, 150, ... ms.
    for (int slot = 1; slot <= 4; ++slot) {
        // Slot 1 ends at 60 ms and the next is due at 100, not 110; slot 4 ends at 210 and the
        // next is due at 250.
        const auto doneAt = start + milliseconds(50 * slot + 10);
        previews.done(doneAt);
        EXPECT_EQ(previews.next(), start + milliseconds(50 * (slot + 1))) << "slot " << slot;
    }
}

TEST(QnhostPreviewTimer, WorkSlowerThanThePeriodRunsAgainAtOnceAndSkipsMissedSlots) {
    const Clock::time_point start{};
    PeriodicTimer previews(start, milliseconds(50));
    previews.done(start + milliseconds(170));  // the write due at 50 ms ended at 170 ms
    // The slots at 100 and 150 ms have passed, so the next run is due at the very moment the work
    // ended, once and not once per missed slot.
    EXPECT_EQ(previews.next(), start + milliseconds(170));
    previews.done(start + milliseconds(180));
    // The grid now counts from 170 ms: 170 + 50 = 220, not the 200 of the original grid.
    EXPECT_EQ(previews.next(), start + milliseconds(220));
}

TEST(QnhostPreviewTimer, ZeroPeriodIsNeverDue) {
    PeriodicTimer never(Clock::time_point{}, Clock::duration::zero());
    EXPECT_EQ(never.next(), Clock::time_point::max());
    EXPECT_FALSE(never.due(Clock::now()));
    // Finishing work must leave the next time at the maximum; adding a period to it would
    // overflow.
    never.done(Clock::now());
    EXPECT_EQ(never.next(), Clock::time_point::max());
}

TEST(QnhostStreamLag, RunFailsWhenTheStreamEndedMoreThanASecondAfterTheShutter) {
    const struct Case {
        const char* name;
        // Without a readout figure the lag is the host's elapsed time minus the shutter time, 19.8
        // - 4.0 = 15.8 s, and no less than zero: 0.3 - 10.0 gives 0.
        std::optional<std::uint64_t> readoutLagMicroseconds;
        double shutterOpen;
        double took;
        double lag;
        bool fromReadout;
        // The limit is inclusive: a lag of exactly 1.0 s still passes.
        bool acceptable;
    } cases[] = {
        {"readout kept up", 4000, 1.0, 1.2, 0.004, true, true},
        {"readout a second behind", 1'000'000, 1.0, 2.2, 1.0, true, true},
        {"readout behind", 16'500'000, 5.5, 22.3, 16.5, true, false},
        // The readout's figure stands even when the host's bound, set-up included, is larger.
        {"readout figure wins", 10'000, 1.0, 2.5, 0.01, true, true},
        {"host clock kept up", std::nullopt, 1.0, 1.3, 0.3, false, true},
        {"host clock behind", std::nullopt, 4.0, 19.8, 15.8, false, false},
        {"faster than the shutter", std::nullopt, 10.0, 0.3, 0.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lag = hostcli::streamLag(c.readoutLagMicroseconds, c.shutterOpen, c.took);
        // Differences such as 1.3 - 1.0 are not exact in binary floating point, hence the
        // tolerance.
        EXPECT_NEAR(lag.seconds, c.lag, 1e-9);
        EXPECT_EQ(lag.fromReadout, c.fromReadout);
        std::ostringstream err;
        EXPECT_EQ(hostcli::lagAcceptable(lag, err), c.acceptable);
        if (c.acceptable) {
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_NE(err.str().find("fell behind"), std::string::npos) << err.str();
            // The first newline must also be the last character, which rules out both a second
            // line and a missing line end.
            EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << "one line: " << err.str();
        }
    }
}

}  // namespace

namespace {

TEST(QnhostProgress, RateIsOverTheLastSecondNotSinceTheStart) {
    hostcli::RecentRate rate;
    const Clock::time_point start{};
    EXPECT_EQ(rate.add(start, 0), 0.0);
    // A slow start-up, then a steady 10 hits per 100 ms.
    EXPECT_DOUBLE_EQ(rate.add(start + milliseconds(1000), 0), 0.0);
    std::uint64_t hits = 0;
    double last = 0.0;
    for (int step = 1; step <= 15; ++step) {
        // The rate takes the running total, not the increment.
        hits += 10;
        last = rate.add(start + milliseconds(1000 + 100 * step), hits);
    }
    // At 2500 ms the total is 150, and it was 50 at 1500 ms, so the last second gives 100 per
    // second; averaged since the start it would be 60.
    EXPECT_DOUBLE_EQ(last, 100.0);
}

TEST(QnhostProgress, LineShowsHitsOrARawFilesPacketsAndTheirRate) {
    brix::test::TempDir temp;
    const std::string raw = (temp.path() / "run.t3r").string();
    // The temporary stream closes at the end of this statement, so all 6016 bytes are written
    // before a line is printed; they round to 0.01 MB.
    std::ofstream(raw, std::ios::binary) << std::string(16 + 6 * 1000, '\0');
    const Clock::time_point start{};
    const struct {
        std::string file;
        const char* shown;
    } cases[] = {{"", "0.5 / 2.0 s  0.00 M hits  0.00 Mhits/s  3 DataReady"},
                 {raw, "0.5 / 2.0 s  0.00 M packets  0.00 Mpackets/s  0.01 MB  3 DataReady"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        hostcli::ProgressLine line(start, 2.0, c.file);
        std::ostringstream out;
        line.print(start + milliseconds(500), 2000, 3, out);
        EXPECT_NE(out.str().find(c.shown), std::string::npos) << out.str();
    }
    hostcli::ProgressLine line(start, 2.0, "");
    std::ostringstream out;
    // This first print gives the rate its baseline: 1,000,000 hits over the following 0.5 s make
    // 2.00 Mhits/s.
    line.print(start, 0, 0, out);
    line.print(start + milliseconds(500), 1'000'000, 1, out);
    EXPECT_NE(out.str().find("1.00 M hits  2.00 Mhits/s"), std::string::npos) << out.str();
}

}  // namespace
