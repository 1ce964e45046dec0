// Clusters and tracks: each event is a round blob or a straight track whose pixels fire
// within a few ticks of each other, so that a preview looks like a radiation field.
//
// The shapes are drawn once per source, a few hundred of them; an event places one of them at
// a random spot of the matrix. A hit then costs a handful of operations and a few bits of one
// random word, so the simulator outruns the plug-in it feeds.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/core/hit_source.h"
#include "sim/core/rng.h"

namespace brix::sim {
namespace {

constexpr std::uint32_t kShapes = 512;
// Per hit: 2 bits of time jitter and 4 of fine time, from the low 60 bits of a random word.
// A 1 bit above them marks what is left, so no separate count is kept: the word is spent once
// only the mark remains.
constexpr unsigned kBitsPerHit = 6;
constexpr unsigned kHitsPerRandom = 64 / kBitsPerHit;
constexpr std::uint64_t kRandomMark = std::uint64_t{1} << (kHitsPerRandom * kBitsPerHit);

// Matrix coordinates packed as (y + kBias) << 16 | (x + kBias): one addition moves both, and
// the bias keeps a negative step in x from borrowing from y. A pixel is on the matrix when
// both coordinates lie in [kBias, kBias + 255].
constexpr std::uint32_t kBias = 0x1000;
constexpr std::uint32_t kOnMatrixMask = 0xFF00FF00u;
constexpr std::uint32_t kOnMatrix = kBias << 16 | kBias;

constexpr std::uint32_t packPixel(std::uint32_t x, std::uint32_t y) {
    return (y + kBias) << 16 | (x + kBias);
}
constexpr std::uint16_t matrixIndex(std::uint32_t packed) {
    return static_cast<std::uint16_t>((packed >> 8 & 0xFF00) | (packed & 0xFF));
}

constexpr std::uint32_t packStep(int dx, int dy) {
    return static_cast<std::uint32_t>(dy * 65536 + dx);
}
constexpr bool onMatrix(std::uint32_t packed) { return (packed & kOnMatrixMask) == kOnMatrix; }

// A pixel of a shape: its step from the event's pixel, packed and as a step of the matrix
// index, and its ToT.
struct Offset {
    std::uint32_t step;
    std::int16_t indexStep;
    std::uint16_t tot;
};

// The corners of a shape's bounding box, as packed steps.
struct Reach {
    std::uint32_t low;
    std::uint32_t high;
};

// Blobs and tracks around a centre that lies in pixel (0, 0), as offsets from that pixel.
class ShapeBook {
public:
    explicit ShapeBook(Rng& rng) {
        starts_.push_back(0);
        for (std::uint32_t s = 0; s < kShapes; ++s) {
            box_ = {};
            const double fx = rng.unit(), fy = rng.unit();
            if (rng.unit() < 0.6)
                blob(rng);
            else
                track(rng, fx, fy);
            starts_.push_back(static_cast<std::uint32_t>(offsets_.size()));
            reaches_.push_back({packStep(box_.minX, box_.minY), packStep(box_.maxX, box_.maxY)});
        }
    }

    const Offset* begin(std::uint32_t shape) const { return offsets_.data() + starts_[shape]; }
    const Offset* end(std::uint32_t shape) const { return offsets_.data() + starts_[shape + 1]; }
    // Whether every pixel of the shape lies on the matrix when its centre is at pixel.
    bool wholeOnMatrix(std::uint32_t shape, std::uint32_t pixel) const {
        return onMatrix(pixel + reaches_[shape].low) && onMatrix(pixel + reaches_[shape].high);
    }

private:
    void add(int dx, int dy, double tot) {
        if (tot < 1.0) return;
        offsets_.push_back({packStep(dx, dy), static_cast<std::int16_t>(dy * 256 + dx),
                            static_cast<std::uint16_t>(std::min(tot, 1023.0))});
        box_ = {std::min(box_.minX, dx), std::max(box_.maxX, dx), std::min(box_.minY, dy),
                std::max(box_.maxY, dy)};
    }

    void blob(Rng& rng) {
        const double sigma = 0.6 + 1.2 * rng.unit();
        const double peak = 120.0 + 400.0 * rng.unit();
        const int reach = static_cast<int>(std::ceil(2.5 * sigma));
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const double d2 = dx * dx + dy * dy;
                if (d2 > reach * reach) continue;
                add(dx, dy, peak * std::exp(-d2 / (2.0 * sigma * sigma)));
            }
    }

    void track(Rng& rng, double fx, double fy) {
        const double angle = 2.0 * M_PI * rng.unit();
        const double length = 5.0 + 55.0 * rng.unit();
        const double dx = std::cos(angle), dy = std::sin(angle);
        const double core = 60.0 + 120.0 * rng.unit();
        int lastX = 1 << 20, lastY = 1 << 20;
        for (double s = 0.0; s <= length; s += 0.7) {
            const int x = static_cast<int>(std::floor(fx + s * dx)),
                      y = static_cast<int>(std::floor(fy + s * dy));
            if (x == lastX && y == lastY) continue;
            lastX = x;
            lastY = y;
            add(x, y, core * (0.8 + 0.4 * rng.unit()));
            // A halo on one side, weaker: charge spreading off the track.
            add(x + (dy > 0 ? 1 : -1), y + (dx > 0 ? -1 : 1), core * 0.25);
        }
    }

    std::vector<Offset> offsets_;
    std::vector<std::uint32_t> starts_;
    std::vector<Reach> reaches_;
    struct {
        int minX, maxX, minY, maxY;
    } box_{};  // of the shape being drawn, centre included
};

class ClusterSource final : public HitSource {
public:
    ClusterSource(double rate, std::uint64_t seed, std::uint64_t start, std::uint64_t duration)
        : rng_(seed),
          shapes_(rng_),
          target_(hitCount(rate, duration)),
          start_(start),
          duration_(duration),
          last_(start + (duration ? duration - 1 : 0)) {}

    std::size_t next(std::span<Hit> out) override {
        // The last event is cut so that the window holds exactly rate x duration hits.
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), target_ - emitted_));
        std::size_t n = 0;
        while (n < wanted) {
            if (pos_ == end_) startEvent(emitted_ + n);
            n = wholeOnMatrix_ ? emitEvent<true>(out.first(wanted), n)
                               : emitEvent<false>(out.first(wanted), n);
        }
        emitted_ += n;
        return n;
    }

private:
    static std::uint64_t hitCount(double rate, std::uint64_t duration) {
        return static_cast<std::uint64_t>(
            std::llround(rate * static_cast<double>(duration) * kTickSeconds));
    }

    // Events follow the hits already produced, so the hit rate holds whatever the sizes. Every
    // shape holds its centre pixel, so every event yields at least one hit.
    void startEvent(std::uint64_t emitted) {
        __extension__ using U128 = unsigned __int128;
        time_ = start_ + static_cast<std::uint64_t>(U128{duration_} * emitted / target_);
        const std::uint64_t r = rng_.next();
        const auto shape = static_cast<std::uint32_t>(r % kShapes);
        pixel_ = packPixel((r >> 16) & 0xFF, (r >> 24) & 0xFF);
        wholeOnMatrix_ = shapes_.wholeOnMatrix(shape, pixel_);
        pos_ = shapes_.begin(shape);
        end_ = shapes_.end(shape);
    }

    // The current event's hits into out from n on, until the event or out ends; returns the new
    // n. The event's state is kept in locals, and few of them: in members, or spilled for want
    // of registers, every hit would carry it through memory and wait for it. An event that lies
    // wholly on the matrix, as most do, needs no check per pixel.
    template <bool kWholeOnMatrix>
    std::size_t emitEvent(std::span<Hit> out, std::size_t n) {
        const Offset* pos = pos_;
        const Offset* const end = end_;
        std::uint64_t random = random_;
        const std::uint64_t time = time_;
        const std::uint64_t last = last_;
        const std::uint32_t pixel = pixel_;
        const std::uint16_t centre = matrixIndex(pixel);
        Hit* hit = out.data() + n;
        Hit* const outEnd = out.data() + out.size();
        for (; pos != end && hit != outEnd; ++pos) {
            std::uint16_t index = 0;
            if constexpr (kWholeOnMatrix) {
                index = static_cast<std::uint16_t>(centre + pos->indexStep);
            } else {
                const std::uint32_t at = pixel + pos->step;
                if (!onMatrix(at)) continue;
                index = matrixIndex(at);
            }
            if (random <= 1) random = freshRandom();
            const std::uint64_t t = time + (random & 3);
            hit->toa = t < last ? t : last;
            hit->ftoa = static_cast<std::uint8_t>((random >> 2) & 0xF);
            hit->index = index;
            hit->tot = pos->tot;
            ++hit;
            random >>= kBitsPerHit;
        }
        pos_ = pos;
        random_ = random;
        return static_cast<std::size_t>(hit - out.data());
    }

    // Out of line: once in ten hits, and its constants would take registers the loop needs.
    [[gnu::noinline]] std::uint64_t freshRandom() {
        return (rng_.next() & (kRandomMark - 1)) | kRandomMark;
    }

    Rng rng_;
    ShapeBook shapes_;
    std::uint64_t target_;
    std::uint64_t emitted_ = 0;
    std::uint64_t start_;
    std::uint64_t duration_;
    std::uint64_t last_;
    std::uint64_t time_ = 0;
    std::uint32_t pixel_ = 0;  // the event's pixel, packed
    bool wholeOnMatrix_ = false;
    const Offset* pos_ = nullptr;
    const Offset* end_ = nullptr;
    std::uint64_t random_ = 0;  // unused random bits under their mark; 0 or 1 when spent
};

}  // namespace

std::unique_ptr<HitSource> makeClusterSource(double hitRate, std::uint64_t seed,
                                             std::uint64_t startTicks,
                                             std::uint64_t durationTicks) {
    return std::make_unique<ClusterSource>(hitRate, seed, startTicks, durationTicks);
}

}  // namespace brix::sim
