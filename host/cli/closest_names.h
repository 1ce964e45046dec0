// Names close to a mistyped one, for a "did you mean" line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hostcli {

/// Up to most of names that differ from wanted by a few letters (letter case aside) or that
/// contain it, the closest first; empty when none is close.
std::vector<std::string> closestNames(std::string_view wanted,
                                      const std::vector<std::string>& names, std::size_t most = 3);

}  // namespace hostcli
