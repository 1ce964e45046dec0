#include "host/cli/sdk_log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace hostcli {

namespace {

// An SDK log line as the SDK writes it: "date time SEVERITY [thread] area: text". Lines of
// another form are not shown.
constexpr std::string_view kErrorMark = " ERROR [";

}  // namespace

SdkLogErrors::SdkLogErrors(const std::string& logFolder, std::uint32_t serial) {
    char name[32];
    std::snprintf(name, sizeof name, "tpx3_%x.log", serial);
    path_ = (std::filesystem::path(logFolder) / name).string();
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    start_ = error ? 0 : size;
}

std::vector<std::string> SdkLogErrors::sinceStart() const {
    std::vector<std::string> errors;
    std::ifstream in(path_, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(start_))) return errors;
    for (std::string line; std::getline(in, line);) {
        const auto mark = line.find(kErrorMark);
        if (mark == std::string::npos) continue;
        const auto text = line.find("] ", mark + kErrorMark.size());
        if (text != std::string::npos) errors.push_back(line.substr(text + 2));
    }
    return errors;
}

}  // namespace hostcli
