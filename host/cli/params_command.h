// `qnhost params`: a device's parameters listed, or set through the device interface, and its
// DACs and bias as each device kind offers them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qn/ihwlib.h"
#include "qn/iquorin.h"

namespace hostcli {

struct ParamsOptions {
    std::optional<std::uint32_t> device;   ///< index in `qnhost list`; default the first device
    std::vector<std::string> assignments;  ///< NAME=VALUE as typed, read by the parameter's type
    std::vector<std::string> dacs;         ///< Timepix3: INDEX (sense it) or INDEX=VALUE (set it)
    std::string allDacs;                   ///< Timepix: every DAC at once, "V0,V1,..."; empty: none
    std::optional<std::string> bias;       ///< empty text: read the bias; else the volts to set
};

/// Without anything to set, lists every parameter: name, type, access, value and description.
/// Otherwise checks every request first (a wrong name, type or range changes nothing), then
/// sets them in order and prints what the device reports back. Returns the exit code: 0 done,
/// 1 no such device or the device refused, 2 a request that cannot be made (the reason on err).
int params(qn::IHwLib& library, qn::IQuorin& host, const ParamsOptions& options, std::ostream& out,
           std::ostream& err);

}  // namespace hostcli
