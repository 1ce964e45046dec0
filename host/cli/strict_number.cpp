/*
 * Reads a number with std::from_chars and accepts it only when the parse used up the whole text,
 * so "12x" and an empty text both give nothing.
 */
#include "host/cli/strict_number.h"

#include <charconv>
#include <cmath>

namespace hostcli {

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t most) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // An overflow sets error; a trailing character leaves stop short of end.
    if (error != std::errc() || stop != end || value > most) return std::nullopt;
    return value;
}

std::optional<double> parseFinite(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace hostcli
