// Numbers typed by a user, read strictly: the whole text is the number, nothing is guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hostcli {

/// A decimal integer from 0 to most (no sign, no blanks); nothing otherwise.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t most);

/// A finite decimal number ("2", "-0.5", "1e3"); nothing for anything else, NaN and infinities.
std::optional<double> parseFinite(std::string_view text);

}  // namespace hostcli
