/*
 * Opens the plug-in library just long enough to ask a device for its versions. When the library
 * does not open or offers no device, the qnhost, plug-in and SDK lines are still printed and the
 * exit code stays 0.
 */
#include "host/cli/version_command.h"

#include "host/cli/device_choice.h"
#include "host/cli/simulator_link.h"
#include "host/cli/software_versions.h"

namespace hostcli {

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
    // Closed after the last use of dev, and only when open succeeded.
    if (status == 0) library.close();
    return 0;
}

}  // namespace hostcli
