/*
 * Feeds hand-made hits to a Tpx3Pixels object and checks the preview frames it builds, using a
 * simulated host and device. Hits go in through feed(), which also updates the accumulated preview
 * images, and preview() then asks for a frame that shows their current state. The tests steer the
 * outcome through the device's answers and the frame type, and these have to be set before the
 * frame is requested. Frames belong to the host's factory, so the fixture collects them and gives
 * them back at the end of each test.
 */
#include "pixels/tpx3pixels.h"

#include "base/hw_event.h"
#include "host/kit/dev_tpx3_view.h"
#include "host/kit/frame.h"
#include "host/kit/quorin.h"
#include "tests/support/raw_pixel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using brix::test::rawHit;

// Members are built in declaration order and destroyed in reverse, so the host and device exist
// before pixels_ receives their addresses and are still there when it is destroyed.
class PreviewTest : public testing::Test {
protected:
    void SetUp() override {
        pixels_.setDevice(&device_);
        ASSERT_EQ(pixels_.setPixDataSize(100), 0);
    }
    // The host has read the pixels and released them: the next feed sees only new hits.
    void nextBatch() {
        // The extra element keeps data() pointing at real storage even when no pixels are waiting.
        std::vector<qn::_RawTpx3Pixel> read(pixels_.pixelCount() + 1);
        ASSERT_EQ(pixels_.rawPixels(read.data(), pixels_.pixelCount()), 0);
        // The error event is what makes the object drop pixels that were already read. The check
        // below proves it, because leftovers would be counted again by the next feed.
        pixels_.onEvent(brix::AcqError);
        ASSERT_EQ(pixels_.pixelCount(), 0u);
    }
    void feed(const std::vector<qn::_RawTpx3Pixel>& hits) {
        ASSERT_EQ(pixels_.addPixels(hits.data(), hits.size()), 0);
        pixels_.generatePreviewFramesFromPixData();
    }
    hostkit::Frame* preview() {
        auto* frame = static_cast<hostkit::Frame*>(pixels_.previewMpxFrame());
        frames_.push_back(frame);
        return frame;
    }
    void TearDown() override {
        for (hostkit::Frame* frame : frames_) host_.factory().releaseData(frame);
    }

    hostkit::Quorin host_;
    hostkit::DevTpx3View device_;
    brix::Tpx3Pixels pixels_{&host_};
    std::vector<hostkit::Frame*> frames_;
};

struct SubFrameCase {
    bool toaInTime;
    std::uint8_t mode;
    std::vector<std::pair<std::string, int>> subFrames;  // name, data type, in creation order
};

class PreviewSubFrames : public PreviewTest, public testing::WithParamInterface<SubFrameCase> {};

TEST_P(PreviewSubFrames, FollowToaInTimeAndMode) {
    const SubFrameCase& c = GetParam();
    device_.answers.toaInTime = c.toaInTime;
    device_.answers.operationMode = c.mode;
    hostkit::Frame* frame = preview();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->dataType(), 7);
    EXPECT_EQ(frame->device(), &device_);
    std::vector<std::pair<std::string, int>> actual;
    for (const std::string& name : frame->subFrameNames()) {
        actual.emplace_back(name, frame->findSubFrame(name)->dataType());
    }
    EXPECT_EQ(actual, c.subFrames);
}

// Mode 3 drops ToA and mode 1 drops ToT, while modes 0 and 2 have both. With toaInTime off, ToA
// changes from type 9 to 7 and its fine part gets a sub-frame of its own, FTOA. Event comes last
// in each case, and the comparison is sensitive to order.
INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewSubFrames,
    testing::Values(SubFrameCase{true, 3, {{"ToT", 9}, {"Event", 5}}},
                    SubFrameCase{true, 1, {{"ToA", 9}, {"Event", 5}}},
                    SubFrameCase{true, 0, {{"ToA", 9}, {"ToT", 2}, {"Event", 5}}},
                    SubFrameCase{false, 3, {{"ToT", 9}, {"Event", 5}}},
                    SubFrameCase{false, 1, {{"ToA", 7}, {"FTOA", 2}, {"Event", 5}}},
                    SubFrameCase{false, 2, {{"ToA", 7}, {"ToT", 2}, {"FTOA", 2}, {"Event", 5}}}));

TEST_F(PreviewTest, LastHitIsPackedIntoTheMainPixelAndTheSubFrames) {
    feed({rawHit(5, 40, 7, 1), rawHit(5, 100, 20, 3)});
    hostkit::Frame* frame = preview();
    // The main pixel packs, from the low end, 32 bits of coarse time, 10 of ToT, 5 of fine time,
    // one overflow bit and a 16-bit hit count. The second hit replaces the first one's values, but
    // the count covers both.
    const std::uint64_t main = frame->pixelsAs<std::uint64_t>()[5];
    EXPECT_EQ(main & 0xFFFFFFFF, 100u);
    EXPECT_EQ(main >> 32 & 0x3FF, 20u);
    EXPECT_EQ(main >> 42 & 0x1F, 3u);
    EXPECT_EQ(main >> 47 & 1, 0u);
    EXPECT_EQ(main >> 48, 2u);
    // 100 ticks of 25 ns less 3 fine steps of 1.5625 ns: 2500 - 4.6875 = 2495.3125.
    EXPECT_DOUBLE_EQ(frame->findSubFrame("ToA")->pixel(5), 2495.3125);
    EXPECT_EQ(frame->findSubFrame("ToT")->pixel(5), 20.0);
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(5), 2.0);
    EXPECT_EQ(frame->pixelsAs<std::uint64_t>()[4], 0u);
}

TEST_F(PreviewTest, TotOnlyModeShowsTheTotInNanoseconds) {
    device_.answers.operationMode = 3;
    // The ToT arrives unscaled, 10 as 10.0, and the fine time of 8 leaves no trace in it, even for
    // a ToT of zero.
    feed({rawHit(1, 50, 10, 8), rawHit(2, 50, 0, 8)});
    hostkit::Frame* frame = preview();
    EXPECT_DOUBLE_EQ(frame->findSubFrame("ToT")->pixel(1), 10.0);
    EXPECT_DOUBLE_EQ(frame->findSubFrame("ToT")->pixel(2), 0.0);
}

TEST_F(PreviewTest, FrameTypeZeroShowsSumsSinceTheReset) {
    // With times in ticks the fine part is kept apart, so the coarse sum is a plain 1000 + 2000 +
    // 3000 and the fine sum 2 + 3 + 4.
    device_.answers.toaInTime = false;
    pixels_.setFrameType(0);
    feed({rawHit(9, 1000, 5, 2), rawHit(9, 2000, 6, 3), rawHit(9, 3000, 7, 4)});
    hostkit::Frame* frame = preview();
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(9), 3.0);
    EXPECT_EQ(frame->findSubFrame("ToA")->pixel(9), 6000.0);
    EXPECT_EQ(frame->findSubFrame("ToT")->pixel(9), 18.0);
    EXPECT_EQ(frame->findSubFrame("FTOA")->pixel(9), 9.0);
}

TEST_F(PreviewTest, OldHitsFadeButHitsAtTimeZeroNeverDo) {
    feed({rawHit(1, 0, 3, 0), rawHit(2, 1000, 3, 0)});
    nextBatch();
    // The fade limit is 4e7 ticks of 25 ns, one second, behind the newest hit. That puts the cut
    // at 1001, so the hit at 1000 just misses it. The hit at time zero is older still but stays.
    feed({rawHit(3, 40'001'001, 4, 0)});
    hostkit::Frame* frame = preview();
    const auto* main = frame->pixelsAs<std::uint64_t>();
    EXPECT_EQ(main[2], 0u);  // 1000 < 40,001,001 - 4e7
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(1), 1.0);
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(3), 1.0);
}

TEST_F(PreviewTest, TimeGoingBackClearsTheLastHitImageButNotTheSums) {
    feed({rawHit(1, 5'000'000, 3, 0)});
    nextBatch();
    feed({rawHit(2, 200, 3, 0)});
    hostkit::Frame* frame = preview();
    // The batch that jumps back is missing from the last-hit image too, so pixel 2 reads zero
    // along with pixel 1. Nothing is fed before the switch to frame type 0, which shows that the
    // sums were kept alongside all the time.
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(1), 0.0);
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(2), 0.0);
    pixels_.setFrameType(0);
    frame = preview();
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(1), 1.0);
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(2), 1.0);
}

TEST_F(PreviewTest, HitsOutsideTheMatrixAreNotAccumulated) {
    // 65535 is the last pixel of a 256 x 256 matrix. The outside hit comes first, so it must
    // neither make the feed fail nor stop the valid hit after it from counting.
    feed({rawHit(70000, 10, 1, 1), rawHit(65535, 10, 1, 1)});
    hostkit::Frame* frame = preview();
    EXPECT_EQ(frame->findSubFrame("Event")->pixel(65535), 1.0);
}

TEST_F(PreviewTest, AnyFrameIndexGivesThePreview) {
    auto* first = static_cast<hostkit::Frame*>(pixels_.asIMpxFrame(0));
    auto* fifth = static_cast<hostkit::Frame*>(pixels_.asIMpxFrame(5));
    // Both frames are registered before the assertions, so TearDown releases them even if one of
    // those ends the test early.
    frames_.push_back(first);
    frames_.push_back(fifth);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(fifth, nullptr);
    EXPECT_NE(first, fifth);
    EXPECT_EQ(first->subFrameNames(), fifth->subFrameNames());
}

TEST_F(PreviewTest, FrameHookRunsOnlyWhenEnabledAndReady) {
    device_.answers.frameHookEnabled = true;
    preview();
    EXPECT_EQ(device_.processedFrames, 0);
    device_.answers.frameHookReady = true;
    preview();
    EXPECT_EQ(device_.processedFrames, 1);
}

TEST_F(PreviewTest, LargeFramesAreUpdatedWithTheirSubFrames) {
    device_.answers.width = 512;
    device_.answers.height = 512;
    // The pixel data size is set again because the matrix has grown since SetUp.
    ASSERT_EQ(pixels_.setPixDataSize(100), 0);
    hostkit::Frame* frame = preview();
    EXPECT_EQ(frame->updateCount(), 1);
    for (const std::string& name : frame->subFrameNames())
        EXPECT_EQ(frame->findSubFrame(name)->updateCount(), 1);
    device_.answers.width = 256;
    device_.answers.height = 256;
    EXPECT_EQ(preview()->updateCount(), 0);
}

// Stands outside the fixture because it needs a host whose frame factory is switched off, and
// there is no frame to release.
TEST(PreviewWithoutFactory, GivesNoFrame) {
    hostkit::Quorin host;
    host.setFrameFactoryEnabled(false);
    brix::Tpx3Pixels pixels(&host);
    EXPECT_EQ(pixels.previewMpxFrame(), nullptr);
}

}  // namespace
