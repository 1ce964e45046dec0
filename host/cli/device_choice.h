// Choosing the device a qnhost command works on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qn/ihwlib.h"

namespace hostcli {

/// The device at index in the library's list, or without an index the first device of kind
/// (any kind when kind is 0); null when there is none.
qn::IHwDev* chooseDevice(qn::IHwLib& library, std::optional<std::uint32_t> index, int kind);

/// Why chooseDevice found no device of kind there, in the user's terms: what the index holds
/// instead, or how many devices there are.
std::string noDeviceText(qn::IHwLib& library, std::optional<std::uint32_t> index, int kind);

/// "Timepix3", "Timepix" or "unknown".
const char* deviceKindName(int type);

}  // namespace hostcli
