// "Did you mean": the known name a mistyped one most likely stands for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hostcli {

/// The candidate closest to word by edits (insert, delete, replace, swap of neighbours), when
/// it is close enough to be a slip of the fingers; empty otherwise.
std::string closestName(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace hostcli
