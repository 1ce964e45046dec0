// Shared helpers of the simulator tests: a reset simulator, an open and powered readout,
// collected deliveries and a plain one-packet decoder.
#pragma once

#include <gtest/gtest.h>
#include "brix_sdk.h"
#include "brix_sim.h"
#include "brix_sim_packets.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace brix::sim::test {

// Gives the simulator tests a common start and a way to check results independently. The fixture
// resets the simulator, owns the contexts and opens and powers readouts. Raw deliveries go through
// collectRaw into a Collected structure, which the callback's thread and the test share under its
// mutex. PlainDecoder then turns the chunks back into hits, to be compared with the simulator's
// statistics. Chunks must be decoded in delivery order, since the time reference runs on from one
// to the next.
inline constexpr const char* kTpx3 = "sim:1a2b";
inline constexpr const char* kTpx1 = "sim:2c3d";

// Every delivered raw chunk, copied on the simulator's thread.
struct Collected {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::vector<std::uint64_t> risingTicks;
    std::vector<std::uint16_t> frame;
    std::vector<std::uint8_t> records;
    int failures = 0;

    // Returns false on timeout. The predicate is checked before waiting, so chunks that are
    // already there count at once. The caller must not hold the mutex.
    bool waitForChunks(std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return chunks.size() >= n; });
    }
};

// Data callback for raw packets. The two statuses are combined with a bitwise or, so both getters
// run and either failure shows as non-zero; a failed delivery raises the counter and stores
// neither data nor ticks.
inline void collectRaw(BrixAcquisition* acq, void* user) {
    auto& c = *static_cast<Collected*>(user);
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0, ticks = 0;
    const int status = brix_acq_raw_get_data(acq, &data, &size) |
                       brix_acq_meta_get_shutter_rising_time_ticks(acq, &ticks);
    {
        std::lock_guard lock(c.mutex);
        if (status)
            ++c.failures;
        else {
            c.chunks.emplace_back(data, data + size);
            c.risingTicks.push_back(ticks);
        }
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex straight away.
    c.cv.notify_all();
}

struct DecodedHit {
    std::uint64_t toa;
    std::uint32_t index, tot, ftoa;
};

// One packet at a time, carrying the time reference across chunks from a given start.
struct PlainDecoder {
    // For a run that does not start near tick 0, set this before the first feed.
    std::uint64_t reference = 0;
    std::vector<DecodedHit> hits;
    std::uint64_t checksum = 0;
    std::uint64_t packets = 0;
    int badTypes = 0;

    void feed(const std::vector<std::uint8_t>& bytes) {
        namespace pk = packets;
        // Packets are 6 bytes long and a shorter tail is ignored: 20 bytes give packets at 0, 6
        // and 12, and the last 2 bytes are not read.
        for (std::size_t at = 0; at + 6 <= bytes.size(); at += 6) {
            const std::uint64_t w = pk::load(bytes.data() + at);
            ++packets;
            if (pk::type(w) == pk::kTypeHit) {
                // The time extended from this hit becomes the reference for the next packet, so
                // the order of packets matters.
                reference = pk::extendHit(reference, w);
                hits.push_back({reference, pk::index(w), pk::tot(w), pk::ftoa(w)});
                checksum += brix_sim_hit_checksum_term(pk::index(w), pk::tot(w), pk::ftoa(w));
            } else if (pk::type(w) == pk::kTypeControl) {
                // A control packet yields no hit but still moves the reference; skipping it would
                // extend later hits from an older time.
                reference = pk::extendControl(reference, w);
            } else {
                ++badTypes;
            }
        }
    }
};

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(brix_sim_reset_default(), 0);
        brix_sim_clear_faults();
        brix_sim_journal_clear();
    }

    // Contexts are deleted before the reset, so none of them still holds a readout when the
    // defaults come back.
    void TearDown() override {
        for (BrixContext* ctx : contexts_) brix_ctx_delete(ctx);
        brix_sim_clear_faults();
        brix_sim_reset_default();
    }

    // The fixture owns the context and deletes it in TearDown; a test may close it but must not
    // delete it.
    BrixContext* newContext() {
        BrixContext* ctx = brix_ctx_new();
        contexts_.push_back(ctx);
        return ctx;
    }

    // A context with the readout open and every board powered.
    BrixContext* openPowered(const char* connection) {
        // These helpers use EXPECT because ASSERT works just in functions returning void. After a
        // failure they carry on and still return the context.
        BrixContext* ctx = newContext();
        EXPECT_EQ(brix_dev_open(ctx, connection), 0);
        int boards = 0;
        EXPECT_EQ(brix_board_count(ctx, &boards), 0);
        for (int i = 0; i < boards; ++i) {
            const char* name = nullptr;
            EXPECT_EQ(brix_board_id(ctx, i, &name), 0);
            EXPECT_EQ(brix_board_power_on(ctx, name), 0);
        }
        return ctx;
    }

    // Open, powered, data-driven mode, raw deliveries collected into c.
    BrixContext* openDataDriven(Collected& c, float seconds) {
        BrixContext* ctx = openPowered(kTpx3);
        const char* channel = nullptr;
        EXPECT_EQ(brix_acq_ch_id(ctx, 0, &channel), 0);
        // The callback goes on channel 0, whose name is asked from the SDK; the tests begin that
        // same channel as "DATA".
        EXPECT_EQ(brix_acq_set_data_callback(ctx, channel, collectRaw, &c), 0);
        EXPECT_EQ(brix_chip_mode_select(ctx, "0:tpx3-dd-toa-tot"), 0);
        EXPECT_EQ(brix_trigger_set_shutter_duration(ctx, seconds), 0);
        return ctx;
    }

    static void setSource(const char* connection, BrixSimSourceKind kind, double rate,
                          std::uint64_t seed, std::uint64_t startTicks = 0,
                          const char* path = nullptr) {
        // The structure takes the path before the start ticks, the reverse of this function's
        // parameters.
        BrixSimSource source{kind, rate, seed, path, startTicks};
        ASSERT_EQ(brix_sim_set_source(connection, &source), 0);
    }

    static BrixSimStats stats(const char* connection) {
        BrixSimStats s{};
        EXPECT_EQ(brix_sim_last_stats(connection, &s), 0);
        return s;
    }

    static std::string journal() {
        // The first call, without a buffer, asks for the length, and one byte is added for the
        // terminator that the second call writes. Resizing then drops that byte, so an empty
        // journal gives an empty string. No other thread may add calls between the two.
        std::string text(brix_sim_journal(nullptr, 0) + 1, '\0');
        text.resize(brix_sim_journal(text.data(), text.size()));
        return text;
    }

private:
    std::vector<BrixContext*> contexts_;
};

}  // namespace brix::sim::test
