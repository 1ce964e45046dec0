// SDK log lines: verbatim into the device's file, chatter dropped, one writer at a time.
#include "sdk/sdk_log_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace {

using testsupport::SimTest;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SdkLogSinkTest : public SimTest {};

TEST_F(SdkLogSinkTest, WritesVerbatimAndDropsChatter) {
    const auto path = tempDir / "tpx3_1a2b.log";
    {
        brix::SdkLogSink sink(path.string());
        brix::SdkLogSink::write("first line\n", BRIX_SEVERITY_INFO, &sink);
        brix::SdkLogSink::write("chatter\n", BRIX_SEVERITY_CHATTER, &sink);
        brix::SdkLogSink::write(nullptr, BRIX_SEVERITY_ERROR, &sink);
        brix::SdkLogSink::write("no newline", BRIX_SEVERITY_ERROR, &sink);
        brix::SdkLogSink::write(" 100% kept\n", BRIX_SEVERITY_WARNING, &sink);
        // Flushed at once: readable before the sink goes away.
        EXPECT_EQ(readFile(path), "first line\nno newline 100% kept\n");
    }
}

TEST_F(SdkLogSinkTest, AMissingFolderSwallowsLinesWithoutFailing) {
    brix::SdkLogSink sink((tempDir / "missing" / "x.log").string());
    brix::SdkLogSink::write("lost\n", BRIX_SEVERITY_INFO, &sink);
    EXPECT_FALSE(std::filesystem::exists(tempDir / "missing"));
}

TEST_F(SdkLogSinkTest, ConcurrentLoggersNeverInterleaveALine) {
    const auto path = tempDir / "concurrent.log";
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    {
        brix::SdkLogSink sink(path.string());
        std::vector<std::thread> loggers;
        for (int t = 0; t < kThreads; ++t) {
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
        ASSERT_TRUE(line.rfind("thread ", 0) == 0 && line.ends_with(" says hello")) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
