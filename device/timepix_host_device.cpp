#include "device/timepix_host_device.h"

namespace brix {

namespace {
constexpr const char* kStillAcquiring = "The acquisition did not end after an abort";
}  // namespace

template <typename Interface>
TimepixHostDevice<Interface>::TimepixHostDevice(DeviceType type,
                                                std::string_view connectionString,
                                                std::string_view product,
                                                qn::IQuorin* hostCore)
    : device(std::make_unique<TimepixDevice>(type, connectionString, product, hostCore)),
      sdk(&device->getSdk()),
      host(hostCore),
      paramList(hostCore != nullptr ? hostCore->createParamList() : nullptr),
      productName(product) {}

template <typename Interface>
void TimepixHostDevice<Interface>::stopBeforeDestruction() {
    device->abortAndWaitBeforeDestruction(busy);
    if (paramList) paramList->clear();
}

template <typename Interface>
int TimepixHostDevice<Interface>::devInfo(qn::_DevInfo* info) const noexcept {
    return guarded(host, qn::status::kConditionNotMet, [&] { return device->getDevInfo(info); });
}

template <typename Interface>
int TimepixHostDevice<Interface>::initDevice() noexcept {
    return guarded(host, qn::status::kConditionNotMet, [&] {
        const int result = device->init();
        if (result == 0) createParameters();
        return result;
    });
}

template <typename Interface>
int TimepixHostDevice<Interface>::closeDevice() noexcept {
    return guarded(host, qn::status::kConditionNotMet, [&] {
        if (insideOwnCallback()) {
            // The worker waits for this callback: it closes once it has ended.
            device->requestClose();
            return 0;
        }
        // The SDK context and the host stay in use until the worker has ended.
        if (!device->abortAndWait(busy, kWorkerStopTimeout)) {
            setLastError(kStillAcquiring);
            return qn::status::kConditionNotMet;
        }
        releaseDataBuffers();
        return device->close();
    });
}

template <typename Interface>
bool TimepixHostDevice<Interface>::isConnected() const noexcept {
    return guarded(host, false, [&] { return device->isConnected(); });
}

template <typename Interface>
void TimepixHostDevice<Interface>::setEventFunc(qn::EventFunc func, void* user) noexcept {
    guarded(host, [&] {
        hostEvent.set(func, user);
        dispatcher.callbackUserData = this;
        dispatcher.callback = &TimepixHostDevice::hwEventFuncWrapper;
    });
}

template <typename Interface>
void TimepixHostDevice<Interface>::hwEventFunc(unsigned int event, long data) {
    hostEvent.call(event, data);
}

template <typename Interface>
void TimepixHostDevice<Interface>::hwEventFuncWrapper(unsigned int event, long data,
                                                      void* user) noexcept {
    auto* self = static_cast<TimepixHostDevice*>(user);
    guarded(self->host, [&] { self->hwEventFunc(event, data); });
}

template <typename Interface>
int TimepixHostDevice<Interface>::devMpxInfo(qn::_DevMpxInfo* info) const noexcept {
    return guarded(host, qn::status::kConditionNotMet,
                   [&] { return device->getDevMpxInfo(info); });
}

template <typename Interface>
int TimepixHostDevice<Interface>::chipIDList(qn::IStrList* list) const noexcept {
    return guarded(host, qn::status::kConditionNotMet, [&] { return device->addChipIDsTo(list); });
}

template <typename Interface>
unsigned int TimepixHostDevice<Interface>::adcCount() const noexcept {
    return guarded(host, 0u, [&] { return device->getAdcCount(); });
}

template <typename Interface>
double TimepixHostDevice<Interface>::adcValue(unsigned int index) const noexcept {
    return guarded(host, 0.0, [&] { return static_cast<double>(device->getAdcValue(index)); });
}

template <typename Interface>
int TimepixHostDevice<Interface>::doSoftwareTrigger(unsigned int) noexcept {
    return guarded(host, qn::status::kConditionNotMet, [&] {
        device->setSoftwareTrigger();
        return 0;
    });
}

template <typename Interface>
int TimepixHostDevice<Interface>::loadConfigurationFromDevice(qn::ISettingsBin*) noexcept {
    setLastError("In Device configuration is not supported");
    return qn::status::kNotSupported;
}

template <typename Interface>
int TimepixHostDevice<Interface>::saveConfigurationToDevice(qn::ISettingsBin* settings) noexcept {
    return loadConfigurationFromDevice(settings);
}

template class TimepixHostDevice<qn::IHwDevMpx2>;
template class TimepixHostDevice<qn::IHwDevTpx3>;

}  // namespace brix
