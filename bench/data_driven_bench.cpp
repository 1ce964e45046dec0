// The data-driven path end to end: simulated readout at full speed -> SDK connection -> ring
// -> decoded pixels, taken by the reference host session from its DataReady callback.
// Reports hits/s and checks that every hit the readout sent arrived.
#include <benchmark/benchmark.h>
#include "brix_sim.h"

#include <chrono>

#include "device/tpx3dev.h"
#include "host/kit/data_driven_session.h"
#include "host/kit/quorin.h"

namespace {

constexpr const char* kReadout = "sim:1a2b";

// Arguments: read block size in MiB, ring size in MiB.
void BM_DataDrivenEndToEnd(benchmark::State& state) {
    brix_sim_reset_default();
    brix_sim_set_pacing(kReadout, BRIX_SIM_PACING_FAST);
    const double seconds = 1.0;
    BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, 1.2e8, 3, nullptr, 0};
    brix_sim_set_source(kReadout, &source);
    hostkit::Quorin quorin("/tmp");
    brix::Tpx3Dev dev(kReadout, "Timepix3", &quorin);
    if (dev.initDevice() != 0) {
        state.SkipWithError("the simulated readout did not open");
        return;
    }
    dev.parameters()->get("DDBlockSize")->setU32(static_cast<std::uint32_t>(state.range(0)));
    dev.parameters()->get("DDBuffSize")->setU32(static_cast<std::uint32_t>(state.range(1)));
    qn::_Tpx3GeneralConfig config{};
    config.vcoEnabled = 1;
    config.dataDriven = 1;
    dev.setGeneralConfig(config);
    const auto measure = [&](double shutter, std::uint64_t& received, std::uint64_t& delivered) {
        hostkit::DataDrivenSession session(dev);
        session.start(shutter);
        session.waitForEnd(std::chrono::hours(1));
        BrixSimStats stats{};
        brix_sim_last_stats(kReadout, &stats);
        received += session.hits();
        delivered += stats.hits;
    };
    // The ring and the pixel array are sized (and touched) once per geometry: a short
    // acquisition first, so that the timed ones show the steady state.
    std::uint64_t warmHits = 0, warmSent = 0;
    measure(0.05, warmHits, warmSent);
    std::uint64_t hits = 0, sent = 0;
    for (auto _ : state) measure(seconds, hits, sent);
    const std::uint64_t lost = (sent - hits) + (warmSent - warmHits);
    if (lost != 0) state.SkipWithError("hits were lost between the readout and the host");
    state.SetItemsProcessed(static_cast<std::int64_t>(hits));
    state.SetBytesProcessed(static_cast<std::int64_t>(hits * 6));
    state.counters["Mhits/s"] =
        benchmark::Counter(static_cast<double>(hits) / 1e6, benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(lost);
    dev.closeDevice();
}
BENCHMARK(BM_DataDrivenEndToEnd)
    ->Args({50, 600})
    ->Args({8, 128})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
