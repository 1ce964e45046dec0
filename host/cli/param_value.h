// A device parameter's value as a user reads and types it, in the parameter's own type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qn/iquorin.h"

namespace hostcli {

/// One alternative per qn::ParamType, in its order.
using ParamValue =
    std::variant<std::uint8_t, bool, std::uint16_t, std::uint32_t, float, double, std::string>;

/// The type's name as the list shows it: "byte", "bool", "u16", "u32", "float", "double", "string".
const char* paramTypeName(qn::ParamType type);

/// The text read as a value of the type, or nothing; what the type takes is paramTypeRule.
std::optional<ParamValue> parseParamValue(qn::ParamType type, std::string_view text);
/// What a value of the type must look like, for the message when parseParamValue refused.
std::string paramTypeRule(qn::ParamType type);

/// Writes the value through the parameter's setter of its type.
void storeParamValue(qn::IParam& param, const ParamValue& value);
/// The parameter's value, read through its getter (which lets the device refresh it), as text.
std::string paramValueText(qn::IParam& param);
/// A device's text with control characters shown as '?', so that it stays on its line.
std::string oneLine(const char* text);

}  // namespace hostcli
