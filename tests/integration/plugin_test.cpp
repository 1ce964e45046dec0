// The shared plug-in loaded with dlopen, driven through the host interfaces only.
#include <gtest/gtest.h>

#include <sstream>

#include "host/cli/list_command.h"
#include "host/cli/plugin.h"
#include "host/kit/quorin.h"
#include "tests/support/sim_fixture.h"

namespace {

class PluginTest : public testsupport::SimTest {};

// Discovery runs across the library boundary and prints into a string. The count check attaches
// the whole listing, so a wrong number shows what was found instead.
TEST_F(PluginTest, ListsTheSimulatedReadoutsWithTheirIdentities) {
    hostcli::Plugin plugin(BRIX_PLUGIN_FILE);
    hostkit::Quorin host(tempDir_.string());
    std::ostringstream out;
    EXPECT_EQ(hostcli::listDevices(plugin.library(), host, out), 0);
    const std::string text = out.str();
    EXPECT_NE(text.find("2 devices"), std::string::npos) << text;
    EXPECT_NE(text.find("Timepix3 USB3 Readout"), std::string::npos);
    EXPECT_NE(text.find("chips:  W0005_E08"), std::string::npos);
    EXPECT_NE(text.find("serial: 2c3d"), std::string::npos);
    // The logs must land in the directory given to the host, here the test's temporary one.
    EXPECT_TRUE(std::filesystem::exists(tempDir_ / "tpx3_1a2b.log"));
    EXPECT_TRUE(std::filesystem::exists(tempDir_ / "koratpx1_2c3d.log"));
}

TEST_F(PluginTest, EveryLoadHandsOutTheSameLibrary) {
    hostcli::Plugin first(BRIX_PLUGIN_FILE);
    hostcli::Plugin second(BRIX_PLUGIN_FILE);
    // Compared by address while both loads are alive: state in the library is shared between them.
    EXPECT_EQ(&first.library(), &second.library());
}

// Needs no simulated bus, hence no fixture.
TEST(PluginLoad, MissingLibraryIsReportedNotCrashed) {
    EXPECT_THROW(hostcli::Plugin("/nonexistent/libBrixHwlib.so"), std::runtime_error);
}

}  // namespace
