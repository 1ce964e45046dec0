// The frame every simulated SDK function runs in: journal line, injected failure, no
// exception across the C boundary, and checked access to the open readout.
#pragma once

#include "brix_sim.h"

#include <mutex>
#include <sstream>
#include <string>

#include "sim/shell/context.h"
#include "sim/shell/simulator.h"

namespace brix::sim {

inline void putArg(std::ostringstream& out, const char* text) {
    if (text)
        out << '"' << text << '"';
    else
        out << "null";
}
template <typename T>
void putArg(std::ostringstream& out, T* pointer) {
    out << (pointer ? "ptr" : "null");
}
template <typename T>
void putArg(std::ostringstream& out, const T& value) {
    out << value;
}

// Arguments as journal text: strings quoted, pointers as ptr or null.
template <typename... Args>
std::string args(const Args&... values) {
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : ", "), putArg(out, values), first = false), ...);
    return out.str();
}

template <typename Body>
int sdkCall(const char* name, const std::string& arguments, Body&& body) noexcept {
    try {
        Simulator& sim = Simulator::instance();
        sim.journal(std::string(name) + "(" + arguments + ")");
        if (const int injected = sim.onCall(name)) return injected;
        return body();
    } catch (...) {
        return BRIX_SIM_E_INTERNAL;
    }
}

enum class Power { Any, Required };

// Runs body(context, model) under the context and readout locks, once the context is live,
// has a readout open that is still plugged in and, when asked, has its boards powered.
template <typename Body>
int withReadout(BrixContext* handle, Power power, Body&& body) {
    if (!handle) return BRIX_SIM_E_NULL;
    const auto ctx = Simulator::instance().context(handle);
    if (!ctx) return BRIX_SIM_E_NOT_FOUND;
    std::lock_guard lock(ctx->mutex);
    if (!ctx->readout) return BRIX_SIM_E_NOT_OPEN;
    Readout& readout = *ctx->readout;
    if (!readout.plugged || readout.generation != ctx->generation) return BRIX_SIM_E_UNPLUGGED;
    std::lock_guard readoutLock(readout.mutex);
    if (power == Power::Required && !readout.model.chipPowered()) return BRIX_SIM_E_STATE;
    return body(*ctx, readout.model);
}

// Hands out the text at position index of list, interned in the context.
template <typename List, typename Name>
int nameAt(BrixContext& ctx, const List& list, int index, const char** out, Name name) {
    if (!out) return BRIX_SIM_E_NULL;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return BRIX_SIM_E_RANGE;
    *out = ctx.intern(name(list[static_cast<std::size_t>(index)]));
    return 0;
}

}  // namespace brix::sim
