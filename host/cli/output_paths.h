// Checks of the files a run will write, made before it starts: a measurement must not end in
// a file it cannot write.
#pragma once

#include <string>

namespace hostcli {

/// A file the run creates (a data file, which a save appends to): its missing folders made, no
/// file of that name yet, and one can be created there. Returns why not; empty when it can.
std::string checkNewFile(const std::string& path);

/// A file the run writes over (a preview image): its missing folders made and the file
/// writable. Returns why not; empty when it can.
std::string checkWritableFile(const std::string& path);

}  // namespace hostcli
