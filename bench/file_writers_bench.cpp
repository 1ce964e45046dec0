// The data file writers, saving the realistic default read block from the ring.
//
// BM_Save/convert_only is the converter alone on the same block, as the baseline. BM_Save/t3p,
// BM_Save/t3pa and BM_Save/t3r save it through save() as a binary pixel file, a text pixel
// file and a raw file, appending to a file on tmpfs (/dev/shm, or the directory named by
// BRIX_BENCH_DIR) that is emptied before every iteration. "hits" is hits (for t3pa: lines) per
// second; bytes_per_second is raw input. BM_SaveToNull/* save through a link to /dev/null: the
// writers' own cost, without the file system's.
#include "bench/read_block_bench.h"
#include "pixels/tpx3pixelsdax.h"

#include "host/kit/quorin.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string benchFile(const char* extension) {
    const char* dir = std::getenv("BRIX_BENCH_DIR");
    return std::string(dir != nullptr ? dir : "/dev/shm") + "/brix_file_writers_bench_" +
           std::to_string(::getpid()) + "." + extension;
}

// /dev/null behind the name, or an empty file.
bool createFile(const std::string& name, bool toNull) {
    if (toNull) return ::symlink("/dev/null", name.c_str()) == 0;
    std::FILE* created = std::fopen(name.c_str(), "w");
    if (created != nullptr) std::fclose(created);
    return created != nullptr;
}

// The file's size once its header is written: a save of nothing writes the header and the
// metadata file, so that the timed saves append.
std::uintmax_t headerSize(HwDax::Tpx3PixelsDax& data, const std::string& name, bool toNull) {
    if (data.save(name.c_str(), 0, 0) != 0 || toNull) return 0;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    return error ? 0 : size;
}

void BM_Save(benchmark::State& state, const char* extension, bool toNull) {
    const bench::Stream& stream = bench::readBlock();
    const std::string name = benchFile(extension);
    if (!createFile(name, toNull)) {
        state.SkipWithError("cannot create the file");
        return;
    }
    hostkit::Quorin host;
    HwDax::Tpx3PixelsDax data(&host, false);
    data.reinit(2 * bench::kReadBlockBytes, bench::kReadBlockBytes, bench::kWriteBlockBytes);
    const auto header = static_cast<off_t>(headerSize(data, name, toNull));
    for (auto _ : state) {
        state.PauseTiming();
        data.onEvent(4);  // saved: the pixel array is free again
        bench::fillReadBlock(data, stream);
        if (!toNull && ::truncate(name.c_str(), header) != 0)
            state.SkipWithError("cannot empty the file");
        state.ResumeTiming();
        if (data.save(name.c_str(), 0, 0) != 0) state.SkipWithError("save failed");
    }
    bench::reportRates(state, stream);
    std::remove(name.c_str());
    std::remove((name + ".info").c_str());
    if (!host.logLines().empty()) state.SkipWithError(host.logLines().front().text.c_str());
}

}  // namespace

BENCHMARK(bench::convertOnly)
    ->Name("BM_Save/convert_only")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, t3p, "t3p", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, t3pa, "t3pa", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, t3r, "t3r", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, t3p, "t3p", true)
    ->Name("BM_SaveToNull/t3p")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, t3pa, "t3pa", true)
    ->Name("BM_SaveToNull/t3pa")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, t3r, "t3r", true)
    ->Name("BM_SaveToNull/t3r")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
