// `qnhost frames`: a sequential series on a Timepix3 or Timepix device, each frame saved as a
// PNG image and a plain text matrix.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "qn/ihwlib.h"
#include "qn/iquorin.h"

namespace hostcli {

struct FramesOptions {
    std::uint32_t count = 1;
    double seconds = 0.1;
    std::optional<std::uint32_t> device;  ///< index in `qnhost list`; default the first device
    std::string outputDirectory = ".";
    bool tot = false;  ///< Timepix3: ToA and ToT frames (images show ToT); else event counts
    bool logScale = false;
};

/// Returns the exit code: 0 when every frame of the series was saved.
int frames(qn::IHwLib& library, qn::IQuorin& host, const FramesOptions& options, std::ostream& out,
           std::ostream& err);

}  // namespace hostcli
