// The process-wide simulator: the readouts on the (simulated) bus, the live contexts, the
// injected failures and the call journal.
#pragma once

#include "brix_sdk.h"
#include "brix_sim.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/core/fault_plan.h"
#include "sim/core/journal.h"
#include "sim/core/readout_model.h"

namespace brix::sim {

struct Readout {
    explicit Readout(ReadoutProfile profile) : model(std::move(profile)) {}

    std::mutex mutex;
    ReadoutModel model;           // guarded by mutex
    const void* owner = nullptr;  // context that has it open; guarded by mutex
    BrixSimStats lastStats{};     // guarded by mutex
    std::atomic<bool> plugged{true};
    // Bumped on every re-plug, so that a context opened before it sees a dead handle.
    std::atomic<std::uint64_t> generation{0};
};

class Simulator {
public:
    static Simulator& instance();

    std::shared_ptr<Readout> find(const std::string& connection) const;
    std::vector<std::shared_ptr<Readout>> pluggedReadouts() const;
    int replaceSetup(std::vector<ReadoutProfile> profiles);
    int add(ReadoutProfile profile);
    void setSetupError(std::string text);
    std::string setupError() const;

    BrixContext* newContext();
    std::shared_ptr<BrixContext> context(const BrixContext* ctx) const;
    std::shared_ptr<BrixContext> removeContext(const BrixContext* ctx);

    int onCall(std::string_view function);
    int deliveryFault(std::uint64_t delivery) const;
    void failCall(std::string function, int nth, int status);
    void failDelivery(int nth, int status);
    bool deliveryStalls(std::uint64_t delivery) const;
    void stallDelivery(int nth);
    bool abortIgnored() const;
    void ignoreAbort(bool ignore);
    void clearFaults();

    void journal(std::string line);
    std::string journalText() const;
    void clearJournal();

private:
    Simulator();

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Readout>> readouts_;
    std::unordered_map<const BrixContext*, std::shared_ptr<BrixContext>> contexts_;
    std::string setupError_;
    mutable std::mutex faultMutex_;
    FaultPlan faults_;
    mutable std::mutex journalMutex_;
    Journal journal_;
};

}  // namespace brix::sim
