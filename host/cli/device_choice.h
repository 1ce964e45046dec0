// Choosing the device a qnhost command works on.
#pragma once

#include <cstdint>
#include <optional>

#include "qn/ihwlib.h"

namespace hostcli {

/// The device at index in the library's list, or without an index the first device of kind
/// (any kind when kind is 0); null when there is none.
qn::IHwDev* chooseDevice(qn::IHwLib& library, std::optional<std::uint32_t> index, int kind);

}  // namespace hostcli
