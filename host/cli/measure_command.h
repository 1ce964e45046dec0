// `qnhost measure`: one data-driven measurement on the first Timepix3 device, decoded as it
// arrives, with a summary and an optional preview image.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "qn/ihwlib.h"
#include "qn/iquorin.h"

namespace hostcli {

struct MeasureOptions {
    double seconds = 1.0;
    std::string previewPath;  ///< empty: no image
    std::uint32_t bufferMiB = 0;  ///< ring size; 0 keeps the device's setting
    std::uint32_t blockMiB = 0;   ///< read block size; 0 keeps the device's setting
};

/// Returns the exit code: 0 when the measurement finished and every hit was decoded.
int measure(qn::IHwLib& library, qn::IQuorin& host, const MeasureOptions& options,
            std::ostream& out);

}  // namespace hostcli
