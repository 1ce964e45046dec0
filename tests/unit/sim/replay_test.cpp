// Replay of recorded raw files: the stream comes out byte for byte, in hardware chunks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/core/chunk_stream.h"
#include "tests/unit/sim/readout_helpers.h"

namespace brix::sim::test {
namespace {

// Plays a generated recording back through the simulator and compares what arrives with the bytes
// on disk. The fixture makes a packet body with the standalone stream, writes it behind a 16-byte
// header to a temporary file and runs one acquisition with that file as the source. The test of
// the time limit reads the chunk stream directly instead, because the limit in ticks is an
// argument there. All steps meet in path_, so the file has to be in place before a replay starts,
// unless its absence is the case under test.
class Replay : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // The test's name is part of the path, so different tests running at the same time do not
        // overwrite each other's recording.
        path_ = std::filesystem::temp_directory_path() /
                ("brix_sim_replay_" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".t3r");
    }
    void TearDown() override {
        // Removing a path that does not exist is no error, so a test that left no file behind
        // passes through here too.
        std::filesystem::remove(path_);
        SimTest::TearDown();
    }

    void write(const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& body) {
        // Opening truncates what an earlier call wrote, and the destructor flushes and closes the
        // file before a replay opens it.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()),
                  static_cast<std::streamsize>(header.size()));
        out.write(reinterpret_cast<const char*>(body.data()),
                  static_cast<std::streamsize>(body.size()));
    }

    static std::vector<std::uint8_t> header() {
        return {0xDA, 1, 1, 'U', 'S', 'B', '3', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    }

    // A recorded body: a generated stream whose chunk boundaries are not the replay's.
    static std::vector<std::uint8_t> recordedBody(std::size_t extraBytes) {
        BrixSimSource source{BRIX_SIM_SOURCE_CLUSTERS, 2.0e7, 5, nullptr, 0};
        BrixSimStream* stream = brix_sim_stream_new(&source, 0.15);
        std::vector<std::uint8_t> body;
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::uint64_t size = 0;
            EXPECT_EQ(brix_sim_stream_next(stream, &data, &size), 0);
            // Status 0 with a size of zero is the end of the stream, not a failure.
            if (size == 0) break;
            body.insert(body.end(), data + 6, data + size);  // drop the opening control packets
        }
        brix_sim_stream_delete(stream);
        // Four extra bytes are 0x00, 0x11, 0x22 and 0x33: too few for a 6-byte packet, so the body
        // ends in the middle of one.
        for (std::size_t i = 0; i < extraBytes; ++i)
            body.push_back(static_cast<std::uint8_t>(0x11 * i));
        return body;
    }

    // Returns the status of brix_acq_end, since that is where a bad file shows: begin and trigger
    // are expected to succeed even when the file is missing. The 0.01 s shutter does not cut the
    // replay short, as the whole 0.15 s recording is expected back.
    int replay(Collected& c) {
        setSource(kTpx3, BRIX_SIM_SOURCE_REPLAY, 0, 0, 0, path_.c_str());
        BrixContext* ctx = openDataDriven(c, 0.01f);
        EXPECT_EQ(brix_sim_set_pacing(kTpx3, BRIX_SIM_PACING_FAST), 0);
        EXPECT_EQ(brix_acq_begin(ctx, "DATA"), 0);
        EXPECT_EQ(brix_trigger(ctx), 0);
        return brix_acq_end(ctx, "DATA");
    }

    std::filesystem::path path_;
};

TEST_F(Replay, StreamsTheFileBodyByteForByteInWholePacketChunks) {
    const auto body = recordedBody(4);  // a torn last packet is not streamed
    ASSERT_GT(body.size(), 2 * BRIX_SIM_CHUNK_BYTES);
    write(header(), body);
    Collected c;
    ASSERT_EQ(replay(c), 0);
    std::vector<std::uint8_t> streamed;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
        if (i + 1 < c.chunks.size()) {
            ASSERT_EQ(c.chunks[i].size(), BRIX_SIM_CHUNK_BYTES);
        }
        ASSERT_EQ(c.chunks[i].size() % 6, 0u);
        streamed.insert(streamed.end(), c.chunks[i].begin(), c.chunks[i].end());
    }
    // Checked before the contents, because std::equal reads as many bytes from body as streamed
    // holds.
    ASSERT_EQ(streamed.size(), body.size() - 4);
    EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), body.begin()));
    PlainDecoder decoder;
    decoder.feed(streamed);
    const auto s = stats(kTpx3);
    EXPECT_EQ(s.hits, decoder.hits.size());
    EXPECT_EQ(s.checksum, decoder.checksum);
    EXPECT_EQ(s.bytes, streamed.size());
}

// In real time a readout hands over what it holds at least every so often: a replay cuts its
// chunks by the recording's times, and the chunks still add up to the file, packet for packet.
TEST_F(Replay, ChunksSpanAtMostTheTimeAskedAndAddUpToTheFile) {
    const auto body = recordedBody(4);
    write(header(), body);
    constexpr std::uint64_t kMostTicks = 40'000;  // 1 ms of the recording's 150 ms
    const auto chunks = makeReplayStream(path_.string(), BRIX_SIM_CHUNK_BYTES, kMostTicks);
    std::vector<std::uint8_t> streamed;
    std::uint64_t hits = 0, previousEnd = 0, count = 0;
    for (auto chunk = chunks->next(); !chunk.empty(); chunk = chunks->next(), ++count) {
        // The elapsed ticks run on from chunk to chunk, so the span of one chunk is the difference
        // to the end of the previous one.
        EXPECT_LE(chunks->chunkElapsedTicks() - previousEnd, kMostTicks) << "chunk " << count;
        previousEnd = chunks->chunkElapsedTicks();
        hits += chunks->chunkStats().hits;
        streamed.insert(streamed.end(), chunk.begin(), chunk.end());
    }
    // 150 ms cut at 1 ms gives about 150 chunks, and 140 leaves some slack.
    EXPECT_GE(count, 140u);  // whole chunks would be 16
    ASSERT_EQ(streamed.size(), body.size() - 4);
    EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), body.begin()));
    PlainDecoder decoder;
    decoder.feed(streamed);
    EXPECT_EQ(hits, decoder.hits.size());
}

TEST_F(Replay, UnreadableOrForeignFileFailsTheAcquisition) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> header;
        bool create;
        bool fifo = false;  // opening it would wait for a writer for ever
    };
    // The wrong magic differs from header() in its first byte only, and the short header stops
    // after 4 of the 16 bytes.
    const Case cases[] = {
        {"missing", {}, false},
        {"wrong_magic", {0xDB, 1, 1, 'U', 'S', 'B', '3', 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"short_header", {0xDA, 1, 1, 'U'}, true},
        {"fifo", {}, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, and mkfifo fails if the file of the case before is still
        // there.
        std::filesystem::remove(path_);
        if (c.create) write(c.header, {});
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
        }
        Collected got;
        EXPECT_EQ(replay(got), BRIX_SIM_E_IO);
        EXPECT_TRUE(got.chunks.empty());
        brix_sim_reset_default();
    }
}

}  // namespace
}  // namespace brix::sim::test
