// What one shutter of a frame-based acquisition yields: a Timepix counting frame, or the
// 16-byte records of a sequential Timepix3 read-out (index, ToT, ToA or count, unused).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/chunk_stats.h"
#include "sim/core/hit_source.h"

namespace brix::sim {

inline constexpr std::size_t kMatrixPixels = 65536;
inline constexpr std::size_t kRecordBytes = 16;

// Counts per pixel, saturating like the chip's counter.
std::vector<std::uint16_t> buildCountingFrame(HitSource& hits, ChunkStats& stats);
// One record per pixel hit: its first hit's ToT and ToA (ticks since the shutter opened).
std::vector<std::uint8_t> buildToaTotRecords(HitSource& hits, std::uint64_t risingTicks,
                                             ChunkStats& stats);
// One record per pixel hit: integrated ToT and the number of hits.
std::vector<std::uint8_t> buildEventItotRecords(HitSource& hits, ChunkStats& stats);

}  // namespace brix::sim
