/*
 * Looks up the simulator's C functions by name in an SDK library that is already loaded, and wraps
 * them in a small copyable object. Start with find(): it hands out a link only when every function
 * was found, so the other methods call through their pointers unchecked. Those methods turn C
 * status codes and output structs into optionals, with status 0 as success.
 */
#include "host/cli/simulator_link.h"

#include <dlfcn.h>

#include <cstdio>

namespace hostcli {

std::optional<SimulatorLink> SimulatorLink::find() {
    // RTLD_NOLOAD: only the SDK library the plug-in already brought in, never a second copy.
    void* sdk = dlopen("libBrixSdk.so.0", RTLD_NOW | RTLD_NOLOAD);
    // The library is not loaded, which counts as having no simulator rather than as an error.
    if (sdk == nullptr) return std::nullopt;
    SimulatorLink link;
    link.setSource_ = reinterpret_cast<decltype(setSource_)>(dlsym(sdk, "brix_sim_set_source"));
    link.lastStats_ = reinterpret_cast<decltype(lastStats_)>(dlsym(sdk, "brix_sim_last_stats"));
    link.checksumTerm_ =
        reinterpret_cast<decltype(checksumTerm_)>(dlsym(sdk, "brix_sim_hit_checksum_term"));
    link.readRecording_ =
        reinterpret_cast<decltype(readRecording_)>(dlsym(sdk, "brix_sim_read_recording"));
    // The handle only counts a reference: the plug-in keeps the library loaded.
    dlclose(sdk);
    // One missing symbol rejects the whole library, as happens with an SDK that has no simulator
    // interface.
    if (link.setSource_ == nullptr || link.lastStats_ == nullptr || link.checksumTerm_ == nullptr ||
        link.readRecording_ == nullptr) {
        return std::nullopt;
    }
    return link;
}

int SimulatorLink::replay(const std::string& connection, const std::string& path) const {
    BrixSimSource source{};
    source.kind = BRIX_SIM_SOURCE_REPLAY;
    // Borrowed from path, so source must not be used after the caller's string is gone.
    source.replay_path = path.c_str();
    return setSource_(connection.c_str(), &source);
}

std::optional<BrixSimRecording> SimulatorLink::readRecording(const std::string& path,
                                                             std::string& error) const {
    BrixSimRecording recording{};
    // Starts as an empty string, so error gets valid text even if the call writes no reason.
    char reason[512] = "";
    if (readRecording_(path.c_str(), &recording, reason, sizeof reason) == 0) return recording;
    error = reason;
    return std::nullopt;
}

std::optional<BrixSimStats> SimulatorLink::lastStats(const std::string& connection) const {
    BrixSimStats stats{};
    if (lastStats_(connection.c_str(), &stats) != 0) return std::nullopt;
    return stats;
}

// The serial is written in lower-case hex without padding: 255 gives sim:ff.
std::string SimulatorLink::connection(std::uint32_t serial) {
    char text[32];
    std::snprintf(text, sizeof text, "sim:%x", serial);
    return text;
}

}  // namespace hostcli
