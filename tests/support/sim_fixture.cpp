/*
 * Puts the simulator into a known state and makes a temporary folder for each test, and turns the
 * simulator's C-style journal and statistics calls into C++ values.
 */
#include "tests/support/sim_fixture.h"

#include <unistd.h>
#include <cstdlib>
#include <sstream>

namespace testsupport {

std::string simJournal() {
    // Measure first, then fill: the extra byte leaves room for the terminator, which the resize
    // drops.
    const std::size_t length = brix_sim_journal(nullptr, 0);
    std::string text(length + 1, '\0');
    brix_sim_journal(text.data(), text.size());
    text.resize(length);
    return text;
}

std::vector<std::string> simJournalCalls(const std::string& prefix) {
    std::vector<std::string> calls;
    std::istringstream lines(simJournal());
    for (std::string line; std::getline(lines, line);) {
        // With position 0, rfind can match only at the line's start.
        if (line.rfind(prefix, 0) == 0) calls.push_back(line);
    }
    return calls;
}

BrixSimStats simStats(const char* connection) {
    BrixSimStats stats{};
    EXPECT_EQ(brix_sim_last_stats(connection, &stats), 0);
    return stats;
}

void SimTest::SetUp() {
    ASSERT_EQ(brix_sim_reset_default(), 0);
    brix_sim_clear_faults();
    brix_sim_journal_clear();
    std::string pattern = (std::filesystem::temp_directory_path() / "brix-test-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so the path is stored only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tempDir_ = pattern;
}

void SimTest::TearDown() {
    brix_sim_clear_faults();
    std::error_code ignored;
    std::filesystem::remove_all(tempDir_, ignored);
}

}  // namespace testsupport
