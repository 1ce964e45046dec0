// Writes a frame as a plain text matrix: one line per row, values separated by blanks, so
// that any numerical tool can load it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostcli {

/// Throws std::runtime_error when the sizes disagree or the file cannot be written.
void writeTextMatrix(const std::string& path, std::uint32_t width, std::uint32_t height,
                     const std::vector<double>& values);

}  // namespace hostcli
