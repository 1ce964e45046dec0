// Loads a hardware plug-in the way a host does: dlopen, then its one exported entry.
#pragma once

#include <string>

#include "qn/ihwlib.h"

namespace hostcli {

class Plugin {
public:
    /// Throws std::runtime_error with the loader's message when the library or its entry
    /// cannot be found.
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    qn::IHwLib& library() { return *library_; }

private:
    void* handle_ = nullptr;
    qn::IHwLib* library_ = nullptr;
};

/// BRIX_HWLIB when set, else the plug-in installed with this program, else the one built with it.
std::string defaultPluginPath();

}  // namespace hostcli
