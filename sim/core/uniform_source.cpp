// Uniform random hits: half a random word per hit gives pixel, ToT, fine time and jitter,
// which keeps generation far faster than any consumer.
#include <cmath>

#include "sim/core/hit_source.h"
#include "sim/core/rng.h"

namespace brix::sim {
namespace {

class UniformSource final : public HitSource {
public:
    // The last tick is start + duration - 1: a start of 100 and a duration of 40 give 139. A zero
    // duration gives start itself, which avoids stepping below it.
    UniformSource(double rate, std::uint64_t seed, std::uint64_t start, std::uint64_t duration)
        : rng_(seed),
          remaining_(hitCount(rate, duration)),
          clock_(start, duration, remaining_),
          last_(start + (duration ? duration - 1 : 0)) {}

    // Fills as much of out as hits remain and returns that number; 0 means the source is exhausted
    // or out was empty.
    std::size_t next(std::span<Hit> out) override {
        const std::size_t n =
            remaining_ < out.size() ? static_cast<std::size_t>(remaining_) : out.size();
        std::uint64_t r = 0;
        // The index restarts at 0 in each call, so a word is drawn before its upper half is used.
        // An odd n leaves the last upper half unused: three hits draw two words.
        for (std::size_t i = 0; i < n; ++i) {
            // One random word serves two hits: 30 bits of fields and 2 bits of jitter each.
            r = (i & 1) ? r >> 32 : rng_.next();
            const std::uint64_t t = clock_.advance() + ((r >> 30) & 3);
            Hit& h = out[i];
            // Up to 3 ticks of jitter could carry a hit past the end of the shutter, so its time
            // is capped at the last tick.
            h.toa = t < last_ ? t : last_;
            h.index = static_cast<std::uint16_t>(r);
            const auto tot = static_cast<std::uint16_t>((r >> 16) & 0x3FF);
            // A hit never reports a ToT of 0; raising it to 1 makes 1 twice as likely as the other
            // values.
            h.tot = tot ? tot : 1;
            h.ftoa = static_cast<std::uint8_t>((r >> 26) & 0xF);
        }
        remaining_ -= n;
        return n;
    }

private:
    // Rounds to the nearest whole hit: with 25 ns ticks, 1e6 hits per second over 40,000 ticks (1
    // ms) gives 1000.
    static std::uint64_t hitCount(double rate, std::uint64_t duration) {
        return static_cast<std::uint64_t>(
            std::llround(rate * static_cast<double>(duration) * kTickSeconds));
    }

    Rng rng_;
    // Must stay declared before clock_, whose initialiser reads it: members are initialised in
    // declaration order.
    std::uint64_t remaining_;
    EvenClock clock_;
    std::uint64_t last_;
};

}  // namespace

std::unique_ptr<HitSource> makeUniformSource(double hitRate, std::uint64_t seed,
                                             std::uint64_t startTicks,
                                             std::uint64_t durationTicks) {
    return std::make_unique<UniformSource>(hitRate, seed, startTicks, durationTicks);
}

// Kinds other than Clusters all get uniform hits here.
std::unique_ptr<HitSource> makeHitSource(const SourceSetup& wanted, std::uint64_t startTicks,
                                         std::uint64_t durationTicks) {
    if (wanted.kind == SourceKind::Clusters)
        return makeClusterSource(wanted.hitRate, wanted.seed, startTicks, durationTicks);
    return makeUniformSource(wanted.hitRate, wanted.seed, startTicks, durationTicks);
}

std::unique_ptr<HitSource> makeShutterHitSource(const SourceSetup& wanted,
                                                std::uint64_t risingTicks,
                                                std::uint64_t durationTicks) {
    SourceSetup shutter = wanted;
    // The rising time enters the seed, so a shutter's seed depends only on the configured seed and
    // its own start, not on how many shutters came before.
    shutter.seed = mixSeed(wanted.seed, risingTicks);
    return makeHitSource(shutter, risingTicks, durationTicks);
}

}  // namespace brix::sim
