// The devices raise the host interface's event codes.
#pragma once

#include "qn/hw_event.h"

namespace brix {

using qn::HwEvent;
using enum qn::HwEvent;

}  // namespace brix
