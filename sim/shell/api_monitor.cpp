// Monitors of the open readout; each has one data type and is fetched with the matching call.
#include <cmath>

#include "sim/shell/api_call.h"

using namespace brix::sim;

namespace {

// Common path of the two typed fetches: it looks up the monitor's type, compares it with the one
// wanted, and only then reads the value. The value travels as a double for both types, and the
// callers convert it.
int fetch(BrixContext* ctx, const char* name, bool wantInt, double& value) {
    return withReadout(ctx, Power::Any, [&](BrixContext&, ReadoutModel& m) {
        bool isInt = false;
        if (const int status = m.monitorType(name, isInt)) return status;
        // A mismatch is refused, not converted: fetching an "int" monitor with the float call
        // gives BRIX_SIM_E_NOT_SUPPORTED, and the value is not read.
        if (isInt != wantInt) return BRIX_SIM_E_NOT_SUPPORTED;
        return m.monitorValue(name, value);
    });
}

}  // namespace

extern "C" {

int brix_mon_count(BrixContext* ctx, int* count) {
    return sdkCall("brix_mon_count", args(ctx, count), [&] {
        if (!count) return BRIX_SIM_E_NULL;
        return withReadout(ctx, Power::Any, [&](BrixContext&, ReadoutModel& m) {
            *count = static_cast<int>(m.profile().monitors.size());
            return 0;
        });
    });
}

int brix_mon_id(BrixContext* ctx, int index, const char** name) {
    return sdkCall("brix_mon_id", args(ctx, index, name), [&] {
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            // The lambda returns a copy of the name, which nameAt interns before the copy is gone.
            return nameAt(c, m.profile().monitors, index, name,
                          [](const MonitorSetup& s) { return s.name; });
        });
    });
}

int brix_mon_datatype(BrixContext* ctx, const char* name, const char** type) {
    return sdkCall("brix_mon_datatype", args(ctx, name, type), [&] {
        if (!type) return BRIX_SIM_E_NULL;
        return withReadout(ctx, Power::Any, [&](BrixContext&, ReadoutModel& m) {
            bool isInt = false;
            // An unknown name ends here with the model's status and leaves *type untouched. On
            // success *type points to a string literal, which needs no interning and stays valid
            // after the context is deleted.
            if (const int status = m.monitorType(name, isInt)) return status;
            *type = isInt ? "int" : "float";
            return 0;
        });
    });
}

int brix_mon_fetch_value_float(BrixContext* ctx, const char* name, float* value) {
    return sdkCall("brix_mon_fetch_value_float", args(ctx, name, value), [&] {
        if (!value) return BRIX_SIM_E_NULL;
        double v = 0;
        const int status = fetch(ctx, name, false, v);
        // The value goes through the local v, so the caller's variable keeps its old content on
        // failure.
        if (!status) *value = static_cast<float>(v);
        return status;
    });
}

int brix_mon_fetch_value_int(BrixContext* ctx, const char* name, int* value) {
    return sdkCall("brix_mon_fetch_value_int", args(ctx, name, value), [&] {
        if (!value) return BRIX_SIM_E_NULL;
        double v = 0;
        const int status = fetch(ctx, name, true, v);
        // lround rounds to the nearest integer, with halves away from zero: 2.5 becomes 3 and -2.5
        // becomes -3. A plain cast would cut 2.9 down to 2.
        if (!status) *value = static_cast<int>(std::lround(v));
        return status;
    });
}

}  // extern "C"
