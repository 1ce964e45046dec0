// The data-driven path of the pixel data object.
//
// BM_ReadBlock/convert_only and BM_ReadBlock/process_raw_data decode the same default read
// block side by side, both part by part through the block decoder as the product does: the
// converter alone (records left in cache), and the whole main reader (ring -> 13-byte pixel
// records in the pixel array). Both rates are real time; compare their bytes_per_second.
// BM_ReadBlock/store_only is the main reader's record store alone, and BM_ReadBlock/memory_fill
// writes the same pixel bytes with memset: how close the store comes to the machine's write
// bandwidth, and whether decoding and storing overlap (then process_raw_data would take less
// than convert_only and store_only together).
//
// BM_Writer/alone and BM_Writer/with_preview run a writer thread that fills the ring block by
// block (and frees read blocks as fast as an idle main reader would); the benchmark thread
// either idles or builds 256 x 256 previews. "previews" is previews per second, "writer" the
// writer's bytes per second; the writer's slowdown is the ratio of the two writer rates.
#include "bench/read_block_bench.h"
#include "pixels/raw_pixel_store.h"
#include "pixels/reserved_array.h"
#include "pixels/tpx3pixelsdax.h"

#include "host/kit/quorin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using bench::fillReadBlock;
using bench::readBlock;
using bench::reportRates;

constexpr std::size_t W = bench::kWriteBlockBytes;
constexpr std::size_t R = bench::kReadBlockBytes;

void BM_ProcessRawData(benchmark::State& state) {
    const bench::Stream& stream = readBlock();
    hostkit::Quorin host;
    HwDax::Tpx3PixelsDax data(&host, false);
    data.reinit(4 * R, R, W);  // the pixel array holds more than one read block of hits
    for (auto _ : state) {
        state.PauseTiming();
        data.setPixDataSize(data.pixelCapacity());  // empty pixel array, same storage
        fillReadBlock(data, stream);
        state.ResumeTiming();
        data.processRawData();
        if (data.pixelCount() != stream.hits) state.SkipWithError("hit count differs");
    }
    reportRates(state, stream);
}

// A pixel array as the main reader's, with room for the block's hits, already mapped.
brix::ReservedArray<qn::_RawTpx3Pixel>& blockPixels() {
    static brix::ReservedArray<qn::_RawTpx3Pixel> pixels;
    if (pixels.empty() && pixels.resize(readBlock().hits)) pixels.makeResident(readBlock().hits);
    return pixels;
}

// The records of the block's first part, stored again and again as one block's records, so
// that only the store is timed.
void BM_StoreOnly(benchmark::State& state) {
    const bench::Stream& stream = readBlock();
    std::vector<DdToaTot::Packet> part;
    brix::BlockDecoder decoder;
    decoder.decode(std::span(stream.bytes).first(brix::BlockDecoder::kPartBytes),
                   [&](std::span<const DdToaTot::Packet> records) {
                       part.assign(records.begin(), records.end());
                   });
    brix::ReservedArray<qn::_RawTpx3Pixel>& pixels = blockPixels();
    if (part.empty() || pixels.size() != stream.hits) state.SkipWithError("no records or pixels");
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.hits; at += part.size()) {
            const std::size_t n = std::min(part.size(), stream.hits - at);
            brix::storeRawPixels(std::span(part).first(n), pixels.data() + at);
        }
        benchmark::ClobberMemory();
    }
    reportRates(state, stream);
}

void BM_MemoryFill(benchmark::State& state) {
    const bench::Stream& stream = readBlock();
    brix::ReservedArray<qn::_RawTpx3Pixel>& pixels = blockPixels();
    if (pixels.size() != stream.hits) state.SkipWithError("no pixels");
    int value = 0;
    for (auto _ : state) {
        std::memset(static_cast<void*>(pixels.data()), ++value & 0xFF,
                    pixels.size() * sizeof(qn::_RawTpx3Pixel));
        benchmark::ClobberMemory();
    }
    reportRates(state, stream);
}

BENCHMARK(bench::convertOnly)
    ->Name("BM_ReadBlock/convert_only")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProcessRawData)
    ->Name("BM_ReadBlock/process_raw_data")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StoreOnly)
    ->Name("BM_ReadBlock/store_only")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemoryFill)
    ->Name("BM_ReadBlock/memory_fill")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Fills the ring without pause; a full ring is emptied as an idle main reader would.
class RingWriter {
public:
    RingWriter(HwDax::Tpx3PixelsDax& data, const bench::Stream& stream)
        : data_(data), stream_(stream), thread_([this] { run(); }) {}
    ~RingWriter() {
        stop_ = true;
        thread_.join();
    }
    std::uint64_t bytes() const { return bytes_.load(); }

private:
    void run() {
        std::size_t offset = 0;
        while (!stop_) {
            std::lock_guard lock(data_.ring().dataLock());
            unsigned char* block = data_.blockToWrite();
            if (block == nullptr) {
                data_.ring().releaseReadBlock();
                continue;
            }
            std::memcpy(block, stream_.bytes.data() + offset, W);
            data_.blockWritten();
            bytes_ += W;
            offset = (offset + W) % R;
        }
    }

    HwDax::Tpx3PixelsDax& data_;
    const bench::Stream& stream_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> bytes_{0};
    std::thread thread_;
};

void BM_Writer(benchmark::State& state, bool preview) {
    const bench::Stream& stream = readBlock();
    hostkit::Quorin host;
    HwDax::Tpx3PixelsDax data(&host, false);
    data.reinit(48 * W, 12 * W, W);  // a read block of 12 write blocks
    std::uint64_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        RingWriter writer(data, stream);
        for (auto _ : state) {
            if (preview) {
                qn::IMpxFrame* frame = data.previewMpxFrame();
                benchmark::DoNotOptimize(frame);
                host.factory().releaseData(frame);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        written = writer.bytes();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["writer"] =
        benchmark::Counter(static_cast<double>(written) / seconds, benchmark::Counter::kDefaults,
                           benchmark::Counter::kIs1024);
    if (preview)
        state.counters["previews"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Writer, alone, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Writer, with_preview, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
