// The resident memory of this process: what it has mapped, not what it has only reserved.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace testsupport {

inline std::uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace testsupport
