#include "host/cli/plugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace hostcli {

Plugin::Plugin(const std::string& path) {
    // RTLD_NODELETE keeps the code mapped after dlclose, so the plug-in's static objects can
    // finish at exit and sanitizer reports keep their symbols.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    auto entry = reinterpret_cast<qn::GetHwLibFunc>(dlsym(handle_, qn::kGetHwLibSymbol));
    if (entry == nullptr) {
        const std::string message = dlerror();
        dlclose(handle_);
        throw std::runtime_error(message);
    }
    library_ = entry();
    if (library_ == nullptr) {
        dlclose(handle_);
        throw std::runtime_error(path + ": no hardware library");
    }
}

Plugin::~Plugin() { dlclose(handle_); }

std::string defaultPluginPath() {
    const char* configured = std::getenv("BRIX_HWLIB");
    if (configured != nullptr && *configured != '\0') return configured;
    // An installed qnhost finds the plug-in installed with it; a built one, the one built with it.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto installed = self.parent_path() / BRIX_INSTALLED_PLUGIN;
        if (std::filesystem::exists(installed, error)) return installed.lexically_normal().string();
    }
    return BRIX_DEFAULT_PLUGIN;
}

}  // namespace hostcli
