// Identity of the open readout.
#include "sim/shell/api_call.h"

using namespace brix::sim;

namespace {

// Shared body of the text properties: the caller supplies the journal name and a function that
// picks one field from the profile. A plain function pointer is enough because the lambdas passed
// in capture nothing. pick returns a copy, so the text is interned to give the caller a pointer
// that outlasts it.
int propertyText(const char* name, BrixContext* ctx, const char** text,
                 std::string (*pick)(const ReadoutProfile&)) {
    return sdkCall(name, args(ctx, text), [&] {
        if (!text) return BRIX_SIM_E_NULL;
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            *text = c.intern(pick(m.profile()));
            return 0;
        });
    });
}

}  // namespace

extern "C" {

int brix_dev_prop_get_product(BrixContext* ctx, const char** text) {
    return propertyText("brix_dev_prop_get_product", ctx, text,
                        [](const ReadoutProfile& p) { return p.product; });
}

int brix_dev_prop_get_manufacturer(BrixContext* ctx, const char** text) {
    return propertyText("brix_dev_prop_get_manufacturer", ctx, text,
                        [](const ReadoutProfile& p) { return p.manufacturer; });
}

int brix_dev_prop_get_serial_number(BrixContext* ctx, const char** text) {
    return propertyText("brix_dev_prop_get_serial_number", ctx, text,
                        [](const ReadoutProfile& p) { return p.serialNumber; });
}

int brix_dev_prop_usb_is_super_speed(BrixContext* ctx, int* super_speed) {
    return sdkCall("brix_dev_prop_usb_is_super_speed", args(ctx, super_speed), [&] {
        if (!super_speed) return BRIX_SIM_E_NULL;
        // Power::Any, because the speed is a fixed entry of the profile and does not depend on the
        // boards being powered.
        return withReadout(ctx, Power::Any, [&](BrixContext&, ReadoutModel& m) {
            *super_speed = m.profile().superSpeed ? 1 : 0;
            return 0;
        });
    });
}

int brix_hw_version_string(BrixContext* ctx, const char* which, const char** text) {
    return sdkCall("brix_hw_version_string", args(ctx, which, text), [&] {
        // which must be checked before the body builds a std::string from it, since constructing
        // one from null is undefined.
        if (!which || !text) return BRIX_SIM_E_NULL;
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            const std::string w = which;
            // The comparison is exact and case-sensitive: "USB" and "FPGA" are known, while "usb"
            // gives BRIX_SIM_E_NOT_FOUND and leaves *text unchanged. As this runs inside
            // withReadout, an unknown name without an open readout gives BRIX_SIM_E_NOT_OPEN
            // instead.
            if (w == "USB")
                *text = c.intern(m.profile().usbFirmware);
            else if (w == "FPGA")
                *text = c.intern(m.profile().fpgaFirmware);
            else
                return BRIX_SIM_E_NOT_FOUND;
            return 0;
        });
    });
}

}  // extern "C"
