// Detector images as people read them: enlarged pixels in a perceptual colour map, with the
// scale and the quantity beside the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostcli {

struct ImageStyle {
    std::string quantity = "counts";  ///< written under the scale: counts, ToT, ...
    bool logScale = false;            ///< colour by log(1 + value): faint pixels beside bright ones
    int zoom = 3;                     ///< image pixels per detector pixel
};

/// values holds width x height detector pixels, row after row; negative values show as 0.
/// Throws std::runtime_error when the sizes disagree or the file cannot be written.
void writeImagePng(const std::string& path, std::uint32_t width, std::uint32_t height,
                   const std::vector<double>& values, const ImageStyle& style);

}  // namespace hostcli
