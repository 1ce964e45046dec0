// Data files read back as hits: each kind whole and while it grows, and what is refused.
#include "recorded/hit_file_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using brix::recorded::HitFileReader;

// Writes one list of hits as a raw packet, a binary and a text file, reads them back through
// HitFileReader and expects the same hits. The writers turn Hit values into bytes, the reader
// turns bytes into pixel records, and hitOf turns those back into Hit for comparison, so the
// writers and hitOf have to agree on the fields. The reading loops run until read returns 0 and
// only then ask for the problem text, which is empty after a complete read and tells the cause for
// a refused file.
struct Hit {
    std::uint32_t index;
    std::uint64_t toa;
    unsigned ftoa;
    unsigned tot;
    bool operator==(const Hit&) const = default;
};

// The index is three bytes, lowest first. ftoaTot keeps ftoa in bits 1 to 5 and tot from bit 6 up:
// 326 gives (326 >> 1) & 31 = 3 and 326 >> 6 = 5. Bit 0 is left out of the comparison.
Hit hitOf(const qn::_RawTpx3Pixel& raw) {
    const std::uint16_t ftoaTot = raw.ftoaTot;
    const std::uint32_t index = raw.index[0] | raw.index[1] << 8u | raw.index[2] << 16u;
    return {index, raw.toa, (ftoaTot >> 1) & 31u, static_cast<unsigned>(ftoaTot >> 6)};
}

// 2000 hits after a time packet: more than one decoder part of a raw file, times that only
// come out right when the time reference is carried from part to part.
std::vector<Hit> someHits() {
    std::vector<Hit> hits;
    // Indices wrap at 65536 (i = 1772 gives 28). ftoa stays below 16 and tot below 1024, the
    // widths that rawFile has room for.
    for (std::uint32_t i = 0; i < 2000; ++i)
        hits.push_back({i * 37 % 65536, 0x10000 + i * 13, i % 16, i % 1024});
    return hits;
}

void appendWord(std::string& bytes, std::uint64_t word) {
    // Lowest byte first; bits 48 and up are dropped.
    for (int i = 0; i < 6; ++i) bytes.push_back(static_cast<char>(word >> (8 * i)));
}

// Needs at least one hit, because the time packet takes its ToA from front().
std::string rawFile(const std::vector<Hit>& hits) {
    std::string bytes(16, '\0');
    bytes[0] = static_cast<char>(0xDA);
    appendWord(bytes, 3ull << 46 | hits.front().toa);  // the time packet: low 32 bits
    // Bits 46 and 47 stay 0 in a hit and are both set in the time packet, so an index of 65536 or
    // more would spill into that mark.
    for (const Hit& h : hits)
        appendWord(bytes, std::uint64_t{h.index} << 30 | std::uint64_t{h.tot} << 20 |
                              (h.toa & 0xFFFF) << 4 | h.ftoa);
    return bytes;
}

std::string binaryFile(const std::vector<Hit>& hits) {
    std::string bytes;
    for (const Hit& h : hits) {
        // Zeroed because byte 12 is not written below. ToA starts at offset 4, which memcpy can
        // fill without regard to alignment.
        char record[16] = {};
        const auto tot = static_cast<std::uint16_t>(h.tot);
        std::memcpy(record, &h.index, 4);
        std::memcpy(record + 4, &h.toa, 8);
        record[13] = static_cast<char>(h.ftoa);
        std::memcpy(record + 14, &tot, 2);
        bytes.append(record, sizeof record);
    }
    return bytes;
}

std::string textFile(const std::vector<Hit>& hits) {
    std::string text = "Index\tMatrix Index\tToA\tToT\tFToA\tOverflow\n";
    std::uint64_t row = 0;
    for (const Hit& h : hits)
        text += std::to_string(row++) + "\t" + std::to_string(h.index) + "\t" +
                std::to_string(h.toa) + "\t" + std::to_string(h.tot) + "\t" +
                std::to_string(h.ftoa) + "\t0\n";
    return text;
}

struct Kind {
    const char* name;
    std::string (*write)(const std::vector<Hit>&);
};
const Kind kKinds[] = {{"run.t3r", rawFile}, {"run.t3p", binaryFile}, {"run.t3pa", textFile}};

std::vector<Hit> hitsOf(const std::vector<qn::_RawTpx3Pixel>& records) {
    std::vector<Hit> hits;
    for (const auto& record : records) hits.push_back(hitOf(record));
    return hits;
}

// Reads a file to its end as a reader of a finished file does.
std::vector<Hit> readWhole(const std::string& path, std::string& problem) {
    HitFileReader reader(path);
    std::vector<qn::_RawTpx3Pixel> records;
    // read adds to records instead of replacing them, so the loop gathers the whole file.
    while (reader.read(records, true) != 0) {}
    problem = reader.problem();
    return hitsOf(records);
}

TEST(HitFileReader, EveryKindReadsBackItsHitsWholeAndWhileItGrows) {
    const brix::test::TempDir dir;
    const std::vector<Hit> hits = someHits();
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = dir.prefix() + kind.name;
        const std::string bytes = kind.write(hits);
        std::ofstream(path, std::ios::binary) << bytes;
        std::string problem;
        EXPECT_EQ(readWhole(path, problem), hits);
        EXPECT_EQ(problem, "");

        // Written in pieces that cut records, lines and decoder parts; read after each.
        const std::string growing = dir.prefix() + "growing-" + kind.name;
        std::ofstream out(growing, std::ios::binary);
        HitFileReader reader(growing);
        std::vector<qn::_RawTpx3Pixel> records;
        // 1001 is a multiple of neither 6 nor 16, the raw and binary record sizes, so the cuts
        // move through the records. The flush makes each piece visible to the reader before it
        // tries again.
        for (std::size_t at = 0; at < bytes.size(); at += 1001) {
            out << bytes.substr(at, 1001) << std::flush;
            while (reader.read(records, false) != 0) {}
        }
        while (reader.read(records, true) != 0) {}
        EXPECT_EQ(hitsOf(records), hits);
        EXPECT_EQ(reader.problem(), "");
    }
}

TEST(HitFileReader, TextLinesWithCarriageReturnsOrNoLastLineEndAreRead) {
    const brix::test::TempDir dir;
    const std::string path = dir.prefix() + "run.t3pa";
    std::ofstream(path) << "Index\tMatrix Index\tToA\tToT\tFToA\tOverflow\r\n"
                        << "0\t7\t100\t5\t3\t0\r\n1\t8\t101\t6\t4\t0";
    std::string problem;
    // The columns 7, 100, 5, 3 become {7, 100, 3, 5}, since Hit puts ftoa before tot.
    EXPECT_EQ(readWhole(path, problem), (std::vector<Hit>{{7, 100, 3, 5}, {8, 101, 4, 6}}));
    EXPECT_EQ(problem, "");
}

TEST(HitFileReader, FilesThatHoldNoHitsSayWhy) {
    const brix::test::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        const char* problem;
    } cases[] = {
        {"notes.txt", "hello", "is not a hit file"},
        {"torn.t3p", std::string(20, '\0'), "ends on a torn record (4 bytes)"},
        {"short.t3r", std::string(10, '\0'), "too short for a raw packet file"},
        {"header.t3r", std::string(22, '\0'), "is not a raw packet file"},
        {"torn.t3r", rawFile(someHits()) + "abc", "ends on a torn record (3 bytes)"},
        {"header.t3pa", "Index\tToA\n", "is not a text pixel file"},
        {"line.t3pa", textFile(someHits()) + "2000\t1\tx\t1\t1\t0\n", "line 2002 is not a hit"},
        {"range.t3pa", textFile({}) + "0\t16777216\t1\t1\t1\t0\n", "line 2 is not a hit"},
        {"range.t3p", binaryFile({{1, 1, 32, 1}}), "record 0 holds values no hit has"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.prefix() + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::string problem;
        readWhole(path, problem);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    std::string problem;
    readWhole(dir.prefix() + "missing.t3p", problem);
    EXPECT_NE(problem.find("No such file or directory"), std::string::npos) << problem;
}

}  // namespace
