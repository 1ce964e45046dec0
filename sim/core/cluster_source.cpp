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
// Per hit: 2 bits of time jitter and 4 of fine time.
constexpr unsigned kBitsPerHit = 6;

struct Offset {
    std::int16_t dx;
    std::int16_t dy;
    std::uint16_t tot;
};

// Blobs and tracks around a centre that lies in pixel (0, 0), as offsets from that pixel.
class ShapeBook {
public:
    explicit ShapeBook(Rng& rng) {
        starts_.push_back(0);
        for (std::uint32_t s = 0; s < kShapes; ++s) {
            const double fx = rng.unit(), fy = rng.unit();
            if (rng.unit() < 0.6)
                blob(rng);
            else
                track(rng, fx, fy);
            starts_.push_back(static_cast<std::uint32_t>(offsets_.size()));
        }
    }

    const Offset* begin(std::uint32_t shape) const { return offsets_.data() + starts_[shape]; }
    const Offset* end(std::uint32_t shape) const { return offsets_.data() + starts_[shape + 1]; }

private:
    void add(int dx, int dy, double tot) {
        if (tot < 1.0) return;
        offsets_.push_back({static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy),
                            static_cast<std::uint16_t>(std::min(tot, 1023.0))});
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
            n = emitEvent(out.first(wanted), n);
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
        x_ = static_cast<int>((r >> 16) & 0xFF);
        y_ = static_cast<int>((r >> 24) & 0xFF);
        pos_ = shapes_.begin(shape);
        end_ = shapes_.end(shape);
    }

    // The current event's hits into out from n on, until the event or out ends; returns the new
    // n. The event's state is kept in locals: in members, every store into out would force it
    // through memory, one round trip per hit.
    std::size_t emitEvent(std::span<Hit> out, std::size_t n) {
        const Offset* pos = pos_;
        const Offset* const end = end_;
        std::uint64_t random = random_;
        unsigned bitsLeft = bitsLeft_;
        const std::uint64_t time = time_;
        const std::uint64_t last = last_;
        const int x0 = x_, y0 = y_;
        for (; pos != end && n < out.size(); ++pos) {
            const int x = x0 + pos->dx, y = y0 + pos->dy;
            if (static_cast<unsigned>(x) > 255u || static_cast<unsigned>(y) > 255u) continue;
            if (bitsLeft < kBitsPerHit) {
                random = rng_.next();
                bitsLeft = 64;
            }
            Hit& h = out[n++];
            const std::uint64_t t = time + (random & 3);
            h.toa = t < last ? t : last;
            h.ftoa = static_cast<std::uint8_t>((random >> 2) & 0xF);
            h.index = static_cast<std::uint16_t>(y * 256 + x);
            h.tot = pos->tot;
            random >>= kBitsPerHit;
            bitsLeft -= kBitsPerHit;
        }
        pos_ = pos;
        random_ = random;
        bitsLeft_ = bitsLeft;
        return n;
    }

    Rng rng_;
    ShapeBook shapes_;
    std::uint64_t target_;
    std::uint64_t emitted_ = 0;
    std::uint64_t start_;
    std::uint64_t duration_;
    std::uint64_t last_;
    std::uint64_t time_ = 0;
    int x_ = 0;
    int y_ = 0;
    const Offset* pos_ = nullptr;
    const Offset* end_ = nullptr;
    std::uint64_t random_ = 0;
    unsigned bitsLeft_ = 0;
};

}  // namespace

std::unique_ptr<HitSource> makeClusterSource(double hitRate, std::uint64_t seed,
                                             std::uint64_t startTicks,
                                             std::uint64_t durationTicks) {
    return std::make_unique<ClusterSource>(hitRate, seed, startTicks, durationTicks);
}

}  // namespace brix::sim
