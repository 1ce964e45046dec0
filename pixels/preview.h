// Per-pixel preview accumulators and the host frame built from them.
#pragma once

#include "pixels/packets.h"

#include "qn/idata.h"
#include "qn/idev.h"
#include "qn/iquorin.h"
#include "qn/tpx3_pixel.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace brix {

// One pixel of a preview image: sums since the last reset, or the newest hit.
struct PreviewPixel {
    std::uint64_t toa;  // coarse ToA, 25 ns ticks
    std::uint64_t tot;
    std::uint32_t ftoa;
    std::uint32_t hits;
};
static_assert(sizeof(PreviewPixel) == 24);

// Both images of one pixel side by side: a hit updates one place in memory. The two images of
// a chip do not fit the second-level cache, and a hit at a random pixel costs its misses.
struct PreviewCell {
    PreviewPixel sum;
    PreviewPixel last;
};

// Which image of the cells a frame shows.
using PreviewImage = PreviewPixel PreviewCell::*;

struct PreviewAccumulators {
    std::span<PreviewCell> cells;

    // A hit whose index lies outside the cells is not accumulated.
    void add(std::uint32_t index, std::uint64_t toa, std::uint64_t tot,
             std::uint32_t ftoa) noexcept {
        if (index >= cells.size()) return;
        PreviewCell& cell = cells[index];
        cell.sum.toa += toa;
        cell.sum.tot += tot;
        cell.sum.ftoa += ftoa;
        cell.sum.hits += 1;
        cell.last = {toa, tot, ftoa, cell.last.hits + 1};
    }
    void add(const DdToaTot::Packet& hit) noexcept {
        add(hit.matrixIndex, hit.toa >> 4, hit.tot & 0xFFFF,
            static_cast<std::uint32_t>(hit.toa & 0xF));
    }
    void add(const qn::_RawTpx3Pixel& hit) noexcept;
};

// Clears every newest-hit record older than the fade window before now (records at time 0
// are never faded).
void fadeLastHits(std::span<PreviewCell> cells, std::uint64_t now, double windowSeconds) noexcept;

// Where a preview frame comes from and what it is for.
struct PreviewSource {
    qn::IFrameFactory* factory;
    qn::IDevTpx3* device;                // may be null: 256 x 256, ToA in time, mode 0
    std::span<const PreviewCell> cells;  // empty: the frame comes back unfilled
    PreviewImage image;
};

// A new host frame (u64 main pixels plus the sub-frames of the device's mode), filled from
// the accumulator; null without a frame factory.
qn::IMpxFrame* buildPreviewFrame(const PreviewSource& source);

}  // namespace brix
