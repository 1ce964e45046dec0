#include "pixels/raw_file_writer.h"

#include "tests/unit/pixels/packet_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using namespace pixels_test;

std::vector<std::uint8_t> written(const std::vector<std::uint8_t>& block) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    const brix::RawWriteOutcome outcome = brix::writeRawPackets(file, block);
    EXPECT_EQ(outcome.error, 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// A filler packet is found wherever it sits in the groups the scan looks at together, and a
// packet that merely holds 0xFF bytes is kept.
TEST(RawFileWriterTest, LeavesOutFillerAtEveryPosition) {
    constexpr std::size_t kPackets = 40;  // two whole groups of 16 and a partial one
    for (std::size_t filler = 0; filler < kPackets; ++filler) {
        SCOPED_TRACE(filler);
        std::vector<std::uint64_t> words, kept;
        for (std::size_t i = 0; i < kPackets; ++i) {
            const std::uint64_t word =
                i == filler ? kFillerWord : (i % 3 == 0 ? 0xFFFFFFFFFFull : hitWord(i, 1, i, 0));
            words.push_back(word);
            if (i != filler) kept.push_back(word);
        }
        EXPECT_EQ(written(toBytes(words)), toBytes(kept));
    }
}

TEST(RawFileWriterTest, BlockOfFillerOnlyWritesNothing) {
    EXPECT_TRUE(written(std::vector<std::uint8_t>(6 * 64, 0xFF)).empty());
}

}  // namespace
