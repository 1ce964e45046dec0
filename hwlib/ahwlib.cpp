#include "hwlib/ahwlib.h"

int AHwLib::open(qn::IQuorin* hostCore) noexcept {
    host = hostCore;
    return 0;
}

int AHwLib::close() noexcept {
    for (qn::IHwDev* dev : devices) {
        dev->closeDevice();
        dev->destroy();
        retired.push_back(dev);
    }
    devices.clear();
    return 0;
}

int AHwLib::deviceList(qn::IPtrList<qn::IHwDev*>* list) const noexcept {
    if (list == nullptr) return 0;
    for (qn::IHwDev* dev : devices) list->add(dev);
    return 0;
}

void AHwLib::setLibEventFunc(qn::EventFunc func, void* data) noexcept {
    libEventFunc = func;
    libEventData = data;
}
