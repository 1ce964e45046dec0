// Writing configuration documents: layout, target path, round trip and failed writes.
#include "brix/config/DetectorConfiguration.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using brix::test::ReadWholeFile;
using brix::test::TempDir;
using brix::test::WriteWholeFile;
using RiriDetectorConfig::ChipConfiguration;
using RiriDetectorConfig::DetectorConfiguration;

// Writes chip lists with Serialize into a fresh temporary directory and judges the outcome from
// the disk: file names, text, permissions, links and leftovers. Tests that need the written values
// go on to read them back with DeserializeFromFile. The expected target is the prefix joined
// directly to the file name, or to the first chip's id plus .yaml when the name is empty. After a
// failed write the directory listing is compared as well, so a stray temporary file counts as a
// failure.
std::vector<std::string> DirectoryEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no fixed order; sorting makes the result comparable with
    // a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DetectorConfigurationWrite, KeysAndNamesComeInTheirOrderAndMatrixEndsWithBlank) {
    TempDir dir;
    DetectorConfiguration config;
    // Names are given out of alphabetical order, THS before Disc and W before A, so the offset
    // checks below tell sorted output from output in the given order.
    config.SetConfig({{"C1", {{"THS", 5}, {"Disc", 3}}, {{"W", 2.5}, {"A", 1.0}}, {0, 255}}});
    config.Serialize(dir.prefix(), "out.yaml");

    const std::string text = ReadWholeFile(dir.path() / "out.yaml");
    const auto at = [&](const char* what) { return text.find(what); };
    EXPECT_LT(at("chip:"), at("id: C1"));
    EXPECT_LT(at("id: C1"), at("dacs:"));
    EXPECT_LT(at("dacs:"), at("params:"));
    EXPECT_LT(at("params:"), at("matrix:"));
    EXPECT_LT(at("Disc: 3"), at("THS: 5"));
    EXPECT_LT(at("A: 1"), at("W: 2.5"));
    // The searched text includes both quotes, which pins the whole scalar: decimal numbers, each
    // followed by a blank, the last one too.
    EXPECT_NE(at("\"0 255 \""), std::string::npos) << text;
}

TEST(DetectorConfigurationWrite, TargetIsPrefixThenFileNameOrFirstIdWithoutSeparator) {
    struct Case {
        const char* name;
        const char* prefixTail;  // appended to the temporary directory
        const char* fileName;
        const char* expectedFile;
    };
    const Case cases[] = {
        {"PrefixWithSlashDefaultName", "/", "", "C1.yaml"},
        {"PrefixWithSlashGivenName", "/", "run.yaml", "run.yaml"},
        {"PrefixWithoutSlashIsGluedToName", "/cfg", "", "cfgC1.yaml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DetectorConfiguration config;
        // The second chip shows that only the first id goes into the default name: prefix tail
        // /cfg and no file name give cfg + C1 + .yaml.
        config.SetConfig({{"C1", {}, {}, {1}}, {"C2", {}, {}, {2}}});
        config.Serialize(dir.path().string() + c.prefixTail, c.fileName);
        // Comparing the whole listing also rules out a second file, such as one for C2 or a
        // leftover temporary.
        EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{c.expectedFile});
    }
}

TEST(DetectorConfigurationWrite, RoundTripKeepsIdsDacsMatrixAndParamsTo8Digits) {
    std::vector<uint8_t> allBytes(256);
    for (size_t i = 0; i < allBytes.size(); ++i) {
        allBytes[i] = static_cast<uint8_t>(i);
    }
    // Values that a text format could easily change: the largest int as a DAC, all 256 byte
    // values, the id null, which YAML also uses for a missing value, and names that are empty or
    // hold colons and quotes. The second chip has nothing but its id.
    const std::vector<ChipConfiguration> chips = {
        {"W0012_H04",
         {{"Ikrum", 0}, {"THLFine", 2147483647}, {"Vcas", 130}},
         {{"A", 1.234567891234}, {"MinTHL", -0.000123456789}, {"T", 3.0e12}},
         allBytes},
        {"null", {}, {}, {}},
        {"id: with 'quotes' and \"more\"", {{"a name: odd", 1}}, {{"", 0.5}}, {7}},
    };
    TempDir dir;
    DetectorConfiguration written;
    written.SetConfig(chips);
    written.Serialize(dir.prefix(), "");

    DetectorConfiguration read;
    read.DeserializeFromFile(dir.prefix() + "W0012_H04.yaml");
    const auto& got = read.GetConfig();
    ASSERT_EQ(got.size(), chips.size());
    for (size_t i = 0; i < chips.size(); ++i) {
        SCOPED_TRACE(chips[i].id);
        EXPECT_EQ(got[i].id, chips[i].id);
        EXPECT_EQ(got[i].dacs, chips[i].dacs);
        EXPECT_EQ(got[i].matrix, chips[i].matrix);
        // Equal sizes together with at(), which throws on a missing name, prove that both maps
        // hold the same names.
        ASSERT_EQ(got[i].params.size(), chips[i].params.size());
        for (const auto& [name, value] : chips[i].params) {
            char eightDigits[32];
            // Params are written with eight significant digits, so the expected value gets the
            // same rounding: 1.234567891234 becomes 1.2345679. Parsing that text again allows an
            // exact comparison.
            std::snprintf(eightDigits, sizeof eightDigits, "%.8g", value);
            EXPECT_EQ(got[i].params.at(name), std::stod(eightDigits)) << name;
        }
    }
}

TEST(DetectorConfigurationWrite, DacAboveIntMaxIsWrittenButCannotBeReadBack) {
    TempDir dir;
    DetectorConfiguration config;
    config.SetConfig({{"C1", {{"Ikrum", 4294967295u}}, {}, {}}});
    config.Serialize(dir.prefix(), "c.yaml");
    EXPECT_NE(ReadWholeFile(dir.path() / "c.yaml").find("Ikrum: 4294967295"), std::string::npos);
    // DACs are held unsigned but read through int, which ends at 2147483647, so 4294967295 fits
    // the file and not the reader.
    EXPECT_THROW(config.DeserializeFromFile(dir.prefix() + "c.yaml"),
                 YAML::TypedBadConversion<int>);
}

TEST(DetectorConfigurationWrite, EmptyListWritesEmptyDocumentUnderGivenName) {
    TempDir dir;
    DetectorConfiguration config;
    config.Serialize(dir.prefix(), "empty.yaml");
    // Without this chip the list would be empty before the read, and the final check would pass
    // even if reading left the list alone.
    config.SetConfig({{"Old", {}, {}, {}}});
    config.DeserializeFromFile(dir.prefix() + "empty.yaml");
    EXPECT_TRUE(config.GetConfig().empty());
}

TEST(DetectorConfigurationWrite, RefusesWhenNoUsableFileName) {
    struct Case {
        const char* name;
        std::vector<ChipConfiguration> chips;
        // A std::string, because the NUL case needs an explicit length: its 8 characters reach
        // past the NUL, where a const char* would end after "a".
        std::string fileName;
    };
    const Case cases[] = {
        {"EmptyListNoName", {}, ""},
        {"IdLeavingTheDirectory", {{"../escape", {}, {}, {}}}, ""},
        {"NulInName", {{"C1", {}, {}, {}}}, std::string("a\0b.yaml", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DetectorConfiguration config;
        config.SetConfig(c.chips);
        EXPECT_THROW(config.Serialize(dir.prefix(), c.fileName), std::invalid_argument);
        EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
        // The place where the id ../escape would have put its file, one level above the temporary
        // directory and so outside the listing checked before.
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.yaml"));
    }
}

TEST(DetectorConfigurationWrite, WritesThroughSymbolicLinksToTheirTarget) {
    struct Case {
        const char* name;
        bool chain;  // C1.yaml -> hop -> target instead of C1.yaml -> target
        bool targetExists;
    };
    const Case cases[] = {
        {"LinkToFile", false, true},
        {"ChainOfLinks", true, true},
        {"DanglingLinkCreatesItsTarget", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir.path() / "real");
        if (c.targetExists) {
            WriteWholeFile(dir.path() / "real" / "kept.yaml", "chip: []\n");
        }
        // Relative link text is resolved from the directory that holds the link, not from the
        // working directory, so "hop" and "real/kept.yaml" both work from C1.yaml.
        if (c.chain) {
            fs::create_symlink(dir.path() / "real" / "kept.yaml", dir.path() / "hop");
            fs::create_symlink("hop", dir.path() / "C1.yaml");
        } else {
            fs::create_symlink("real/kept.yaml", dir.path() / "C1.yaml");
        }
        DetectorConfiguration config;
        config.SetConfig({{"C1", {}, {}, {1}}});
        config.Serialize(dir.prefix(), "");

        // Renaming a new file onto C1.yaml would replace the link itself; it must stay a link
        // while the text arrives in the target.
        EXPECT_TRUE(fs::is_symlink(dir.path() / "C1.yaml"));
        EXPECT_NE(ReadWholeFile(dir.path() / "real" / "kept.yaml").find("id: C1"),
                  std::string::npos);
        EXPECT_EQ(DirectoryEntries(dir.path() / "real"), std::vector<std::string>{"kept.yaml"});
    }
}

TEST(DetectorConfigurationWrite, ExistingFileKeepsItsPermissions) {
    using fs::perms;
    // The modes are 0600, 0750 and 0640. None is 0644, which a new file gets under umask 022, so
    // there a replacement file that did not take over the old mode would be noticed.
    for (const perms mode : {perms::owner_read | perms::owner_write,
                             perms::owner_all | perms::group_read | perms::group_exec,
                             perms::owner_read | perms::owner_write | perms::group_read}) {
        // Shown in decimal: 384 is 0600, 488 is 0750 and 416 is 0640.
        SCOPED_TRACE(static_cast<int>(mode));
        TempDir dir;
        WriteWholeFile(dir.path() / "C1.yaml", "chip: []\n");
        fs::permissions(dir.path() / "C1.yaml", mode);
        DetectorConfiguration config;
        config.SetConfig({{"C1", {}, {}, {1}}});
        config.Serialize(dir.prefix(), "");
        EXPECT_EQ(fs::status(dir.path() / "C1.yaml").permissions(), mode);
        EXPECT_NE(ReadWholeFile(dir.path() / "C1.yaml").find("id: C1"), std::string::npos);
    }
}

// A write that fails must throw, name the path, and leave nothing half-written behind.
void ExpectFailedWrite(DetectorConfiguration& config, const TempDir& dir,
                       const std::string& fileName) {
    const std::string path = dir.prefix() + fileName;
    // ADD_FAILURE does not throw or return, so the caller's checks for leftovers still run. An
    // exception of another type is not caught here and fails the test through GoogleTest.
    try {
        config.Serialize(dir.prefix(), fileName);
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

TEST(DetectorConfigurationWrite, MissingDirectoryThrowsWithPath) {
    TempDir dir;
    DetectorConfiguration config;
    config.SetConfig({{"C1", {}, {}, {1}}});
    ExpectFailedWrite(config, dir, "no/such/dir.yaml");
    // The missing parent directories must not be created on the way to the error.
    EXPECT_TRUE(DirectoryEntries(dir.path()).empty());
}

TEST(DetectorConfigurationWrite, TargetThatIsADirectoryThrowsAndLeavesNoTemporary) {
    TempDir dir;
    fs::create_directory(dir.path() / "C1.yaml");
    DetectorConfiguration config;
    config.SetConfig({{"C1", {}, {}, {1}}});
    ExpectFailedWrite(config, dir, "C1.yaml");
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"C1.yaml"});
    EXPECT_TRUE(fs::is_directory(dir.path() / "C1.yaml"));
}

// Limits the size of files this process may write, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // get EFBIG instead of the signal
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again and the destructor's restore would fail.
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        // Undone in reverse order: the limit goes back first, so SIGXFSZ is still ignored for as
        // long as the low limit applies.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(DetectorConfigurationWrite, WriteCutShortKeepsThePreviousFileIntact) {
    TempDir dir;
    const std::string previous = "chip: []\n";
    WriteWholeFile(dir.path() / "C1.yaml", previous);
    DetectorConfiguration config;
    // Each value takes four characters, "200 ", so the matrix alone needs 4096 * 4 = 16384 bytes,
    // far beyond the 1024 allowed below.
    config.SetConfig({{"C1", {}, {}, std::vector<uint8_t>(4096, 200)}});
    {
        // The limit applies to the whole process, so the block ends it right after the write under
        // test.
        FileSizeLimit limit(1024);
        ExpectFailedWrite(config, dir, "C1.yaml");
    }
    EXPECT_EQ(ReadWholeFile(dir.path() / "C1.yaml"), previous);
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"C1.yaml"});
}

TEST(DetectorConfigurationWrite, ChangesThroughGetConfigAreWritten) {
    TempDir dir;
    DetectorConfiguration config;
    config.SetConfig({{"C1", {}, {}, {}}});
    config.GetConfig().front().dacs["Ikrum"] = 42;
    config.Serialize(dir.prefix(), "");
    // Reading replaces the list, so the 42 checked next comes from the file and not from the
    // change made in memory.
    config.DeserializeFromFile(dir.prefix() + "C1.yaml");
    EXPECT_EQ(config.GetConfig().at(0).dacs.at("Ikrum"), 42u);
}

}  // namespace
