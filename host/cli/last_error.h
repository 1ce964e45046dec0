// A device's last error and a status as text for the user.
#pragma once

#include "qn/ihwdev.h"
#include "qn/status_codes.h"

#include <ostream>

namespace hostcli {

/// The device interface lets lastError() return null, or an empty text, when the device has no
/// text to give.
inline const char* lastErrorText(const qn::IHwDev& dev) {
    const char* text = dev.lastError();
    return text != nullptr && *text != '\0' ? text : "no error text";
}

/// Writes "status N: what it means".
struct StatusText {
    int status;
};

inline std::ostream& operator<<(std::ostream& out, StatusText text) {
    return out << "status " << text.status << ": " << qn::status::text(text.status);
}

}  // namespace hostcli
