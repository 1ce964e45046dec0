// Clusters and tracks: each event is a round blob or a straight track whose pixels fire
// within a few ticks of each other, so that a preview looks like a radiation field.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/core/hit_source.h"
#include "sim/core/rng.h"

namespace brix::sim {
namespace {

class ClusterSource final : public HitSource {
public:
    ClusterSource(double rate, std::uint64_t seed, std::uint64_t start, std::uint64_t duration)
        : rng_(seed), target_(hitCount(rate, duration)), start_(start), duration_(duration),
          last_(start + (duration ? duration - 1 : 0)) {}

    std::size_t next(std::span<Hit> out) override {
        std::size_t n = 0;
        while (n < out.size()) {
            if (pos_ == pending_.size()) {
                if (emitted_ >= target_) break;
                makeEvent(eventTime());
            }
            // The last event is cut so that the window holds exactly rate x duration hits.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(
                {out.size() - n, pending_.size() - pos_, target_ - emitted_}));
            std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pos_), take,
                        out.begin() + static_cast<std::ptrdiff_t>(n));
            pos_ += take;
            n += take;
            emitted_ += take;
            if (emitted_ == target_) pos_ = pending_.size();
        }
        return n;
    }

private:
    static std::uint64_t hitCount(double rate, std::uint64_t duration) {
        return static_cast<std::uint64_t>(std::llround(rate * static_cast<double>(duration) * kTickSeconds));
    }

    // Events follow the hits already produced, so the hit rate holds whatever the sizes.
    std::uint64_t eventTime() const {
        __extension__ using U128 = unsigned __int128;
        return start_ + static_cast<std::uint64_t>(U128{duration_} * emitted_ / target_);
    }

    void add(int x, int y, double tot, std::uint64_t time) {
        if (x < 0 || x > 255 || y < 0 || y > 255 || tot < 1.0) return;
        Hit h;
        h.index = static_cast<std::uint16_t>(y * 256 + x);
        h.tot = static_cast<std::uint16_t>(std::min(tot, 1023.0));
        const std::uint64_t t = time + rng_.below(4);
        h.toa = t < last_ ? t : last_;
        h.ftoa = static_cast<std::uint8_t>(rng_.below(16));
        pending_.push_back(h);
    }

    void blob(double cx, double cy, std::uint64_t time) {
        const double sigma = 0.6 + 1.2 * rng_.unit();
        const double peak = 120.0 + 400.0 * rng_.unit();
        const int reach = static_cast<int>(std::ceil(2.5 * sigma));
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const double d2 = dx * dx + dy * dy;
                if (d2 > reach * reach) continue;
                add(static_cast<int>(cx) + dx, static_cast<int>(cy) + dy,
                    peak * std::exp(-d2 / (2.0 * sigma * sigma)), time);
            }
    }

    void track(double cx, double cy, std::uint64_t time) {
        const double angle = 2.0 * M_PI * rng_.unit();
        const double length = 5.0 + 55.0 * rng_.unit();
        const double dx = std::cos(angle), dy = std::sin(angle);
        const double core = 60.0 + 120.0 * rng_.unit();
        int lastX = -1, lastY = -1;
        for (double s = 0.0; s <= length; s += 0.7) {
            const int x = static_cast<int>(cx + s * dx), y = static_cast<int>(cy + s * dy);
            if (x == lastX && y == lastY) continue;
            lastX = x;
            lastY = y;
            add(x, y, core * (0.8 + 0.4 * rng_.unit()), time);
            // A halo on one side, weaker: charge spreading off the track.
            add(x + (dy > 0 ? 1 : -1), y + (dx > 0 ? -1 : 1), core * 0.25, time);
        }
    }

    void makeEvent(std::uint64_t time) {
        pending_.clear();
        pos_ = 0;
        const double cx = 256.0 * rng_.unit(), cy = 256.0 * rng_.unit();
        if (rng_.unit() < 0.6) blob(cx, cy, time);
        else track(cx, cy, time);
    }

    Rng rng_;
    std::uint64_t target_;
    std::uint64_t emitted_ = 0;
    std::uint64_t start_;
    std::uint64_t duration_;
    std::uint64_t last_;
    std::vector<Hit> pending_;
    std::size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<HitSource> makeClusterSource(double hitRate, std::uint64_t seed,
                                             std::uint64_t startTicks, std::uint64_t durationTicks) {
    return std::make_unique<ClusterSource>(hitRate, seed, startTicks, durationTicks);
}

}  // namespace brix::sim
