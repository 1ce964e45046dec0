/*
 * Keeps the bus, the contexts, the injected failures and the journal for the whole process. Three
 * mutexes split this state: one for readouts, contexts and the set-up error, one for the fault
 * plan, one for the journal. No method here holds two of them, so their order never matters.
 * Lookups hand out shared pointers, so a readout or context found by one thread stays alive while
 * another takes it off the table.
 */
#include "sim/shell/simulator.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sim/core/setup_yaml.h"
#include "sim/shell/context.h"

namespace brix::sim {

// The environment variable naming the set-up file.
constexpr const char* kSetupVariable = "BRIX_SIM_SETUP";

// Built on the first call, which the language makes safe between threads. The environment is
// therefore read once, and a later change of the variable has no effect.
Simulator& Simulator::instance() {
    static Simulator simulator;
    return simulator;
}

Simulator::Simulator() {
    const char* path = std::getenv(kSetupVariable);
    // An empty variable counts as unset.
    if (!path || !*path) {
        replaceSetup(defaultSetup());
        return;
    }
    try {
        replaceSetup(parseSetupFile(path));
    } catch (const std::exception& e) {
        // No context exists yet to log through; an empty bus with a reason is the honest answer.
        setupError_ = e.what();
        std::fprintf(stderr, "BrixSdk simulator: set-up rejected, no readouts offered: %s\n",
                     e.what());
    }
}

// Unplugged readouts are found too; a caller that needs a live one checks plugged itself.
std::shared_ptr<Readout> Simulator::find(const std::string& connection) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : readouts_)
        if (r->model.profile().connection == connection) return r;
    return nullptr;
}

std::vector<std::shared_ptr<Readout>> Simulator::pluggedReadouts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Readout>> out;
    for (const auto& r : readouts_)
        if (r->plugged) out.push_back(r);
    return out;
}

int Simulator::replaceSetup(std::vector<ReadoutProfile> profiles) {
    std::vector<std::shared_ptr<Readout>> fresh;
    // Built before the lock is taken: lookups go on meanwhile, and an exception here leaves the
    // old bus as it was.
    for (auto& p : profiles) fresh.push_back(std::make_shared<Readout>(std::move(p)));
    std::lock_guard lock(mutex_);
    // A context may still share an old readout after the list drops it; the flag tells such a
    // holder that it has left the bus.
    for (const auto& r : readouts_) r->plugged = false;
    readouts_ = std::move(fresh);
    setupError_.clear();
    return 0;
}

int Simulator::add(ReadoutProfile profile) {
    if (profile.connection.empty()) return BRIX_SIM_E_RANGE;
    auto readout = std::make_shared<Readout>(std::move(profile));
    std::lock_guard lock(mutex_);
    // An unplugged readout still occupies its connection, so a second one under the same string is
    // refused.
    for (const auto& r : readouts_)
        if (r->model.profile().connection == readout->model.profile().connection)
            return BRIX_SIM_E_STATE;
    readouts_.push_back(std::move(readout));
    return 0;
}

void Simulator::setSetupError(std::string text) {
    std::lock_guard lock(mutex_);
    setupError_ = std::move(text);
}

std::string Simulator::setupError() const {
    std::lock_guard lock(mutex_);
    return setupError_;
}

BrixContext* Simulator::newContext() {
    auto ctx = std::make_shared<BrixContext>();
    std::lock_guard lock(mutex_);
    contexts_.emplace(ctx.get(), ctx);
    return ctx.get();
}

// The pointer serves as a key and is not dereferenced, so a handle no longer in the table gives
// null.
std::shared_ptr<BrixContext> Simulator::context(const BrixContext* ctx) const {
    std::lock_guard lock(mutex_);
    const auto it = contexts_.find(ctx);
    return it == contexts_.end() ? nullptr : it->second;
}

std::shared_ptr<BrixContext> Simulator::removeContext(const BrixContext* ctx) {
    std::lock_guard lock(mutex_);
    const auto it = contexts_.find(ctx);
    if (it == contexts_.end()) return nullptr;
    // Moved out before the erase, so that the context's destructor cannot run under mutex_; it
    // runs when the last holder lets go.
    auto out = std::move(it->second);
    contexts_.erase(it);
    return out;
}

int Simulator::onCall(std::string_view function) {
    std::lock_guard lock(faultMutex_);
    return faults_.onCall(function);
}

int Simulator::deliveryFault(std::uint64_t delivery) const {
    std::lock_guard lock(faultMutex_);
    return faults_.deliveryStatus(delivery);
}

void Simulator::failCall(std::string function, int nth, int status) {
    std::lock_guard lock(faultMutex_);
    faults_.failCall(std::move(function), nth, status);
}

void Simulator::failDelivery(int nth, int status) {
    std::lock_guard lock(faultMutex_);
    faults_.failDelivery(nth, status);
}

bool Simulator::deliveryStalls(std::uint64_t delivery) const {
    std::lock_guard lock(faultMutex_);
    return faults_.stallsBefore(delivery);
}

void Simulator::stallDelivery(int nth) {
    std::lock_guard lock(faultMutex_);
    faults_.stallDelivery(nth);
}

bool Simulator::abortIgnored() const {
    std::lock_guard lock(faultMutex_);
    return faults_.abortIgnored();
}

void Simulator::ignoreAbort(bool ignore) {
    std::lock_guard lock(faultMutex_);
    faults_.ignoreAbort(ignore);
}

void Simulator::clearFaults() {
    std::lock_guard lock(faultMutex_);
    faults_.clear();
}

void Simulator::journal(std::string line) {
    std::lock_guard lock(journalMutex_);
    journal_.add(std::move(line));
}

std::string Simulator::journalText() const {
    std::lock_guard lock(journalMutex_);
    return journal_.text();
}

void Simulator::clearJournal() {
    std::lock_guard lock(journalMutex_);
    journal_.clear();
}

}  // namespace brix::sim
