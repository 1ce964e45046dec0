#include "host/cli/version_command.h"

#include <dlfcn.h>
#include <link.h>

#include "host/cli/device_choice.h"
#include "host/cli/simulator_link.h"

namespace hostcli {

std::string loadedSdkPath() {
    void* sdk = dlopen("libBrixSdk.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (sdk == nullptr) return {};
    link_map* map = nullptr;
    std::string path;
    if (dlinfo(sdk, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        path = map->l_name;
    dlclose(sdk);
    return path;
}

std::string stringParameter(qn::IHwDev& dev, const char* name) {
    qn::IParamList* params = dev.parameters();
    qn::IParam* param = params != nullptr ? params->get(name) : nullptr;
    const char* text = param != nullptr ? param->getString() : nullptr;
    return text != nullptr ? text : "unknown";
}

int printVersions(const std::string& pluginPath, qn::IHwLib& library, qn::IQuorin& host,
                  std::ostream& out) {
    out << "qnhost " << BRIX_VERSION << "\n";
    const int status = library.open(&host);
    qn::IHwDev* dev = status == 0 ? chooseDevice(library, std::nullopt, 0) : nullptr;
    out << "plug-in:  " << pluginPath << ", "
        << (dev != nullptr ? stringParameter(*dev, "HwLibVer") : "no device to tell its version")
        << "\n";
    const std::string sdk = loadedSdkPath();
    out << "SDK:      " << (sdk.empty() ? "not loaded" : sdk)
        << (SimulatorLink::find() ? " (the simulated readout)" : "") << "\n";
    if (dev != nullptr) out << "firmware: " << stringParameter(*dev, "Firmware") << "\n";
    if (status == 0) library.close();
    return 0;
}

}  // namespace hostcli
