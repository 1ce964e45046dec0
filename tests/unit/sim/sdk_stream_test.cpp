// The data-driven stream through the SDK functions: what the data function receives
// decodes to exactly the hits the stats count, in chunks shaped like the hardware's.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/resident_memory.h"
#include "tests/unit/sim/readout_helpers.h"

namespace brix::sim::test {
namespace {

class DataDrivenStream : public SimTest {
protected:
    // Runs one fast shutter and returns the chunks.
    Collected& run(float seconds) {
        ctx_ = openDataDriven(collected_, seconds);
        EXPECT_EQ(brix_sim_set_pacing(kTpx3, BRIX_SIM_PACING_FAST), 0);
        EXPECT_EQ(brix_acq_begin(ctx_, "DATA"), 0);
        EXPECT_EQ(brix_trigger(ctx_), 0);
        EXPECT_EQ(brix_acq_end(ctx_, "DATA"), 0);
        return collected_;
    }

    BrixContext* ctx_ = nullptr;
    Collected collected_;
};

// The stats count exactly what the data function received.
void expectStatsCountDecoded(const PlainDecoder& decoder, std::uint64_t bytes, std::size_t chunks,
                             const BrixSimStats& s) {
    EXPECT_EQ(decoder.badTypes, 0);
    EXPECT_EQ(decoder.hits.size(), s.hits);
    EXPECT_EQ(decoder.checksum, s.checksum);
    EXPECT_EQ(decoder.packets, s.packets);
    EXPECT_EQ(bytes, s.bytes);
    EXPECT_EQ(chunks, s.blocks);
}

struct StreamCase {
    const char* name;
    BrixSimSourceKind kind;
    double rate;
    float seconds;
    std::uint64_t startTicks;
};

class StreamRoundTrip : public DataDrivenStream,
                        public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamRoundTrip, DecodedHitsMatchStatsChecksumAndShutterWindow) {
    const auto& c = GetParam();
    setSource(kTpx3, c.kind, c.rate, 42, c.startTicks);
    auto& got = run(c.seconds);
    const auto s = stats(kTpx3);
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(s.finished, 1);
    ASSERT_FALSE(got.chunks.empty());
    PlainDecoder decoder;
    decoder.reference = c.startTicks & 0xFFFFFFFF00000000u;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < got.chunks.size(); ++i) {
        const auto& chunk = got.chunks[i];
        SCOPED_TRACE("chunk " + std::to_string(i));
        ASSERT_EQ(chunk.size() % 6, 0u);
        if (i + 1 < got.chunks.size()) {
            ASSERT_EQ(chunk.size(), BRIX_SIM_CHUNK_BYTES);
        }
        const std::uint64_t first = packets::load(chunk.data());
        ASSERT_EQ(packets::type(first), packets::kTypeControl);
        // The opening control packet carries the current time, never one behind the stream.
        ASSERT_GE(first & 0xFFFFFFFFu, decoder.reference & 0xFFFFFFFFu);
        EXPECT_EQ(got.risingTicks[i], c.startTicks);
        decoder.feed(chunk);
        bytes += chunk.size();
    }
    expectStatsCountDecoded(decoder, bytes, got.chunks.size(), s);
    EXPECT_EQ(s.rising_ticks, c.startTicks);
    // A missing control packet would put a hit in the wrong 16-bit period, outside the
    // shutter or far out of order.
    const std::uint64_t end = c.startTicks + static_cast<std::uint64_t>(c.seconds / 25e-9 + 0.5);
    std::uint64_t latest = c.startTicks;
    for (const auto& h : decoder.hits) {
        ASSERT_GE(h.toa, c.startTicks);
        ASSERT_LT(h.toa, end);
        ASSERT_LE(latest, h.toa + 16) << "hit more than 16 ticks out of order";
        latest = std::max(latest, h.toa);
    }
    if (c.rate > 0) {
        const double expected = c.rate * c.seconds;
        EXPECT_NEAR(static_cast<double>(s.hits), expected, expected * 0.1 + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StreamRoundTrip,
    ::testing::Values(
        StreamCase{"uniform_dense", BRIX_SIM_SOURCE_UNIFORM, 5.0e7, 0.05f, 0},
        StreamCase{"uniform_sparse_gaps_beyond_window", BRIX_SIM_SOURCE_UNIFORM, 5.0e2, 1.0f, 77},
        StreamCase{"clusters", BRIX_SIM_SOURCE_CLUSTERS, 2.0e7, 0.05f, 1000},
        StreamCase{"clock_crosses_32_bits", BRIX_SIM_SOURCE_UNIFORM, 1.0e7, 0.2f,
                   0xFFFFFFFFull - 2000000},
        StreamCase{"no_hits_still_one_chunk", BRIX_SIM_SOURCE_UNIFORM, 0.0, 0.01f, 5}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(DataDrivenStream, SameSeedGivesSameStreamAndNextShutterStartsLater) {
    setSource(kTpx3, BRIX_SIM_SOURCE_UNIFORM, 1.0e6, 9);
    run(0.01f);
    const auto first = stats(kTpx3);
    ASSERT_EQ(brix_acq_begin(ctx_, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx_), 0);
    ASSERT_EQ(brix_acq_end(ctx_, "DATA"), 0);
    const auto second = stats(kTpx3);
    EXPECT_EQ(first.hits, second.hits);
    EXPECT_GT(second.rising_ticks, first.rising_ticks + 400000 - 1);
}

TEST_F(DataDrivenStream, AbortFromAnotherThreadEndsTheStreamEarly) {
    setSource(kTpx3, BRIX_SIM_SOURCE_UNIFORM, 1.0e6, 3);
    ctx_ = openDataDriven(collected_, 60.0f);  // realtime: a minute unless aborted
    ASSERT_EQ(brix_acq_begin(ctx_, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx_), 0);
    std::thread aborter([&] {
        ASSERT_TRUE(collected_.waitForChunks(1));
        EXPECT_EQ(brix_acq_abort(ctx_, "DATA"), 0);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(brix_acq_end(ctx_, "DATA"), 0);
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    const auto s = stats(kTpx3);
    EXPECT_EQ(s.finished, 1);
    EXPECT_LT(s.hits, 60000000u);
    EXPECT_EQ(s.blocks, collected_.chunks.size());
}

// A stalled delivery holds the stream open; with the abort ignored only clearing the fault
// lets it end, and it ends without the data it stalled on.
TEST_F(DataDrivenStream, StalledDeliveryHoldsTheStreamUntilAbortedOrCleared) {
    setSource(kTpx3, BRIX_SIM_SOURCE_UNIFORM, 1.0e7, 3);
    Collected& got = collected_;
    BrixContext* ctx = openDataDriven(got, 1.0f);
    ASSERT_EQ(brix_sim_set_pacing(kTpx3, BRIX_SIM_PACING_FAST), 0);
    for (const bool abortIgnored : {false, true}) {
        SCOPED_TRACE(abortIgnored ? "abort ignored" : "abort honoured");
        ASSERT_EQ(brix_sim_stall_delivery(2), 0);
        ASSERT_EQ(brix_sim_ignore_abort(abortIgnored ? 1 : 0), 0);
        {
            std::lock_guard lock(got.mutex);
            got.chunks.clear();
        }
        ASSERT_EQ(brix_acq_begin(ctx, "DATA"), 0);
        ASSERT_EQ(brix_trigger(ctx), 0);
        ASSERT_TRUE(got.waitForChunks(1));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (stats(kTpx3).stalled == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::yield();
        }
        auto end = std::async(std::launch::async, [&] { return brix_acq_end(ctx, "DATA"); });
        ASSERT_EQ(brix_acq_abort(ctx, "DATA"), 0);
        if (abortIgnored) {
            EXPECT_EQ(end.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
            ASSERT_EQ(brix_sim_clear_faults(), 0);
        }
        EXPECT_EQ(end.get(), 0);
        EXPECT_EQ(got.chunks.size(), 1u);
        EXPECT_EQ(stats(kTpx3).blocks, 1u);
        brix_sim_clear_faults();
    }
}

// An abort between begin and trigger is kept: the trigger then opens no shutter, and the
// stats are those of this acquisition, which measured nothing, not the previous one's.
TEST_F(DataDrivenStream, AbortBeforeTriggerKeepsTheShutterShut) {
    setSource(kTpx3, BRIX_SIM_SOURCE_UNIFORM, 1.0e6, 3);
    ctx_ = openDataDriven(collected_, 0.01f);
    ASSERT_EQ(brix_acq_begin(ctx_, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx_), 0);
    ASSERT_EQ(brix_acq_end(ctx_, "DATA"), 0);
    ASSERT_GT(stats(kTpx3).hits, 0u);
    collected_.chunks.clear();
    ASSERT_EQ(brix_trigger_set_shutter_duration(ctx_, 600.0f), 0);
    ASSERT_EQ(brix_acq_begin(ctx_, "DATA"), 0);
    ASSERT_EQ(brix_acq_abort(ctx_, "DATA"), 0);
    EXPECT_EQ(stats(kTpx3).hits, 0u);
    EXPECT_EQ(stats(kTpx3).finished, 1);
    ASSERT_EQ(brix_trigger(ctx_), 0);
    ASSERT_EQ(brix_acq_end(ctx_, "DATA"), 0);
    EXPECT_TRUE(collected_.chunks.empty());
    EXPECT_EQ(stats(kTpx3).finished, 1);
    // The next acquisition runs as usual.
    ASSERT_EQ(brix_trigger_set_shutter_duration(ctx_, 0.01f), 0);
    ASSERT_EQ(brix_acq_begin(ctx_, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx_), 0);
    ASSERT_EQ(brix_acq_end(ctx_, "DATA"), 0);
    EXPECT_FALSE(collected_.chunks.empty());
}

TEST_F(DataDrivenStream, UnplugDuringStreamEndsItWithUnpluggedAndKillsTheHandle) {
    setSource(kTpx3, BRIX_SIM_SOURCE_UNIFORM, 1.0e6, 3);
    ctx_ = openDataDriven(collected_, 60.0f);
    ASSERT_EQ(brix_acq_begin(ctx_, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx_), 0);
    ASSERT_TRUE(collected_.waitForChunks(1));
    ASSERT_EQ(brix_sim_unplug(kTpx3), 0);
    EXPECT_EQ(brix_acq_end(ctx_, "DATA"), BRIX_SIM_E_UNPLUGGED);
    EXPECT_EQ(stats(kTpx3).status, BRIX_SIM_E_UNPLUGGED);
    int count = 0;
    EXPECT_EQ(brix_board_count(ctx_, &count), BRIX_SIM_E_UNPLUGGED);

    // Re-plugged: the old handle stays dead, a fresh open works on power-cycled boards.
    ASSERT_EQ(brix_sim_replug(kTpx3), 0);
    EXPECT_EQ(brix_board_count(ctx_, &count), BRIX_SIM_E_UNPLUGGED);
    EXPECT_EQ(brix_dev_close(ctx_), 0);
    ASSERT_EQ(brix_dev_open(ctx_, kTpx3), 0);
    int powered = 1;
    EXPECT_EQ(brix_board_is_powered(ctx_, "Readout", &powered), 0);
    EXPECT_EQ(powered, 0);
}

// A host that lags does not hold a real-time readout back: what does not fit the readout's
// buffer is lost and counted, so that what was measured is exactly what was received plus
// what was dropped, hits and checksums alike.
TEST_F(DataDrivenStream, RealtimeReadoutDropsWhatItsBufferCannotHoldWhileTheHostLags) {
    constexpr double kSeconds = 0.3;
    setSource(kTpx3, BRIX_SIM_SOURCE_UNIFORM, 2.0e7, 21);
    ASSERT_EQ(brix_sim_set_readout_buffer(kTpx3, 4 * BRIX_SIM_CHUNK_BYTES), 0);
    struct Gate {
        Collected collected;
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    } gate;
    BrixContext* ctx = openDataDriven(gate.collected, static_cast<float>(kSeconds));
    // The host's first delivery returns only once the readout has had to drop data.
    ASSERT_EQ(brix_acq_set_data_callback(
                  ctx, "DATA",
                  [](BrixAcquisition* acq, void* user) {
                      auto& g = *static_cast<Gate*>(user);
                      {
                          std::unique_lock lock(g.mutex);
                          g.opened.wait(lock, [&] { return g.open; });
                      }
                      collectRaw(acq, &g.collected);
                  },
                  &gate),
              0);
    ASSERT_EQ(brix_acq_begin(ctx, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stats(kTpx3).dropped_blocks == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    ASSERT_EQ(brix_acq_end(ctx, "DATA"), 0);

    const BrixSimStats s = stats(kTpx3);
    EXPECT_GT(s.dropped_blocks, 0u);
    PlainDecoder decoder;
    for (const auto& chunk : gate.collected.chunks) decoder.feed(chunk);
    EXPECT_EQ(decoder.hits.size(), s.hits);
    EXPECT_EQ(decoder.checksum, s.checksum);
    BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, 2.0e7, 21, nullptr, 0};
    BrixSimStream* stream = brix_sim_stream_new(&source, kSeconds);
    ASSERT_NE(stream, nullptr);
    for (const std::uint8_t* data = nullptr;;) {
        std::uint64_t size = 0;
        ASSERT_EQ(brix_sim_stream_next(stream, &data, &size), 0);
        if (size == 0) break;
    }
    BrixSimStats measured{};
    ASSERT_EQ(brix_sim_stream_stats(stream, &measured), 0);
    brix_sim_stream_delete(stream);
    EXPECT_EQ(s.hits + s.dropped_hits, measured.hits);
    EXPECT_EQ(s.checksum + s.dropped_checksum, measured.checksum);
    EXPECT_EQ(s.bytes + s.dropped_bytes, measured.bytes);
}

// A readout's buffer exists before its shutter opens: mapped while the stream ran, its first
// fill held the readout back until data was lost at 80 Mhits/s.
TEST_F(DataDrivenStream, RealtimeReadoutBufferIsMappedBeforeItsShutterOpens) {
    constexpr std::uint64_t kBufferBytes = std::uint64_t{64} << 20;
    setSource(kTpx3, BRIX_SIM_SOURCE_UNIFORM, 1.0e5, 3);
    ASSERT_EQ(brix_sim_set_readout_buffer(kTpx3, kBufferBytes), 0);
    struct FirstDelivery {
        std::uint64_t before = testsupport::residentBytes();
        std::atomic<std::uint64_t> grown{0};
    } first;
    BrixContext* ctx = openDataDriven(collected_, 0.1f);
    ASSERT_EQ(brix_acq_set_data_callback(
                  ctx, "DATA",
                  [](BrixAcquisition*, void* user) {
                      auto& f = *static_cast<FirstDelivery*>(user);
                      if (f.grown == 0) f.grown = testsupport::residentBytes() - f.before;
                  },
                  &first),
              0);
    ASSERT_EQ(brix_acq_begin(ctx, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx), 0);
    ASSERT_EQ(brix_acq_end(ctx, "DATA"), 0);
    EXPECT_GE(first.grown.load(), kBufferBytes);
}

TEST_F(DataDrivenStream, RealtimeShutterLastsItsDurationBeforeEndReturns) {
    setSource(kTpx3, BRIX_SIM_SOURCE_UNIFORM, 1.0e5, 3);
    ctx_ = openDataDriven(collected_, 0.2f);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(brix_acq_begin(ctx_, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx_), 0);
    ASSERT_EQ(brix_acq_end(ctx_, "DATA"), 0);
    // Lower bound only: a shutter never closes early (no upper bound on a shared machine).
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(stats(kTpx3).hits, 20000u);
}

TEST_F(DataDrivenStream, StandaloneStreamMatchesTheReadoutStream) {
    setSource(kTpx3, BRIX_SIM_SOURCE_CLUSTERS, 1.0e7, 11, 123);
    auto& got = run(0.1f);
    BrixSimSource source{BRIX_SIM_SOURCE_CLUSTERS, 1.0e7, 11, nullptr, 123};
    BrixSimStream* stream = brix_sim_stream_new(&source, 0.1);
    ASSERT_NE(stream, nullptr);
    std::size_t i = 0;
    for (;; ++i) {
        const std::uint8_t* data = nullptr;
        std::uint64_t size = 0;
        ASSERT_EQ(brix_sim_stream_next(stream, &data, &size), 0);
        if (size == 0) break;
        ASSERT_LT(i, got.chunks.size());
        ASSERT_TRUE(std::equal(data, data + size, got.chunks[i].begin(), got.chunks[i].end()));
    }
    EXPECT_EQ(i, got.chunks.size());
    BrixSimStats standalone{};
    ASSERT_EQ(brix_sim_stream_stats(stream, &standalone), 0);
    EXPECT_EQ(standalone.checksum, stats(kTpx3).checksum);
    brix_sim_stream_delete(stream);
}

// The pool source hands its chunks out again and again, yet the stats count exactly what was
// delivered, and all of the window's hits are there (the last chunk may bring a few more).
TEST_F(DataDrivenStream, PoolSourceRepeatsItsChunksWithExactStats) {
    setSource(kTpx3, BRIX_SIM_SOURCE_POOL, 1.0e8, 5);
    auto& got = run(0.05f);
    const auto s = stats(kTpx3);
    ASSERT_EQ(s.status, 0);
    PlainDecoder decoder;
    std::uint64_t bytes = 0;
    for (const auto& chunk : got.chunks) {
        decoder.feed(chunk);
        bytes += chunk.size();
    }
    expectStatsCountDecoded(decoder, bytes, got.chunks.size(), s);
    const std::uint64_t wanted = 5000000;
    EXPECT_GE(s.hits, wanted);
    EXPECT_LT(s.hits, wanted + BRIX_SIM_CHUNK_BYTES / 6);
    ASSERT_GT(got.chunks.size(), 17u);
    EXPECT_EQ(got.chunks[16], got.chunks[0]);
    EXPECT_EQ(got.chunks[17], got.chunks[1]);
    EXPECT_NE(got.chunks[1], got.chunks[0]);
}

struct StandaloneStream {
    std::vector<std::vector<std::uint8_t>> chunks;
    BrixSimStats stats{};
};

StandaloneStream standalone(BrixSimSourceKind kind, double rate, double seconds) {
    StandaloneStream out;
    BrixSimSource source{kind, rate, 8, nullptr, 99};
    BrixSimStream* stream = brix_sim_stream_new(&source, seconds);
    if (stream == nullptr) return out;
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    while (brix_sim_stream_next(stream, &data, &size) == 0 && size != 0)
        out.chunks.emplace_back(data, data + size);
    brix_sim_stream_stats(stream, &out.stats);
    brix_sim_stream_delete(stream);
    return out;
}

// A window shorter than the pool is delivered once, exactly as the uniform source makes it.
TEST(PoolStream, ShortWindowIsTheUniformStreamDeliveredOnce) {
    const StandaloneStream pool = standalone(BRIX_SIM_SOURCE_POOL, 1.0e7, 0.05);
    const StandaloneStream uniform = standalone(BRIX_SIM_SOURCE_UNIFORM, 1.0e7, 0.05);
    ASSERT_FALSE(uniform.chunks.empty());
    EXPECT_EQ(pool.chunks, uniform.chunks);
    EXPECT_EQ(pool.stats.hits, uniform.stats.hits);
    EXPECT_EQ(pool.stats.checksum, uniform.stats.checksum);
    EXPECT_EQ(pool.stats.blocks, uniform.stats.blocks);
}

}  // namespace
}  // namespace brix::sim::test
