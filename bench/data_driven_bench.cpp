// The data-driven path end to end: simulated readout at full speed -> SDK connection -> ring
// -> decoded pixels, taken by the reference host session from its DataReady callback.
//
// BM_DataDrivenEndToEnd/pool/* feeds pre-generated chunks (the simulator's pool source, which
// costs it almost nothing), so the rate is the plug-in's; .../clusters/* has the simulator
// generate clusters and tracks live. Every time is real (wall-clock) time. An acquisition's
// set-up (setup_ms: from start to the first hits in the host, the device's 100 ms trigger
// window, the simulator's pool and the first read block included) is reported apart; Mhits/s
// is the rate of the hits after the first ones, over the time from their arrival to
// AcqFinished. Mhits/CPU_s is the hits over the CPU time of the whole process (every thread,
// set-up included). first_Mhits/s is the first acquisition of a fresh process (this program
// run again for it alone), first/later its rate over the later ones'. peak_RSS/ring is the
// process's peak resident memory during the case over the ring size. lost counts the hits the
// readout sent that the host did not receive. After the timed acquisitions one more, untimed,
// sums the simulator's checksum over every hit the host read: the case fails unless hits and
// checksum equal what the readout sent.
//
// .../pool_preview_every_50ms alternates acquisitions without and with a host asking for a
// preview every 50 ms, so that the machine's other work weighs on both alike: preview_cost_%
// is how much lower the rate is with the previews. .../pool_qnhost_read_block alternates the
// case's read block with qnhost's 4 MiB one, which brings the host data several times a second
// at low rates: its cost_% is how much lower the rate is with it. .../pool_live_view alternates
// acquisitions without and with the live view's work (an image from the preview and a status
// five times a second, four clients taking them over HTTP): live_cost_% is how much lower the
// rate is with it, live_images/s how many images the clients got.
#include <benchmark/benchmark.h>
#include "brix_sim.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "bench/live_view_load.h"
#include "device/tpx3dev.h"
#include "host/cli/hit_tally.h"
#include "host/cli/stream_command.h"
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

// One acquisition as the host saw it. Set-up is the time from start to the first hits in the
// host (the device's trigger window, the simulator's pool, the first read block filling); the
// stream's rate is taken over the hits after those, from their arrival to the end.
struct Run {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    double setupSeconds = 0.0;
    std::uint64_t streamHits = 0;
    double streamSeconds = 0.0;
    double cpuSeconds = 0.0;
    std::uint64_t previews = 0;
    std::uint64_t liveImages = 0;

    void add(const Run& other) {
        received += other.received;
        sent += other.sent;
        setupSeconds += other.setupSeconds;
        streamHits += other.streamHits;
        streamSeconds += other.streamSeconds;
        cpuSeconds += other.cpuSeconds;
        previews += other.previews;
        liveImages += other.liveImages;
    }
};

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// When the first hits of an acquisition reached the host, and how many came with them.
class FirstHits {
public:
    struct Arrival {
        std::chrono::steady_clock::time_point at;
        std::size_t hits;
    };
    void reset() {
        std::lock_guard lock(mutex_);
        arrival_.reset();
    }
    void take(std::size_t hits) {
        std::lock_guard lock(mutex_);
        if (!arrival_) arrival_ = Arrival{std::chrono::steady_clock::now(), hits};
    }
    std::optional<Arrival> arrival() const {
        std::lock_guard lock(mutex_);
        return arrival_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Arrival> arrival_;
};

// A host asking for a preview every 50 ms while the acquisition runs, as a live view would.
class Previewer {
public:
    Previewer(qn::IHwDevTpx3& dev, hostkit::Quorin& host)
        : thread_([this, &dev, &host] { run(dev, host); }) {}
    ~Previewer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    std::uint64_t previews() const { return previews_; }

private:
    void run(qn::IHwDevTpx3& dev, hostkit::Quorin& host) {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop_; })) {
            auto* pixels = static_cast<qn::ITpx3Pixels*>(dev.lastData());
            if (qn::IMpxFrame* frame = pixels->previewMpxFrame()) {
                host.factory().releaseData(frame);
                ++previews_;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<std::uint64_t> previews_{0};
    std::thread thread_;
};

// What a case runs beside each of its acquisitions, alternating: nothing, the same with a host
// that asks for previews, with qnhost's read block, or with the live view's work.
enum class Beside { Nothing, Previews, QnhostReadBlock, LiveView };

struct Bench {
    hostkit::Quorin quorin{"/tmp"};
    brix::Tpx3Dev dev{kReadout, "Timepix3", &quorin};
    FirstHits first;
    hostkit::DataDrivenSession session{
        dev, {}, [this](std::span<const qn::_RawTpx3Pixel> hits) { first.take(hits.size()); }};

    // One session for all the acquisitions of a case, as a host that measures repeatedly
    // keeps its hit buffer.
    Run measure(double shutter, Beside beside = Beside::Nothing) {
        Run run;
        first.reset();
        const double cpuBefore = processCpuSeconds();
        session.start(shutter);
        {
            std::optional<Previewer> previewer;
            if (beside == Beside::Previews) previewer.emplace(dev, quorin);
            std::optional<bench::LiveViewLoad> liveView;
            if (beside == Beside::LiveView) liveView.emplace(dev, session);
            session.waitForEnd(std::chrono::hours(1));
            if (previewer) run.previews = previewer->previews();
            if (liveView) run.liveImages = liveView->imagesServed();
        }
        run.cpuSeconds = processCpuSeconds() - cpuBefore;
        BrixSimStats stats{};
        brix_sim_last_stats(kReadout, &stats);
        run.received = session.hits();
        run.sent = stats.hits;
        if (const std::optional<FirstHits::Arrival> arrival = first.arrival()) {
            using Seconds = std::chrono::duration<double>;
            run.setupSeconds = Seconds(arrival->at - session.startedAt()).count();
            run.streamSeconds = Seconds(session.endedAt() - arrival->at).count();
            run.streamHits = run.received - arrival->hits;
        }
        return run;
    }
};

// Arguments of a case: read block size in MiB, ring size in MiB.
struct Geometry {
    BrixSimSourceKind kind;
    double rate;
    std::uint32_t blockMiB;
    std::uint32_t ringMiB;
};

bool openDevice(Bench& bench, const Geometry& geometry) {
    brix_sim_reset_default();
    brix_sim_set_pacing(kReadout, BRIX_SIM_PACING_FAST);
    BrixSimSource source{geometry.kind, geometry.rate, 3, nullptr, 0};
    brix_sim_set_source(kReadout, &source);
    if (bench.dev.initDevice() != 0) return false;
    bench.dev.parameters()->get("DDBlockSize")->setU32(geometry.blockMiB);
    bench.dev.parameters()->get("DDBuffSize")->setU32(geometry.ringMiB);
    qn::_Tpx3GeneralConfig config{};
    config.vcoEnabled = 1;
    config.dataDriven = 1;
    bench.dev.setGeneralConfig(config);
    return true;
}

// One acquisition that tallies the hits it reads: true when they are exactly the hits the
// readout sent.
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

constexpr const char* kFirstAcquisitionFlag = "--first-acquisition=";

// The first acquisition of a process: this program run again, fresh, for that alone. Its
// stream rate in hits per second, or a negative number when it failed.
double firstAcquisitionRate(const Geometry& geometry, double shutter) {
    std::ostringstream argument;
    argument << kFirstAcquisitionFlag << static_cast<int>(geometry.kind) << ',' << geometry.rate
             << ',' << geometry.blockMiB << ',' << geometry.ringMiB << ',' << shutter;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string flag = argument.str();
    int out[2];
    if (pipe(out) != 0) return -1.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(flag.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || status != 0) return -1.0;
    return std::strtod(text.c_str(), nullptr);
}

// In the fresh process: one acquisition, its stream rate printed.
int runFirstAcquisition(const char* arguments) {
    int kind = 0;
    Geometry geometry{};
    double shutter = 0.0;
    if (std::sscanf(arguments, "%d,%lf,%u,%u,%lf", &kind, &geometry.rate, &geometry.blockMiB,
                    &geometry.ringMiB, &shutter) != 5)
        return 2;
    geometry.kind = static_cast<BrixSimSourceKind>(kind);
    Bench bench;
    if (!openDevice(bench, geometry)) return 1;
    const Run run = bench.measure(shutter);
    bench.dev.closeDevice();
    if (run.received != run.sent || run.streamSeconds <= 0.0) return 1;
    std::printf("%.6g\n", static_cast<double>(run.streamHits) / run.streamSeconds);
    return 0;
}

void endToEnd(benchmark::State& state, BrixSimSourceKind kind, double rate, double shutter,
              Beside beside = Beside::Nothing) {
    const bool previews = beside == Beside::Previews;
    const Geometry geometry{kind, rate, static_cast<std::uint32_t>(state.range(0)),
                            static_cast<std::uint32_t>(state.range(1))};
    const double firstRate =
        beside == Beside::Nothing ? firstAcquisitionRate(geometry, shutter) : 0.0;
    Bench bench;
    if (!openDevice(bench, geometry)) {
        state.SkipWithError("the simulated readout did not open");
        return;
    }
    resetPeakResident();
    bench.measure(shutter);  // sizes the ring and the pixel array
    Run alone;
    Run other;
    qn::IParam* readBlock = bench.dev.parameters()->get("DDBlockSize");
    for (auto _ : state) {
        const Run run = bench.measure(shutter);
        alone.add(run);
        state.SetIterationTime(run.streamSeconds);
        // Side by side, so that the machine's other work weighs on both alike.
        if (beside == Beside::QnhostReadBlock) readBlock->setU32(hostcli::StreamOptions{}.blockMiB);
        if (beside != Beside::Nothing) other.add(bench.measure(shutter, beside));
        readBlock->setU32(geometry.blockMiB);
    }
    const auto* pixels = dynamic_cast<HwDax::Tpx3PixelsDax*>(bench.dev.lastData());
    const double ring = pixels != nullptr ? static_cast<double>(pixels->getAlocatedSize()) : 0.0;
    const double peak = peakResidentBytes();
    const std::uint64_t lost = (alone.sent - alone.received) + (other.sent - other.received);
    if (lost != 0) state.SkipWithError("hits were lost between the readout and the host");
    if (!receivedWhatWasSent(bench.dev, shutter)) {
        state.SkipWithError("the hits read differ from those the readout sent (count or checksum)");
    }
    const double aloneRate = static_cast<double>(alone.streamHits) / alone.streamSeconds;
    const auto iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(alone.streamHits));
    state.counters["Mhits/s"] = aloneRate / 1e6;
    state.counters["Mhits/CPU_s"] = static_cast<double>(alone.received) / alone.cpuSeconds / 1e6;
    state.counters["setup_ms"] = alone.setupSeconds / iterations * 1e3;
    state.counters["peak_RSS_MiB"] = peak / kMiB;
    state.counters["peak_RSS/ring"] = ring > 0 ? peak / ring : 0.0;
    state.counters["lost"] = static_cast<double>(lost);
    if (firstRate != 0.0) {
        if (firstRate < 0.0) state.SkipWithError("the first acquisition in a fresh process failed");
        state.counters["first_Mhits/s"] = firstRate / 1e6;
        state.counters["first/later"] = firstRate / aloneRate;
    }
    if (beside != Beside::Nothing) {
        const double otherRate = static_cast<double>(other.streamHits) / other.streamSeconds;
        const std::string name = previews                     ? "preview"
                                 : beside == Beside::LiveView ? "live"
                                                              : "qnhost_block";
        state.counters[name + "_Mhits/s"] = otherRate / 1e6;
        state.counters[name + "_cost_%"] = (1.0 - otherRate / aloneRate) * 100.0;
    }
    if (previews)
        state.counters["previews/s"] = static_cast<double>(other.previews) / other.streamSeconds;
    if (beside == Beside::LiveView)
        state.counters["live_images/s"] =
            static_cast<double>(other.liveImages) / other.streamSeconds;
    bench.dev.closeDevice();
}

void BM_Pool(benchmark::State& state) { endToEnd(state, BRIX_SIM_SOURCE_POOL, 1.0e9, 1.0); }
void BM_PoolPreview(benchmark::State& state) {
    endToEnd(state, BRIX_SIM_SOURCE_POOL, 1.0e9, 1.0, Beside::Previews);
}
void BM_PoolQnhostReadBlock(benchmark::State& state) {
    endToEnd(state, BRIX_SIM_SOURCE_POOL, 1.0e9, 1.0, Beside::QnhostReadBlock);
}
void BM_PoolLiveView(benchmark::State& state) {
    endToEnd(state, BRIX_SIM_SOURCE_POOL, 1.0e9, 1.0, Beside::LiveView);
}
void BM_Clusters(benchmark::State& state) { endToEnd(state, BRIX_SIM_SOURCE_CLUSTERS, 4.0e8, 1.0); }

BENCHMARK(BM_Pool)
    ->Name("BM_DataDrivenEndToEnd/pool")
    ->Args({50, 600})
    ->Args({8, 128})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_PoolPreview)
    ->Name("BM_DataDrivenEndToEnd/pool_preview_every_50ms")
    ->Args({50, 600})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_PoolQnhostReadBlock)
    ->Name("BM_DataDrivenEndToEnd/pool_qnhost_read_block")
    ->Args({50, 600})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_PoolLiveView)
    ->Name("BM_DataDrivenEndToEnd/pool_live_view")
    ->Args({50, 600})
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

int main(int argc, char** argv) {
    if (argc == 2 &&
        std::strncmp(argv[1], kFirstAcquisitionFlag, std::strlen(kFirstAcquisitionFlag)) == 0) {
        return runFirstAcquisition(argv[1] + std::strlen(kFirstAcquisitionFlag));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
