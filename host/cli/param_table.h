// A device's parameter list as an aligned table, one parameter a line.
#pragma once

#include <ostream>

#include "qn/iquorin.h"

namespace hostcli {

/// Under a heading: each parameter's name, type, access ("setting" or "read-only"), value and
/// description, in the list's order. Reading a value lets the device refresh it.
void writeParamTable(qn::IParamList& list, std::ostream& out);

}  // namespace hostcli
