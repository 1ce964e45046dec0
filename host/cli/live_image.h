// The live view's image: the device's preview of all hits since the start, both planes.
#pragma once

#include <optional>

#include "host/live/live_status.h"
#include "qn/ihwdev.h"

namespace hostcli {

/// One preview from the device (hit counts and summed ToT); nothing when it has none yet.
std::optional<hostlive::LiveImage> takeLiveImage(qn::IHwDevTpx3& dev);

}  // namespace hostcli
