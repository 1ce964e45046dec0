// Vector converter against the one-packet decoder on the same read block, side by side.
// Counters: hits/s, packets/s and input bytes/s (bytes_per_second), all over real time, as
// every benchmark here reports (one thread: its CPU time is beside it).
#include "bench/realistic_stream.h"
#include "pixels/one_packet_decoder.h"
#include "pixels/packet_array_pool.h"
#include "pixels/raw_packet_converter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

const bench::Stream& readBlock() {
    static const bench::Stream stream = bench::makeRealisticBlock(42, bench::kReadBlockBytes);
    return stream;
}

const bench::Stream& writeBlock() {
    static const bench::Stream stream = bench::makeRealisticBlock(42, bench::kWriteBlockBytes);
    return stream;
}

void reportRates(benchmark::State& state, const bench::Stream& stream) {
    const auto blocks = static_cast<double>(state.iterations());
    state.counters["hits"] =
        benchmark::Counter(blocks * static_cast<double>(stream.hits), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.bytes.size()));
}

void checkHits(benchmark::State& state, const bench::Stream& stream, std::size_t decoded) {
    if (decoded != stream.hits) {
        state.SkipWithError("decoded hit count differs from the generated one");
    }
}

// The pool's array is faulted in once, before timing, as it is after the first block.
void warmUp(DdToaTot::PacketArrayPool& pool, std::size_t records) {
    const DdToaTot::Packets packets = pool.acquire(records);
    if (packets.data() != nullptr) {
        std::memset(const_cast<DdToaTot::Packet*>(packets.data()), 0,
                    records * sizeof(DdToaTot::Packet));
    }
}

enum class Decoder { Avx2, OnePacket };

// Both decoders write into an array from the same pool, as the pixel data object does.
void convertBlocks(benchmark::State& state, Decoder decoder, const bench::Stream& stream) {
    DdToaTot::PacketArrayPool pool(1);
    warmUp(pool, stream.bytes.size() / 6);
    for (auto _ : state) {
        DdToaTot::Packets packets;
        if (decoder == Decoder::Avx2) {
            packets = Tpx3Pipeline::RawPacketConverter(stream.bytes, &pool).convert();
        } else {
            packets = pool.acquire(stream.bytes.size() / 6);
            DdToaTot::OnePacket::decode(stream.bytes, packets);
        }
        benchmark::DoNotOptimize(packets.data());
        benchmark::ClobberMemory();
        checkHits(state, stream, packets.size());
    }
    reportRates(state, stream);
}

// A default read block: the records (16 bytes a hit) go far beyond the caches.
void BM_Convert(benchmark::State& state, Decoder decoder) {
    convertBlocks(state, decoder, readBlock());
}

// One write block: records stay in cache, so this shows the decoding work alone.
void BM_ConvertWriteBlock(benchmark::State& state, Decoder decoder) {
    convertBlocks(state, decoder, writeBlock());
}

// A write block of filler only (the end-of-stream fill, the padding of a short chunk), and
// one whose second half is filler: no records, only the time reference moves.
const bench::Stream& fillerBlock() {
    static const bench::Stream stream{std::vector<std::uint8_t>(bench::kWriteBlockBytes, 0xFF), 0};
    return stream;
}

const bench::Stream& paddedBlock() {
    static const bench::Stream stream = [] {
        bench::Stream padded = bench::makeRealisticBlock(42, bench::kWriteBlockBytes / 2);
        padded.bytes.resize(bench::kWriteBlockBytes, 0xFF);
        return padded;
    }();
    return stream;
}

void BM_ConvertFiller(benchmark::State& state, Decoder decoder) {
    convertBlocks(state, decoder, fillerBlock());
    state.counters["packets"] =
        benchmark::Counter(static_cast<double>(state.iterations()) *
                               static_cast<double>(fillerBlock().bytes.size() / 6),
                           benchmark::Counter::kIsRate);
}

void BM_ConvertPadded(benchmark::State& state, Decoder decoder) {
    convertBlocks(state, decoder, paddedBlock());
}

// What a fresh array per block costs: every 4 KiB of records is a page fault.
void BM_ConvertFreshArray(benchmark::State& state) {
    const bench::Stream& stream = readBlock();
    for (auto _ : state) {
        const auto packets = Tpx3Pipeline::RawPacketConverter(stream.bytes).convert();
        benchmark::DoNotOptimize(packets.data());
        checkHits(state, stream, packets.size());
    }
    reportRates(state, stream);
}

BENCHMARK_CAPTURE(BM_Convert, avx2, Decoder::Avx2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Convert, one_packet, Decoder::OnePacket)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertWriteBlock, avx2, Decoder::Avx2)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertWriteBlock, one_packet, Decoder::OnePacket)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertFiller, avx2, Decoder::Avx2)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertFiller, one_packet, Decoder::OnePacket)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertPadded, avx2, Decoder::Avx2)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertPadded, one_packet, Decoder::OnePacket)->UseRealTime();
BENCHMARK(BM_ConvertFreshArray)
    ->Name("BM_Convert/avx2_fresh_array")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
