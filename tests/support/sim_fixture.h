// Test fixture: the simulator in its default set-up (one Timepix3 readout "sim:1a2b", one
// Timepix readout "sim:2c3d"), no faults, an empty journal and a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "brix_sim.h"

namespace testsupport {

inline constexpr const char* kTpx3Readout = "sim:1a2b";
inline constexpr const char* kTpx1Readout = "sim:2c3d";

/// The journal as one text, a line per call.
std::string simJournal();
/// Lines of the journal that begin with prefix.
std::vector<std::string> simJournalCalls(const std::string& prefix);
BrixSimStats simStats(const char* connection);

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path tempDir_;
};

}  // namespace testsupport
