// Writes a preview image: one grey level per pixel, brightest for the largest value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostcli {

/// values holds width x height pixels, row after row. Scaled by the square root so that
/// faint pixels stay visible beside bright ones. Throws std::runtime_error when the file
/// cannot be written.
void writeGreyPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                  const std::vector<double>& values);

}  // namespace hostcli
