/*
 * Collects version details as plain strings, with a fallback text instead of an error when
 * something cannot be found.
 */
#include "host/cli/software_versions.h"

#include <dlfcn.h>
#include <link.h>

#include "qn/iquorin.h"

namespace hostcli {

std::string loadedSdkPath() {
    void* sdk = dlopen("libBrixSdk.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (sdk == nullptr) return {};
    link_map* map = nullptr;
    std::string path;
    // The loader's link map holds the path the library was loaded from. It is copied before
    // dlclose, since the name belongs to the loader.
    if (dlinfo(sdk, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        path = map->l_name;
    dlclose(sdk);
    return path;
}

std::string stringParameter(qn::IHwDev& dev, const char* name) {
    qn::IParamList* params = dev.parameters();
    qn::IParam* param = params != nullptr ? params->get(name) : nullptr;
    const char* text = param != nullptr ? param->getString() : nullptr;
    // A missing list, parameter or text all end here.
    return text != nullptr ? text : "unknown";
}

}  // namespace hostcli
