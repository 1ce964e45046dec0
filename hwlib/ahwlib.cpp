#include "hwlib/ahwlib.h"

#include "device/base/guarded.h"
#include "qn/status_codes.h"

using brix::guarded;

int AHwLib::open(qn::IQuorin* hostCore) noexcept {
    host = hostCore;
    return 0;
}

int AHwLib::close() noexcept {
    return guarded(host, qn::status::kConditionNotMet, [&] {
        for (qn::IHwDev* dev : devices) {
            dev->closeDevice();
            dev->destroy();
            retired.push_back(dev);
        }
        devices.clear();
        return 0;
    });
}

int AHwLib::deviceList(qn::IPtrList<qn::IHwDev*>* list) const noexcept {
    return guarded(host, qn::status::kConditionNotMet, [&] {
        if (list != nullptr) {
            for (qn::IHwDev* dev : devices) list->add(dev);
        }
        return 0;
    });
}

void AHwLib::setLibEventFunc(qn::EventFunc func, void* data) noexcept {
    libEventFunc = func;
    libEventData = data;
}
