// What a saved file holds, as its size tells.
#pragma once

#include <cstdint>
#include <string>

namespace hostcli {

/// The file's size; 0 when there is no file (or no name).
std::uint64_t bytesOnDisk(const std::string& file);

/// The packets of a raw file: what follows its 16-byte header, 6 bytes each.
std::uint64_t rawPacketsOnDisk(const std::string& file);

}  // namespace hostcli
