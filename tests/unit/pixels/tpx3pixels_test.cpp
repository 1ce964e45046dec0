/*
 * Drives a plain pixel array object through locking, reference counting, adding and reading hits,
 * events, metadata errors and the preview frame. Every test gets a new heap object tied to a test
 * host, whose log shows which message a refused call left. The array needs a size before hits are
 * added; fill() does both and derives each value from the hit number, so expected results can be
 * computed. Hits go in as packed raw records and come out as copies or converted to floating
 * point. TearDown hands the object back through destroy(), unless the test has released it and set
 * the pointer to null.
 */
#include "pixels/tpx3pixels.h"

#include "base/hw_event.h"
#include "host/kit/dev_tpx3_view.h"
#include "host/kit/quorin.h"
#include "qn/status_codes.h"
#include "tests/support/raw_pixel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using brix::test::rawPixel;

class PixelsTest : public testing::Test {
protected:
    std::string lastLog() const {
        // An empty string stands for an empty log, so a missing message fails the comparison
        // instead of reading past the end.
        const auto lines = host_.logLines();
        return lines.empty() ? std::string() : lines.back().text;
    }
    // The object with n pixels: index i, ToA 10 * i, FToA 1, ToT 2 * i.
    void fill(std::size_t capacity, std::size_t n) {
        // The ToT starts at bit 6 and the fine time at bit 1, so hit 2 is stored as 4 << 6 | 1 <<
        // 1 = 258. The ToT has ten bits, which limits n to 512.
        ASSERT_EQ(pixels_->setPixDataSize(capacity), 0);
        std::vector<qn::_RawTpx3Pixel> hits;
        for (std::size_t i = 0; i < n; ++i) {
            hits.push_back(rawPixel(static_cast<std::uint32_t>(i), 10 * i,
                                    static_cast<std::uint16_t>(2 * i << 6 | 1 << 1)));
        }
        ASSERT_EQ(pixels_->addPixels(hits.data(), hits.size()), 0);
    }

    hostkit::Quorin host_;
    // Destroyed through destroy(), as the host releases a plain pixel data object.
    brix::Tpx3Pixels* pixels_ = new brix::Tpx3Pixels(&host_);
    void TearDown() override {
        if (pixels_ != nullptr) {
            // destroy() returns 0 only when it drops the last reference, so a test that leaves an
            // extra one fails here.
            EXPECT_EQ(pixels_->destroy(), 0);
        }
    }
};

TEST_F(PixelsTest, CastsOnlyToItsOwnFormat) {
    EXPECT_EQ(pixels_->dataFormat(), 3u);
    EXPECT_TRUE(pixels_->canCastToDataFormat(3));
    EXPECT_FALSE(pixels_->canCastToDataFormat(1));
    EXPECT_FALSE(pixels_->canCastToDataFormat(4));
}

TEST_F(PixelsTest, LockHeldByAnotherThreadFailsAfterTheTimeoutAndSucceedsOnceFreed) {
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        EXPECT_EQ(pixels_->lock(0xFFFFFFFF), 0);
        locked.set_value();
        // The wait is limited so that the holder thread ends even if the release never comes.
        release.get_future().wait_for(30s);
        EXPECT_EQ(pixels_->unlock(), 0);
    });
    ASSERT_EQ(locked.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(pixels_->isLocked());
    EXPECT_EQ(pixels_->lock(0), qn::status::kLockFailed);
    EXPECT_EQ(lastLog(), "Cannot lock the data, it's allready locked.");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(pixels_->lock(50), qn::status::kLockFailed);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
    // A thread that does not own the lock gets the same status as one that unlocks a free object;
    // only the log text tells the two apart.
    EXPECT_EQ(pixels_->unlock(), qn::status::kOutOfRange);
    EXPECT_EQ(lastLog(), "Cannot unlock, thread is not owner of the lock.");

    release.set_value();
    // EXPECT lets the test reach join() after a failure; leaving with the thread still joinable
    // would end the program.
    EXPECT_EQ(pixels_->lock(30000), 0);  // retries until the holder lets go
    holder.join();
    EXPECT_EQ(pixels_->unlock(), 0);
}

TEST_F(PixelsTest, LockIsRecursiveAndEveryLockNeedsItsUnlock) {
    EXPECT_EQ(pixels_->unlock(), qn::status::kOutOfRange);
    EXPECT_EQ(lastLog(), "Cannot unlock frame, it is not locked.");
    ASSERT_EQ(pixels_->lock(0), 0);
    ASSERT_EQ(pixels_->lock(0), 0);
    EXPECT_EQ(pixels_->unlock(), 0);
    EXPECT_TRUE(pixels_->isLocked());
    EXPECT_EQ(pixels_->unlock(), 0);
    EXPECT_FALSE(pixels_->isLocked());
}

// The -1 means that the object lives on with one reference less. TearDown then drops the last one.
TEST_F(PixelsTest, DestroyWithTwoReferencesOnlyDropsOne) {
    pixels_->incRefCount();
    EXPECT_EQ(pixels_->refCount(), 2u);
    EXPECT_EQ(pixels_->destroy(), -1);
    EXPECT_EQ(pixels_->refCount(), 1u);
    EXPECT_EQ(pixels_->dataFormat(), 3u);  // still alive (the sanitizer would object otherwise)
}

TEST_F(PixelsTest, LastDecRefCountDestroysThePlainObject) {
    pixels_->decRefCount();  // the sanitizer run reports a leak or a double free if this is wrong
    // The object is gone at this point, and null keeps TearDown from destroying it a second time.
    pixels_ = nullptr;
}

// A raw read is all or nothing: asking for 5 of 4 hits is an error, whereas pixels() accepts a
// larger buffer and fills part of it.
TEST_F(PixelsTest, RawPixelsRefusesMoreThanItHolds) {
    fill(10, 4);
    std::vector<qn::_RawTpx3Pixel> out(5);
    EXPECT_EQ(pixels_->rawPixels(out.data(), 5), qn::status::kBadRequest);
    EXPECT_EQ(lastLog(), "Pixel count too big (5 > 4)");
    EXPECT_EQ(pixels_->rawPixels(nullptr, 1), qn::status::kBadRequest);
    EXPECT_EQ(lastLog(), "Pixels buffer cannot be NULL");
    ASSERT_EQ(pixels_->rawPixels(out.data(), 4), 0);
    EXPECT_EQ(std::uint64_t{out[3].toa}, 30u);  // a copy: the record is packed
    EXPECT_EQ(out[3].index[0], 3);
}

TEST_F(PixelsTest, PixelsConvertsAtMostWhatItHolds) {
    fill(10, 4);
    // The filler values show which entries were written.
    std::vector<qn::_Tpx3Pixel> out(6, qn::_Tpx3Pixel{-1.0, -1.0f, 99});
    ASSERT_EQ(pixels_->pixels(out.data(), 6), 0);
    // A tick is 25 and a fine step takes off 1.5625: hit 2 has ToA 20 and fine time 1, so 500 -
    // 1.5625 = 498.4375. Hit 0 would come to -1.5625 and is raised to 0.
    EXPECT_DOUBLE_EQ(out[2].toa, 20 * 25.0 - 1.5625);
    EXPECT_FLOAT_EQ(out[2].tot, 4.0f);
    EXPECT_EQ(out[2].index, 2u);
    EXPECT_DOUBLE_EQ(out[0].toa, 0.0);  // before tick 0: clamped
    EXPECT_EQ(out[4].index, 99u);       // untouched beyond the pixel count
}

// Large times through pixels(): the product is rounded before the difference, as the formula
// reads. A fused multiply-subtract rounds once and lands a step off for these.
TEST_F(PixelsTest, PixelsRoundsLargeTimesAsTheFormulaReads) {
    // The first time multiplied by 25 is 9007199254741025, just above 2^53, where doubles are two
    // apart. It is rounded to 9007199254741024 before the fine time is taken off.
    const std::uint64_t coarseTimes[] = {360287970189641ull, 360287970189643ull,
                                         987654321987655616ull};
    std::vector<qn::_RawTpx3Pixel> hits;
    std::vector<double> expected;
    int fusedWouldDiffer = 0;
    for (const std::uint64_t coarse : coarseTimes) {
        for (unsigned fine = 1; fine < 32; ++fine) {
            hits.push_back(rawPixel(1, coarse, static_cast<std::uint16_t>(fine << 1)));
            // volatile forces the product to be stored as a double, so the compiler cannot fuse it
            // with the subtraction and give the expected values the same error.
            volatile double product = static_cast<double>(coarse) * 25.0;  // rounded here
            expected.push_back(product - fine * 1.5625);
            if (std::fma(static_cast<double>(coarse), 25.0, -(fine * 1.5625)) != expected.back()) {
                ++fusedWouldDiffer;
            }
        }
    }
    ASSERT_GT(fusedWouldDiffer, 0);  // the table shows the difference
    ASSERT_EQ(pixels_->setPixDataSize(hits.size()), 0);
    ASSERT_EQ(pixels_->addPixels(hits.data(), hits.size()), 0);
    std::vector<qn::_Tpx3Pixel> out(hits.size());
    ASSERT_EQ(pixels_->pixels(out.data(), out.size()), 0);
    // The comparison must be exact, since EXPECT_DOUBLE_EQ tolerates a few steps and would accept
    // the fused result.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].toa, expected[i]) << "hit " << i;
}

// Reading marks the hits as free to go, and AcqError clears them only with that mark set.
// FrameReady takes the mark back, so the last two hits stay although they were read before it.
TEST_F(PixelsTest, EventFourClearsPixelsOnlyOnceTheyWereRead) {
    fill(10, 4);
    pixels_->onEvent(brix::AcqError);
    EXPECT_EQ(pixels_->pixelCount(), 4u);
    std::vector<qn::_RawTpx3Pixel> out(4);
    ASSERT_EQ(pixels_->rawPixels(out.data(), 4), 0);
    pixels_->onEvent(brix::AcqError);
    EXPECT_EQ(pixels_->pixelCount(), 0u);

    fill(10, 2);
    ASSERT_EQ(pixels_->rawPixels(out.data(), 2), 0);
    pixels_->onEvent(brix::FrameReady);  // a new frame: nothing read yet
    pixels_->onEvent(brix::AcqError);
    EXPECT_EQ(pixels_->pixelCount(), 2u);
}

TEST_F(PixelsTest, AddPixelsIntoAFullArrayKeepsWhatFitsAndReportsIt) {
    fill(5, 2);
    std::vector<qn::_RawTpx3Pixel> more(5, rawPixel(7, 70, 0));
    // Three of the five hits fit beside the two already there. They are stored even though the
    // call reports an error, so a caller must not add the whole batch again.
    EXPECT_EQ(pixels_->addPixels(more.data(), 5), qn::status::kBufferFull);
    EXPECT_EQ(lastLog(), "Buffer for pixels full.");
    EXPECT_EQ(pixels_->pixelCount(), 5u);
    EXPECT_EQ(pixels_->addPixels(more.data(), 0), 0);
}

// The name has to be passed as an argument and not as part of a format, or %s and %n would read
// and write through arguments that do not exist.
TEST_F(PixelsTest, MessagesWithPercentSignsReachTheHostAsText) {
    EXPECT_EQ(pixels_->removeMetaData("gain %s %n %d"), qn::status::kNotFound);
    EXPECT_EQ(lastLog(), "Frame metaData with name gain %s %n %d not found.");
    const std::string longName(3000, 'x');  // beyond the first formatting buffer
    EXPECT_EQ(pixels_->removeMetaData(longName.c_str()), qn::status::kNotFound);
    EXPECT_EQ(lastLog(), "Frame metaData with name " + longName + " not found.");
}

TEST_F(PixelsTest, SetDeviceKeepsTheTimepix3ViewForThePreviewSize) {
    hostkit::DevTpx3View device;
    device.answers.width = 512;
    device.answers.height = 512;
    pixels_->setDevice(&device);
    EXPECT_EQ(pixels_->device(), &device);
    ASSERT_EQ(pixels_->setPixDataSize(4), 0);
    qn::IMpxFrame* frame = pixels_->previewMpxFrame();
    ASSERT_NE(frame, nullptr);
    // The size comes from the device, 512 * 512 = 262144, and not from the array, which has room
    // for four hits.
    EXPECT_EQ(frame->size(), 512u * 512u);
    host_.factory().releaseData(frame);
    // The device is a local that ends before TearDown destroys the object, so the pointer to it is
    // taken back first.
    pixels_->setDevice(nullptr);
    EXPECT_EQ(pixels_->device(), nullptr);
}

}  // namespace
