// The simulated SDK's control interface, when the plug-in runs on the simulator: qnhost finds
// it in the SDK library the plug-in loaded, so the same program runs on real hardware too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brix_sim.h"

namespace hostcli {

class SimulatorLink {
public:
    /// The loaded simulator, or nothing when the plug-in runs on another SDK (or none is loaded).
    static std::optional<SimulatorLink> find();

    /// Makes the readout stream the packets of a recorded raw file; returns the simulator's status.
    int replay(const std::string& connection, const std::string& path) const;
    /// What a recorded raw file holds, as a replay of it streams; the simulator's reason in
    /// error when it cannot read it.
    std::optional<BrixSimRecording> readRecording(const std::string& path,
                                                  std::string& error) const;
    std::optional<BrixSimStats> lastStats(const std::string& connection) const;
    std::uint64_t checksumTerm(std::uint32_t index, std::uint32_t tot, std::uint32_t ftoa) const {
        return checksumTerm_(index, tot, ftoa);
    }

    /// The simulator's connection name of a readout with this serial number.
    static std::string connection(std::uint32_t serial);

private:
    decltype(&brix_sim_set_source) setSource_ = nullptr;
    decltype(&brix_sim_last_stats) lastStats_ = nullptr;
    decltype(&brix_sim_hit_checksum_term) checksumTerm_ = nullptr;
    decltype(&brix_sim_read_recording) readRecording_ = nullptr;
};

}  // namespace hostcli
