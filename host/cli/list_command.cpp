/*
 * Prints the identity of each device the library reports, numbered from 0. The library has to be
 * opened with the host before it is asked for devices, and it is closed only after the last device
 * was printed, because the printing still calls into the devices. A failed open ends the command
 * with exit code 1 before any device is touched.
 */
#include "host/cli/list_command.h"

#include "host/cli/device_choice.h"
#include "host/cli/last_error.h"

#include <iomanip>

#include "qn/iquorin.h"

namespace hostcli {

namespace {

void printDevice(std::uint32_t index, qn::IHwDev& dev, std::ostream& out) {
    qn::_DevInfo info{};
    dev.devInfo(&info);
    // std::hex stays set on the stream, so std::dec has to follow the serial number or the later
    // pixel count would come out in hexadecimal.
    out << "[" << index << "] " << dev.deviceName() << "\n"
        << "    kind:   " << deviceKindName(dev.deviceType()) << "\n"
        << "    serial: " << std::hex << info.serialNumber << std::dec << "\n";
    // Both device kinds derive from the pixel-detector interface.
    auto& mpx = static_cast<qn::IHwDevMpx&>(dev);
    qn::StrList chips;
    mpx.chipIDList(&chips);
    out << "    chips:  ";
    for (std::uint32_t i = 0; i < chips.size(); ++i) out << (i ? ", " : "") << chips.get(i);
    out << "\n";
    qn::_DevMpxInfo mpxInfo{};
    mpx.devMpxInfo(&mpxInfo);
    out << "    bias:   " << mpxInfo.biasMin << " .. " << mpxInfo.biasMax << " V\n"
        << "    pixels: " << mpxInfo.pixelCount << "\n";
}

}  // namespace

int listDevices(qn::IHwLib& library, qn::IQuorin& host, std::ostream& out) {
    if (int status = library.open(&host)) {
        out << "qnhost: the plug-in cannot enumerate readouts (" << StatusText{status} << ")\n";
        return 1;
    }
    qn::PtrList<qn::IHwDev*> devices;
    library.deviceList(&devices);
    out << devices.size() << (devices.size() == 1 ? " device" : " devices") << "\n";
    // The printed index is the position in this list.
    for (std::uint32_t i = 0; i < devices.size(); ++i) printDevice(i, *devices.get(i), out);
    library.close();
    return 0;
}

}  // namespace hostcli
