// Where qnhost's devices write their SDK logs unless the user names a folder.
#pragma once

#include <string>

namespace hostcli {

/// $XDG_STATE_HOME/qnhost/logs, else ~/.local/state/qnhost/logs, else a folder under the
/// system's temporary directory; never the current directory.
std::string defaultLogFolder();

}  // namespace hostcli
