// Chip identity, modes, DACs, sense DACs, bias and the pixel configuration matrix.
#include <vector>

#include "sim/shell/api_call.h"

using namespace brix::sim;

namespace {

// Passed to nameAt to pull the text out of a list entry. It returns a reference into the profile,
// which stays valid because nameAt interns the text while withReadout still holds the readout
// lock.
const std::string& dacName(const DacSetup& d) { return d.name; }
// The identity counterpart of dacName, for lists whose entries are already the names.
const std::string& text(const std::string& s) { return s; }

// Configuration bytes of one matrix: one per pixel on a Timepix chip, three per four
// pixels on a Timepix3 chip.
std::size_t matrixBytes(ChipKind kind) { return kind == ChipKind::Timepix3 ? 49152 : 65536; }

}  // namespace

extern "C" {

int brix_chip_id(BrixContext* ctx, int chip, const char** id) {
    return sdkCall("brix_chip_id", args(ctx, chip, id), [&] {
        if (!id) return BRIX_SIM_E_NULL;
        // Power::Required makes an unpowered chip answer BRIX_SIM_E_STATE, and this is decided
        // before the chip index is looked at. The id is interned in the context, so the caller's
        // pointer does not point into the profile.
        return withReadout(ctx, Power::Required, [&](BrixContext& c, ReadoutModel& m) {
            // One chip is modelled, so 0 is the sole valid index; 1 or -1 gives BRIX_SIM_E_RANGE.
            if (chip != 0) return BRIX_SIM_E_RANGE;
            *id = c.intern(m.profile().chipId);
            return 0;
        });
    });
}

int brix_chip_refresh(BrixContext* ctx) {
    return sdkCall("brix_chip_refresh", args(ctx), [&] {
        // The empty body is enough: the result is decided by the journal and injection steps of
        // sdkCall and by the checks of withReadout. A return of 0 therefore means that the readout
        // is open, plugged in and powered.
        return withReadout(ctx, Power::Required, [](BrixContext&, ReadoutModel&) { return 0; });
    });
}

int brix_chip_set_polarity(BrixContext* ctx, int chip, int flag) {
    return sdkCall("brix_chip_set_polarity", args(ctx, chip, flag), [&] {
        return withReadout(ctx, Power::Required, [&](BrixContext&, ReadoutModel& m) {
            if (chip != 0) return BRIX_SIM_E_RANGE;
            // The flag goes to the model as given, and setPolarity reports no status here, so a
            // valid chip index leads to 0.
            m.setPolarity(flag);
            return 0;
        });
    });
}

// The mode text is not examined here. Once the readout is open and powered, selectChipMode
// decides, and its status becomes the result.
int brix_chip_mode_select(BrixContext* ctx, const char* mode) {
    return sdkCall("brix_chip_mode_select", args(ctx, mode), [&] {
        return withReadout(ctx, Power::Required,
                           [&](BrixContext&, ReadoutModel& m) { return m.selectChipMode(mode); });
    });
}

int brix_chip_dac_count(BrixContext* ctx, int* count) {
    return sdkCall("brix_chip_dac_count", args(ctx, count), [&] {
        if (!count) return BRIX_SIM_E_NULL;
        // The list of DACs is part of the profile, so it can be read without chip power; reading
        // or setting a value needs Power::Required.
        return withReadout(ctx, Power::Any, [&](BrixContext&, ReadoutModel& m) {
            *count = static_cast<int>(m.profile().dacs.size());
            return 0;
        });
    });
}

int brix_chip_dac_name(BrixContext* ctx, int index, const char** name) {
    return sdkCall("brix_chip_dac_name", args(ctx, index, name), [&] {
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            // Indexes run from 0 to one less than brix_chip_dac_count reports. The name returned
            // is what brix_chip_dac_value_get and brix_chip_dac_value_set take.
            return nameAt(c, m.profile().dacs, index, name, dacName);
        });
    });
}

int brix_chip_dac_value_get(BrixContext* ctx, const char* name, int* value) {
    return sdkCall("brix_chip_dac_value_get", args(ctx, name, value), [&] {
        // Must come before withReadout, because the body binds *value directly to the model's
        // output argument.
        if (!value) return BRIX_SIM_E_NULL;
        return withReadout(ctx, Power::Required,
                           [&](BrixContext&, ReadoutModel& m) { return m.dacGet(name, *value); });
    });
}

// No range or name check is made at this level; the status of dacSet is the answer, so limits on a
// DAC belong in the model.
int brix_chip_dac_value_set(BrixContext* ctx, const char* name, int value) {
    return sdkCall("brix_chip_dac_value_set", args(ctx, name, value), [&] {
        return withReadout(ctx, Power::Required,
                           [&](BrixContext&, ReadoutModel& m) { return m.dacSet(name, value); });
    });
}

int brix_chip_sense_dac_count(BrixContext* ctx, int* count) {
    return sdkCall("brix_chip_sense_dac_count", args(ctx, count), [&] {
        if (!count) return BRIX_SIM_E_NULL;
        // Like the DAC list, the sense DAC list is static profile data and needs no power, whereas
        // selecting one in brix_chip_sense_dac_sel does.
        return withReadout(ctx, Power::Any, [&](BrixContext&, ReadoutModel& m) {
            *count = static_cast<int>(m.profile().senseDacs.size());
            return 0;
        });
    });
}

int brix_chip_sense_dac_name(BrixContext* ctx, int index, const char** name) {
    return sdkCall("brix_chip_sense_dac_name", args(ctx, index, name), [&] {
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            return nameAt(c, m.profile().senseDacs, index, name, text);
        });
    });
}

int brix_chip_sense_dac_sel(BrixContext* ctx, const char* name) {
    return sdkCall("brix_chip_sense_dac_sel", args(ctx, name), [&] {
        return withReadout(ctx, Power::Required,
                           [&](BrixContext&, ReadoutModel& m) { return m.senseSelect(name); });
    });
}

int brix_bias_supply_id(BrixContext* ctx, int index, const char** name) {
    return sdkCall("brix_bias_supply_id", args(ctx, index, name), [&] {
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            // A list of at most one entry lets nameAt do the bounds check. With a supply in the
            // profile, index 0 succeeds and 1 gives BRIX_SIM_E_RANGE; without one, index 0 already
            // gives BRIX_SIM_E_RANGE. The vector may die on return because nameAt hands out
            // interned text.
            std::vector<std::string> supplies;
            if (!m.profile().biasSupply.empty()) supplies.push_back(m.profile().biasSupply);
            return nameAt(c, supplies, index, name, text);
        });
    });
}

int brix_bias_range(BrixContext* ctx, const char* name, float* min, float* max) {
    return sdkCall("brix_bias_range", args(ctx, name, min, max), [&] {
        // Both pointers are required, as biasRange is given references to both targets; asking for
        // one limit alone is refused.
        if (!min || !max) return BRIX_SIM_E_NULL;
        return withReadout(ctx, Power::Required, [&](BrixContext&, ReadoutModel& m) {
            return m.biasRange(name, *min, *max);
        });
    });
}

int brix_bias_set(BrixContext* ctx, const char* name, float volts) {
    return sdkCall("brix_bias_set", args(ctx, name, volts), [&] {
        return withReadout(ctx, Power::Required, [&](BrixContext& c, ReadoutModel& m) {
            const int status = m.biasSet(name, volts);
            // Logged after biasSet has accepted the value, so a refused voltage never appears as
            // set. std::to_string prints six decimals: 100.5 is logged as "bias set to 100.500000
            // V".
            if (!status)
                c.logger->log(BRIX_SEVERITY_INFO, "bias",
                              "bias set to " + std::to_string(volts) + " V");
            return status;
        });
    });
}

// Works in two phases: under the locks it reads the matrix and copies the bad pixel list, then
// with the locks released it passes that copy to func. The list belongs to this call, so the
// receiver must copy what it wants to keep.
int brix_load_configuration_matrix(BrixContext* ctx, const uint8_t* matrix, int pixel_count,
                                   BrixBadPixelsFunc func, void* user) {
    return sdkCall("brix_load_configuration_matrix",
                   args(ctx, matrix, pixel_count, reinterpret_cast<void*>(func), user), [&] {
                       if (!matrix || !func) return BRIX_SIM_E_NULL;
                       // Declared outside the withReadout body so that the copy outlives the locks
                       // and can still be read when func runs.
                       std::vector<int> bad;
                       const int status =
                           withReadout(ctx, Power::Required, [&](BrixContext& c, ReadoutModel& m) {
                               // The count is in pixels, not bytes, and is 65536 for both chip
                               // kinds. For Timepix3 the buffer is smaller than the count: 65536 /
                               // 4 * 3 = 49152 bytes.
                               if (pixel_count != 65536) return BRIX_SIM_E_RANGE;
                               // Read every byte, as the transfer to the chip would.
                               std::uint32_t sum = 0;
                               // The bound comes from matrixBytes and not from pixel_count, since
                               // reading 65536 bytes would overrun a Timepix3 buffer. The sum
                               // cannot overflow: 65536 * 255 = 16711680 fits in 32 bits.
                               for (std::size_t i = 0; i < matrixBytes(m.profile().kind); ++i)
                                   sum += matrix[i];
                               bad = m.profile().badPixels;
                               c.logger->log(BRIX_SEVERITY_DEBUG, "matrix",
                                             "configuration loaded, byte sum " +
                                                 std::to_string(sum) + ", " +
                                                 std::to_string(bad.size()) + " bad pixel(s)");
                               return 0;
                           });
                       // After a failure the receiver is not called, so a call to func means the
                       // matrix was accepted. With no bad pixels it is still called once, with a
                       // count of 0.
                       if (status) return status;
                       // Outside the locks: the receiver may call back into the SDK.
                       func(bad.data(), static_cast<int>(bad.size()), user);
                       return 0;
                   });
}

}  // extern "C"
