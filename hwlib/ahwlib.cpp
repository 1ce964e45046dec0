/*
 * Holds the host pointer, the device list and the library callback that derived libraries share.
 * Closing ends each device but moves it to the retired list instead of freeing it, so a derived
 * class must delete the retired ones.
 */
#include "hwlib/ahwlib.h"

#include "base/guarded.h"
#include "qn/status_codes.h"

int AHwLib::open(qn::IQuorin* hostCore) noexcept {
    host_ = hostCore;
    return 0;
}

int AHwLib::close() noexcept {
    return brix::guarded(host_, qn::status::kConditionNotMet, [&] {
        for (qn::IHwDev* dev : devices_) {
            dev->closeDevice();
            dev->destroy();
            retired_.push_back(dev);
        }
        devices_.clear();
        return 0;
    });
}

int AHwLib::deviceList(qn::IPtrList<qn::IHwDev*>* list) const noexcept {
    return brix::guarded(host_, qn::status::kConditionNotMet, [&] {
        if (list != nullptr) {
            for (qn::IHwDev* dev : devices_) list->add(dev);
        }
        return 0;
    });
}

void AHwLib::setLibEventFunc(qn::EventFunc func, void* data) noexcept {
    libEventFunc_ = func;
    libEventData_ = data;
}
