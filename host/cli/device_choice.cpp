#include "host/cli/device_choice.h"

namespace hostcli {

qn::IHwDev* chooseDevice(qn::IHwLib& library, std::optional<std::uint32_t> index, int kind) {
    qn::PtrList<qn::IHwDev*> devices;
    library.deviceList(&devices);
    if (index) return *index < devices.size() ? devices.get(*index) : nullptr;
    for (std::uint32_t i = 0; i < devices.size(); ++i) {
        if (kind == 0 || devices.get(i)->deviceType() == kind) return devices.get(i);
    }
    return nullptr;
}

}  // namespace hostcli
