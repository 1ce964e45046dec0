// What `qnhost params` is asked to do, checked against the device before anything is set.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "host/cli/param_value.h"
#include "host/cli/params_command.h"
#include "qn/ihwdev.h"

namespace hostcli {

struct ParamAssignment {
    qn::IParam* param;
    ParamValue value;
};

struct DacRequest {
    std::uint32_t index;
    std::optional<unsigned short> value;  ///< nothing: sense it only
};

/// Every request of the command line, checked and in the device's terms.
struct ParamsRequests {
    std::vector<ParamAssignment> assignments;
    bool showBias = false;
    std::optional<double> bias;  ///< volts to set
    std::vector<unsigned short> allDacs;
    std::vector<DacRequest> dacs;

    bool empty() const {
        return assignments.empty() && !showBias && allDacs.empty() && dacs.empty();
    }
};

/// Fills requests from the options; 0 when every request can be made, else the exit code:
/// 2 for a wrong name, type, value or range, 1 for a request the device kind cannot take.
/// Every reason goes to err.
int checkParamsRequests(qn::IHwDev& dev, const ParamsOptions& options, ParamsRequests& requests,
                        std::ostream& err);

}  // namespace hostcli
