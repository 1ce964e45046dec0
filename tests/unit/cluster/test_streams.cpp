/*
 * Generates random hits event by event, shuffles them into a delayed arrival order, measures how
 * late they come and encodes them as pixel records. One generator feeds the decisions of a stream,
 * so adding, dropping or reordering a draw changes everything generated after it for the same
 * seed. The stream comes out in generation order, not time order, since events may overlap; the
 * delay step sorts by its own key and leaves the hit times untouched.
 */
#include "tests/unit/cluster/test_streams.h"

#include "tests/support/raw_pixel.h"

#include <algorithm>
#include <random>

namespace cluster_test {

namespace {

class Events {
public:
    // Width and height must be at least 1, or the position draws get an empty range.
    Events(const StreamShape& shape, std::uint32_t width, std::uint32_t height, std::uint32_t seed)
        : shape_(shape), width_(width), height_(height), random_(seed) {}

    std::vector<TestHit> run() {
        // Starting well above zero keeps times positive with non-negative shape settings, even
        // after coarse rounding (1000 becomes 992). The conversion to unsigned ToA relies on that.
        std::int64_t time = 1000;
        for (int e = 0; e < shape_.events; ++e) {
            // A uniform gap from 0 to twice the mean averages to the mean; a gap of 0 puts two
            // events at the same start time.
            time += std::uniform_int_distribution<std::int64_t>(0, 2 * shape_.meanGap)(random_);
            const int x = pick(0, static_cast<int>(width_) - 1);
            const int y = pick(0, static_cast<int>(height_) - 1);
            if (chance(shape_.trackShare))
                track(x, y, time);
            else
                blob(x, y, time);
        }
        // Moves the hits out, so an object is meant for one run.
        return std::move(hits_);
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    void blob(int cx, int cy, std::int64_t time) {
        const int reach = pick(0, shape_.maxBlobRadius);
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
                if (dx * dx + dy * dy <= reach * reach)
                    hit(cx + dx, cy + dy,
                        time +
                            std::uniform_int_distribution<std::int64_t>(0, shape_.spread)(random_));
    }

    void track(int x, int y, std::int64_t time) {
        // Both steps can be 0, and then the track stays on one pixel and fires it repeatedly,
        // trackStep apart.
        const int dx = pick(-1, 1), dy = pick(-1, 1);
        for (int i = 0; i < shape_.trackLength; ++i)
            hit(x + i * dx, y + i * dy, time + i * shape_.trackStep);
    }

    void hit(int x, int y, std::int64_t time) {
        // Events near an edge are clipped here, before the ToT and repeat draws, so a blob or
        // track may leave fewer hits than its shape suggests.
        if (x < 0 || y < 0 || x >= static_cast<int>(width_) || y >= static_cast<int>(height_))
            return;
        if (shape_.coarseTimes) time -= time % 16;
        const auto index = static_cast<std::uint32_t>(y) * width_ + static_cast<std::uint32_t>(x);
        const auto tot =
            chance(shape_.zeroTotShare) ? 0u : static_cast<std::uint32_t>(pick(1, 1023));
        hits_.push_back({time, index, tot});
        // The repeat has half the ToT, rounded down, so a ToT of 1 repeats as 0.
        if (chance(shape_.repeatShare))
            hits_.push_back({time + pick(0, 2 * static_cast<int>(shape_.spread)), index, tot / 2});
    }

    const StreamShape shape_;
    const std::uint32_t width_;
    const std::uint32_t height_;
    std::mt19937 random_;
    std::vector<TestHit> hits_;
};

}  // namespace

std::vector<TestHit> randomStream(const StreamShape& shape, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t seed) {
    return Events(shape, width, height, seed).run();
}

std::vector<TestHit> arrivalOrder(std::vector<TestHit> hits, std::int64_t maxDelay,
                                  std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::pair<std::int64_t, TestHit>> keyed;
    for (const TestHit& hit : hits)
        keyed.push_back(
            {hit.time + std::uniform_int_distribution<std::int64_t>(0, maxDelay)(random), hit});
    // The key is time plus delay. A hit can therefore trail an earlier arrival by at most
    // maxDelay, and lateCount with that same bound gives 0. Equal keys keep their input order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < hits.size(); ++i) hits[i] = keyed[i].second;
    return hits;
}

std::uint64_t lateCount(std::span<const TestHit> arrival, std::int64_t maxDisorder) {
    std::uint64_t late = 0;
    // Half the minimum leaves room to subtract maxDisorder without overflow. For times 100, 50, 95
    // and a limit of 10, only 50 is late; a hit exactly 10 behind would not count.
    std::int64_t newest = INT64_MIN / 2;
    for (const TestHit& hit : arrival) {
        if (hit.time < newest - maxDisorder) ++late;
        newest = std::max(newest, hit.time);
    }
    return late;
}

qn::_RawTpx3Pixel recordOf(std::uint64_t toa, std::uint32_t ftoa, std::uint32_t index,
                           std::uint32_t tot) {
    // The overflow flag is set on every other hit: it must not change anything.
    return brix::test::rawHit(index, toa, tot, ftoa, (index & 1) != 0);
}

std::vector<qn::_RawTpx3Pixel> recordsOf(std::span<const TestHit> hits) {
    std::vector<qn::_RawTpx3Pixel> records;
    for (const TestHit& hit : hits) {
        // Rounds up to the next multiple of 16 so that FToA is what must be subtracted: time 1000
        // gives ToA 63 and FToA 1008 - 1000 = 8. Times must not be negative.
        const auto toa = static_cast<std::uint64_t>((hit.time + 15) / 16);
        records.push_back(recordOf(
            toa, static_cast<std::uint32_t>(toa * 16 - static_cast<std::uint64_t>(hit.time)),
            hit.index, hit.tot));
    }
    return records;
}

}  // namespace cluster_test
