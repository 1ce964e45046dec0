// Reference host frames: typed storage behind views, named sub-frames, counts and release.
#include "host/kit/frame_factory.h"

#include <gtest/gtest.h>

#include "qn/data_types.h"
#include "qn/status_codes.h"

namespace {

using hostkit::Frame;
using hostkit::FrameFactory;

// Exercises the host-side frames directly, without a device. A factory creates each frame and
// counts the live ones, while pixels are reached through a typed view that shares the frame's
// storage. References and locks are both counted, so each take needs its matching release.
TEST(Frame, ViewPointsAtTypedPixelStorage) {
    FrameFactory factory;
    auto* frame = factory.createFrame(4, 2, qn::kTypeU64);
    qn::RefDataBuff<unsigned long> view;
    ASSERT_EQ(frame->data(&view, 0.0), qn::status::kOk);
    ASSERT_EQ(view.size(), 8u);
    // 1 << 40 does not fit in 32 bits, so reading it back proves 64-bit storage. As a power of two
    // it is also exact as a double.
    view.data()[5] = 1ull << 40;
    EXPECT_EQ(static_cast<Frame*>(frame)->pixel(5), static_cast<double>(1ull << 40));
    EXPECT_EQ(frame->size(), 8u);
    EXPECT_EQ(frame->width(), 4u);
    EXPECT_EQ(frame->height(), 2u);
}

TEST(Frame, SubFramesAreCreatedOnRequestAndListedInOrder) {
    FrameFactory factory;
    auto* frame = factory.createFrame(2, 2, qn::kTypeU64);
    auto* toa = frame->subFrame("ToA");
    // A second request for the same name returns the existing sub-frame, not a new one.
    EXPECT_EQ(frame->subFrame("ToA"), toa);
    auto* tot = frame->subFrame("ToT");
    tot->setup(2, 2, qn::kTypeI16);
    qn::RefDataBuff<short> view;
    tot->data(&view, 0.0);
    // Four pixels of two bytes each: setup() gave the sub-frame its own type, apart from the
    // parent's U64.
    EXPECT_EQ(view.byteSize(), 8u);

    qn::PtrList<qn::IMpxFrame*> list;
    EXPECT_EQ(frame->subFrameCount(), 2u);
    frame->subFrames(&list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.get(0), toa);
    EXPECT_EQ(list.get(1), tot);
    EXPECT_EQ(static_cast<Frame*>(frame)->subFrameNames(),
              (std::vector<std::string>{"ToA", "ToT"}));
}

TEST(Frame, PrepareAndUpdateAreCounted) {
    FrameFactory factory;
    auto* frame = static_cast<Frame*>(factory.createFrame(1, 1, qn::kTypeU32));
    frame->prepare();
    frame->update();
    frame->update();
    EXPECT_EQ(frame->prepareCount(), 1);
    EXPECT_EQ(frame->updateCount(), 2);
}

// A new frame starts with one reference. After the extra one is dropped it is still live, and the
// second decRefCount() returns it to the factory.
TEST(FrameFactory, LastReferenceReturnsTheFrameAndForeignDataIsLeftAlone) {
    FrameFactory factory;
    auto* frame = factory.createFrame(1, 1, qn::kTypeU32);
    frame->incRefCount();
    frame->decRefCount();
    EXPECT_EQ(factory.liveFrames(), 1u);
    frame->decRefCount();
    EXPECT_EQ(factory.liveFrames(), 0u);

    // This frame lives on the stack, so releaseData() must only count it; deleting it would be
    // undefined behaviour.
    Frame foreign(nullptr, 1, 1, qn::kTypeU32);  // not made by this factory
    factory.releaseData(&foreign);
    EXPECT_EQ(factory.releasedForeign(), 1);
}

// Two locks need two unlocks before the frame is free, and an unlock with no lock held reports
// kOutOfRange instead of pushing the count below zero.
TEST(Frame, LockIsRecursiveAndUnlockOfUnlockedFails) {
    FrameFactory factory;
    auto* frame = factory.createFrame(1, 1, qn::kTypeU32);
    EXPECT_EQ(frame->unlock(), qn::status::kOutOfRange);
    EXPECT_EQ(frame->lock(0), qn::status::kOk);
    EXPECT_EQ(frame->lock(0xFFFFFFFFu), qn::status::kOk);
    EXPECT_TRUE(frame->isLocked());
    EXPECT_EQ(frame->unlock(), qn::status::kOk);
    EXPECT_EQ(frame->unlock(), qn::status::kOk);
    EXPECT_FALSE(frame->isLocked());
}

}  // namespace
