// qnhost's commands in-process on the simulator, whose journal shows what reached the readout:
// a request refused for its arguments must not have touched the device.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "host/cli/frames_command.h"
#include "host/cli/params_command.h"
#include "host/cli/plugin.h"
#include "host/kit/quorin.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::simJournalCalls;

// Calls the frames and params commands as functions in the test process, against the plugin and a
// simulated device, and reads the simulator's call journal to learn whether a refusal came before
// the device was used. Each test first makes a request that must return 2 and leave no matching
// journal entry. It then removes the one cause of the refusal and repeats the request with the
// same host. The single entry found then shows that the journal does record these calls, so the
// earlier empty result means something.
class QnhostJournalTest : public testsupport::SimTest {
protected:
    hostcli::Plugin plugin_{BRIX_PLUGIN_FILE};
    std::ostringstream out_, err_;
};

TEST_F(QnhostJournalTest, FramesRefuseAFolderThatHoldsFramesBeforeAnyAcquisition) {
    hostkit::Quorin host(tempDir_.string());
    const fs::path folder = tempDir_ / "frames";
    fs::create_directories(folder);
    brix::test::WriteWholeFile(folder / "frame_0000.png", "an earlier series");
    hostcli::FramesOptions options;
    options.outputDirectory = folder.string();
    options.seconds = 0.01;
    EXPECT_EQ(hostcli::frames(plugin_.library(), host, options, out_, err_), 2);
    EXPECT_NE(err_.str().find("already holds frames"), std::string::npos) << err_.str();
    EXPECT_TRUE(simJournalCalls("brix_acq_begin").empty());
    EXPECT_TRUE(simJournalCalls("brix_trigger(").empty());

    // The same series into the emptied folder runs, and the journal shows it.
    fs::remove(folder / "frame_0000.png");
    EXPECT_EQ(hostcli::frames(plugin_.library(), host, options, out_, err_), 0) << err_.str();
    EXPECT_EQ(simJournalCalls("brix_acq_begin").size(), 1u);
}

TEST_F(QnhostJournalTest, ParamsRefusedForOneRequestSetNoneOfThem) {
    hostkit::Quorin host(tempDir_.string());
    hostcli::ParamsOptions options;
    options.bias = "50";
    options.dacs = {"1=15"};
    // The second name is misspelt while the first assignment, the bias and the DAC are valid, so
    // one bad item must hold back all the others.
    options.assignments = {"DDBlockSize=8", "DDBlokSize=8"};
    EXPECT_EQ(hostcli::params(plugin_.library(), host, options, out_, err_), 2);
    EXPECT_TRUE(simJournalCalls("brix_bias_set").empty());
    EXPECT_TRUE(simJournalCalls("brix_chip_dac_value_set").empty());

    options.assignments.pop_back();
    EXPECT_EQ(hostcli::params(plugin_.library(), host, options, out_, err_), 0) << err_.str();
    EXPECT_EQ(simJournalCalls("brix_bias_set").size(), 1u);
    EXPECT_EQ(simJournalCalls("brix_chip_dac_value_set").size(), 1u);
}

}  // namespace
