// `qnhost list`: every device the plug-in finds, with its identity.
#pragma once

#include <ostream>

#include "qn/ihwlib.h"

namespace hostcli {

/// Opens the library, prints each device and closes it again; returns the exit code.
int listDevices(qn::IHwLib& library, qn::IQuorin& host, std::ostream& out);

}  // namespace hostcli
