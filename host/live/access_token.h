// The token that lets a page change the run: random from the kernel, compared in constant time.
#pragma once

#include <string>
#include <string_view>

namespace hostlive {

/// 128 random bits as 32 hex digits. Throws std::system_error when the kernel gives none.
std::string newAccessToken();

/// True when given equals expected; the time taken depends on their lengths only.
bool sameToken(std::string_view given, std::string_view expected);

}  // namespace hostlive
