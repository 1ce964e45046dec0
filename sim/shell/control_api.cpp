// The control interface: set-ups, readouts, faults, journal and stats.
#include "brix_sim_packets.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/core/setup_yaml.h"
#include "sim/shell/simulator.h"
#include "sim/shell/source_setup.h"

using namespace brix::sim;

namespace {

// Returns the full length without the terminator, whatever was copied, so a result of size or more
// means the text was cut. Ten characters into a size of 4 give three and a '\0', and 10 comes
// back; a null out or a size of 0 only asks for the length.
std::size_t copyOut(const std::string& text, char* out, std::size_t size) {
    if (out && size) {
        const std::size_t n = std::min(text.size(), size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

// Exceptions must not cross the C interface, so whatever a body throws becomes a status here.
template <typename Body>
int guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return BRIX_SIM_E_INTERNAL;
    }
}

// The body runs without the readout's mutex and takes it itself where it needs it.
template <typename Body>
int onReadout(const char* connection, Body&& body) {
    return guarded([&] {
        if (!connection) return BRIX_SIM_E_NULL;
        const auto readout = Simulator::instance().find(connection);
        if (!readout) return BRIX_SIM_E_NOT_FOUND;
        return body(*readout);
    });
}

int loadSetup(std::vector<ReadoutProfile> (*parse)(const std::string&), const char* input) {
    return guarded([&] {
        if (!input) return BRIX_SIM_E_NULL;
        // Only a std::runtime_error counts as a bad set-up and leaves its text for
        // brix_sim_setup_error; anything else goes on to guarded() and ends as
        // BRIX_SIM_E_INTERNAL. Parsing comes first, so a text that does not parse never reaches
        // replaceSetup.
        try {
            return Simulator::instance().replaceSetup(parse(input));
        } catch (const std::runtime_error& e) {
            Simulator::instance().setSetupError(e.what());
            return BRIX_SIM_E_SETUP;
        }
    });
}

}  // namespace

extern "C" {

int brix_sim_reset_default(void) {
    return guarded([] { return Simulator::instance().replaceSetup(defaultSetup()); });
}

int brix_sim_reset_empty(void) {
    return guarded([] { return Simulator::instance().replaceSetup({}); });
}

int brix_sim_load_setup_file(const char* path) { return loadSetup(parseSetupFile, path); }

int brix_sim_load_setup_text(const char* yaml) { return loadSetup(parseSetupText, yaml); }

size_t brix_sim_setup_error(char* text, size_t size) {
    try {
        return copyOut(Simulator::instance().setupError(), text, size);
    } catch (...) {
        return 0;
    }
}

int brix_sim_add_readout(BrixSimChipKind kind, const char* connection) {
    return guarded([&] {
        if (!connection) return BRIX_SIM_E_NULL;
        // A C caller can pass any integer as the kind, so it is checked before the cast.
        if (kind != BRIX_SIM_TIMEPIX && kind != BRIX_SIM_TIMEPIX3) return BRIX_SIM_E_RANGE;
        return Simulator::instance().add(defaultProfile(static_cast<ChipKind>(kind), connection));
    });
}

int brix_sim_unplug(const char* connection) {
    return onReadout(connection, [](Readout& r) {
        // Clearing the flag is enough to end a running exposure, which looks at it in alive(),
        // about every 5 ms while it sleeps. Owner, registers and generation stay as they are until
        // the replug.
        r.plugged = false;
        return 0;
    });
}

int brix_sim_replug(const char* connection) {
    return onReadout(connection, [](Readout& r) {
        std::lock_guard lock(r.mutex);
        if (r.plugged) return BRIX_SIM_E_STATE;
        // Plugging in again is a power cycle: boards off, registers at their defaults,
        // and every handle from before is dead.
        r.model.powerCycle();
        r.owner = nullptr;
        // The generation must rise before plugged is set: alive() reads both without this mutex,
        // and with the old number still in place an earlier exposure could take the readout for
        // its own again.
        ++r.generation;
        r.plugged = true;
        return 0;
    });
}

int brix_sim_set_monitor(const char* connection, const char* name, double value) {
    return onReadout(connection, [&](Readout& r) {
        std::lock_guard lock(r.mutex);
        return r.model.setMonitor(name, value);
    });
}

int brix_sim_set_bad_pixels(const char* connection, const int* pixels, int count) {
    return onReadout(connection, [&](Readout& r) {
        if (count < 0 || (count > 0 && !pixels)) return BRIX_SIM_E_RANGE;
        std::vector<int> list(pixels, pixels + count);
        // One index outside 0 to 65535 rejects the whole list before the model is touched; an
        // empty list is accepted, even with a null pointer.
        if (std::any_of(list.begin(), list.end(), [](int p) { return p < 0 || p > 65535; }))
            return BRIX_SIM_E_RANGE;
        std::lock_guard lock(r.mutex);
        r.model.setBadPixels(std::move(list));
        return 0;
    });
}

int brix_sim_set_source(const char* connection, const BrixSimSource* source) {
    return onReadout(connection, [&](Readout& r) {
        if (!source) return BRIX_SIM_E_NULL;
        SourceSetup wanted;
        // Converted into a local before the lock, so a refused source leaves the model with the
        // one it had.
        if (const int status = sourceSetupOf(*source, wanted)) return status;
        std::lock_guard lock(r.mutex);
        r.model.setSource(std::move(wanted));
        return 0;
    });
}

int brix_sim_set_pacing(const char* connection, BrixSimPacing pacing) {
    return onReadout(connection, [&](Readout& r) {
        if (pacing != BRIX_SIM_PACING_REALTIME && pacing != BRIX_SIM_PACING_FAST)
            return BRIX_SIM_E_RANGE;
        std::lock_guard lock(r.mutex);
        r.model.setPacing(static_cast<Pacing>(pacing));
        return 0;
    });
}

int brix_sim_set_readout_buffer(const char* connection, uint64_t bytes) {
    return onReadout(connection, [&](Readout& r) {
        std::lock_guard lock(r.mutex);
        // An exposure that is already running keeps the size in its own plan.
        r.model.setReadoutBuffer(bytes);
        return 0;
    });
}

int brix_sim_last_stats(const char* connection, BrixSimStats* stats) {
    return onReadout(connection, [&](Readout& r) {
        if (!stats) return BRIX_SIM_E_NULL;
        // The worker adds to these numbers delivery by delivery, so a copy taken during a run
        // shows the state so far; the lock keeps one delivery's numbers together.
        std::lock_guard lock(r.mutex);
        *stats = r.lastStats;
        return 0;
    });
}

int brix_sim_fail_call(const char* function, int nth, int status) {
    return guarded([&] {
        if (!function) return BRIX_SIM_E_NULL;
        if (nth < 0 || status == 0) return BRIX_SIM_E_RANGE;
        Simulator::instance().failCall(function, nth, status);
        return 0;
    });
}

int brix_sim_fail_delivery(int nth, int status) {
    return guarded([&] {
        // Deliveries count from 1, because deliver() raises its counter before it asks for a
        // fault.
        if (nth < 1 || status == 0) return BRIX_SIM_E_RANGE;
        Simulator::instance().failDelivery(nth, status);
        return 0;
    });
}

int brix_sim_stall_delivery(int nth) {
    return guarded([&] {
        if (nth < 0) return BRIX_SIM_E_RANGE;
        Simulator::instance().stallDelivery(nth);
        return 0;
    });
}

int brix_sim_ignore_abort(int ignore) {
    return guarded([&] {
        Simulator::instance().ignoreAbort(ignore != 0);
        return 0;
    });
}

int brix_sim_clear_faults(void) {
    return guarded([] {
        Simulator::instance().clearFaults();
        return 0;
    });
}

size_t brix_sim_journal(char* text, size_t size) {
    try {
        return copyOut(Simulator::instance().journalText(), text, size);
    } catch (...) {
        return 0;
    }
}

void brix_sim_journal_clear(void) {
    guarded([] {
        Simulator::instance().clearJournal();
        return 0;
    });
}

// Works on its arguments alone, so it needs neither a set-up nor a readout.
uint64_t brix_sim_hit_checksum_term(uint32_t index, uint32_t tot, uint32_t ftoa) {
    return packets::checksumTerm(index, tot, ftoa);
}

}  // extern "C"
