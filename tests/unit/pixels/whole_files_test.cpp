// Files are whole at every moment: a save that falls short at any byte leaves its
// file on a whole record and a later save appends whole records after it; a save appends only
// to a file of its own kind and header; an empty metadata file is written again; and a second
// save writes no hit twice. Every file is read back whole and compared with the bytes the test
// writes out itself from the documented layout.
#include "pixels/tpx3pixelsdax.h"

#include "base/hw_event.h"
#include "host/kit/quorin.h"
#include "qn/status_codes.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/pixels/packet_builder.h"
#include "tests/unit/pixels/pixel_data_support.h"
#include "tests/unit/pixels/pixel_file_reader.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace pixels_test;
namespace fs = std::filesystem;
using brix::test::ReadWholeFile;
using brix::test::WriteWholeFile;

constexpr std::size_t kSmallWrite = 64 * 6;

// A write block of the given packets, completed with filler.
std::vector<std::uint8_t> block(const std::vector<std::uint64_t>& words) {
    std::vector<std::uint8_t> data = toBytes(words);
    data.resize(kSmallWrite, 0xFF);
    return data;
}

// Three read blocks of one frame: the control packet extends the second hit's time.
const std::vector<std::uint64_t> kFirstPackets = {
    hitWord(300, 20, 1000, 3), controlWord(0x12340000), hitWord(65535, 1023, 0x0010, 15)};
const std::vector<std::uint64_t> kSecondPackets = {hitWord(7, 1, 0x30, 0), hitWord(8, 2, 0x31, 1),
                                                   hitWord(9, 3, 0x32, 2)};
const std::vector<std::uint64_t> kLaterPackets = {hitWord(11, 5, 0x40, 4)};
const std::vector<Hit> kFirstHits = {{300, 1000, 20, 3}, {65535, 0x12340010, 1023, 15}};
// Each decoded in a stream of its own; after the first block, a block's hits before its first
// time packet extend from the time the block before left.
const std::vector<Hit> kSecondHits = {{7, 0x30, 1, 0}, {8, 0x31, 2, 1}, {9, 0x32, 3, 2}};
const std::vector<Hit> kLaterHits = {{11, 0x40, 5, 4}};
const std::vector<Hit> kSecondHitsAfterFirst = {
    {7, 0x12340030, 1, 0}, {8, 0x12340031, 2, 1}, {9, 0x12340032, 3, 2}};
const std::vector<Hit> kLaterHitsAfterSecond = {{11, 0x12340040, 5, 4}};

// The object's single-readout raw header with raw format code 0, as a data-driven
// acquisition sets it.
const std::string kRawHeader("\xDA\x01\x01USB3\0\0\0\0\0\0\0\0\0", 16);

// A metadata item long enough that its file is longer than any header, so that a limit falls
// between the data file's header and the metadata file's end.
constexpr const char* kItemDescription =
    "run number, as the operator wrote it into the log book before the shutter opened";
const std::string kInfoText =
    std::string("[FileInfo]\n\"run\" (\"") + kItemDescription + "\"):\nu32[1]\n7 \n\n";

enum class Kind { Raw, Text, Binary };

const char* extensionOf(Kind kind) {
    return kind == Kind::Raw ? ".t3r" : kind == Kind::Text ? ".t3pa" : ".t3p";
}

std::string headerOf(Kind kind) {
    return kind == Kind::Raw ? kRawHeader : kind == Kind::Text ? kTextHeader : std::string();
}

// A file's records as the layout prescribes them: raw packets, or hits as text lines (numbered
// by the row they are written as) or as binary records.
struct Records {
    Kind kind;
    std::vector<std::uint64_t> packets;
    std::vector<Hit> hits;

    std::size_t size() const { return kind == Kind::Raw ? packets.size() : hits.size(); }
    std::string bytesOf(std::size_t i, std::uint64_t row) const {
        if (kind == Kind::Raw) return rawPacket(packets[i]);
        return kind == Kind::Text ? textLine(row, hits[i]) : binaryRecord(hits[i]);
    }
    void append(const Records& more) {
        packets.insert(packets.end(), more.packets.begin(), more.packets.end());
        hits.insert(hits.end(), more.hits.begin(), more.hits.end());
    }
    void appendOne(const Records& more, std::size_t i) {
        if (kind == Kind::Raw)
            packets.push_back(more.packets[i]);
        else
            hits.push_back(more.hits[i]);
    }
    // The whole file: the header, then every record, text lines numbered from 0.
    std::string file() const {
        std::string bytes = headerOf(kind);
        for (std::size_t i = 0; i < size(); ++i) bytes += bytesOf(i, i);
        return bytes;
    }
};

Records recordsOf(Kind kind, const std::vector<std::uint64_t>& packets,
                  const std::vector<Hit>& hits) {
    return kind == Kind::Raw ? Records{kind, packets, {}} : Records{kind, {}, hits};
}

// Reads the file back whole by its kind: the parsers fail the test on any torn record.
void expectParsesWhole(Kind kind, const std::string& bytes) {
    if (kind == Kind::Raw) {
        EXPECT_EQ(bytes.substr(0, 16), kRawHeader);
        parseRaw(bytes);
    } else if (kind == Kind::Text) {
        const auto rows = parseText(bytes);
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].index, i);
    } else {
        parseBinary(bytes);
    }
}

// What a child process reports: the two saves' results and the host log.
struct ChildReport {
    bool ended = false;  // the child ran to its end
    int first = 0;
    int second = 0;
    std::string log;

    bool logged(const std::string& part) const { return log.find(part) != std::string::npos; }
};

// Runs body in a child process, where a file-size limit and an ignored SIGXFSZ cannot disturb
// this process; what body returns comes back through a pipe.
std::string inChildProcess(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (...) {
            ::_exit(3);
        }
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) ::_exit(4);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the child process failed (status " << status << ")";
        return {};
    }
    return out;
}

// In the child: files grow to at most `bytes` while fn runs; a write past that stores what
// fits and then fails with EFBIG, as on a disk that has just filled.
template <class Fn>
auto withFileSizeLimit(rlim_t bytes, Fn fn) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t saved = limit.rlim_cur;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = fn();
    limit.rlim_cur = saved;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return result;
}

struct ShortWriteCase {
    const char* name;
    Kind kind;
    bool decodeFirst;  // event 3 before the save: the first block is written from the array
};

// In a child: two read blocks wait; the first save meets a file-size limit of `limit` bytes;
// then space comes back, a third block arrives and a second save follows.
ChildReport saveWithLimitThenAgain(const ShortWriteCase& c, const std::string& name, rlim_t limit) {
    const std::string out = inChildProcess([&] {
        hostkit::Quorin host;
        HwDax::Tpx3PixelsDax data(&host, false);
        data.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite);
        data.setRawFormatCode(0);
        data.addMetaData("run", kItemDescription, 5, "\x07\0\0\0", 4);
        bool written = writeChunk(data, block(kFirstPackets), 5s) &&
                       writeChunk(data, block(kSecondPackets), 5s);
        if (c.decodeFirst) data.onEvent(brix::DataReady);  // one read block per DataReady
        const int first = withFileSizeLimit(limit, [&] { return data.save(name.c_str(), 0, 0); });
        written = written && writeChunk(data, block(kLaterPackets), 5s);
        const int second = data.save(name.c_str(), 0, 0);
        std::string report = std::to_string(written) + "\n" + std::to_string(first) + "\n" +
                             std::to_string(second) + "\n";
        for (const auto& line : host.logLines()) report += line.text + "\n";
        return report;
    });
    ChildReport report;
    if (out.empty()) return report;
    std::size_t at = 0;
    const auto next = [&] {
        const std::size_t end = out.find('\n', at);
        const std::string field = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        return field;
    };
    report.ended = next() == "1";
    report.first = std::stoi(next());
    report.second = std::stoi(next());
    report.log = out.substr(at);
    return report;
}

class WholeFilesTest : public testing::TestWithParam<ShortWriteCase> {
protected:
    brix::test::TempDir dir_;
};

// At every byte where the first save can fall short: the file keeps its header and the whole
// records before the cut (or nothing at all when the header itself fell short), the part of
// the block being written is reported lost, the blocks after it wait in the ring, and the
// second save appends whole records after whole records. The metadata file, which a limit
// below its length leaves empty, is written whole by the second save.
TEST_P(WholeFilesTest, ShortWriteAtEveryByteLeavesWholeRecordsForLaterSaves) {
    const ShortWriteCase& c = GetParam();
    // What the first save writes, in the pieces it writes them: one per read block, the array
    // for the block decoded first.
    const std::vector<Records> pieces = {recordsOf(c.kind, kFirstPackets, kFirstHits),
                                         recordsOf(c.kind, kSecondPackets, kSecondHitsAfterFirst)};
    const Records later = recordsOf(c.kind, kLaterPackets, kLaterHitsAfterSecond);
    const std::string header = headerOf(c.kind);
    Records all{c.kind, {}, {}};
    for (const Records& piece : pieces) all.append(piece);
    const std::size_t fullSize = all.file().size();

    for (std::size_t limit = 0; limit <= fullSize; ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const std::string name = dir_.prefix() + std::to_string(limit) + extensionOf(c.kind);
        const ChildReport report = saveWithLimitThenAgain(c, name, limit);
        ASSERT_TRUE(report.ended);

        // The file this must give, worked out from the layout.
        Records expected{c.kind, {}, {}};
        std::size_t lost = 0;
        bool headerFailed = limit < header.size();
        if (headerFailed) {
            for (const Records& piece : pieces) expected.append(piece);
        } else {
            std::size_t at = header.size();
            bool cut = false;
            for (const Records& piece : pieces) {
                if (cut) {
                    expected.append(piece);
                    continue;
                }
                std::size_t kept = 0;
                for (; kept < piece.size(); ++kept) {
                    const std::size_t bytes = piece.bytesOf(kept, expected.size()).size();
                    if (at + bytes > limit) break;
                    at += bytes;
                    expected.appendOne(piece, kept);
                }
                if (kept < piece.size()) {
                    cut = true;
                    lost = piece.size() - kept;
                }
            }
        }
        expected.append(later);

        const std::string bytes = ReadWholeFile(name);
        expectParsesWhole(c.kind, bytes);
        EXPECT_EQ(bytes, expected.file());
        EXPECT_EQ(ReadWholeFile(name + ".info"), kInfoText);
        EXPECT_EQ(report.second, 0) << report.log;
        if (headerFailed) {
            EXPECT_EQ(report.first, qn::status::kDataWriteFailed);
            EXPECT_TRUE(report.logged("Cannot write the header to file " + name)) << report.log;
        } else if (lost != 0) {
            EXPECT_EQ(report.first, qn::status::kDataWriteFailed);
            const std::string count = c.kind == Kind::Raw
                                          ? std::to_string(6 * lost) + " bytes of packets"
                                          : std::to_string(lost) + " hits";
            EXPECT_TRUE(report.logged("Cannot write data to the file (File too large): " + count +
                                      " not saved\n"))
                << report.log;
        } else {
            EXPECT_EQ(report.first, 0) << report.log;
        }
        const bool infoCut = !headerFailed && limit < kInfoText.size();
        EXPECT_EQ(report.logged("Cannot save to info file " + name + ".info"), infoCut)
            << report.log;
    }
}

const ShortWriteCase kShortWriteCases[] = {
    {"raw", Kind::Raw, false},
    {"text", Kind::Text, false},
    {"text_from_array", Kind::Text, true},
    {"binary", Kind::Binary, false},
    {"binary_from_array", Kind::Binary, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, WholeFilesTest, testing::ValuesIn(kShortWriteCases),
                         [](const auto& param) { return std::string(param.param.name); });

class SaveIntoExistingFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
        data_.setRawFormatCode(0);
    }
    void write(const std::vector<std::uint64_t>& packets) {
        ASSERT_TRUE(writeChunk(data_, block(packets), 5s));
    }
    int save(const std::string& name) { return data_.save(name.c_str(), 0, 0); }
    std::string path(const std::string& name) const { return dir_.prefix() + name; }
    std::string log() const {
        std::string text;
        for (const auto& line : host_.logLines()) text += line.text + "\n";
        return text;
    }

    brix::test::TempDir dir_;
    hostkit::Quorin host_;
    HwDax::Tpx3PixelsDax data_{&host_, false};
};

// An empty file (left by a save on a full disk), or one that holds only the beginning of its
// header, gets the header and a metadata file before its records.
TEST_F(SaveIntoExistingFileTest, EmptyOrHeaderOnlyBeganFileGetsItsHeader) {
    struct Case {
        const char* name;
        Kind kind;
        std::string before;
    };
    const Case cases[] = {
        {"empty_raw", Kind::Raw, ""},
        {"empty_text", Kind::Text, ""},
        {"empty_binary", Kind::Binary, ""},
        {"raw_header_begun", Kind::Raw, kRawHeader.substr(0, 5)},
        {"text_header_begun", Kind::Text, kTextHeader.substr(0, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // text rows from 0
        const std::string name = path(std::string(c.name) + extensionOf(c.kind));
        WriteWholeFile(name, c.before);
        write(kFirstPackets);
        ASSERT_EQ(save(name), 0) << log();
        const std::string bytes = ReadWholeFile(name);
        expectParsesWhole(c.kind, bytes);
        EXPECT_EQ(bytes, recordsOf(c.kind, kFirstPackets, kFirstHits).file());
        EXPECT_EQ(ReadWholeFile(name + ".info"), "[FileInfo]\n");
    }
    EXPECT_TRUE(host_.logLines().empty()) << log();
}

// A file that is not of the kind its name says, holds another header variant or ends on a
// torn record is refused: nothing is written to it, no metadata file appears, and the blocks
// stay in the ring for a save to a file that takes them.
TEST_F(SaveIntoExistingFileTest, FileOfAnotherKindOrHeaderIsRefusedAndLeftAsItIs) {
    const std::string rawFile = kRawHeader + rawPacket(hitWord(1, 1, 1, 1));
    const std::string textFile = kTextHeader + textLine(0, {1, 2, 3, 4});
    struct Case {
        const char* name;
        Kind kind;
        std::string before;
        const char* reason;
    };
    const Case cases[] = {
        {"raw_holding_text", Kind::Raw, textFile, "it does not begin with the raw file header"},
        {"raw_of_quad_readout", Kind::Raw,
         std::string("\xDA\x02\x01QUAD\0\x0F\0\0\0\0\0\0", 16) + rawPacket(hitWord(1, 1, 1, 1)),
         "another readout, format code or channel mask"},
        {"raw_of_another_format", Kind::Raw,
         std::string("\xDA\x01\x01USB3\x04\0\0\0\0\0\0\0\0", 16),
         "another readout, format code or channel mask"},
        {"raw_torn_packet", Kind::Raw, rawFile + "\x01\x02", "its last record is not whole"},
        {"text_holding_raw", Kind::Text, rawFile,
         "it does not begin with the header line of a text pixel file"},
        {"text_of_another_header", Kind::Text, "Index\tMatrix Index\tToA\tToT\n0\t1\t2\t3\n",
         "it does not begin with the header line of a text pixel file"},
        {"text_torn_line", Kind::Text, textFile + "1\t2\t3", "its last line is not whole"},
        {"binary_holding_text", Kind::Binary, kTextHeader.substr(0, 32),
         "it is not a binary pixel file"},
        {"binary_holding_raw", Kind::Binary, kRawHeader + std::string(48, '\0'),
         "it is not a binary pixel file"},
        {"binary_torn_record", Kind::Binary, binaryRecord({1, 2, 3, 4}) + "\x01",
         "its last record is not whole"},
    };
    write(kFirstPackets);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = path(std::string(c.name) + extensionOf(c.kind));
        WriteWholeFile(name, c.before);
        EXPECT_EQ(save(name), qn::status::kAlreadyExists);
        EXPECT_EQ(ReadWholeFile(name), c.before);
        EXPECT_FALSE(fs::exists(name + ".info"));
        EXPECT_NE(log().find("Cannot append to file " + name + ": " + "it"), std::string::npos)
            << log();
        EXPECT_NE(log().find(c.reason), std::string::npos) << log();
        EXPECT_EQ(data_.getValidDataSize(), kSmallWrite);  // nothing taken from the ring
    }
    // The blocks went nowhere: a file that takes them gets them all.
    const std::string name = path("taken.t3p");
    ASSERT_EQ(save(name), 0);
    EXPECT_EQ(parseBinary(ReadWholeFile(name)), kFirstHits);
}

// A metadata file that a full disk left empty (or never let appear) is written when the next
// save appends to its data file; one that holds anything is left alone.
TEST_F(SaveIntoExistingFileTest, EmptyOrMissingMetadataFileIsWrittenAgain) {
    ASSERT_EQ(data_.addMetaData("run", "", 5, "\x07\0\0\0", 4), 0);
    const std::string info = "[FileInfo]\n\"run\" (\"\"):\nu32[1]\n7 \n\n";
    struct Case {
        const char* name;
        bool infoExists;
        std::string infoBefore;
        std::string infoAfter;
    };
    const Case cases[] = {
        {"empty", true, "", info},
        {"missing", false, "", info},
        {"written", true, "[FileInfo]\n", "[FileInfo]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = path(std::string(c.name) + ".t3pa");
        WriteWholeFile(name, kTextHeader);
        if (c.infoExists) WriteWholeFile(name + ".info", c.infoBefore);
        write(kLaterPackets);
        ASSERT_EQ(save(name), 0) << log();
        EXPECT_EQ(ReadWholeFile(name + ".info"), c.infoAfter);
        EXPECT_EQ(hitsOf(parseText(ReadWholeFile(name))), kLaterHits);
        data_.onEvent(brix::AcqError);
    }
}

// After event 3 has decoded a block into the pixel array, a save writes the
// array's hits and then the blocks left in the ring; a second save in the same DataReady, and
// one after more blocks came, write only what no save has written.
TEST_F(SaveIntoExistingFileTest, SecondSaveAfterADecodeWritesNoHitTwice) {
    for (const Kind kind : {Kind::Text, Kind::Binary}) {
        SCOPED_TRACE(extensionOf(kind));
        ASSERT_EQ(data_.reinit(4 * kSmallWrite, kSmallWrite, kSmallWrite), 0);
        data_.onEvent(brix::FrameReady);  // a new frame: decoding goes on
        const std::string name = path(std::string("twice") + extensionOf(kind));
        write(kFirstPackets);
        write(kSecondPackets);
        data_.onEvent(brix::DataReady);  // decodes the first block
        ASSERT_EQ(save(name), 0);
        ASSERT_EQ(save(name), 0);
        Records expected = recordsOf(kind, {}, kFirstHits);
        expected.append(recordsOf(kind, {}, kSecondHitsAfterFirst));
        EXPECT_EQ(ReadWholeFile(name), expected.file());

        write(kLaterPackets);
        ASSERT_EQ(save(name), 0);
        data_.onEvent(brix::DataReady);  // decodes nothing: saved
        data_.onEvent(brix::AcqError);   // the hits were taken: the array is emptied
        ASSERT_EQ(save(name), 0);
        expected.append(recordsOf(kind, {}, kLaterHitsAfterSecond));
        const std::string bytes = ReadWholeFile(name);
        expectParsesWhole(kind, bytes);
        EXPECT_EQ(bytes, expected.file());
    }
    EXPECT_TRUE(host_.logLines().empty()) << log();
}

// What earlier saves wrote of the array does not hide hits decoded in a later frame into the
// same places: a frame's first save writes everything its array holds.
TEST_F(SaveIntoExistingFileTest, NextFrameDecodedHitsAreWrittenInFull) {
    write(kSecondPackets);
    data_.onEvent(brix::DataReady);
    ASSERT_EQ(save(path("first.t3p")), 0);
    data_.onEvent(brix::AcqError);    // emptied
    data_.onEvent(brix::FrameReady);  // the frame ended: decoding goes on
    write(kSecondPackets);
    data_.onEvent(brix::DataReady);  // as many hits as were saved before, in the same places
    ASSERT_EQ(save(path("second.t3p")), 0);
    EXPECT_EQ(parseBinary(ReadWholeFile(path("second.t3p"))), kSecondHits);
}

}  // namespace
