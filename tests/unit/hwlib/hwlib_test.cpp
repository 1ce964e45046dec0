// Discovery: which device kind each readout gets, failing and malformed readouts, refresh.
#include "hwlib/hwlib.h"

#include <gtest/gtest.h>

#include "base/hw_event.h"
#include "host/kit/quorin.h"
#include "qn/ihwdev.h"
#include "qn/status_codes.h"
#include "tests/support/event_recorder.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/throwing_host.h"

namespace {

using testsupport::kTpx1Readout;
using testsupport::kTpx3Readout;

// deviceList appends, so a new list is used for each call and the result holds just the current
// devices. The pointers stay the library's: use one only while the library still lists that
// device.
std::vector<qn::IHwDev*> listed(const qn::IHwLib& lib) {
    qn::PtrList<qn::IHwDev*> list;
    lib.deviceList(&list);
    std::vector<qn::IHwDev*> out;
    for (std::uint32_t i = 0; i < list.size(); ++i) out.push_back(list.get(i));
    return out;
}

// Keeps the list order, so comparing the result checks which devices are there and also their
// sequence. The serials are the hexadecimal digits of the readout name: "sim:11" gives 0x11.
std::vector<std::uint32_t> serials(const qn::IHwLib& lib) {
    std::vector<std::uint32_t> out;
    for (auto* dev : listed(lib)) {
        qn::_DevInfo info{};
        dev->devInfo(&info);
        out.push_back(info.serialNumber);
    }
    return out;
}

class HwLibTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        // The base comes first because the host is built on tempDir_, which belongs to the base
        // fixture.
        SimTest::SetUp();
        host_ = std::make_unique<hostkit::Quorin>(tempDir_.string());
    }
    std::unique_ptr<hostkit::Quorin> host_;
};

// The match is a case-sensitive substring search, not a word search: "X-Timepix3" passes, while
// "timepix3" and "Timepix 3" do not.
TEST(Timepix3Product, MatchesTheExactWordAnywhere) {
    for (const char* yes : {"Timepix3", "Timepix3 USB", "USB Timepix3 Readout", "X-Timepix3"}) {
        EXPECT_TRUE(HwCyp::isTimepix3Product(yes)) << yes;
    }
    for (const char* no : {"", "Timepix", "timepix3", "TIMEPIX3", "Timepix 3", "Tpx3"}) {
        EXPECT_FALSE(HwCyp::isTimepix3Product(no)) << no;
    }
}

TEST_F(HwLibTest, DefaultSetUpGivesOneDeviceOfEachKind) {
    HwCyp::HwLib lib;
    ASSERT_EQ(lib.open(host_.get()), 0);
    const auto devices = listed(lib);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->deviceType(), qn::kDeviceTypeTpx3);
    EXPECT_EQ(devices[1]->deviceType(), qn::kDeviceTypeTpx1);
    EXPECT_TRUE(devices[0]->isConnected());
    EXPECT_EQ(lib.parameters(), nullptr);

    // deviceList appends after what the host list holds already.
    qn::PtrList<qn::IHwDev*> list;
    list.add(nullptr);
    lib.deviceList(&list);
    // The null entry added above plus the two devices.
    EXPECT_EQ(list.size(), 3u);

    EXPECT_EQ(lib.close(), 0);
    EXPECT_TRUE(listed(lib).empty());
    // Closing a closed library is allowed and also reports success.
    EXPECT_EQ(lib.close(), 0);
}

// A host list that cannot grow, or a host whose log throws, gets a status back, not the
// exception.
TEST_F(HwLibTest, FailuresInsideTheLibraryBecomeStatuses) {
    HwCyp::HwLib lib;
    ASSERT_EQ(lib.open(host_.get()), 0);
    // deviceList runs into this list's exception while appending and must turn it into
    // kConditionNotMet. Status starts at 0, so the expected value can only come from the call.
    testsupport::ThrowingPtrList<qn::IHwDev*> full;
    int status = 0;
    EXPECT_NO_THROW(status = lib.deviceList(&full));
    EXPECT_EQ(status, qn::status::kConditionNotMet);

    // A malformed readout is logged and skipped: the log itself throws here.
    ASSERT_EQ(brix_sim_reset_empty(), 0);
    // "xyz" is not a hexadecimal serial, so this readout takes the malformed path, which writes to
    // the log.
    ASSERT_EQ(brix_sim_add_readout(BRIX_SIM_TIMEPIX3, "sim:xyz"), 0);
    testsupport::ThrowingLogHost throwingHost(tempDir_.string());
    HwCyp::HwLib other;
    EXPECT_NO_THROW(status = other.open(&throwingHost));
    // Neither the skipped readout nor the failing log makes open fail; the library just ends up
    // with no devices.
    EXPECT_EQ(status, 0);
    EXPECT_NO_THROW(status = other.refreshDevices());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(listed(other).empty());
    EXPECT_EQ(other.close(), 0);
}

TEST_F(HwLibTest, NoReadoutListsNothing) {
    ASSERT_EQ(brix_sim_reset_empty(), 0);
    HwCyp::HwLib lib;
    EXPECT_EQ(lib.open(host_.get()), 0);
    EXPECT_TRUE(listed(lib).empty());
}

TEST_F(HwLibTest, EnumerationFailureIsReturnedAndCreatesNothing) {
    ASSERT_EQ(brix_sim_fail_call("brix_dev_enumerate", 1, -21), 0);
    HwCyp::HwLib lib;
    // The driver's code comes back from open unchanged.
    EXPECT_EQ(lib.open(host_.get()), -21);
    EXPECT_TRUE(listed(lib).empty());
}

TEST_F(HwLibTest, ReadoutFailingInitIsLeftOut) {
    ASSERT_EQ(brix_sim_fail_call("brix_dev_open", 1, -13), 0);
    HwCyp::HwLib lib;
    EXPECT_EQ(lib.open(host_.get()), 0);
    // The failure hits the Timepix3 readout, 0x1a2b, which is listed first in the default set-up.
    // The other one is still listed and open reports success.
    EXPECT_EQ(serials(lib), (std::vector<std::uint32_t>{0x2c3d}));
}

TEST_F(HwLibTest, MalformedSerialIsSkippedAndTheOthersListed) {
    ASSERT_EQ(brix_sim_reset_empty(), 0);
    ASSERT_EQ(brix_sim_add_readout(BRIX_SIM_TIMEPIX3, "sim:11"), 0);
    // This serial begins with hex digits but goes on with path characters. It must be refused as a
    // whole: reading just "1a" would list a third device, and using the text in a log name could
    // put a file outside the log directory.
    ASSERT_EQ(brix_sim_add_readout(BRIX_SIM_TIMEPIX3, "sim:1a/../x"), 0);
    ASSERT_EQ(brix_sim_add_readout(BRIX_SIM_TIMEPIX, "sim:33"), 0);
    HwCyp::HwLib lib;
    EXPECT_EQ(lib.open(host_.get()), 0);
    EXPECT_EQ(serials(lib), (std::vector<std::uint32_t>{0x11, 0x33}));
    EXPECT_FALSE(std::filesystem::exists(tempDir_.parent_path() / "x.log"));
}

TEST_F(HwLibTest, RefreshDropsUnpluggedAndAppendsNewReadouts) {
    HwCyp::HwLib lib;
    ASSERT_EQ(lib.open(host_.get()), 0);
    const auto before = listed(lib);

    // Nothing changed: same objects, same order.
    EXPECT_EQ(lib.refreshDevices(), 0);
    // The pointers themselves are compared, so a device that is still plugged in keeps its object
    // across a refresh.
    EXPECT_EQ(listed(lib), before);

    ASSERT_EQ(brix_sim_unplug(kTpx3Readout), 0);
    ASSERT_EQ(brix_sim_add_readout(BRIX_SIM_TIMEPIX3, "sim:4e"), 0);
    // An unplugged readout is noticed by its device: it reports not connected.
    brix_sim_journal_clear();
    EXPECT_EQ(lib.refreshDevices(), 0);
    // The survivor moves up to index 0 and the new readout goes to the end, so an index from
    // before a refresh may mean another device afterwards.
    EXPECT_EQ(serials(lib), (std::vector<std::uint32_t>{0x2c3d, 0x4e}));
    EXPECT_EQ(listed(lib)[0], before[1]);

    ASSERT_EQ(brix_sim_replug(kTpx3Readout), 0);
    EXPECT_EQ(lib.refreshDevices(), 0);
    // A readout that returns is appended like a new one and does not get its old first place back.
    EXPECT_EQ(serials(lib), (std::vector<std::uint32_t>{0x2c3d, 0x4e, 0x1a2b}));
    lib.close();
}

// Starts a long Timepix3 frame series on the listed device and waits for its first frame.
void startLongSeries(qn::IHwDev* dev, testsupport::EventRecorder& recorder) {
    // The cast is unchecked, so dev must be a Timepix3 device; callers pass entry 0, which is one
    // in the default set-up. The recorder's address is handed over as callback data, so it must
    // outlive the acquisition.
    auto* tpx3 = static_cast<qn::IHwDevTpx3*>(dev);
    tpx3->setEventFunc(&testsupport::EventRecorder::callback, &recorder);
    ASSERT_EQ(tpx3->startAcquisition(600, 1.0), 0);
    // Seeing a frame proves that the series runs before the test goes on. A failed ASSERT here
    // leaves only this helper, not the calling test.
    ASSERT_TRUE(recorder.waitFor(brix::FrameReady));
}

TEST_F(HwLibTest, OneFailedQueryDuringRefreshIsNoUnplug) {
    HwCyp::HwLib lib;
    ASSERT_EQ(lib.open(host_.get()), 0);
    const auto before = listed(lib);
    testsupport::EventRecorder recorder;
    startLongSeries(before[0], recorder);
    // Each query fails once while both readouts are still plugged in. Refresh must keep the list
    // and the running series, since dropping a device would abort its acquisition.
    for (const char* query : {"brix_board_count", "brix_dev_enumerate"}) {
        SCOPED_TRACE(query);
        ASSERT_EQ(brix_sim_fail_call(query, 1, -9), 0);
        EXPECT_EQ(lib.refreshDevices(), 0);
        EXPECT_EQ(listed(lib), before);
    }
    EXPECT_TRUE(before[0]->isConnected());
    // With a zero wait this looks only at what has been recorded so far.
    EXPECT_FALSE(recorder.waitFor(brix::AcqAborted, std::chrono::milliseconds(0)));
    // The recorder was declared after lib and so is destroyed before it. Closing here ends the
    // series while the callback's target still exists.
    lib.close();
    EXPECT_EQ(recorder.events().back().code, brix::AcqAborted);
}

// The host may end itself right after the library let go of its devices.
TEST_F(HwLibTest, CloseOrDestructionWhileAcquiringEndsTheAcquisitionFirst) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destruction" : "close");
        // Declared before lib, so it outlives the library on both paths and can take the closing
        // events.
        testsupport::EventRecorder recorder;
        auto lib = std::make_unique<HwCyp::HwLib>();
        ASSERT_EQ(lib->open(host_.get()), 0);
        startLongSeries(listed(*lib)[0], recorder);
        if (destroy) {
            lib.reset();
        } else {
            EXPECT_EQ(lib->close(), 0);
        }
        // The assignment destroys the old host. In the close case lib still exists and is
        // destroyed later in this pass, so neither a late thread nor its destructor may use the
        // host any more.
        host_ = std::make_unique<hostkit::Quorin>(tempDir_.string());
        const auto events = recorder.events();
        EXPECT_EQ(events.back().code, brix::AcqAborted);
        // A series cut short ends with AcqAborted and must not also be reported as finished.
        for (const auto& e : events) EXPECT_NE(e.code, brix::AcqFinished);
    }
}

}  // namespace
