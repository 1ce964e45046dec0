// Both device kinds while they acquire: closed, destroyed, started again and stopped, from
// the host's threads and from their own event callbacks. Nothing may crash, hang, end as a
// success or leave the device unusable.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "base/hw_event.h"
#include "device/tpx1dev.h"
#include "device/tpx3dev.h"
#include "host/kit/quorin.h"
#include "pixels/tpx3pixelsdax.h"
#include "qn/status_codes.h"
#include "tests/support/event_recorder.h"
#include "tests/support/sim_fixture.h"

namespace {

using testsupport::Event;
using testsupport::EventRecorder;

struct Kind {
    const char* name;
    bool tpx3;
    bool dataDriven;
};
constexpr Kind kTpx3Frames{"Tpx3Frames", true, false};
constexpr Kind kTpx3DataDriven{"Tpx3DataDriven", true, true};
constexpr Kind kTpx1Frames{"Tpx1Frames", false, false};
constexpr Kind kKinds[] = {kTpx3Frames, kTpx3DataDriven, kTpx1Frames};

// The event that shows an acquisition of this kind is under way.
unsigned int runningEvent(const Kind& kind) {
    return kind.dataDriven ? brix::DataReady : brix::FrameReady;
}

// A host whose callback runs an action the first time a chosen event arrives and records
// every event. Callbacks of one device never overlap, so the actions need no lock.
struct ActingHost {
    EventRecorder recorder;
    std::map<unsigned int, std::function<void()>> once;

    static void receive(unsigned int code, long data, void* user) {
        auto* self = static_cast<ActingHost*>(user);
        if (auto it = self->once.find(code); it != self->once.end()) {
            const auto action = std::move(it->second);
            self->once.erase(it);
            action();
        }
        // Recorded after the action: a test woken by the event sees what the action did.
        EventRecorder::callback(code, data, &self->recorder);
    }
    bool contains(unsigned int code) const {
        for (const auto& e : recorder.events()) {
            if (e.code == code) return true;
        }
        return false;
    }
    void reset() {
        recorder.clear();
        once.clear();
    }
};

// One device of either kind, deleted through its own type.
class Device {
public:
    Device(const Kind& kind, hostkit::Quorin* host) : kind_(kind) {
        if (kind.tpx3) {
            tpx3_ = std::make_unique<brix::Tpx3Dev>(testsupport::kTpx3Readout,
                                                    "Timepix3 USB3 Readout", host);
        } else {
            tpx1_ = std::make_unique<brix::Tpx1Dev>(testsupport::kTpx1Readout,
                                                    "Timepix USB Readout", host);
        }
    }
    qn::IHwDevMpx* operator->() const {
        return tpx3_ ? static_cast<qn::IHwDevMpx*>(tpx3_.get()) : tpx1_.get();
    }
    brix::Tpx3Dev* tpx3() const { return tpx3_.get(); }
    // Deletes the device, a running acquisition included, then joins a Timepix starter.
    void destroy() {
        tpx3_.reset();
        tpx1_.reset();
        joinStarter();
    }
    explicit operator bool() const { return tpx3_ || tpx1_; }

    // Sets the kind's acquisition up; a long one unless asked otherwise.
    void configure() {
        if (!tpx3_) return;
        qn::_Tpx3GeneralConfig config{};
        config.operationMode = 0;  // ToA and ToT
        config.vcoEnabled = 1;
        config.dataDriven = kind_.dataDriven ? 1 : 0;
        tpx3_->setGeneralConfig(config);
        tpx3_->parameters()->get("DDBlockSize")->setU32(1);
        tpx3_->parameters()->get("DDBuffSize")->setU32(8);
    }
    // Starts frames of seconds each (one shutter of frames * seconds when data-driven). A
    // Timepix series runs on the caller, so it gets a thread of its own here.
    int start(unsigned int frames, double seconds) {
        if (kind_.dataDriven) return tpx3_->startAcquisition(1, frames * seconds);
        if (tpx3_) return tpx3_->startAcquisition(frames, seconds);
        starter_ = std::jthread([dev = tpx1_.get(), frames, seconds] {
            EXPECT_EQ(dev->startAcquisition(frames, seconds), 0);
        });
        return 0;
    }
    void joinStarter() {
        if (starter_.joinable()) starter_.join();
    }

private:
    Kind kind_;
    std::unique_ptr<brix::Tpx3Dev> tpx3_;
    std::unique_ptr<brix::Tpx1Dev> tpx1_;
    std::jthread starter_;
};

class LifecycleTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        host_ = std::make_unique<hostkit::Quorin>(tempDir_.string());
    }
    void TearDown() override {
        if (dev_ && *dev_) (*dev_)->closeDevice();
        dev_.reset();
        SimTest::TearDown();
    }
    void open(const Kind& kind) {
        receiver_.reset();
        dev_ = std::make_unique<Device>(kind, host_.get());
        ASSERT_EQ((*dev_)->initDevice(), 0);
        dev_->configure();
        (*dev_)->setEventFunc(&ActingHost::receive, &receiver_);
    }
    // Events end in AcqAborted and never tell of a success or a failure.
    void expectAborted() {
        const auto events = receiver_.recorder.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, brix::AcqAborted);
        EXPECT_FALSE(receiver_.contains(brix::AcqFinished));
        EXPECT_FALSE(receiver_.contains(brix::AcqError));
    }

    std::unique_ptr<hostkit::Quorin> host_;
    std::unique_ptr<Device> dev_;
    ActingHost receiver_;
};

// Minutes of acquisition: waited out instead of stopped, it fails by the test timeout.
constexpr unsigned int kLongFrames = 600;

// Closing or destroying frees the SDK context and may be followed by the host's own end;
// the worker must have ended first (AddressSanitizer sees any later use).
TEST_F(LifecycleTest, CloseOrDestroyWhileAcquiringAbortsAndWaitsForTheWorker) {
    enum class End { Close, Destroy };
    struct Case {
        Kind kind;
        bool whileBeginning;  // right after the start, else once data arrived
        End end;
    };
    const Case cases[] = {
        {kTpx3Frames, true, End::Close},      {kTpx3Frames, false, End::Close},
        {kTpx3Frames, false, End::Destroy},   {kTpx3DataDriven, true, End::Close},
        {kTpx3DataDriven, false, End::Close}, {kTpx3DataDriven, false, End::Destroy},
        {kTpx1Frames, false, End::Close},     {kTpx1Frames, false, End::Destroy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + (c.whileBeginning ? " beginning" : " running") +
                     (c.end == End::Close ? " close" : " destroy"));
        open(c.kind);
        ASSERT_EQ(dev_->start(kLongFrames, 1.0), 0);
        if (!c.whileBeginning) {
            ASSERT_TRUE(receiver_.recorder.waitFor(runningEvent(c.kind)));
        }
        if (c.end == End::Close) {
            EXPECT_EQ((*dev_)->closeDevice(), 0);
            EXPECT_FALSE((*dev_)->isConnected());
        }
        dev_->destroy();
        host_ = std::make_unique<hostkit::Quorin>(tempDir_.string());  // the old host is gone
        expectAborted();
        dev_.reset();
    }
}

// qnhost's way out of an acquisition that did not end: the callback is cleared, then the
// device closed, while the worker keeps raising events (a torn callback and user pair
// would reach the host with a null user).
TEST_F(LifecycleTest, CallbackClearedWhileAcquiringIsNeverCalledHalfChanged) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        open(kind);
        ASSERT_EQ(dev_->start(kLongFrames, 0.02), 0);
        ASSERT_TRUE(receiver_.recorder.waitFor(runningEvent(kind)));
        (*dev_)->setEventFunc(nullptr, nullptr);
        EXPECT_EQ((*dev_)->closeDevice(), 0);
        dev_->destroy();
        EXPECT_FALSE(receiver_.contains(brix::AcqFinished));
        dev_.reset();
    }
}

// Closing from the acquisition's own callback cannot wait for the worker that runs it: the
// acquisition is aborted and the device closed once it has ended.
TEST_F(LifecycleTest, CloseFromTheOwnCallbackClosesWhenTheAcquisitionHasEnded) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        open(kind);
        int closed = -1;
        receiver_.once[runningEvent(kind)] = [&] { closed = (*dev_)->closeDevice(); };
        brix_sim_journal_clear();
        ASSERT_EQ(dev_->start(kLongFrames, 1.0), 0);
        ASSERT_TRUE(receiver_.recorder.waitFor(brix::AcqAborted));
        dev_->destroy();  // waits for the worker, which closes as its last step
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(testsupport::simJournalCalls("brix_dev_close").size(), 1u);
        expectAborted();
        dev_.reset();
    }
}

// A host that starts the next acquisition from the end event of the last one; the aborted
// ones are stopped from their own callback, as a host's stop button would.
TEST_F(LifecycleTest, StartFromAnEndEventReturnsAtOnceAndTheNextStartWorks) {
    for (const Kind& kind : kKinds) {
        for (const bool aborted : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (aborted ? " aborted" : " finished"));
            open(kind);
            int restarted = 1;
            const unsigned int end = aborted ? brix::AcqAborted : brix::AcqFinished;
            receiver_.once[end] = [&] { restarted = (*dev_)->startAcquisition(1, 0.01); };
            if (aborted) {
                receiver_.once[runningEvent(kind)] = [&] {
                    EXPECT_EQ((*dev_)->stopAcquisition(), 0);
                };
            }
            ASSERT_EQ(dev_->start(aborted ? kLongFrames : 1, aborted ? 1.0 : 0.01), 0);
            ASSERT_TRUE(receiver_.recorder.waitFor(end));
            dev_->joinStarter();
            EXPECT_EQ(restarted, qn::status::kConditionNotMet);
            if (kind.tpx3) {
                EXPECT_STREQ(dev_->tpx3()->lastError(),
                             "An acquisition is still ending: start the next one after its end "
                             "event has returned");
            }

            receiver_.recorder.clear();
            ASSERT_EQ(dev_->start(1, 0.01), 0);
            EXPECT_TRUE(receiver_.recorder.waitFor(brix::AcqFinished));
            (*dev_)->closeDevice();
            dev_.reset();
        }
    }
}

// Two host threads start at once: the second series runs after the first, never within it.
TEST_F(LifecycleTest, ConcurrentStartsRunOneSeriesAfterTheOther) {
    for (const Kind& kind : {kTpx3Frames, kTpx1Frames}) {
        SCOPED_TRACE(kind.name);
        open(kind);
        ASSERT_EQ(
            brix_sim_set_pacing(kind.tpx3 ? testsupport::kTpx3Readout : testsupport::kTpx1Readout,
                                BRIX_SIM_PACING_FAST),
            0);
        for (int attempt = 0; attempt < 5; ++attempt) {
            receiver_.recorder.clear();
            {
                std::jthread first([&] { EXPECT_EQ((*dev_)->startAcquisition(2, 0.001), 0); });
                std::jthread second([&] { EXPECT_EQ((*dev_)->startAcquisition(2, 0.001), 0); });
            }
            ASSERT_TRUE(receiver_.recorder.waitForCount(brix::AcqFinished, 2));
            std::vector<Event> series;
            for (const auto& e : receiver_.recorder.events()) {
                if (e.code != brix::StatusChanged) series.push_back(e);
            }
            const std::vector<Event> one = {
                {brix::FrameReady, 0}, {brix::FrameReady, 1}, {brix::AcqFinished, 0}};
            std::vector<Event> two = one;
            two.insert(two.end(), one.begin(), one.end());
            ASSERT_EQ(series, two) << "attempt " << attempt;
        }
        (*dev_)->closeDevice();
        dev_.reset();
    }
}

// A closed device gives its data-driven ring and pixel array back at once.
TEST_F(LifecycleTest, CloseReleasesTheRingAndThePixelArray) {
    open(kTpx3DataDriven);
    ASSERT_EQ(dev_->start(1, 0.01), 0);
    ASSERT_TRUE(receiver_.recorder.waitFor(brix::AcqFinished));
    auto* pixels =
        static_cast<HwDax::Tpx3PixelsDax*>(static_cast<qn::ITpx3Pixels*>(dev_->tpx3()->lastData()));
    ASSERT_GT(pixels->getAlocatedSize(), 0u);
    ASSERT_GT(pixels->pixelCapacity(), 0u);
    EXPECT_EQ((*dev_)->closeDevice(), 0);
    EXPECT_EQ(pixels->getAlocatedSize(), 0u);
    EXPECT_EQ(pixels->pixelCapacity(), 0u);
}

}  // namespace
