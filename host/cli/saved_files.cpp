/*
 * Works from file sizes alone, without opening a file.
 */
#include "host/cli/saved_files.h"

#include <filesystem>
#include <system_error>

namespace hostcli {

std::uint64_t bytesOnDisk(const std::string& file) {
    std::error_code error;
    // The error code overload reports a missing file without throwing.
    const auto size = file.empty() ? 0 : std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

std::uint64_t rawPacketsOnDisk(const std::string& file) {
    const std::uint64_t bytes = bytesOnDisk(file);
    // 616 bytes give 100 packets; below 16 the unsigned subtraction would wrap.
    return bytes >= 16 ? (bytes - 16) / 6 : 0;
}

}  // namespace hostcli
