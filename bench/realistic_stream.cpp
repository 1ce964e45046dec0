// Generator of a realistic read block for the benchmarks.
#include "bench/realistic_stream.h"

#include <random>

namespace bench {

namespace {
void appendWord(std::vector<std::uint8_t>& bytes, std::uint64_t word) {
    // Low byte first; bits 48 and up are dropped.
    for (int i = 0; i < 6; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
}
}  // namespace

Stream makeRealisticBlock(std::uint64_t seed, std::size_t bytes) {
    std::mt19937_64 random(seed);
    Stream stream{{}, 0};
    stream.bytes.reserve(bytes);
    std::uint64_t time = 1'000'000;  // 25 ns ticks
    std::uint64_t nextControl = 300;
    while (stream.bytes.size() < bytes) {
        // The test precedes the decrement, so exactly 300 hits come before the first control
        // packet, then 200 to 399 between later ones. The wrap below zero is overwritten at once.
        if (nextControl-- == 0) {
            appendWord(stream.bytes, 3ull << 46 | (time & 0xFFFFFFFF));
            nextControl = 200 + random() % 200;
            continue;
        }
        const std::uint64_t bits = random();
        time += bits % 3;                                       // about 40 Mhits/s
        // Up to 7 ticks early; the large starting time keeps this from going below zero.
        const std::uint64_t jittered = time - (bits >> 2) % 8;  // hits arrive slightly out of order
        const std::uint64_t index = (bits >> 8) & 0xFFFF;
        const std::uint64_t tot = (bits >> 24) & 0x3FF;
        const std::uint64_t fine = (bits >> 34) & 0xF;
        // Index sits at bit 30, ToT at 20, time at 4. Bits 46 and 47 stay 0, which tells a hit
        // from a control word.
        appendWord(stream.bytes, index << 30 | tot << 20 | (jittered & 0xFFFF) << 4 | fine);
        ++stream.hits;
    }
    return stream;
}

}  // namespace bench
