// Every SDK function a phase calls, failing on its first and on its last call: discovery,
// configuration, a frame series of each device kind and a data-driven acquisition. Each row
// names what the host sees; afterwards the phase must have ended, released the device and
// work again once the fault is gone.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/hw_event.h"
#include "device/tpx1dev.h"
#include "device/tpx3dev.h"
#include "host/kit/quorin.h"
#include "hwlib/hwlib.h"
#include "qn/status_codes.h"
#include "tests/support/event_recorder.h"
#include "tests/support/sim_fixture.h"

namespace {

using testsupport::EventRecorder;
using testsupport::kTpx1Readout;
using testsupport::kTpx3Readout;

constexpr int kInjected = -77;

enum class Phase { Discovery, Configuration, Tpx3Frames, Tpx1Frames, DataDriven };

const char* phaseName(Phase phase) {
    switch (phase) {
        case Phase::Discovery:
            return "Discovery";
        case Phase::Configuration:
            return "Configuration";
        case Phase::Tpx3Frames:
            return "Tpx3Frames";
        case Phase::Tpx1Frames:
            return "Tpx1Frames";
        case Phase::DataDriven:
            return "DataDriven";
    }
    return "?";
}

// Calls of each SDK function in the journal, by name.
std::map<std::string, int> callCounts() {
    std::map<std::string, int> counts;
    std::istringstream lines(testsupport::simJournal());
    for (std::string line; std::getline(lines, line);) ++counts[line.substr(0, line.find('('))];
    return counts;
}

// What the host saw: the status of open or of the start, of each configuration call, the
// devices listed, and the acquisition's events.
struct Seen {
    int status = 0;
    std::vector<int> statuses;  // configuration: of each call
    std::size_t listed = 0;
    std::vector<testsupport::Event> events;
};

class FaultMatrixTest : public testsupport::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        host_ = std::make_unique<hostkit::Quorin>(tempDir_.string());
    }
    void TearDown() override {
        tpx3_.reset();
        tpx1_.reset();
        SimTest::TearDown();
    }

    // Devices opened without faults, before the phase's journal starts.
    void prepare(Phase phase) {
        if (phase == Phase::Discovery) return;
        tpx3_ = std::make_unique<brix::Tpx3Dev>(kTpx3Readout, "Timepix3 USB3 Readout", host_.get());
        tpx1_ = std::make_unique<brix::Tpx1Dev>(kTpx1Readout, "Timepix USB Readout", host_.get());
        ASSERT_EQ(tpx3_->initDevice(), 0);
        ASSERT_EQ(tpx1_->initDevice(), 0);
        ASSERT_EQ(brix_sim_set_pacing(kTpx3Readout, BRIX_SIM_PACING_FAST), 0);
        ASSERT_EQ(brix_sim_set_pacing(kTpx1Readout, BRIX_SIM_PACING_FAST), 0);
        tpx3_->setEventFunc(&EventRecorder::callback, &recorder_);
        tpx1_->setEventFunc(&EventRecorder::callback, &recorder_);
        qn::_Tpx3GeneralConfig config{};
        config.vcoEnabled = 1;
        config.dataDriven = phase == Phase::DataDriven ? 1 : 0;
        ASSERT_EQ(tpx3_->setGeneralConfig(config), 0);
        tpx3_->parameters()->get("DDBlockSize")->setU32(1);
        tpx3_->parameters()->get("DDBuffSize")->setU32(8);
        brix_sim_journal_clear();
    }

    Seen run(Phase phase) {
        recorder_.clear();
        Seen seen;
        switch (phase) {
            case Phase::Discovery: {
                HwCyp::HwLib lib;
                seen.status = lib.open(host_.get());
                qn::PtrList<qn::IHwDev*> list;
                lib.deviceList(&list);
                seen.listed = list.size();
                lib.close();
                return seen;
            }
            case Phase::Configuration: {
                std::vector<unsigned char> matrix(65536, 0);
                const unsigned short dacs[14] = {};
                for (const int status :
                     {tpx3_->setBias(10.0), tpx3_->setDac(0, 0, 100), tpx3_->senseDac(0, 3),
                      tpx3_->setPixelCfg(matrix.data(), matrix.size()), tpx1_->setDacs(dacs, 14, 0),
                      tpx1_->setBias(10.0)}) {
                    seen.statuses.push_back(status);
                }
                return seen;
            }
            case Phase::Tpx3Frames:
            case Phase::DataDriven:
                seen.status = tpx3_->startAcquisition(2, 0.01);
                break;
            case Phase::Tpx1Frames:
                seen.status = tpx1_->startAcquisition(2, 0.01);
                break;
        }
        if (seen.status != 0) return seen;
        // A frame series ends with AcqFinished or AcqAborted, after an AcqError too; a failed
        // data-driven acquisition raises AcqError alone. The next start waits for busy, so a
        // worker that never lets go fails the recovery run.
        if (phase == Phase::DataDriven) {
            EXPECT_TRUE(
                recorder_.waitForAnyOf({brix::AcqFinished, brix::AcqAborted, brix::AcqError}));
        } else {
            EXPECT_TRUE(recorder_.waitForAnyOf({brix::AcqFinished, brix::AcqAborted}));
        }
        seen.events = recorder_.events();
        return seen;
    }

    // The row's outcome in words: what the table states.
    static std::string summary(Phase phase, const Seen& seen) {
        switch (phase) {
            case Phase::Discovery:
                return "status " + std::to_string(seen.status) + ", listed " +
                       std::to_string(seen.listed);
            case Phase::Configuration: {
                std::string text = "statuses";
                for (const int status : seen.statuses) text += " " + std::to_string(status);
                return text;
            }
            default:
                break;
        }
        if (seen.status != 0) return "refused " + std::to_string(seen.status);
        for (const auto& e : seen.events) {
            if (e.code == brix::AcqError) return "error " + std::to_string(e.data);
        }
        if (seen.events.empty()) return "no events";
        switch (seen.events.back().code) {
            case brix::AcqFinished:
                return "finished";
            case brix::AcqAborted:
                return "aborted";
            default:
                return "event " + std::to_string(seen.events.back().code);
        }
    }

    // Without the fault the phase works again on the same devices (discovery: on a new
    // library, which finds every readout free).
    void expectWorksAgain(Phase phase) {
        brix_sim_clear_faults();
        const Seen again = run(phase);
        if (phase == Phase::Discovery) {
            EXPECT_EQ(summary(phase, again), "status 0, listed 2");
        } else if (phase == Phase::Configuration) {
            EXPECT_EQ(summary(phase, again), "statuses 0 0 0 0 0 0");
        } else {
            EXPECT_EQ(summary(phase, again), "finished");
        }
    }
    std::unique_ptr<hostkit::Quorin> host_;
    std::unique_ptr<brix::Tpx3Dev> tpx3_;
    std::unique_ptr<brix::Tpx1Dev> tpx1_;
    EventRecorder recorder_;
};

// What the host sees when the function fails on its first call of the phase, and on its
// last (null: the phase calls it once). Discovery lists two readouts when nothing fails;
// the configuration calls are those of run(). A data-driven shutter failure is an AcqError
// with data 0.
struct Row {
    Phase phase;
    const char* function;
    const char* first;
    const char* last;
};
const Row kRows[] = {
    {Phase::Discovery, "brix_acq_set_data_callback", "status 0, listed 1", "status 0, listed 1"},
    {Phase::Discovery, "brix_bias_range", "status 0, listed 1", "status 0, listed 1"},
    {Phase::Discovery, "brix_bias_supply_id", "status 0, listed 1", "status 0, listed 1"},
    {Phase::Discovery, "brix_board_count", "status 0, listed 1", "status 0, listed 1"},
    {Phase::Discovery, "brix_board_id", "status 0, listed 1", "status 0, listed 1"},
    // The last call is the library's close powering the boards off.
    {Phase::Discovery, "brix_board_is_powered", "status 0, listed 1", "status 0, listed 2"},
    {Phase::Discovery, "brix_board_power_off", "status 0, listed 2", "status 0, listed 2"},
    {Phase::Discovery, "brix_board_power_on", "status 0, listed 1", "status 0, listed 1"},
    {Phase::Discovery, "brix_chip_id", "status 0, listed 2", "status 0, listed 2"},
    {Phase::Discovery, "brix_chip_refresh", "status 0, listed 1", "status 0, listed 1"},
    // The first context is the library's own, for the enumeration.
    {Phase::Discovery, "brix_ctx_new", "status -2, listed 0", "status 0, listed 1"},
    {Phase::Discovery, "brix_dev_close", "status 0, listed 2", "status 0, listed 2"},
    {Phase::Discovery, "brix_dev_enumerate", "status -77, listed 0", nullptr},
    {Phase::Discovery, "brix_dev_open", "status 0, listed 1", "status 0, listed 1"},
    {Phase::Discovery, "brix_dev_prop_usb_is_super_speed", "status 0, listed 1",
     "status 0, listed 1"},
    {Phase::Discovery, "brix_enum_get_connection_string", "status 0, listed 1",
     "status 0, listed 1"},
    {Phase::Discovery, "brix_enum_get_manufacturer", "status 0, listed 2", "status 0, listed 2"},
    {Phase::Discovery, "brix_enum_get_product", "status 0, listed 2", "status 0, listed 2"},
    {Phase::Discovery, "brix_hw_version_string", "status 0, listed 2", "status 0, listed 2"},
    {Phase::Discovery, "brix_log_set_func", "status 0, listed 2", "status 0, listed 2"},
    {Phase::Discovery, "brix_mon_count", "status 0, listed 2", "status 0, listed 2"},
    {Phase::Discovery, "brix_mon_id", "status 0, listed 2", "status 0, listed 2"},

    {Phase::Configuration, "brix_bias_set", "statuses -77 0 0 0 0 0", "statuses 0 0 0 0 0 -77"},
    {Phase::Configuration, "brix_bias_supply_id", "statuses -77 0 0 0 0 0",
     "statuses 0 0 0 0 0 -77"},
    {Phase::Configuration, "brix_chip_dac_count", "statuses 0 0 0 0 -1030 0", nullptr},
    {Phase::Configuration, "brix_chip_dac_name", "statuses 0 -77 0 0 0 0",
     "statuses 0 0 0 0 -77 0"},
    {Phase::Configuration, "brix_chip_dac_value_set", "statuses 0 -77 0 0 0 0",
     "statuses 0 0 0 0 -77 0"},
    {Phase::Configuration, "brix_chip_sense_dac_name", "statuses 0 0 -77 0 0 0", nullptr},
    {Phase::Configuration, "brix_chip_sense_dac_sel", "statuses 0 0 -77 0 0 0", nullptr},
    {Phase::Configuration, "brix_load_configuration_matrix", "statuses 0 0 0 -77 0 0", nullptr},

    {Phase::Tpx3Frames, "brix_acq_begin", "error -77", "error -77"},
    {Phase::Tpx3Frames, "brix_acq_ch_id", "error -77", nullptr},
    {Phase::Tpx3Frames, "brix_acq_end", "error -77", "error -77"},
    {Phase::Tpx3Frames, "brix_acq_set_data_callback", "error -77", nullptr},
    {Phase::Tpx3Frames, "brix_acq_tpx3_get_packet_count", "error -77", "error -77"},
    {Phase::Tpx3Frames, "brix_acq_tpx3_get_packets", "error -77", "error -77"},
    {Phase::Tpx3Frames, "brix_chip_mode_select", "error -77", nullptr},
    {Phase::Tpx3Frames, "brix_trigger", "error -77", "error -77"},
    {Phase::Tpx3Frames, "brix_trigger_mode_id", "refused -77", nullptr},
    {Phase::Tpx3Frames, "brix_trigger_mode_select", "refused -77", nullptr},
    {Phase::Tpx3Frames, "brix_trigger_set_shutter_duration", "error -77", "error -77"},

    {Phase::Tpx1Frames, "brix_acq_begin", "error -77", "error -77"},
    {Phase::Tpx1Frames, "brix_acq_ch_id", "error -77", nullptr},
    {Phase::Tpx1Frames, "brix_acq_end", "error -77", "error -77"},
    {Phase::Tpx1Frames, "brix_acq_set_data_callback", "error -77", nullptr},
    {Phase::Tpx1Frames, "brix_acq_tpx_get_frame_count", "error -77", "error -77"},
    {Phase::Tpx1Frames, "brix_acq_tpx_get_frames", "error -77", "error -77"},
    {Phase::Tpx1Frames, "brix_trigger", "error -77", "error -77"},
    {Phase::Tpx1Frames, "brix_trigger_mode_id", "refused -77", nullptr},
    {Phase::Tpx1Frames, "brix_trigger_mode_select", "refused -77", nullptr},
    {Phase::Tpx1Frames, "brix_trigger_set_shutter_duration", "error -77", "error -77"},

    {Phase::DataDriven, "brix_acq_begin", "error 0", nullptr},
    {Phase::DataDriven, "brix_acq_ch_id", "error -77", nullptr},
    {Phase::DataDriven, "brix_acq_end", "error 0", nullptr},
    // A failed delivery is dropped and counted by the SDK connection (failedDeliveries); the
    // stream itself goes on to its end.
    {Phase::DataDriven, "brix_acq_meta_get_shutter_rising_time_ticks", "finished", nullptr},
    {Phase::DataDriven, "brix_acq_raw_get_data", "finished", nullptr},
    {Phase::DataDriven, "brix_acq_set_data_callback", "error -77", nullptr},
    {Phase::DataDriven, "brix_chip_mode_select", "error -77", nullptr},
    {Phase::DataDriven, "brix_trigger", "error 0", nullptr},
    {Phase::DataDriven, "brix_trigger_mode_id", "refused -77", nullptr},
    {Phase::DataDriven, "brix_trigger_mode_select", "refused -77", nullptr},
    {Phase::DataDriven, "brix_trigger_set_shutter_duration", "error 0", nullptr},
};

class FaultMatrix : public FaultMatrixTest, public ::testing::WithParamInterface<Phase> {};

// The functions come from the journal of a clean run, so a call the phase gains without a
// row fails here instead of going untested.
TEST_P(FaultMatrix, EverySdkFailureIsSeenAndTheDeviceRecovers) {
    const Phase phase = GetParam();
    prepare(phase);
    run(phase);
    const auto counts = callCounts();
    for (const auto& row : kRows) {
        if (row.phase == phase && counts.count(row.function) == 0) {
            ADD_FAILURE() << "row for a function the phase never calls: " << row.function;
        }
    }
    for (const auto& [function, count] : counts) {
        if (function == "brix_ctx_delete") continue;  // returns nothing: no failure to see
        const Row* row = nullptr;
        for (const auto& r : kRows) {
            if (r.phase == phase && function == r.function) row = &r;
        }
        if (row == nullptr) {
            ADD_FAILURE() << "no row for " << function;
            continue;
        }
        ASSERT_EQ(row->last == nullptr, count == 1)
            << function << " is called " << count << " times";
        std::vector<std::pair<int, const char*>> failing = {{1, row->first}};
        if (count > 1) failing.emplace_back(count, row->last);
        for (const auto& [nth, expected] : failing) {
            SCOPED_TRACE(function + " failing on call " + std::to_string(nth));
            tpx3_.reset();
            tpx1_.reset();
            ASSERT_EQ(brix_sim_reset_default(), 0);
            prepare(phase);
            ASSERT_EQ(brix_sim_fail_call(function.c_str(), nth, kInjected), 0);
            EXPECT_EQ(summary(phase, run(phase)), expected);
            expectWorksAgain(phase);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, FaultMatrix,
                         ::testing::Values(Phase::Discovery, Phase::Configuration,
                                           Phase::Tpx3Frames, Phase::Tpx1Frames, Phase::DataDriven),
                         [](const ::testing::TestParamInfo<Phase>& phase) {
                             return std::string(phaseName(phase.param));
                         });

}  // namespace
