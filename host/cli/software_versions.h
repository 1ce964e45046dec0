// Where the versions of the software under qnhost are found: the plug-in's devices tell theirs
// and the readout's firmware as text parameters, the SDK is the library the plug-in loaded.
#pragma once

#include <string>

#include "qn/ihwdev.h"

namespace hostcli {

/// Where the SDK library the plug-in brought in was found; empty when none is loaded.
std::string loadedSdkPath();

/// A text parameter of the device, "unknown" when it has none of that name.
std::string stringParameter(qn::IHwDev& dev, const char* name);

}  // namespace hostcli
