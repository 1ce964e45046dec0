// qnhost's sense of time, stepped by hand: when a preview is due, and when a stream's end
// lagged too far behind its shutter.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "host/cli/periodic_timer.h"
#include "host/cli/stream_figures.h"

namespace {

using hostcli::PeriodicTimer;
using std::chrono::milliseconds;
using Clock = PeriodicTimer::Clock;

TEST(QnhostPreviewTimer, IsDueEveryPeriodWithoutDriftingByTheTimeTheWorkTakes) {
    const Clock::time_point start{};
    PeriodicTimer previews(start, milliseconds(50));
    EXPECT_FALSE(previews.due(start + milliseconds(49)));
    EXPECT_TRUE(previews.due(start + milliseconds(50)));
    // Each write takes 10 ms; the next ones stay on the grid: 100, 150, ... ms.
    for (int slot = 1; slot <= 4; ++slot) {
        const auto doneAt = start + milliseconds(50 * slot + 10);
        previews.done(doneAt);
        EXPECT_EQ(previews.next(), start + milliseconds(50 * (slot + 1))) << "slot " << slot;
    }
}

TEST(QnhostPreviewTimer, WorkSlowerThanThePeriodRunsAgainAtOnceAndSkipsMissedSlots) {
    const Clock::time_point start{};
    PeriodicTimer previews(start, milliseconds(50));
    previews.done(start + milliseconds(170));  // the write due at 50 ms ended at 170 ms
    EXPECT_EQ(previews.next(), start + milliseconds(170));
    previews.done(start + milliseconds(180));
    EXPECT_EQ(previews.next(), start + milliseconds(220));
}

TEST(QnhostPreviewTimer, ZeroPeriodIsNeverDue) {
    PeriodicTimer never(Clock::time_point{}, Clock::duration::zero());
    EXPECT_EQ(never.next(), Clock::time_point::max());
    EXPECT_FALSE(never.due(Clock::now()));
    never.done(Clock::now());
    EXPECT_EQ(never.next(), Clock::time_point::max());
}

TEST(QnhostStreamLag, RunFailsWhenTheStreamEndedMoreThanASecondAfterTheShutter) {
    const struct Case {
        const char* name;
        std::optional<std::uint64_t> readoutLagMicroseconds;
        double shutterOpen;
        double took;
        double lag;
        bool fromReadout;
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
        EXPECT_NEAR(lag.seconds, c.lag, 1e-9);
        EXPECT_EQ(lag.fromReadout, c.fromReadout);
        std::ostringstream err;
        EXPECT_EQ(hostcli::lagAcceptable(lag, err), c.acceptable);
        if (c.acceptable) {
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_NE(err.str().find("fell behind"), std::string::npos) << err.str();
            EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << "one line: " << err.str();
        }
    }
}

}  // namespace
