// The data-driven path end to end: simulated readout at full speed -> SDK connection -> ring
// -> decoded pixels, taken by the reference host session from its DataReady callback.
//
// BM_DataDrivenEndToEnd/pool/* feeds pre-generated chunks (the simulator's pool source, which
// costs it almost nothing), so the rate is the plug-in's; .../clusters/* has the simulator
// generate clusters and tracks live. Every rate is hits over the wall-clock (real) time of
// whole acquisitions, from start to AcqFinished. Each has a 1 s shutter, because every
// acquisition also starts with a fixed 0.1-0.2 s (the device's 100 ms software-trigger window,
// the simulator building its pool) that would hide the rate of a short one. The first
// acquisition of each geometry (the first of the process for the first case) is timed on its
// own: first/later is its rate over the later ones'. peak_RSS/ring is the process's peak
// resident memory during the case over the ring size. lost counts the hits the readout sent
// that the host did not receive. After the timed acquisitions one more, untimed, sums the
// simulator's checksum over every hit the host read: the case fails unless hits and checksum
// equal what the readout sent.
#include <benchmark/benchmark.h>
#include "brix_sim.h"

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <span>
#include <string>

#include "device/tpx3dev.h"
#include "host/cli/hit_tally.h"
#include "host/kit/data_driven_session.h"
#include "host/kit/quorin.h"
#include "pixels/tpx3pixelsdax.h"

namespace {

constexpr const char* kReadout = "sim:1a2b";
constexpr double kMiB = 1024.0 * 1024.0;

// Peak resident memory of this process since the last reset, in bytes.
double peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0.0;
            status >> kib;
            return kib * 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0.0;
}

// Memory that earlier cases freed but the allocator kept is given back first: it is not this
// case's.
void resetPeakResident() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    double seconds = 0.0;
};

// One session for all the acquisitions of a case, as a host that measures repeatedly keeps
// its hit buffer.
Run measure(hostkit::DataDrivenSession& session, double shutter) {
    Run run;
    const auto started = std::chrono::steady_clock::now();
    session.start(shutter);
    session.waitForEnd(std::chrono::hours(1));
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    BrixSimStats stats{};
    brix_sim_last_stats(kReadout, &stats);
    run.received = session.hits();
    run.sent = stats.hits;
    return run;
}

// One acquisition whose hits are tallied as they are read: true when they are exactly the
// hits the readout sent.
bool receivedWhatWasSent(qn::IHwDevTpx3& dev, double shutter) {
    hostcli::HitTally received;
    hostkit::DataDrivenSession session(dev, {}, [&](std::span<const qn::_RawTpx3Pixel> hits) {
        hostcli::addHits(received, hits, brix_sim_hit_checksum_term);
    });
    session.start(shutter);
    session.waitForEnd(std::chrono::hours(1));
    BrixSimStats sent{};
    brix_sim_last_stats(kReadout, &sent);
    return received.hits == sent.hits && received.checksum == sent.checksum && sent.hits != 0;
}

// Arguments: read block size in MiB, ring size in MiB.
void endToEnd(benchmark::State& state, BrixSimSourceKind kind, double rate, double shutter) {
    brix_sim_reset_default();
    brix_sim_set_pacing(kReadout, BRIX_SIM_PACING_FAST);
    BrixSimSource source{kind, rate, 3, nullptr, 0};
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
    resetPeakResident();
    hostkit::DataDrivenSession session(dev);
    // The first acquisition sizes the ring and the pixel array; it is timed like the others.
    const Run first = measure(session, shutter);
    Run later;
    for (auto _ : state) {
        const Run run = measure(session, shutter);
        later.received += run.received;
        later.sent += run.sent;
        later.seconds += run.seconds;
        state.SetIterationTime(run.seconds);
    }
    const auto* pixels = dynamic_cast<HwDax::Tpx3PixelsDax*>(dev.lastData());
    const double ring = pixels != nullptr ? static_cast<double>(pixels->getAlocatedSize()) : 0.0;
    const double peak = peakResidentBytes();
    const std::uint64_t lost = (later.sent - later.received) + (first.sent - first.received);
    if (lost != 0) state.SkipWithError("hits were lost between the readout and the host");
    if (!receivedWhatWasSent(dev, shutter)) {
        state.SkipWithError("the hits read differ from those the readout sent (count or checksum)");
    }
    const double laterRate = static_cast<double>(later.received) / later.seconds;
    const double firstRate = static_cast<double>(first.received) / first.seconds;
    state.SetItemsProcessed(static_cast<std::int64_t>(later.received));
    state.counters["Mhits/s"] = laterRate / 1e6;
    state.counters["first_Mhits/s"] = firstRate / 1e6;
    state.counters["first/later"] = firstRate / laterRate;
    state.counters["peak_RSS_MiB"] = peak / kMiB;
    state.counters["peak_RSS/ring"] = ring > 0 ? peak / ring : 0.0;
    state.counters["lost"] = static_cast<double>(lost);
    dev.closeDevice();
}

void BM_Pool(benchmark::State& state) { endToEnd(state, BRIX_SIM_SOURCE_POOL, 1.0e9, 1.0); }
void BM_Clusters(benchmark::State& state) { endToEnd(state, BRIX_SIM_SOURCE_CLUSTERS, 4.0e8, 1.0); }

BENCHMARK(BM_Pool)
    ->Name("BM_DataDrivenEndToEnd/pool")
    ->Args({50, 600})
    ->Args({8, 128})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_Clusters)
    ->Name("BM_DataDrivenEndToEnd/clusters")
    ->Args({50, 600})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
