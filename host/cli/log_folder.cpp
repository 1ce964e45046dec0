/*
 * Picks the log folder from the environment and only builds its path, without creating it.
 */
#include "host/cli/log_folder.h"

#include <cstdlib>
#include <filesystem>

namespace hostcli {

std::string defaultLogFolder() {
    namespace fs = std::filesystem;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    fs::path base;
    // Only an absolute path counts; an unset, empty or relative value falls through to the next
    // choice.
    if (state != nullptr && *state == '/') {
        base = state;
    } else if (home != nullptr && *home == '/') {
        base = fs::path(home) / ".local" / "state";
    } else {
        std::error_code error;
        base = fs::temp_directory_path(error);
        // The error_code overload reports failure here instead of throwing.
        if (error) base = "/tmp";
    }
    return (base / "qnhost" / "logs").string();
}

}  // namespace hostcli
