// Preview frames of the pixel data object.
#include "pixels/tpx3pixels.h"

#include "base/guarded.h"

#include <algorithm>

namespace brix {

void Tpx3Pixels::preparePreviewLocked() {
    // The exchange reads and clears the request in one step, so one raised during the resize
    // survives for the next call. Callers hold objectLock_.
    if (previewResetRequested_.exchange(false) || previewCells_.empty()) resizePreviewCells();
}

qn::IMpxFrame* Tpx3Pixels::createMpxFrame(int type) {
    // previewMpxFrame calls in with objectLock_ already held, so this lock has to be recursive.
    std::lock_guard guard(objectLock_);
    preparePreviewLocked();
    return buildPreviewFrame({frameFactory_,
                              deviceTpx3_.load(),
                              {previewCells_.data(), previewCells_.size()},
                              type == 0 ? &PreviewCell::sum : &PreviewCell::last});
}

qn::IMpxFrame* Tpx3Pixels::previewMpxFrame() {
    return guarded(host_, static_cast<qn::IMpxFrame*>(nullptr), [&] {
        std::lock_guard guard(objectLock_);
        return createMpxFrame(frameType_);
    });
}

qn::IMpxFrame* Tpx3Pixels::asIMpxFrame(std::uint32_t) { return previewMpxFrame(); }

void Tpx3Pixels::generatePreviewFramesFromPixData() {
    std::lock_guard objectGuard(objectLock_);
    preparePreviewLocked();
    // Taken after the preparation, which may resize the cells it refers to.
    PreviewAccumulators target = accumulators();
    std::uint64_t now = lastPreviewTime_;
    bool any = false;
    {
        std::lock_guard pixelsGuard(pixelArrayLock_);
        const std::size_t count = pixelCount_;
        const qn::_RawTpx3Pixel* hits = rawPixels_.data();
        for (std::size_t i = 0; i < count; ++i) {
            target.add(hits[i]);
            // Ends as the toa of the last hit in array order, not the largest one.
            now = hits[i].toa;
        }
        any = count != 0;
    }
    // Time went back (a new acquisition): the last-hit image starts afresh; the sums stay.
    if (any && now < lastPreviewTime_) {
        // For example, a last toa of 40 after a lastPreviewTime_ of 1000 clears each cell's last.
        for (PreviewCell& cell : target.cells) cell.last = {};
    }
    // With no hits, now still equals lastPreviewTime_, so the fade runs at an unchanged time.
    fadeLastHits(target.cells, now, fadeWindow_);
    lastPreviewTime_ = now;
}

}  // namespace brix
