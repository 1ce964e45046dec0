// A device's last error as text for the user.
#pragma once

#include "qn/ihwdev.h"

namespace hostcli {

/// The device interface lets lastError() return null when the device has no text to give.
inline const char* lastErrorText(const qn::IHwDev& dev) {
    const char* text = dev.lastError();
    return text != nullptr ? text : "no error text";
}

}  // namespace hostcli
