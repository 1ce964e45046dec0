// Contexts, logging, discovery and opening readouts.
#include <cstdlib>
#include <vector>

#include "sim/shell/api_call.h"

using namespace brix::sim;

extern "C" {

// The C signature has no room for a status, so the one from sdkCall is dropped. An injected
// failure or an exception from newContext leaves created null, and null is how the caller sees
// that it failed.
BrixContext* brix_ctx_new(void) {
    BrixContext* created = nullptr;
    sdkCall("brix_ctx_new", "", [&] {
        created = Simulator::instance().newContext();
        return 0;
    });
    return created;
}

void brix_ctx_delete(BrixContext* ctx) {
    sdkCall("brix_ctx_delete", args(ctx), [&] {
        // The local owner keeps the context alive through the steps below, after the simulator has
        // given it up.
        const auto owned = Simulator::instance().removeContext(ctx);
        if (!owned) return BRIX_SIM_E_NOT_FOUND;
        // Runs before the context mutex is taken, as in brix_dev_close. Here its result does not
        // hold up the deletion, while a close stops on a non-zero status.
        stopExposure(*owned);
        std::lock_guard lock(owned->mutex);
        if (owned->readout) {
            std::lock_guard readoutLock(owned->readout->mutex);
            // The claim is released only if this context still holds it, so that a claim by
            // another context is left alone. Without the release, brix_dev_open would keep
            // answering BRIX_SIM_E_STATE for this readout.
            if (owned->readout->owner == owned.get()) owned->readout->owner = nullptr;
        }
        return 0;
    });
}

int brix_log_set_func(BrixContext* ctx, BrixLogFunc func, void* user, BrixLogOptions options) {
    return sdkCall("brix_log_set_func",
                   args(ctx, reinterpret_cast<void*>(func), user, int{options.bytes[0]},
                        int{options.bytes[1]}, int{options.bytes[2]}, int{options.bytes[3]}),
                   [&] {
                       if (!ctx) return BRIX_SIM_E_NULL;
                       const auto live = Simulator::instance().context(ctx);
                       if (!live) return BRIX_SIM_E_NOT_FOUND;
                       live->logger->set(func, user, options);
                       // Sent after set, so it is the first message to go through the new function
                       // and options.
                       live->logger->log(BRIX_SEVERITY_DEBUG, "log", "logging routed");
                       return 0;
                   });
}

// Collects the matching readouts under the locks, then calls func once per entry with the locks
// released, so the receiver may call other SDK functions. With no match func is not called and the
// result is still 0. Each entry lives in a local vector and is valid only during the call, though
// its texts are interned in the context.
int brix_dev_enumerate(BrixContext* ctx, BrixEnumerateFunc func, void* user,
                       const uint32_t* option) {
    return sdkCall(
        "brix_dev_enumerate",
        args(ctx, reinterpret_cast<void*>(func), user, option ? std::to_string(*option) : "null"),
        [&] {
            if (!ctx || !func || !option) return BRIX_SIM_E_NULL;
            const auto live = Simulator::instance().context(ctx);
            if (!live) return BRIX_SIM_E_NOT_FOUND;
            std::vector<BrixEnumeration> found;
            {
                // The context mutex is taken before a readout mutex here, in withReadout, and in
                // open, close and delete. Reversing the order in one place could deadlock two
                // threads.
                std::lock_guard lock(live->mutex);
                for (const auto& readout : Simulator::instance().pluggedReadouts()) {
                    std::lock_guard readoutLock(readout->mutex);
                    const ReadoutProfile& p = readout->model.profile();
                    // A non-zero selector picks the readout with that serial.
                    if (*option != 0 &&
                        std::strtoull(p.serialNumber.c_str(), nullptr, 16) != *option)
                        continue;
                    found.push_back({live->intern(p.connection), live->intern(p.product),
                                     live->intern(p.manufacturer)});
                }
            }
            live->logger->log(BRIX_SEVERITY_DEBUG, "enumerate",
                              std::to_string(found.size()) + " readout(s) found");
            for (auto& entry : found) func(&entry, user);
            return 0;
        });
}

}  // extern "C"

namespace {

// Shared body of the three getters below, which differ in the journal name and in the member
// pointer that selects the field. It needs no context or lock, since it reads just the entry it is
// given.
int enumText(const char* name, BrixEnumeration* e, const char** text,
             const char* BrixEnumeration::*field) {
    return sdkCall(name, args(e, text), [&] {
        if (!e || !text) return BRIX_SIM_E_NULL;
        *text = e->*field;
        return 0;
    });
}

}  // namespace

extern "C" {

int brix_enum_get_connection_string(BrixEnumeration* e, const char** text) {
    return enumText("brix_enum_get_connection_string", e, text, &BrixEnumeration::connection);
}
int brix_enum_get_product(BrixEnumeration* e, const char** text) {
    return enumText("brix_enum_get_product", e, text, &BrixEnumeration::product);
}
int brix_enum_get_manufacturer(BrixEnumeration* e, const char** text) {
    return enumText("brix_enum_get_manufacturer", e, text, &BrixEnumeration::manufacturer);
}

int brix_dev_open(BrixContext* ctx, const char* connection_string) {
    return sdkCall("brix_dev_open", args(ctx, connection_string), [&] {
        if (!ctx || !connection_string) return BRIX_SIM_E_NULL;
        const auto live = Simulator::instance().context(ctx);
        if (!live) return BRIX_SIM_E_NOT_FOUND;
        const auto readout = Simulator::instance().find(connection_string);
        if (!readout || !readout->plugged) return BRIX_SIM_E_NOT_FOUND;
        {
            std::lock_guard lock(live->mutex);
            // A context holds one readout at a time. One whose readout was unplugged must also
            // close it before it can open again.
            if (live->readout) return BRIX_SIM_E_STATE;
            std::lock_guard readoutLock(readout->mutex);
            // A readout serves one context at a time, like a claimed USB interface.
            if (readout->owner) return BRIX_SIM_E_STATE;
            readout->owner = live.get();
            live->readout = readout;
            // The copy lets withReadout notice a changed readout. If it was opened at generation 3
            // and the readout has moved on to 4, calls give BRIX_SIM_E_UNPLUGGED even though the
            // readout is plugged in, until it is closed and opened again.
            live->generation = readout->generation;
        }
        live->logger->log(BRIX_SEVERITY_INFO, "open", std::string("opened ") + connection_string);
        return 0;
    });
}

int brix_dev_close(BrixContext* ctx) {
    return sdkCall("brix_dev_close", args(ctx), [&] {
        if (!ctx) return BRIX_SIM_E_NULL;
        const auto live = Simulator::instance().context(ctx);
        if (!live) return BRIX_SIM_E_NOT_FOUND;
        // A non-zero status ends the call here, with the readout still open and claimed, so the
        // caller can try again.
        if (const int status = stopExposure(*live)) return status;
        {
            std::lock_guard lock(live->mutex);
            if (!live->readout) return BRIX_SIM_E_NOT_OPEN;
            {
                // The inner scope ends the readout lock before reset drops the context's
                // reference; otherwise the mutex could be destroyed while still locked.
                std::lock_guard readoutLock(live->readout->mutex);
                if (live->readout->owner == live.get()) live->readout->owner = nullptr;
            }
            live->readout.reset();
            live->begun = false;
        }
        live->logger->log(BRIX_SEVERITY_INFO, "close", "readout closed");
        return 0;
    });
}

}  // extern "C"
