// A host built from the installed package alone: it loads the plug-in, lists its devices and
// runs a short data-driven acquisition on the first Timepix3 through the installed host kit.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <iostream>

#include "host/kit/data_driven_session.h"
#include "host/kit/quorin.h"
#include "qn/ihwlib.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: host PLUGIN LOG_FOLDER\n";
        return 2;
    }
    // RTLD_NOW resolves the plug-in's symbols here, so a missing one fails the load instead of a
    // later call.
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    // Without the null check, glibc's dlsym would take a null handle as its default search scope
    // and could find the symbol outside the plug-in.
    auto entry = plugin != nullptr
                     ? reinterpret_cast<qn::GetHwLibFunc>(dlsym(plugin, qn::kGetHwLibSymbol))
                     : nullptr;
    qn::IHwLib* library = entry != nullptr ? entry() : nullptr;
    if (library == nullptr) {
        std::cerr << "cannot load " << argv[1] << ": " << dlerror() << "\n";
        return 1;
    }
    hostkit::Quorin host(argv[2]);
    if (library->open(&host) != 0) return 1;
    qn::PtrList<qn::IHwDev*> devices;
    library->deviceList(&devices);
    qn::IHwDevTpx3* timepix3 = nullptr;
    for (std::uint32_t i = 0; i < devices.size(); ++i) {
        qn::IHwDev* device = devices.get(i);
        std::cout << "device " << i << ": " << device->deviceName() << "\n";
        // The first match is kept, and the type test is what makes the static_cast valid.
        if (timepix3 == nullptr && device->deviceType() == qn::kDeviceTypeTpx3)
            timepix3 = static_cast<qn::IHwDevTpx3*>(device);
    }
    // Stays 1 when no Timepix3 is listed, the start fails, the wait times out, the session fails
    // or no hits arrive.
    int code = 1;
    if (timepix3 != nullptr) {
        qn::_Tpx3GeneralConfig config{};
        config.polarity = 1;
        config.vcoEnabled = 1;
        config.dataDriven = 1;
        timepix3->setGeneralConfig(config);
        // Declared before the session, so it outlives the callback that holds a reference to it.
        std::atomic<std::uint64_t> hits{0};
        hostkit::DataDrivenSession session(
            *timepix3, {},
            [&hits](std::span<const qn::_RawTpx3Pixel> read) { hits += read.size(); });
        if (session.start(0.05) == 0 && session.waitForEnd(std::chrono::seconds(30)) &&
            !session.failed()) {
            std::cout << "hits: " << hits << "\n";
            code = hits != 0 ? 0 : 1;
        }
        // Closed inside this block because session and hits are destroyed at its end.
        library->close();  // the device stops calling the session first
    } else {
        library->close();
    }
    return code;
}
