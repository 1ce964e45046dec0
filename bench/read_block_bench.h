// Shared by the benchmarks of the main reader: the realistic default read block, filling the
// ring with it, and the converter alone on it as the baseline to compare with.
#pragma once

#include "bench/realistic_stream.h"
#include "pixels/block_decoder.h"
#include "pixels/tpx3pixelsdax.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <span>

namespace bench {

inline const Stream& readBlock() {
    static const Stream stream = makeRealisticBlock(42, kReadBlockBytes);
    return stream;
}

// Copies one read block into the ring, write block by write block, as the device's reader does.
inline void fillReadBlock(HwDax::Tpx3PixelsDax& data, const Stream& stream) {
    std::lock_guard lock(data.ring().dataLock());
    for (std::size_t offset = 0; offset < kReadBlockBytes; offset += kWriteBlockBytes) {
        unsigned char* block = data.blockToWrite();
        if (block == nullptr) return;
        std::memcpy(block, stream.bytes.data() + offset, kWriteBlockBytes);
        data.blockWritten();
    }
}

// Raw input bytes per second, and hits per second.
inline void reportRates(benchmark::State& state, const Stream& stream) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.bytes.size()));
    state.counters["hits"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(stream.hits),
        benchmark::Counter::kIsRate);
}

// The converter alone, decoding the block the way the main reader does (part by part through
// the block decoder, records in cache) and storing nothing: the baseline for the main reader.
inline void convertOnly(benchmark::State& state) {
    const Stream& stream = readBlock();
    brix::BlockDecoder decoder;
    for (auto _ : state) {
        std::size_t hits = 0;
        decoder.decode(stream.bytes, [&](std::span<const DdToaTot::Packet> records) {
            benchmark::DoNotOptimize(records.data());
            hits += records.size();
        });
        if (hits != stream.hits) state.SkipWithError("hit count differs");
    }
    reportRates(state, stream);
}

}  // namespace bench
