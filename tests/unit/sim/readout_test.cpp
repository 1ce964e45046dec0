// The default readouts: discovery, identity, chip registers, monitors, and a non-zero
// status (never a crash) for every kind of bad call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "tests/unit/sim/readout_helpers.h"

namespace brix::sim::test {
namespace {

// Asks the simulated readouts what a device would ask: who they are, which registers, monitors and
// bias supplies they have, and how they answer wrong calls. Enumeration and logging report through
// callbacks, which copy the texts into structures such as this one, passed along as the user
// pointer. Most other tests open and power a readout through the fixture and then compare statuses
// and values directly. The last ones run an acquisition to see log lines and monitor reads coming
// from several threads.
struct Found {
    std::vector<std::string> connections, products, manufacturers;
};

// Runs once for each readout found. The three lists grow together, so the same index in each
// describes the same readout.
void onReadout(BrixEnumeration* e, void* user) {
    auto& f = *static_cast<Found*>(user);
    const char *c = nullptr, *p = nullptr, *m = nullptr;
    ASSERT_EQ(brix_enum_get_connection_string(e, &c), 0);
    ASSERT_EQ(brix_enum_get_product(e, &p), 0);
    ASSERT_EQ(brix_enum_get_manufacturer(e, &m), 0);
    f.connections.emplace_back(c);
    f.products.emplace_back(p);
    f.manufacturers.emplace_back(m);
}

using Readouts = SimTest;

TEST_F(Readouts, DefaultsOfferOneTimepix3AndOneTimepixReadout) {
    BrixContext* ctx = newContext();
    Found found;
    // The option is passed by address, and a null pointer is refused even though the value here is
    // 0.
    const std::uint32_t all = 0;
    ASSERT_EQ(brix_dev_enumerate(ctx, onReadout, &found, &all), 0);
    ASSERT_EQ(found.connections.size(), 2u);
    EXPECT_EQ(
        std::count_if(found.products.begin(), found.products.end(),
                      [](const std::string& p) { return p.find("Timepix3") != std::string::npos; }),
        1);
    for (const auto& c : found.connections) {
        // The serial is what follows the last colon: "sim:1a2b" gives "1a2b". Without a colon,
        // npos + 1 wraps to 0 and the whole string is checked.
        const std::string serial = c.substr(c.rfind(':') + 1);
        EXPECT_FALSE(serial.empty());
        // npos means that no character outside the hexadecimal digits was found.
        EXPECT_EQ(serial.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << c;
    }
}

TEST_F(Readouts, Timepix3IdentityBiasAndChipAreRealistic) {
    BrixContext* ctx = openPowered(kTpx3);
    const char* text = nullptr;
    // The same pointer is reused for the calls that follow, so each text is checked before the
    // next call replaces it.
    ASSERT_EQ(brix_dev_prop_get_product(ctx, &text), 0);
    EXPECT_NE(std::strstr(text, "Timepix3"), nullptr);
    ASSERT_EQ(brix_dev_prop_get_serial_number(ctx, &text), 0);
    EXPECT_STRNE(text, "");
    int superSpeed = 0;
    ASSERT_EQ(brix_dev_prop_usb_is_super_speed(ctx, &superSpeed), 0);
    EXPECT_NE(superSpeed, 0);
    for (const char* which : {"USB", "FPGA"}) {
        ASSERT_EQ(brix_hw_version_string(ctx, which, &text), 0);
        EXPECT_STRNE(text, "");
    }
    ASSERT_EQ(brix_chip_id(ctx, 0, &text), 0);
    EXPECT_STRNE(text, "");
    const char* supply = nullptr;
    float lo = 0, hi = 0;
    // The supply's name is looked up by index and then used as the key for range and setting, as a
    // device without a fixed name would do it.
    ASSERT_EQ(brix_bias_supply_id(ctx, 0, &supply), 0);
    ASSERT_EQ(brix_bias_range(ctx, supply, &lo, &hi), 0);
    EXPECT_GT(hi - lo, 0.001f);
    EXPECT_LT(hi - lo, 500.1f);
    ASSERT_EQ(brix_bias_set(ctx, supply, 50.0f), 0);
    float volts = 0;
    // The bias monitor has to follow the setting, so the 50 V set above is read back through an
    // ordinary monitor.
    ASSERT_EQ(brix_mon_fetch_value_float(ctx, "U_BIAS", &volts), 0);
    EXPECT_FLOAT_EQ(volts, 50.0f);
    int dacs = 0;
    ASSERT_EQ(brix_chip_dac_count(ctx, &dacs), 0);
    EXPECT_EQ(dacs, 18);
    for (const char* mode : {"0:tpx3-seq-toa-tot", "0:tpx3-seq-itot-event", "0:tpx3-dd-toa-tot"})
        EXPECT_EQ(brix_chip_mode_select(ctx, mode), 0) << mode;
}

TEST_F(Readouts, TimepixHasThirteenDacRegisters) {
    BrixContext* ctx = openPowered(kTpx1);
    int dacs = 0;
    ASSERT_EQ(brix_chip_dac_count(ctx, &dacs), 0);
    EXPECT_EQ(dacs, 13);
    const char* name = nullptr;
    // Thirteen registers have the indices 0 to 12, so 13 is the first one out of range.
    EXPECT_EQ(brix_chip_dac_name(ctx, 13, &name), BRIX_SIM_E_RANGE);
}

// The temperature a device derives from sense DACs 19 and 20 follows the sensor value.
TEST_F(Readouts, SenseDacTemperatureIsPlausible) {
    BrixContext* ctx = openPowered(kTpx3);
    ASSERT_EQ(brix_sim_set_monitor(kTpx3, "T_SENS", 45.0), 0);
    // Element 0 belongs to sense DAC 19 and element 1 to DAC 20; swapping them would flip the sign
    // of the difference below.
    float volts[2] = {};
    for (int i = 0; i < 2; ++i) {
        const char* name = nullptr;
        ASSERT_EQ(brix_chip_sense_dac_name(ctx, 19 + i, &name), 0);
        // The sense outputs share one monitor, so the DAC has to be selected before the voltage is
        // fetched.
        ASSERT_EQ(brix_chip_sense_dac_sel(ctx, name), 0);
        ASSERT_EQ(brix_mon_fetch_value_float(ctx, "U_TPX_DAC_OUT", &volts[i]), 0);
    }
    // For 45 degrees the difference must be (62 - 45) / 533, about 0.0319 V. The tolerance of 0.5
    // degrees allows an error of about 0.0009 V.
    const float celsius = 62.0f - 533.0f * (volts[1] - volts[0]);
    EXPECT_NEAR(celsius, 45.0f, 0.5f);
    // A DAC's sense output moves with its value.
    float low = 0, high = 0;
    // One selection serves both readings: the register stays routed to the output while its value
    // goes from 10 to 200.
    ASSERT_EQ(brix_chip_sense_dac_sel(ctx, "Ibias_Ikrum"), 0);
    ASSERT_EQ(brix_chip_dac_value_set(ctx, "Ibias_Ikrum", 10), 0);
    ASSERT_EQ(brix_mon_fetch_value_float(ctx, "U_TPX_DAC_OUT", &low), 0);
    ASSERT_EQ(brix_chip_dac_value_set(ctx, "Ibias_Ikrum", 200), 0);
    ASSERT_EQ(brix_mon_fetch_value_float(ctx, "U_TPX_DAC_OUT", &high), 0);
    EXPECT_GT(high, low);
}

TEST_F(Readouts, MonitorsOfBothTypesAnswerOnlyTheirOwnFetch) {
    BrixContext* ctx = openPowered(kTpx3);
    int count = 0;
    ASSERT_EQ(brix_mon_count(ctx, &count), 0);
    bool sawInt = false, sawFloat = false;
    for (int i = 0; i < count; ++i) {
        const char *name = nullptr, *type = nullptr;
        ASSERT_EQ(brix_mon_id(ctx, i, &name), 0);
        ASSERT_EQ(brix_mon_datatype(ctx, name, &type), 0);
        float f = 0;
        int n = 0;
        // The reported type decides which fetch must work; the other one has to be refused rather
        // than converted.
        if (std::string(type) == "int") {
            sawInt = true;
            EXPECT_EQ(brix_mon_fetch_value_int(ctx, name, &n), 0);
            EXPECT_EQ(brix_mon_fetch_value_float(ctx, name, &f), BRIX_SIM_E_NOT_SUPPORTED);
        } else {
            ASSERT_EQ(std::string(type), "float");
            sawFloat = true;
            EXPECT_EQ(brix_mon_fetch_value_float(ctx, name, &f), 0);
            EXPECT_EQ(brix_mon_fetch_value_int(ctx, name, &n), BRIX_SIM_E_NOT_SUPPORTED);
        }
    }
    // Without this, a list holding a single type would pass while one of the branches had not run.
    EXPECT_TRUE(sawInt && sawFloat);
    ASSERT_EQ(brix_sim_set_monitor(kTpx3, "T_FPGA", 51.4), 0);
    int fpga = 0;
    ASSERT_EQ(brix_mon_fetch_value_int(ctx, "T_FPGA", &fpga), 0);
    // An integer monitor drops the fraction of the value it was set to: 51.4 reads as 51.
    EXPECT_EQ(fpga, 51);
}

TEST_F(Readouts, BadCallsReturnStatusesNeverCrash) {
    // Stays unopened through the whole table, because both attempts to open it below are meant to
    // fail. The later close can therefore still expect "not open".
    BrixContext* closed = newContext();
    // Holds the Timepix3 readout, which is what makes the "already claimed" row fail on the other
    // context.
    BrixContext* ctx = openPowered(kTpx3);
    const char* text = nullptr;
    int n = 0;
    float f = 0;
    struct Case {
        const char* name;
        int status;
        int expected;
    };
    // The calls run while the table is being built, in the order of its rows, and their statuses
    // are compared afterwards. Rows depend on the state left by earlier ones: no begin may
    // succeed, or the rows expecting a state error would change. A new row must therefore not
    // open, close or begin anything successfully.
    const Case cases[] = {
        {"null context", brix_board_count(nullptr, &n), BRIX_SIM_E_NULL},
        {"null output", brix_board_count(ctx, nullptr), BRIX_SIM_E_NULL},
        {"closed context", brix_chip_dac_count(closed, &n), BRIX_SIM_E_NOT_OPEN},
        {"unknown DAC", brix_chip_dac_value_set(ctx, "Nope", 1), BRIX_SIM_E_NOT_FOUND},
        {"null DAC name", brix_chip_dac_value_set(ctx, nullptr, 1), BRIX_SIM_E_NULL},
        {"DAC value too big", brix_chip_dac_value_set(ctx, "Vthreshold_coarse", 16),
         BRIX_SIM_E_RANGE},
        {"DAC value negative", brix_chip_dac_value_set(ctx, "Ibias_Ikrum", -1), BRIX_SIM_E_RANGE},
        {"DAC index negative", brix_chip_dac_name(ctx, -1, &text), BRIX_SIM_E_RANGE},
        {"sense index too big", brix_chip_sense_dac_name(ctx, 999, &text), BRIX_SIM_E_RANGE},
        {"unknown monitor", brix_mon_fetch_value_float(ctx, "X", &f), BRIX_SIM_E_NOT_FOUND},
        {"unknown firmware", brix_hw_version_string(ctx, "BIOS", &text), BRIX_SIM_E_NOT_FOUND},
        {"unknown board", brix_board_power_on(ctx, "Nope"), BRIX_SIM_E_NOT_FOUND},
        {"chip other than 0", brix_chip_id(ctx, 1, &text), BRIX_SIM_E_RANGE},
        {"unknown chip mode", brix_chip_mode_select(ctx, "0:tpx-counting"), BRIX_SIM_E_NOT_FOUND},
        {"bias beyond range", brix_bias_set(ctx, "HV", 1000.0f), BRIX_SIM_E_RANGE},
        {"unknown supply", brix_bias_range(ctx, "LV", &f, &f), BRIX_SIM_E_NOT_FOUND},
        {"negative shutter", brix_trigger_set_shutter_duration(ctx, -1.0f), BRIX_SIM_E_RANGE},
        {"trigger without begin", brix_trigger(ctx), BRIX_SIM_E_STATE},
        {"end without begin", brix_acq_end(ctx, "DATA"), BRIX_SIM_E_STATE},
        {"begin on config channel", brix_acq_begin(ctx, "CONF"), BRIX_SIM_E_NOT_SUPPORTED},
        {"begin without data function", brix_acq_begin(ctx, "DATA"), BRIX_SIM_E_STATE},
        {"unknown readout", brix_dev_open(closed, "sim:ffff"), BRIX_SIM_E_NOT_FOUND},
        {"readout already claimed", brix_dev_open(closed, kTpx3), BRIX_SIM_E_STATE},
        {"second open on one context", brix_dev_open(ctx, kTpx1), BRIX_SIM_E_STATE},
        {"close never opened", brix_dev_close(closed), BRIX_SIM_E_NOT_OPEN},
        {"wrong matrix size",
         brix_load_configuration_matrix(
             ctx, reinterpret_cast<const uint8_t*>("x"), 5, [](const int*, int, void*) {}, nullptr),
         BRIX_SIM_E_RANGE},
        {"null enumerate option",
         brix_dev_enumerate(
             ctx, [](BrixEnumeration*, void*) {}, nullptr, nullptr),
         BRIX_SIM_E_NULL},
        {"getter without delivery", brix_acq_raw_get_data(nullptr, nullptr, nullptr),
         BRIX_SIM_E_NULL},
    };
    // EXPECT lets the loop go on after a mismatch, and the row's name tells which call it was.
    for (const auto& c : cases) EXPECT_EQ(c.status, c.expected) << c.name;
}

TEST_F(Readouts, ChipNeedsPoweredBoards) {
    BrixContext* ctx = newContext();
    // Opened directly instead of through openPowered, which would switch the boards on and hide
    // the first status.
    ASSERT_EQ(brix_dev_open(ctx, kTpx3), 0);
    const char* id = nullptr;
    EXPECT_EQ(brix_chip_id(ctx, 0, &id), BRIX_SIM_E_STATE);
    ASSERT_EQ(brix_board_power_on(ctx, "Readout"), 0);
    ASSERT_EQ(brix_board_power_on(ctx, "Chipboard"), 0);
    // The same query that was refused for its state now succeeds, with nothing changed but the
    // power of the two boards.
    EXPECT_EQ(brix_chip_id(ctx, 0, &id), 0);
    ASSERT_EQ(brix_dev_close(ctx), 0);
    // After closing, the status is "not open" and no longer the one for missing power, so callers
    // can tell the two apart.
    EXPECT_EQ(brix_chip_id(ctx, 0, &id), BRIX_SIM_E_NOT_OPEN);
}

// Written by the logging threads and read by the test, under the mutex. The two lists grow in
// step: a thread id belongs to the line at the same index.
struct LogLines {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Severity>> lines;
    std::vector<std::thread::id> threads;
};

// Log callback that may run on several threads at once. It copies the text and notes its own
// thread under the lock.
void onLog(const char* text, Severity severity, void* user) {
    auto& l = *static_cast<LogLines*>(user);
    {
        std::lock_guard lock(l.mutex);
        l.lines.emplace_back(text, severity);
        l.threads.push_back(std::this_thread::get_id());
    }
    l.cv.notify_all();
}

TEST_F(Readouts, LogLinesArriveFromSimulatorThreadsWithChatter) {
    LogLines log;
    Collected c;
    BrixContext* ctx = openDataDriven(c, 0.01f);
    // Set after the readout was opened and powered, so the lines collected come from the calls
    // that follow.
    ASSERT_EQ(brix_log_set_func(ctx, onLog, &log, BrixLogOptions{{1, 0, 1, 1}}), 0);
    ASSERT_EQ(brix_sim_set_pacing(kTpx3, BRIX_SIM_PACING_FAST), 0);
    ASSERT_EQ(brix_acq_begin(ctx, "DATA"), 0);
    ASSERT_EQ(brix_trigger(ctx), 0);
    ASSERT_EQ(brix_acq_end(ctx, "DATA"), 0);
    // The lock is still needed after the end of the acquisition, because the log function remains
    // set and a simulator thread may call it.
    std::lock_guard lock(log.mutex);
    ASSERT_FALSE(log.lines.empty());
    // Chatter does reach the callback, so a receiver that does not want it has to filter by
    // severity itself.
    EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(),
                            [](const auto& l) { return l.second == BRIX_SEVERITY_CHATTER; }));
    // One line from a thread other than this one is enough to show that a log callback must be
    // ready for foreign threads.
    EXPECT_TRUE(std::any_of(log.threads.begin(), log.threads.end(),
                            [](const auto& id) { return id != std::this_thread::get_id(); }));
    // The newline is part of the text, so a receiver can write lines out unchanged without adding
    // one.
    for (const auto& [text, severity] : log.lines) EXPECT_EQ(text.back(), '\n');
}

TEST_F(Readouts, ConcurrentCallsOnSeveralContextsStayConsistent) {
    BrixContext* tpx3 = openPowered(kTpx3);
    BrixContext* tpx1 = openPowered(kTpx1);
    Collected c;
    ASSERT_EQ(brix_acq_set_data_callback(tpx3, "DATA", collectRaw, &c), 0);
    ASSERT_EQ(brix_chip_mode_select(tpx3, "0:tpx3-dd-toa-tot"), 0);
    ASSERT_EQ(brix_sim_set_pacing(kTpx3, BRIX_SIM_PACING_FAST), 0);
    ASSERT_EQ(brix_trigger_set_shutter_duration(tpx3, 0.05f), 0);
    std::vector<std::thread> threads;
    // The Timepix3 context is listed twice on purpose: two threads share it while a third uses the
    // other readout.
    for (BrixContext* ctx : {tpx3, tpx1, tpx3})
        threads.emplace_back([ctx] {
            for (int i = 0; i < 200; ++i) {
                float f = 0;
                // Checks the status and not the value, because another thread keeps changing the
                // temperature meanwhile.
                EXPECT_EQ(brix_mon_fetch_value_float(ctx, "T_SENS", &f), 0);
                int v = 0;
                const char* name = nullptr;
                EXPECT_EQ(brix_chip_dac_name(ctx, 0, &name), 0);
                EXPECT_EQ(brix_chip_dac_value_get(ctx, name, &v), 0);
            }
        });
    threads.emplace_back([] {
        // Moves the temperature through 30 to 39 degrees while the other threads read it.
        for (int i = 0; i < 100; ++i) brix_sim_set_monitor(kTpx3, "T_SENS", 30.0 + i % 10);
    });
    // The acquisition runs on the test's own thread while the others are busy, so monitor and
    // register reads overlap with data delivery.
    ASSERT_EQ(brix_acq_begin(tpx3, "DATA"), 0);
    ASSERT_EQ(brix_trigger(tpx3), 0);
    EXPECT_EQ(brix_acq_end(tpx3, "DATA"), 0);
    for (auto& t : threads) t.join();
    // After the end no more deliveries come, so the chunks can be counted without the lock. Equal
    // numbers mean that no block was lost among the parallel calls.
    EXPECT_EQ(stats(kTpx3).blocks, c.chunks.size());
}

}  // namespace
}  // namespace brix::sim::test
