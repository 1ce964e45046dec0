/*
 * Picks a device from the library's list and words the refusal when the pick does not suit the
 * command. Both functions fetch the list afresh and share the convention that kind 0 accepts any
 * device.
 */
#include "host/cli/device_choice.h"

#include <cstdio>

#include "qn/ihwdev.h"

namespace hostcli {

qn::IHwDev* chooseDevice(qn::IHwLib& library, std::optional<std::uint32_t> index, int kind) {
    qn::PtrList<qn::IHwDev*> devices;
    library.deviceList(&devices);
    // An index overrides kind: the device there is returned whatever its type, so a caller that
    // needs a certain kind must compare deviceType() itself.
    if (index) return *index < devices.size() ? devices.get(*index) : nullptr;
    for (std::uint32_t i = 0; i < devices.size(); ++i) {
        if (kind == 0 || devices.get(i)->deviceType() == kind) return devices.get(i);
    }
    return nullptr;
}

std::string noDeviceText(qn::IHwLib& library, std::optional<std::uint32_t> index, int kind) {
    qn::PtrList<qn::IHwDev*> devices;
    library.deviceList(&devices);
    const std::string wanted = kind == 0 ? "device" : deviceKindName(kind) + std::string(" device");
    if (!index) return "no " + wanted + " (`qnhost list` shows what there is)";
    // Indices start at 0, so with 2 devices index 2 already ends up here.
    if (*index >= devices.size()) {
        return "no device " + std::to_string(*index) + ": there " +
               (devices.size() == 1 ? "is 1 device"
                                    : "are " + std::to_string(devices.size()) + " devices") +
               " (`qnhost list`)";
    }
    // The index is valid at this point, so the refusal can only be about the kind of device found
    // there.
    qn::IHwDev* dev = devices.get(*index);
    qn::_DevInfo info{};
    dev->devInfo(&info);
    // Eight hex digits of a 32-bit serial number and the terminator fit easily.
    char serial[16];
    std::snprintf(serial, sizeof serial, "%x", info.serialNumber);
    return "device " + std::to_string(*index) + " is a " + deviceKindName(dev->deviceType()) +
           " (serial " + serial + "), not a " + wanted;
}

const char* deviceKindName(int type) {
    switch (type) {
        case qn::kDeviceTypeTpx3:
            return "Timepix3";
        case qn::kDeviceTypeTpx1:
            return "Timepix";
        default:
            return "unknown";
    }
}

}  // namespace hostcli
