// Reads a set-up document (YAML) into readout profiles; throws std::runtime_error with a
// message naming the offending entry.
#pragma once

#include <string>
#include <vector>

#include "sim/core/profile.h"

namespace brix::sim {

std::vector<ReadoutProfile> parseSetupText(const std::string& yaml);
std::vector<ReadoutProfile> parseSetupFile(const std::string& path);

}  // namespace brix::sim
