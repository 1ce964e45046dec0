// Writes an 8-bit RGB image as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/colour_map.h"

namespace hostcli {

/// pixels holds width x height colours, row after row. Throws std::runtime_error when the
/// sizes disagree or the file cannot be written.
void writeRgbPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                 const std::vector<Rgb>& pixels);

}  // namespace hostcli
