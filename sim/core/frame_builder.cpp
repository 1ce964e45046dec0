// Accumulates a shutter's hits per pixel, as the chip does in its frame-based modes.
#include "sim/core/frame_builder.h"

#include "brix_sim_packets.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace brix::sim {
namespace {

// Counts stop here instead of wrapping; the limit fits the 16-bit elements of the frame.
constexpr std::uint16_t kCounterMax = 11810;
constexpr std::uint32_t kItotMax = 16383;
constexpr std::uint32_t kEventMax = 1023;

// The flag is needed because a first hit may have ToT 0 and ToA 0, which would otherwise look like
// a pixel never hit.
struct PixelSum {
    std::uint32_t first = 0;   // ToT of the first hit, or integrated ToT
    std::uint32_t second = 0;  // ToA of the first hit, or hit count
    bool hit = false;
};

// Drains the source, so a builder can make only one pass and needs a fresh source for each
// shutter.
template <typename Visit>
void forEachHit(HitSource& source, Visit visit) {
    std::array<Hit, 4096> batch;
    for (std::size_t n; (n = source.next(batch)) != 0;)
        for (std::size_t i = 0; i < n; ++i) visit(batch[i]);
}

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Walks the pixels in index order, so the records come out sorted by index. It adds to stats,
// which the caller must have zeroed, and bytes 12 to 15 of each record stay 0.
std::vector<std::uint8_t> records(const std::vector<PixelSum>& sums, ChunkStats& stats) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t index = 0; index < sums.size(); ++index) {
        const PixelSum& s = sums[index];
        if (!s.hit) continue;
        std::uint8_t record[kRecordBytes] = {};
        putLe32(record, index);
        putLe32(record + 4, s.first);
        putLe32(record + 8, s.second);
        out.insert(out.end(), record, record + kRecordBytes);
        // One per record, not per detector hit: a pixel hit five times adds 1.
        ++stats.hits;
        stats.checksum += packets::checksumTerm(index, s.first, 0);
    }
    stats.packets = stats.hits;
    stats.bytes = out.size();
    return out;
}

}  // namespace

std::vector<std::uint16_t> buildCountingFrame(HitSource& hits, ChunkStats& stats) {
    std::vector<std::uint16_t> frame(kMatrixPixels, 0);
    forEachHit(hits, [&](const Hit& h) {
        if (frame[h.index] < kCounterMax) ++frame[h.index];
    });
    // The counters are taken from the finished frame, so they include the saturation: a pixel hit
    // 12000 times adds 11810 to hits.
    stats = {};
    for (std::uint32_t index = 0; index < kMatrixPixels; ++index) {
        stats.hits += frame[index];
        if (frame[index]) stats.checksum += packets::checksumTerm(index, frame[index], 0);
    }
    stats.packets = 1;
    stats.bytes = kMatrixPixels * sizeof(std::uint16_t);
    return frame;
}

std::vector<std::uint8_t> buildToaTotRecords(HitSource& hits, std::uint64_t risingTicks,
                                             ChunkStats& stats) {
    std::vector<PixelSum> sums(kMatrixPixels);
    forEachHit(hits, [&](const Hit& h) {
        PixelSum& s = sums[h.index];
        // The difference is unsigned, so no hit may lie before the shutter's rising time.
        const auto toa = static_cast<std::uint32_t>(h.toa - risingTicks);
        // Hits arrive only nearly in time order, so the earliest is found by comparison: ToA 20
        // followed by 12 keeps 12. On a tie the one produced first stays.
        if (!s.hit || toa < s.second) s = {h.tot, toa, true};
    });
    stats = {};
    return records(sums, stats);
}

std::vector<std::uint8_t> buildEventItotRecords(HitSource& hits, ChunkStats& stats) {
    std::vector<PixelSum> sums(kMatrixPixels);
    forEachHit(hits, [&](const Hit& h) {
        PixelSum& s = sums[h.index];
        // Clamped after each hit, so the 32-bit sum cannot overflow: 16380 + 10 gives 16383.
        s.first = std::min(s.first + h.tot, kItotMax);
        s.second = std::min(s.second + 1, kEventMax);
        s.hit = true;
    });
    stats = {};
    return records(sums, stats);
}

}  // namespace brix::sim
