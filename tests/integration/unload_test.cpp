// The plug-in unloaded (dlclose, not kept mapped) right after a host closed it: no thread of
// the plug-in may still run, or it would run in unmapped code.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host/kit/data_driven_session.h"
#include "host/kit/quorin.h"
#include "qn/containers.h"
#include "qn/ihwlib.h"
#include "tests/support/sim_fixture.h"

namespace {

std::size_t threadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

qn::IHwDevTpx3* firstTimepix3(qn::IHwLib& library) {
    qn::PtrList<qn::IHwDev*> devices;
    library.deviceList(&devices);
    for (std::uint32_t i = 0; i < devices.size(); ++i) {
        if (devices.get(i)->deviceType() == qn::kDeviceTypeTpx3) {
            return static_cast<qn::IHwDevTpx3*>(devices.get(i));
        }
    }
    return nullptr;
}

class UnloadTest : public testsupport::SimTest {};

// A data-driven run aborted once it delivers, then close and unload, round after round.
TEST_F(UnloadTest, ClosedPluginLeavesNoThreadBehindAndUnloads) {
    ASSERT_EQ(brix_sim_set_pacing(testsupport::kTpx3Readout, BRIX_SIM_PACING_REALTIME), 0);
    // A sanitizer starts a thread of its own with the first thread created; it stays.
    std::thread([] {}).join();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t threadsBefore = threadCount();
        void* handle = dlopen(BRIX_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<qn::GetHwLibFunc>(dlsym(handle, qn::kGetHwLibSymbol));
        ASSERT_NE(entry, nullptr);
        qn::IHwLib* library = entry();
        hostkit::Quorin host(tempDir_.string());
        ASSERT_EQ(library->open(&host), 0);
        qn::IHwDevTpx3* device = firstTimepix3(*library);
        ASSERT_NE(device, nullptr);
        device->parameters()->get("DDBlockSize")->setU32(1);
        device->parameters()->get("DDBuffSize")->setU32(8);
        qn::_Tpx3GeneralConfig config{};
        config.vcoEnabled = 1;
        config.dataDriven = 1;
        ASSERT_EQ(device->setGeneralConfig(config), 0);
        {
            hostkit::DataDrivenSession session(*device);
            ASSERT_EQ(session.start(3600.0), 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (session.dataReadyEvents() == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            // Close aborts the acquisition and waits for it: what a host does at exit.
            ASSERT_EQ(library->close(), 0);
            EXPECT_EQ(threadCount(), threadsBefore);
            EXPECT_TRUE(session.ended());
        }
        ASSERT_EQ(dlclose(handle), 0);
    }
}

}  // namespace
