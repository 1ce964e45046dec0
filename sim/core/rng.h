// Small, fast, seeded generator (wyrand); the same seed gives the same hits on every run.
#pragma once

#include <cstdint>

namespace brix::sim {

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        state_ += 0xA0761D6478BD642Fu;
        __extension__ using U128 = unsigned __int128;
        const U128 product = U128{state_} * U128{state_ ^ 0xE7037ED1A0B428DBu};
        return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
    }

    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uniform in [0, bound).
    std::uint32_t below(std::uint32_t bound) {
        return static_cast<std::uint32_t>(((next() >> 32) * bound) >> 32);
    }

private:
    std::uint64_t state_;
};

// A seed of its own for each salt, through splitmix64's finaliser: neighbouring salts (or
// seeds) give unrelated streams.
inline std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t salt) {
    auto finalise = [](std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    };
    return finalise(seed ^ finalise(salt + 0x9E3779B97F4A7C15u));
}

}  // namespace brix::sim
