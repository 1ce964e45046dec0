// SDK log lines: verbatim into the device's file, chatter dropped, one writer at a time.
#include "sdk/sdk_log_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using testsupport::SimTest;

// Feeds lines to the log sink through its static write function, with the sink passed as the user
// pointer, and compares what lands on disk. This helper reads the file through a stream of its
// own, so a check made while a sink is alive sees just the text that has already left the sink's
// buffers. A path that cannot be opened reads as an empty string. Order matters throughout: sinks
// are scoped so that a test decides whether two of them overlap on a path or follow one another.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SdkLogSinkTest : public SimTest {};

TEST_F(SdkLogSinkTest, WritesVerbatimAndDropsChatter) {
    const auto path = tempDir_ / "tpx3_1a2b.log";
    {
        brix::SdkLogSink sink(path.string());
        brix::SdkLogSink::write("first line\n", BRIX_SEVERITY_INFO, &sink);
        brix::SdkLogSink::write("chatter\n", BRIX_SEVERITY_CHATTER, &sink);
        // Null text is skipped even at error severity, so the expected string below has no trace
        // of it.
        brix::SdkLogSink::write(nullptr, BRIX_SEVERITY_ERROR, &sink);
        brix::SdkLogSink::write("no newline", BRIX_SEVERITY_ERROR, &sink);
        // The percent sign would be mangled if the text were used as a printf format. The line
        // also joins the unterminated one before it, which shows that the sink adds no newline of
        // its own.
        brix::SdkLogSink::write(" 100% kept\n", BRIX_SEVERITY_WARNING, &sink);
        // Flushed at once: readable before the sink goes away.
        EXPECT_EQ(readFile(path), "first line\nno newline 100% kept\n");
    }
}

TEST_F(SdkLogSinkTest, AMissingFolderSwallowsLinesWithoutFailing) {
    brix::SdkLogSink sink((tempDir_ / "missing" / "x.log").string());
    brix::SdkLogSink::write("lost\n", BRIX_SEVERITY_INFO, &sink);
    EXPECT_FALSE(std::filesystem::exists(tempDir_ / "missing"));
}

// Refreshing the device list builds a throw-away device for every readout, also for those
// already listed, and each opens the readout's log.
TEST_F(SdkLogSinkTest, ASecondSinkNeverCutsALiveLogAndAFreshSessionStartsEmpty) {
    const auto path = tempDir_ / "tpx3_1a2b.log";
    {
        brix::SdkLogSink live(path.string());
        brix::SdkLogSink::write("live 1\n", BRIX_SEVERITY_INFO, &live);
        {
            // Opens the same path while the first sink still holds it. Were the first sink to
            // write at its own remembered offset, 7 bytes after "live 1\n", its next line would
            // overwrite the start of "candidate"; the expected text needs both sinks to write at
            // the end.
            brix::SdkLogSink candidate(path.string());
            brix::SdkLogSink::write("candidate\n", BRIX_SEVERITY_INFO, &candidate);
        }
        brix::SdkLogSink::write("live 2\n", BRIX_SEVERITY_INFO, &live);
        EXPECT_EQ(readFile(path), "live 1\ncandidate\nlive 2\n");
    }
    // Both earlier sinks are gone by now, and that is what lets this one start the file over.
    brix::SdkLogSink nextSession(path.string());
    brix::SdkLogSink::write("next\n", BRIX_SEVERITY_INFO, &nextSession);
    EXPECT_EQ(readFile(path), "next\n");
}

TEST_F(SdkLogSinkTest, NothingPlantedUnderTheLogNameIsWrittenThrough) {
    const auto victim = tempDir_ / "victim";
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // sink is made.
    std::ofstream(victim) << "precious\n";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
    };
    const Case cases[] = {
        {"SymbolicLink", [&](const auto& at) { std::filesystem::create_symlink(victim, at); }},
        // Opening a FIFO for writing would wait forever for a reader.
        {"Fifo", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = tempDir_ / (std::string(c.name) + ".log");
        // The obstacle has to exist before the sink opens the path. An ASSERT that fails inside
        // the lambda leaves just the lambda, not the test.
        c.plant(path);
        brix::SdkLogSink sink(path.string());
        brix::SdkLogSink::write("lost\n", BRIX_SEVERITY_INFO, &sink);
        EXPECT_EQ(readFile(victim), "precious\n");
    }
    // The link itself must survive too: the sink neither follows it nor replaces it with a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_symlink(tempDir_ / "SymbolicLink.log"));
}

TEST(SdkLogPath, AnEmptyDirectoryMeansTheCurrentOne) {
    // With no directory the separator is left out as well, since "/tpx3_0a.log" would name a file
    // in the root folder.
    EXPECT_EQ(brix::logFilePath("", "tpx3_0a.log"), "tpx3_0a.log");
    EXPECT_EQ(brix::logFilePath("/logs", "tpx3_0a.log"), "/logs/tpx3_0a.log");
    EXPECT_EQ(brix::logFilePath("logs", "tpx3_0a.log"), "logs/tpx3_0a.log");
}

TEST_F(SdkLogSinkTest, ConcurrentLoggersNeverInterleaveALine) {
    const auto path = tempDir_ / "concurrent.log";
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    {
        brix::SdkLogSink sink(path.string());
        std::vector<std::thread> loggers;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop changes it while earlier
            // threads run.
            loggers.emplace_back([&sink, t] {
                const std::string line = "thread " + std::to_string(t) + " says hello\n";
                for (int i = 0; i < kLines; ++i) {
                    brix::SdkLogSink::write(line.c_str(), BRIX_SEVERITY_INFO, &sink);
                }
            });
        }
        for (auto& logger : loggers) logger.join();
    }
    std::istringstream lines(readFile(path));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // A torn line such as "thread 0 sthread 1 says hello" leaves a remainder, "ays hello",
        // that fails the prefix check.
        ASSERT_TRUE(line.rfind("thread ", 0) == 0 && line.ends_with(" says hello")) << line;
    }
    // 4 threads with 500 lines make 2000; a smaller count means lines were lost.
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
