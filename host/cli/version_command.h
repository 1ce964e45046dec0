// `qnhost --version`: the versions of qnhost, of the plug-in it loads and of the SDK under it.
#pragma once

#include <ostream>
#include <string>

#include "qn/ihwlib.h"
#include "qn/iquorin.h"

namespace hostcli {

/// The plug-in's version and the readout's firmware come from its first device, the SDK's
/// from the library the plug-in loaded. Returns the exit code.
int printVersions(const std::string& pluginPath, qn::IHwLib& library, qn::IQuorin& host,
                  std::ostream& out);

}  // namespace hostcli
