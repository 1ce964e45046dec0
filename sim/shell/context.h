// Implementation of the SDK's opaque handles: a context with its open readout, texts,
// data functions, log and acquisition; an enumeration entry; one delivery.
#pragma once

#include "brix_sdk.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "sim/shell/exposure.h"
#include "sim/shell/logger.h"
#include "sim/shell/simulator.h"

struct BrixContext {
    std::mutex mutex;
    std::shared_ptr<brix::sim::Readout> readout;  // open readout, or null
    std::uint64_t generation = 0;
    std::unordered_set<std::string> texts;  // every text handed out stays until deletion
    struct DataFunc {
        BrixDataFunc func = nullptr;
        void* user = nullptr;
    };
    std::map<std::string, DataFunc> dataFuncs;
    bool begun = false;
    bool abortPending = false;  // aborted between begin and trigger: the trigger starts nothing
    std::string acquisitionChannel;
    std::shared_ptr<brix::sim::Exposure> exposure;
    std::shared_ptr<brix::sim::Logger> logger = std::make_shared<brix::sim::Logger>();

    // Needs mutex held.
    const char* intern(const std::string& text) { return texts.insert(text).first->c_str(); }
};

struct BrixEnumeration {
    const char* connection = nullptr;
    const char* product = nullptr;
    const char* manufacturer = nullptr;
};

struct BrixAcquisition {
    int status = 0;  // non-zero: this delivery fails on purpose
    std::uint64_t risingTicks = 0;
    const std::uint16_t* frames = nullptr;
    std::uint64_t frameCount = 0;
    const std::uint8_t* records = nullptr;
    std::uint64_t recordCount = 0;
    const std::uint8_t* raw = nullptr;
    std::uint64_t rawSize = 0;
};

namespace brix::sim {

// Stops the context's exposure (if any) and waits for its thread. Call without ctx.mutex.
// Returns BRIX_SIM_E_STATE when called from the exposure's own thread.
int stopExposure(BrixContext& ctx);

}  // namespace brix::sim
