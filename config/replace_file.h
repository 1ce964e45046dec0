// Writes a whole file so that readers see either the old contents or the new, never a part.
#pragma once

#include <string>
#include <string_view>

namespace brix::config {

/// Writes contents to a temporary file beside path, flushes it to disk and renames it over
/// path. A symbolic link at path is followed, so its target gets the contents; an existing
/// file keeps its permission bits. @throws std::system_error naming path; on failure path is
/// left as it was.
void ReplaceFileContents(const std::string& path, std::string_view contents);

}  // namespace brix::config
