// `qnhost --version`: the versions of qnhost, of the plug-in it loads and of the SDK under it.
#pragma once

#include <ostream>
#include <string>

#include "qn/ihwdev.h"
#include "qn/ihwlib.h"
#include "qn/iquorin.h"

namespace hostcli {

/// The plug-in's version and the readout's firmware come from its first device, the SDK's
/// from the library the plug-in loaded. Returns the exit code.
int printVersions(const std::string& pluginPath, qn::IHwLib& library, qn::IQuorin& host,
                  std::ostream& out);

/// Where the SDK library the plug-in brought in was found; empty when none is loaded.
std::string loadedSdkPath();

/// A text parameter of the device, "unknown" when it has none of that name.
std::string stringParameter(qn::IHwDev& dev, const char* name);

}  // namespace hostcli
