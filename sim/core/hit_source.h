// Generators of the hits of one shutter window, in nearly rising time order: a hit is never
// more than kMaxLateTicks earlier than one produced before it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "sim/core/hit.h"
#include "sim/core/profile.h"

namespace brix::sim {

inline constexpr std::uint64_t kMaxLateTicks = 16;

class HitSource {
public:
    virtual ~HitSource() = default;
    // Fills the front of out; returns the number of hits written, 0 once the window is done.
    virtual std::size_t next(std::span<Hit> out) = 0;
};

// Evenly spread times over [start, start + duration) with random pixels, ToT and fine time.
std::unique_ptr<HitSource> makeUniformSource(double hitRate, std::uint64_t seed,
                                             std::uint64_t startTicks, std::uint64_t durationTicks);
// Round blobs and straight tracks whose ToT falls off from the centre line.
std::unique_ptr<HitSource> makeClusterSource(double hitRate, std::uint64_t seed,
                                             std::uint64_t startTicks, std::uint64_t durationTicks);
// The generator a source asks for; replay sources have no hit generator and get uniform.
std::unique_ptr<HitSource> makeHitSource(const SourceSetup& wanted, std::uint64_t startTicks,
                                         std::uint64_t durationTicks);
// The generator of one frame-based shutter: its hits are drawn from the source's seed and the
// shutter's rising time, so that frames differ as a detector's do, and a series repeats after
// the same set-up (seed and start ticks) and the same shutters.
std::unique_ptr<HitSource> makeShutterHitSource(const SourceSetup& wanted,
                                                std::uint64_t risingTicks,
                                                std::uint64_t durationTicks);

// Spreads count events evenly over a window. Fixed point with 32 fractional bits keeps
// the hot loop free of branches; the rounding never reaches the window's end.
class EvenClock {
public:
    EvenClock(std::uint64_t start, std::uint64_t duration, std::uint64_t count)
        : start_(start), step_(count ? (U128{duration} << 32) / count : 0) {}
    std::uint64_t advance() {
        const std::uint64_t now = start_ + static_cast<std::uint64_t>(position_ >> 32);
        position_ += step_;
        return now;
    }

private:
    __extension__ using U128 = unsigned __int128;
    std::uint64_t start_;
    U128 step_;
    U128 position_ = 0;
};

}  // namespace brix::sim
