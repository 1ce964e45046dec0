// Generation rate of the simulated data-driven stream: it must outrun any consumer, so
// that benchmarks of the plug-in measure the plug-in. Also the end-to-end rate through a
// fast-paced readout and the real-time pacing error.
#include <benchmark/benchmark.h>
#include "brix_sdk.h"
#include "brix_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

// Each iteration builds, drains and deletes its own stream from the same source settings, so setup
// and teardown are part of the measured time. Hits and bytes are summed over the iterations and
// turned into rates only at the end.
void generate(benchmark::State& state, BrixSimSourceKind kind) {
    const double seconds = 0.5;
    const double rate = 8.0e7;
    std::uint64_t hits = 0, bytes = 0;
    for (auto _ : state) {
        BrixSimSource source{kind, rate, 1, nullptr, 0};
        BrixSimStream* stream = brix_sim_stream_new(&source, seconds);
        const std::uint8_t* data = nullptr;
        std::uint64_t size = 0;
        // An empty chunk ends the stream; a nonzero result ends the loop too.
        while (brix_sim_stream_next(stream, &data, &size) == 0 && size)
            benchmark::DoNotOptimize(data);
        // The totals must be read while the stream still exists, after it has been drained.
        BrixSimStats stats{};
        brix_sim_stream_stats(stream, &stats);
        hits += stats.hits;
        bytes += stats.bytes;
        brix_sim_stream_delete(stream);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(hits));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // Scaled to millions before the library divides by the elapsed time, so the counter reads as
    // Mhits per second.
    state.counters["Mhits"] =
        benchmark::Counter(static_cast<double>(hits) / 1e6, benchmark::Counter::kIsRate);
}

void BM_GenerateUniform(benchmark::State& state) { generate(state, BRIX_SIM_SOURCE_UNIFORM); }
void BM_GenerateClusters(benchmark::State& state) { generate(state, BRIX_SIM_SOURCE_CLUSTERS); }
BENCHMARK(BM_GenerateUniform)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateClusters)->Unit(benchmark::kMillisecond)->UseRealTime();

// Does nothing with the data, so the benchmarks measure delivery without any consumer's cost.
void ignore(BrixAcquisition*, void*) {}

// Both callers configure the simulated device before calling this. The returned context belongs to
// the caller, who must delete it.
BrixContext* openDataDriven(float seconds) {
    BrixContext* ctx = brix_ctx_new();
    brix_dev_open(ctx, "sim:1a2b");
    brix_board_power_on(ctx, "Readout");
    brix_board_power_on(ctx, "Chipboard");
    brix_acq_set_data_callback(ctx, "DATA", ignore, nullptr);
    brix_chip_mode_select(ctx, "0:tpx3-dd-toa-tot");
    brix_trigger_set_shutter_duration(ctx, seconds);
    return ctx;
}

// Through the SDK functions, delivering every chunk to a data function on the simulator's thread.
void BM_FastReadoutDelivery(benchmark::State& state) {
    // Starts from default simulator settings, so nothing set by a benchmark that ran earlier in
    // the process carries over.
    brix_sim_reset_default();
    BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, 8.0e7, 1, nullptr, 0};
    brix_sim_set_source("sim:1a2b", &source);
    brix_sim_set_pacing("sim:1a2b", BRIX_SIM_PACING_FAST);
    BrixContext* ctx = openDataDriven(0.5f);
    std::uint64_t hits = 0;
    for (auto _ : state) {
        // The context is opened once outside the loop; an iteration is one begin, trigger and end.
        brix_acq_begin(ctx, "DATA");
        brix_trigger(ctx);
        brix_acq_end(ctx, "DATA");
        BrixSimStats stats{};
        brix_sim_last_stats("sim:1a2b", &stats);
        hits += stats.hits;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(hits));
    state.counters["Mhits"] =
        benchmark::Counter(static_cast<double>(hits) / 1e6, benchmark::Counter::kIsRate);
    brix_ctx_delete(ctx);
}
BENCHMARK(BM_FastReadoutDelivery)->Unit(benchmark::kMillisecond)->UseRealTime();

// Real-time pacing: how far the wall time of a paced shutter is from its nominal length.
void BM_RealtimePacing(benchmark::State& state) {
    // Needed here because no pacing is set below: without the reset, the fast pacing chosen by the
    // delivery benchmark could still be in force.
    brix_sim_reset_default();
    BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, 2.0e6, 1, nullptr, 0};
    brix_sim_set_source("sim:1a2b", &source);
    const float seconds = 0.25f;
    BrixContext* ctx = openDataDriven(seconds);
    double worst = 0.0;
    for (auto _ : state) {
        // The clock also covers begin and end, so their cost counts as overrun.
        const auto started = std::chrono::steady_clock::now();
        brix_acq_begin(ctx, "DATA");
        brix_trigger(ctx);
        brix_acq_end(ctx, "DATA");
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Relative overrun: 0.26 s for a 0.25 s shutter gives 0.04, reported as 4 %. As the
        // maximum starts at 0, a run that finishes early reads as no overrun.
        worst = std::max(worst, took / seconds - 1.0);
    }
    state.counters["worst_overrun_%"] = worst * 100.0;
    brix_ctx_delete(ctx);
}
// A fixed count keeps the library from choosing its own, so the worst case is always taken over
// four shutters.
BENCHMARK(BM_RealtimePacing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace
