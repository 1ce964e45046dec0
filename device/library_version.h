// The library version both device kinds publish as their "HwLibVer" parameter.
#pragma once

namespace brix {

inline constexpr const char* kLibraryVersion = "Version 0.0.26-13-g9361 (May  7 2025)";

}  // namespace brix
