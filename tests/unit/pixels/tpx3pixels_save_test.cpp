// Saving pixel data: every file is read back and parsed field by field from its documented
// layout, independently of the writers.
#include "pixels/tpx3pixelsdax.h"

#include "base/hw_event.h"
#include "host/kit/quorin.h"
#include "qn/status_codes.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/pixels/packet_builder.h"
#include "tests/unit/pixels/pixel_data_support.h"
#include "tests/unit/pixels/pixel_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace pixels_test;
namespace fs = std::filesystem;
using brix::test::ReadWholeFile;

// Room for 64 packets of six bytes.
constexpr std::size_t kSmallWrite = 64 * 6;

// A write block of the given packets, completed with filler.
std::vector<std::uint8_t> block(const std::vector<std::uint64_t>& words) {
    std::vector<std::uint8_t> data = toBytes(words);
    // Shorter input is filled up with 0xFF, but more than 64 packets would be cut off here without
    // notice.
    data.resize(kSmallWrite, 0xFF);
    return data;
}

// Two read blocks: the control packet extends the second hit's time; the third hit is in a new
// block, whose time reference starts again at 0.
const std::vector<std::uint64_t> kFirstBlock = {hitWord(300, 20, 1000, 3), controlWord(0x12340000),
                                                hitWord(65535, 1023, 0x0010, 15)};
// hitWord takes index, ToT, time and fine time, while Hit lists the time before the ToT. Traced
// from reference 0: 1000 stays 1000, the control packet moves the time to 0x12340000, 0x0010
// becomes 0x12340010, and 0x30 then becomes 0x12340030. Written alone after a reinit, this block
// gives plain 0x30.
const std::vector<std::uint64_t> kSecondBlock = {hitWord(7, 1, 0x30, 0)};
// The second block's hit extends from the time the first block left.
const std::vector<Hit> kHits = {
    {300, 1000, 20, 3}, {65535, 0x12340010, 1023, 15}, {7, 0x12340030, 1, 0}};

// The pixel object keeps a pointer to the host, so host_ is declared before data_ and outlives it.
class SaveTest : public testing::Test {
protected:
    // The read block is as large as one write, so each write() completes a block that a DataReady
    // event or a save can take at once.
    void SetUp() override { ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0); }
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
    // a block missing.
    void write(const std::vector<std::uint64_t>& words) {
        ASSERT_TRUE(writeChunk(data_, block(words), 5s));
    }
    void writeKnownHits() {
        write(kFirstBlock);
        write(kSecondBlock);
    }
    int save(const std::string& name) { return data_.save(name.c_str(), 0, 0); }
    std::string path(const std::string& name) const { return dir_.prefix() + name; }
    // Searches the whole log of the test, so a message from an earlier loop round also counts as
    // found.
    bool logged(const std::string& part) const {
        for (const auto& line : host_.logLines()) {
            if (line.text.find(part) != std::string::npos) return true;
        }
        return false;
    }

    brix::test::TempDir dir_;
    hostkit::Quorin host_;
    HwDax::Tpx3PixelsDax data_{&host_, false};
};

// No DataReady is sent here, so the save itself has to decode both blocks from the ring. The
// second round expects three hits and a first time of 1000 again, which holds only if reinit
// empties the pixel array and resets the time reference.
TEST_F(SaveTest, PixelFilesFromTheRingReadBackHitByHit) {
    for (const bool text : {true, false}) {
        SCOPED_TRACE(text ? "text" : "binary");
        ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
        writeKnownHits();
        const std::string name = path(text ? "hits.t3pa" : "hits.t3p");
        ASSERT_EQ(save(name), 0);
        const std::string bytes = ReadWholeFile(name);
        if (text) {
            const auto rows = parseText(bytes);
            EXPECT_EQ(hitsOf(rows), kHits);
            for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].index, i);
            // The columns are row number, pixel index, ToA, ToT, fine time and overflow bit; the
            // first row follows the header directly.
            const std::string firstLine = "0\t300\t1000\t20\t3\t0\n";
            EXPECT_EQ(bytes.substr(kTextHeader.size(), firstLine.size()), firstLine);
        } else {
            EXPECT_EQ(parseBinary(bytes), kHits);
        }
        EXPECT_EQ(ReadWholeFile(name + ".info"), "[FileInfo]\n");
        // The state tells what kind of save came last: 0 for none, 1 for a raw packet file, 2 for
        // a pixel file.
        EXPECT_EQ(data_.savedState(), 2u);
        EXPECT_EQ(data_.getValidDataSize(), 0u);      // the save consumed the ring
        EXPECT_EQ(data_.pixelCount(), kHits.size());  // and kept the hits in the pixel array
        std::vector<qn::_RawTpx3Pixel> stored(kHits.size());
        ASSERT_EQ(data_.rawPixels(stored.data(), stored.size()), 0);
        EXPECT_EQ(stored[1].toa, 0x12340010u);
        // The ToT sits from bit 6 upwards, the fine time in bits 1 to 5 and the overflow flag in
        // bit 0, so this hit is stored as 65472 + 30 = 65502.
        EXPECT_EQ(stored[1].ftoaTot, 1023 << 6 | 15 << 1);
    }
    EXPECT_TRUE(host_.logLines().empty());
}

// Undoes the packing of the raw record so that it can be compared with a parsed file row. The
// three index bytes are stored lowest first. For ftoaTot 65502 the shifts give ToT 1023, fine time
// 15 and overflow 0.
Hit hitOf(const qn::_RawTpx3Pixel& p) {
    const std::uint16_t ftoaTot = p.ftoaTot;
    return {static_cast<std::uint32_t>(p.index[0] | p.index[1] << 8 | p.index[2] << 16), p.toa,
            static_cast<std::uint32_t>(ftoaTot >> 6), (ftoaTot >> 1) & 31u, ftoaTot & 1u};
}

// A simulated stream saved read block by read block into one file of each kind equals what the
// one-packet decoder makes of the same blocks, at two read-block sizes.
TEST_F(SaveTest, SimulatedStreamSavesAsTheOnePacketDecoderReadsIt) {
    const auto chunks = simChunks(2, 40e6, 11);
    ASSERT_EQ(chunks.size(), 2u);
    for (const std::size_t chunksPerRead : {1u, 2u}) {
        for (const std::string extension : {"t3p", "t3pa", "t3r"}) {
            SCOPED_TRACE(std::to_string(chunksPerRead) + " chunks per read block, " + extension);
            ASSERT_EQ(data_.reinit(4 * kChunkBytes, chunksPerRead * kChunkBytes, kChunkBytes), 0);
            const std::string name = path(std::to_string(chunksPerRead) + "." + extension);
            std::vector<Hit> expectedHits;
            expectedHits.reserve(chunks.size() * kChunkBytes / 6);
            std::vector<std::uint8_t> expectedPackets;
            // The number of chunks must be a multiple of chunksPerRead, or the inner loop would
            // index past the last chunk. With one chunk per read the file grows over two saves,
            // with two it is written in one.
            for (std::size_t first = 0; first < chunks.size(); first += chunksPerRead) {
                std::vector<std::uint8_t> readBlock;
                for (std::size_t c = first; c < first + chunksPerRead; ++c) {
                    ASSERT_TRUE(writeChunk(data_, chunks[c], 5s));
                    readBlock.insert(readBlock.end(), chunks[c].begin(), chunks[c].end());
                }
                for (const auto& p : oraclePixels(readBlock)) expectedHits.push_back(hitOf(p));
                for (std::size_t at = 0; at < readBlock.size(); at += 6) {
                    // A packet of six 0xFF bytes is filler, which the raw file leaves out, so the
                    // expected bytes leave it out too.
                    const bool filler = std::all_of(&readBlock[at], &readBlock[at + 6],
                                                    [](std::uint8_t b) { return b == 0xFF; });
                    if (!filler)
                        expectedPackets.insert(expectedPackets.end(), &readBlock[at],
                                               &readBlock[at + 6]);
                }
                ASSERT_EQ(save(name), 0);
                // The save counts as reading the pixels, so this event empties the array and makes
                // room for the next block. The file keeps its earlier rows, and the next save
                // appends.
                data_.onEvent(brix::AcqError);
            }
            const std::string bytes = ReadWholeFile(name);
            if (extension == "t3r") {
                ASSERT_EQ(bytes.size(), 16 + expectedPackets.size());
                EXPECT_EQ(
                    std::memcmp(expectedPackets.data(), bytes.data() + 16, expectedPackets.size()),
                    0);
            } else if (extension == "t3p") {
                EXPECT_TRUE(parseBinary(bytes) == expectedHits);
            } else {
                const auto rows = parseText(bytes);
                EXPECT_TRUE(hitsOf(rows) == expectedHits);
                ASSERT_FALSE(rows.empty());
                EXPECT_EQ(rows.back().index, rows.size() - 1);
            }
            // Guards against a simulation that yields hardly any hits, with which the comparisons
            // above would pass without showing much.
            EXPECT_GT(expectedHits.size(), 100'000u);
        }
    }
    EXPECT_TRUE(host_.logLines().empty());
}

// Saving from an empty ring still succeeds and sets the state. While the state is not 0, DataReady
// leaves the block in the ring; FrameReady resets it to 0, and the same event then decodes the one
// waiting hit.
TEST_F(SaveTest, SavedStateHoldsOffDecodingUntilTheNextFrame) {
    ASSERT_EQ(save(path("a.t3r")), 0);
    EXPECT_EQ(data_.savedState(), 1u);
    write(kSecondBlock);
    data_.onEvent(brix::DataReady);
    EXPECT_EQ(data_.getValidDataSize(), kSmallWrite);  // not decoded
    data_.onEvent(brix::FrameReady);
    EXPECT_EQ(data_.savedState(), 0u);
    data_.onEvent(brix::DataReady);
    EXPECT_EQ(data_.getValidDataSize(), 0u);
    EXPECT_EQ(data_.pixelCount(), 1u);
}

// The first save creates the missing directories and the .info file. The second finds both in
// place and only adds rows, so the item added in between must not show up in the metadata.
TEST_F(SaveTest, AppendingContinuesTheIndexAndLeavesTheMetadataFileAlone) {
    ASSERT_EQ(data_.addMetaData("run", "run number", 5, "\x07\0\0\0", 4), 0);
    const std::string name = path("run/a/data.t3pa");
    write(kFirstBlock);
    ASSERT_EQ(save(name), 0);
    EXPECT_TRUE(fs::is_directory(path("run")));
    EXPECT_TRUE(fs::is_directory(path("run/a")));
    const std::string info = ReadWholeFile(name + ".info");
    // Type 5 is listed as u32, so the four bytes 07 00 00 00 read as one little-endian value, 7.
    // Each number is followed by a space, and an empty line closes the item.
    EXPECT_EQ(info, "[FileInfo]\n\"run\" (\"run number\"):\nu32[1]\n7 \n\n");

    ASSERT_EQ(data_.addMetaData("later", "", 5, "\x01\0\0\0", 4), 0);
    data_.onEvent(brix::AcqError);  // saved: the pixel array is free again
    write(kSecondBlock);
    ASSERT_EQ(save(name), 0);
    const auto rows = parseText(ReadWholeFile(name));
    EXPECT_EQ(hitsOf(rows), kHits);
    ASSERT_EQ(rows.size(), 3u);
    // The array was emptied between the saves, so the row number continues over the saves and is
    // not the position of the hit in the array.
    EXPECT_EQ(rows[2].index, 2u);
    EXPECT_EQ(ReadWholeFile(name + ".info"), info);
}

TEST_F(SaveTest, RawFileHoldsTheHeaderAndThePacketsWithoutFiller) {
    struct Case {
        const char* name;
        bool quad;
        std::vector<std::uint8_t> header;
    };
    const Case cases[] = {
        {"single", false, {0xDA, 1, 1, 'U', 'S', 'B', '3', 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"quad", true, {0xDA, 2, 1, 'Q', 'U', 'A', 'D', 0, 0b1010, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HwDax::Tpx3PixelsDax raw(&host_, c.quad);
        // The read block is two writes long, so the single write below fills only half of it.
        ASSERT_EQ(raw.reinit(4 * kSmallWrite, 2 * kSmallWrite, kSmallWrite), 0);
        raw.setRawFormatCode(0x100);  // only the low byte is kept
        // One bit per nonzero byte of the mask, lowest byte first: bytes 1 and 3 are set in
        // 0x01000100, which gives 0b1010 in the quad header. The single-chip header keeps 0 there
        // although the same mask was set.
        raw.setQuadChannelMask(0x01000100);
        // A filler packet inside a block splits it; those at the end of the stream are dropped.
        const std::vector<std::uint64_t> packets = {hitWord(1, 2, 3, 4), kFillerWord,
                                                    controlWord(99), hitWord(5, 6, 7, 8)};
        ASSERT_TRUE(writeChunk(raw, block(packets), 5s));
        // Makes the half-filled read block available; a save takes it only after this call.
        raw.commitLastData();
        const std::string name = path(std::string(c.name) + ".t3r");
        ASSERT_EQ(raw.save(name.c_str(), 0, 1), 0);
        const std::string bytes = ReadWholeFile(name);
        // Of the 64 packets in the block only the two hits and the control packet remain, 18 bytes
        // after the 16-byte header.
        ASSERT_EQ(bytes.size(), 16u + 6 * 3);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16), c.header);
        const auto expected = toBytes({packets[0], packets[2], packets[3]});
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.end()), expected);
        EXPECT_EQ(raw.getValidDataSize(), 0u);
        EXPECT_EQ(raw.savedState(), 1u);
        EXPECT_TRUE(fs::exists(name + ".info"));

        // Appending adds packets only.
        ASSERT_TRUE(writeChunk(raw, block({hitWord(9, 9, 9, 9)}), 5s));
        raw.commitLastData();
        ASSERT_EQ(raw.save(name.c_str(), 0, 0), 0);
        EXPECT_EQ(fs::file_size(name), 16u + 6 * 4);
    }
}

// Covers the other source of a pixel file: both blocks are decoded by events before the save, so
// the rows come from stored records and must equal those that a save decodes from the ring.
TEST_F(SaveTest, PixelFilesFromTheDecodedArrayKeepTheRecordFields) {
    for (const bool text : {true, false}) {
        SCOPED_TRACE(text ? "text" : "binary");
        ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
        data_.onEvent(brix::FrameReady);  // a new frame: decoding goes on
        writeKnownHits();
        // Decoded, one read block per DataReady: the pixel file comes from the array.
        data_.onEvent(brix::DataReady);
        data_.onEvent(brix::DataReady);
        ASSERT_EQ(data_.pixelCount(), kHits.size());
        const std::string name = path(text ? "a.t3pa" : "a.t3p");
        ASSERT_EQ(save(name), 0);
        const std::string bytes = ReadWholeFile(name);
        if (text) {
            const auto rows = parseText(bytes);
            EXPECT_EQ(hitsOf(rows), kHits);
            for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].index, i);
        } else {
            EXPECT_EQ(parseBinary(bytes), kHits);
        }
        EXPECT_EQ(data_.pixelCount(), kHits.size());  // the array is left as it is
    }
    EXPECT_TRUE(host_.logLines().empty());
}

// A host that lets event 3 decode and then saves: the first save writes the decoded array, and
// from then on event 3 no longer decodes, so later saves must take the blocks from the ring.
TEST_F(SaveTest, SavesAfterADecodeAlsoTakeTheBlocksLeftInTheRing) {
    const std::string name = path("a.t3p");
    write(kFirstBlock);
    data_.onEvent(brix::DataReady);
    ASSERT_TRUE(data_.rawDataProcessed());
    ASSERT_EQ(save(name), 0);
    // Clears the two hits that are already in the file, which must end up with three hits and not
    // five. The saved state is still 2, so the DataReady below leaves the second block to the
    // save. That block still extends to 0x12340030, so the time reference passes from event
    // decoding to save decoding.
    data_.onEvent(brix::AcqError);
    write(kSecondBlock);
    data_.onEvent(brix::DataReady);
    ASSERT_EQ(save(name), 0);
    EXPECT_EQ(parseBinary(ReadWholeFile(name)), kHits);
    EXPECT_EQ(data_.getValidDataSize(), 0u);
}

// The plain object writes its array only when asked: overflow, the 5-bit fine time and a ToA
// beyond 32 bits come through unchanged.
TEST_F(SaveTest, ArrayRecordsWriteEveryFieldAtFullWidth) {
    brix::Tpx3Pixels plain(&host_);
    ASSERT_EQ(plain.setPixDataSize(4), 0);
    qn::_RawTpx3Pixel raw{
        {0x56, 0x34, 0x12}, 0x123456789ABCull, static_cast<std::uint16_t>(1023 << 6 | 31 << 1 | 1)};
    ASSERT_EQ(plain.addPixels(&raw, 1), 0);
    // The index bytes 0x56, 0x34, 0x12 read lowest first as 0x123456, or 1193046 in the text row.
    // ToT, fine time and overflow are all at their maximum, so every bit of ftoaTot is set.
    const Hit expected{0x123456, 0x123456789ABCull, 1023, 31, 1};
    for (const bool text : {true, false}) {
        const std::string name = path(text ? "p.t3pa" : "p.t3p");
        // The caller opens and closes the file. This call writes rows only: the expected text
        // starts with row 0 and has no header, unlike a file made by save().
        std::FILE* file = std::fopen(name.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(plain.savePixelDataToPixelFile(file, text), 0);
        std::fclose(file);
        const std::string bytes = ReadWholeFile(name);
        if (text) {
            EXPECT_EQ(bytes, "0\t1193046\t20015998343868\t1023\t31\t1\n");
        } else {
            EXPECT_EQ(parseBinary(bytes), std::vector<Hit>{expected});
        }
    }
    EXPECT_EQ(plain.pixelCount(), 1u);
}

// The extension must match in lower case and at the very end of the name. Any other name returns 0
// but creates neither a data file nor an .info file, leaves the state at 0 and keeps the block in
// the ring for a later save.
TEST_F(SaveTest, NamesThatAreNoDataFileWriteNothing) {
    write(kFirstBlock);
    for (const char* name : {"x.T3PA", "x.txt", "x.t3pa.bak", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(save(path(name)), 0);
        EXPECT_EQ(data_.savedState(), 0u);
    }
    EXPECT_TRUE(fs::is_empty(dir_.path()));
    EXPECT_EQ(data_.getValidDataSize(), kSmallWrite);
}

TEST_F(SaveTest, BadNamesAreReportedNotThrown) {
    EXPECT_EQ(data_.save(nullptr, 0, 0), qn::status::kNullPointer);
    EXPECT_TRUE(logged("File name cannot be NULL"));

    brix::test::WriteWholeFile(path("plain"), "x");
    // The parent of this path is an ordinary file, so no directory can be created there and
    // opening must fail.
    const std::string underFile = path("plain/a.t3p");
    EXPECT_EQ(save(underFile), qn::status::kCannotOpenFile);
    EXPECT_TRUE(logged("Cannot save data to file " + underFile));
    // The failed save still sets the state, so decoding by events is held off until the next
    // FrameReady here as well.
    EXPECT_EQ(data_.savedState(), 2u);
}

TEST_F(SaveTest, LongDirectoryPartsAreCreated) {
    std::string name = path("");
    // Eight names of 200 characters with their slashes make 1608 characters. Each name stays below
    // the usual limit of 255 for one path part, so only the total length is unusual.
    for (char c = 'a'; c < 'a' + 8; ++c) name += std::string(200, c) + "/";
    ASSERT_GT(name.size(), 1600u);
    write(kSecondBlock);
    name += "hits.t3pa";
    ASSERT_EQ(save(name), 0);
    EXPECT_EQ(hitsOf(parseText(ReadWholeFile(name))), (std::vector<Hit>{{7, 0x30, 1, 0}}));
}

// The two unsupported packets must leave the time reference alone as well. Had their low bits been
// taken as times, the last hit would not stay at 1001. Skipping them is logged once with its
// count, and the save still returns 0.
TEST_F(SaveTest, BlockWithUnsupportedPacketsKeepsItsGoodHits) {
    write({hitWord(300, 20, 1000, 3), typedWord(1, 0xABCDEF), typedWord(2, 7),
           hitWord(1, 1, 1001, 0)});
    ASSERT_EQ(save(path("a.t3p")), 0);
    const auto hits = parseBinary(ReadWholeFile(path("a.t3p")));
    EXPECT_EQ(hits, (std::vector<Hit>{{300, 1000, 20, 3}, {1, 1001, 1, 0}}));
    EXPECT_EQ(data_.getValidDataSize(), 0u);
    EXPECT_TRUE(logged("Skipped 2 packets of unsupported type in the data stream."));
}

// Blocks whose hits may not fit the pixel array wait in the ring instead of being dropped.
TEST_F(SaveTest, FullPixelArrayLeavesBlocksInTheRingForTheNextSave) {
    const std::size_t perBlock = kSmallWrite / 6;
    // The array has room for less than two blocks of 64 hits, so the second block cannot be
    // certain to fit after the first.
    ASSERT_LT(data_.pixelCapacity(), 2 * perBlock);
    std::vector<std::uint64_t> hits;
    for (std::uint64_t i = 0; i < perBlock; ++i) hits.push_back(hitWord(i, 1, i, 0));
    write(hits);
    write(hits);
    const std::string name = path("a.t3pa");
    // Returns 0 although a block stays behind; the log line and the data left in the ring are the
    // signs of it.
    ASSERT_EQ(save(name), 0);
    EXPECT_TRUE(logged("Pixel buffer full"));
    EXPECT_EQ(data_.getValidDataSize(), kSmallWrite);
    data_.onEvent(brix::AcqError);  // saved: the array is free again
    ASSERT_EQ(save(name), 0);
    const auto rows = parseText(ReadWholeFile(name));
    ASSERT_EQ(rows.size(), 2 * perBlock);
    // 128 rows over two saves, numbered 0 to 127 without a gap.
    EXPECT_EQ(rows.back().index, 2 * perBlock - 1);
    EXPECT_EQ(data_.droppedPixelCount(), 0u);
}

// /dev/full takes nothing: the failure is reported and the ring goes on.
TEST_F(SaveTest, WritesToAFullDeviceAreReported) {
    for (const char* name : {"full.t3pa", "full.t3p", "full.t3r"}) {
        SCOPED_TRACE(name);
        // The link opens like an ordinary file, so the failure comes from writing and not from
        // opening.
        fs::create_symlink("/dev/full", path(name));
        write(kSecondBlock);
        EXPECT_EQ(save(path(name)), qn::status::kDataWriteFailed);
        // The block is taken from the ring even though nothing reached the file, and its hit is
        // not kept in the array either. A later save cannot recover it.
        EXPECT_EQ(data_.getValidDataSize(), 0u);
        EXPECT_EQ(data_.pixelCount(), 0u);
    }
    // The second block holds one packet, reported as one hit by the pixel formats and as six bytes
    // by the raw format.
    EXPECT_TRUE(
        logged("Cannot write data to the file (No space left on device): 1 hits not saved"));
    EXPECT_TRUE(logged(
        "Cannot write data to the file (No space left on device): 6 bytes of packets not saved"));
    // No row was written, so none was counted.
    write(kSecondBlock);
    ASSERT_EQ(save(path("after.t3pa")), 0);
    EXPECT_EQ(parseText(ReadWholeFile(path("after.t3pa")))[0].index, 0u);
}

// The metadata file is written while the host changes the metadata on another thread.
TEST_F(SaveTest, MetadataFileIsWrittenUnderTheMetadataLock) {
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            data_.addMetaData("item", "", 5, &i, sizeof i);
            data_.removeAllMetaData();
        }
    });
    const std::string name = path("m.t3p");
    // EXPECT and not ASSERT: leaving the test here would destroy a running thread, which ends the
    // whole program.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(data_.createInfoFile(name.c_str()), 0);
    stop = true;
    changer.join();
    const std::string info = ReadWholeFile(name + ".info");
    // The item may or may not exist at the moment of writing, so only the fixed first line, 11
    // characters long, can be compared. A broken lock would rather show as a crash or in a
    // sanitizer run.
    EXPECT_EQ(info.substr(0, 11), "[FileInfo]\n");
}

// The items are added in another order than they are listed. Capital B sorts before a because
// bytes are compared, and the item of size 0 does not appear. Characters are written without
// separators, numbers with a space after each.
TEST_F(SaveTest, MetadataFileListsItemsInByteOrderAndSkipsEmptyOnes) {
    const double gain[2] = {2.5, 0.000001};
    ASSERT_EQ(data_.addMetaData("gain", "gain of chip", 9, gain, sizeof gain), 0);
    ASSERT_EQ(data_.addMetaData("B", "", 0, "b", 1), 0);
    ASSERT_EQ(data_.addMetaData("ab", "", 0, "", 0), 0);
    ASSERT_EQ(data_.addMetaData("a", "", 0, "abc", 3), 0);
    ASSERT_EQ(data_.createInfoFile(path("x").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(path("x.info")),
              "[FileInfo]\n"
              "\"B\" (\"\"):\nchar[1]\nb\n\n"
              "\"a\" (\"\"):\nchar[3]\nabc\n\n"
              "\"gain\" (\"gain of chip\"):\ndouble[2]\n2.500000 1e-06 \n\n");
    // Unlike save(), this call does not create missing directories.
    EXPECT_EQ(data_.createInfoFile(path("missing/x").c_str()), qn::status::kCannotOpenFile);
    EXPECT_TRUE(logged("Cannot save data to info file " + path("missing/x.info")));
}

}  // namespace
