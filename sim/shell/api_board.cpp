// Readout boards and their power.
#include "sim/shell/api_call.h"

using namespace brix::sim;

extern "C" {

// Power::Any lets this answer while the boards are off, because the number comes from the profile
// and not from the power state. A null count is refused before withReadout runs, so it gives
// BRIX_SIM_E_NULL even when no readout is open.
int brix_board_count(BrixContext* ctx, int* count) {
    return sdkCall("brix_board_count", args(ctx, count), [&] {
        if (!count) return BRIX_SIM_E_NULL;
        return withReadout(ctx, Power::Any, [&](BrixContext&, ReadoutModel& m) {
            *count = static_cast<int>(m.profile().boards.size());
            return 0;
        });
    });
}

int brix_board_id(BrixContext* ctx, int index, const char** name) {
    return sdkCall("brix_board_id", args(ctx, index, name), [&] {
        // The null check on name sits in nameAt, behind the checks of withReadout. With two
        // boards, indexes 0 and 1 succeed, while -1 and 2 give BRIX_SIM_E_RANGE.
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            return nameAt(c, m.profile().boards, index, name,
                          [](const std::string& s) { return s; });
        });
    });
}

int brix_board_is_powered(BrixContext* ctx, const char* name, int* powered) {
    return sdkCall("brix_board_is_powered", args(ctx, name, powered), [&] {
        if (!powered) return BRIX_SIM_E_NULL;
        return withReadout(ctx, Power::Any, [&](BrixContext&, ReadoutModel& m) {
            return m.boardPowered(name, *powered);
        });
    });
}

int brix_board_power_on(BrixContext* ctx, const char* name) {
    return sdkCall("brix_board_power_on", args(ctx, name), [&] {
        // Power::Any is needed here: Power::Required would turn the call away while the chip is
        // unpowered, which is just when it has to work.
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            const int status = m.setBoardPower(name, true);
            if (!status)
                c.logger->log(BRIX_SEVERITY_INFO, "board", std::string(name) + " powered on");
            return status;
        });
    });
}

int brix_board_power_off(BrixContext* ctx, const char* name) {
    return sdkCall("brix_board_power_off", args(ctx, name), [&] {
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            const int status = m.setBoardPower(name, false);
            // Status 0 means success, so a refused switch leaves no log line and its status goes
            // back to the caller unchanged.
            if (!status)
                c.logger->log(BRIX_SEVERITY_INFO, "board", std::string(name) + " powered off");
            return status;
        });
    });
}

}  // extern "C"
