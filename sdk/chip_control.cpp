// DACs, sense DACs, bias, polarity, trigger and shutter, frame steps, configuration matrix.
#include <cstring>
#include <functional>

#include "sdk/sdk_wrapper.h"

namespace brix {

namespace {

// Name lookup by index, then the action on that name; a failed lookup ends the call.
template <typename Action>
int byName(BrixContext* ctx, int (*lookup)(BrixContext*, int, const char**), int index,
           Action action) {
    const char* name = nullptr;
    if (int status = lookup(ctx, index, &name)) return status;
    // The action has finished before this returns, so the callers' lambdas may capture their
    // locals by reference.
    return action(name);
}

}  // namespace

int SdkWrapper::setDac(int index, int value) {
    // Keeps the low 16 bits: 65536 becomes 0 and -1 becomes 65535.
    const int cut = static_cast<int>(static_cast<std::uint16_t>(value));
    return byName(context_.get(), brix_chip_dac_name, index, [&](const char* name) {
        return brix_chip_dac_value_set(context_.get(), name, cut);
    });
}

int SdkWrapper::getDac(int index, int* value) {
    return byName(context_.get(), brix_chip_dac_name, index, [&](const char* name) {
        int v = 0;
        const int status = brix_chip_dac_value_get(context_.get(), name, &v);
        // Written even when the read fails, and then 0 unless the SDK stored something; a failed
        // name lookup leaves the caller's value untouched.
        if (value != nullptr) *value = v;
        return status;
    });
}

int SdkWrapper::getDacCount(int& count) { return brix_chip_dac_count(context_.get(), &count); }

// Returns the count itself rather than a status; -1 marks a failed query, so 0 still means that
// there are none.
int SdkWrapper::senseDacCount() {
    int n = 0;
    return brix_chip_sense_dac_count(context_.get(), &n) == 0 ? n : -1;
}

int SdkWrapper::selectSenseDac(int index) {
    return byName(context_.get(), brix_chip_sense_dac_name, index,
                  [&](const char* name) { return brix_chip_sense_dac_sel(context_.get(), name); });
}

// Addresses the supply at index 0, the same one whose limits getBiasRange reports.
int SdkWrapper::setBiasVoltage(float volts) {
    return byName(context_.get(), brix_bias_supply_id, 0,
                  [&](const char* supply) { return brix_bias_set(context_.get(), supply, volts); });
}

int SdkWrapper::getBiasRange(float& min, float& max) const {
    return byName(context_.get(), brix_bias_supply_id, 0, [&](const char* supply) {
        return brix_bias_range(context_.get(), supply, &min, &max);
    });
}

int SdkWrapper::setPolarity(bool flag) {
    // The readout's flag is inverted: 0 selects positive polarity.
    return brix_chip_set_polarity(context_.get(), 0, flag ? 0 : 1);
}

int SdkWrapper::setTriggerMode(int mode) {
    const char* id = nullptr;
    // The same lookup-then-act order as byName: if the mode has no id, nothing is selected and the
    // lookup's status goes back.
    if (int status = brix_trigger_mode_id(context_.get(), mode, &id)) return status;
    return brix_trigger_mode_select(context_.get(), id);
}

int SdkWrapper::setShutterDuration(float seconds) {
    return brix_trigger_set_shutter_duration(context_.get(), seconds);
}

int SdkWrapper::trigger() { return brix_trigger(context_.get()); }
// Uses channel_, so configureAcquisition must have found the channel first; the same holds for
// ending and aborting.
int SdkWrapper::acqusitionBegin() { return brix_acq_begin(context_.get(), channel_); }
int SdkWrapper::acuisitionEnd() { return brix_acq_end(context_.get(), channel_); }
int SdkWrapper::acquisitionAbort() { return brix_acq_abort(context_.get(), channel_); }

int SdkWrapper::loadConfiguration(std::span<const std::uint8_t> matrix) {
    // The pixel count is fixed at 256 * 256 = 65536 and not taken from the span, so the caller
    // must pass the matrix of a whole chip. badPixels_ is filled before the call returns.
    return brix_load_configuration_matrix(context_.get(), matrix.data(), 256 * 256, onBadPixels,
                                          &badPixels_);
}

// Here user is the bad-pixel vector itself, not the wrapper as in the acquisition callbacks.
void SdkWrapper::onBadPixels(const int* pixels, int count, void* user) noexcept {
    auto* out = static_cast<std::vector<int>*>(user);
    try {
        // No bad pixels is a normal outcome: the list is emptied so that indices from an earlier
        // load do not linger.
        if (pixels == nullptr || count <= 0) {
            out->clear();
        } else {
            out->assign(pixels, pixels + count);
        }
    } catch (...) {
        out->clear();
    }
}

}  // namespace brix
