// The error lines a device's SDK writes to its log: where the SDK says why an acquisition failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostcli {

class SdkLogErrors {
public:
    /// Follows the Timepix3 device's SDK log in logFolder from its present end.
    SdkLogErrors(const std::string& logFolder, std::uint32_t serial);

    /// The error lines written since, without their time stamp, severity and thread.
    std::vector<std::string> sinceStart() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::uint64_t start_ = 0;
};

}  // namespace hostcli
