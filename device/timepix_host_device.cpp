/*
 * Adapts the host's device interface to one TimepixDevice for both device kinds. Host calls run
 * through guarded with a fallback result and forward to device_, while closing and destruction
 * first abort a running acquisition, wait for busy_ and join worker_. Events travel from
 * dispatcher_ through a static wrapper to the virtual hwEventFunc and on to the host's callback. A
 * close asked for inside that callback is left to the acquisition to carry out.
 */
#include "device/timepix_host_device.h"

namespace brix {

namespace {
constexpr const char* kStillAcquiring = "The acquisition did not end after an abort";
}  // namespace

// sdk_ points into the object device_ owns, so device_ has to stay declared ahead of sdk_: members
// are initialized in declaration order. Without a host, paramList_ stays null.
template <typename Interface>
TimepixHostDevice<Interface>::TimepixHostDevice(DeviceType type, std::string_view connectionString,
                                                std::string_view product, qn::IQuorin* hostCore)
    : device_(std::make_unique<TimepixDevice>(type, connectionString, product, hostCore)),
      sdk_(&device_->getSdk()),
      host_(hostCore),
      paramList_(hostCore != nullptr ? hostCore->createParamList() : nullptr),
      productName_(product) {}

// A released busy_ does not prove that the thread has ended, hence the join. The parameters go
// last: their callbacks can carry a pointer to this device, which is about to become invalid.
template <typename Interface>
void TimepixHostDevice<Interface>::stopBeforeDestruction() {
    device_->abortAndWaitBeforeDestruction(busy_);
    worker_.join();
    if (paramList_) paramList_->clear();
}

template <typename Interface>
int TimepixHostDevice<Interface>::devInfo(qn::_DevInfo* info) const noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] { return device_->getDevInfo(info); });
}

// createParameters reads from the opened readout, so it runs only after init returned 0.
template <typename Interface>
int TimepixHostDevice<Interface>::initDevice() noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        const int result = device_->init();
        if (result == 0) createParameters();
        return result;
    });
}

template <typename Interface>
int TimepixHostDevice<Interface>::closeDevice() noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (insideOwnCallback()) {
            // The worker waits for this callback: it closes once it has ended.
            device_->requestClose();
            // 0 means the close was accepted; the readout is still open at this point.
            return 0;
        }
        // The SDK context and the host stay in use until the worker has ended.
        if (!device_->abortAndWait(busy_, kWorkerStopTimeout)) {
            // When the 60 seconds pass without a release nothing is torn down, so the worker keeps
            // its SDK context and a later close can try again.
            setLastError(kStillAcquiring);
            return qn::status::kConditionNotMet;
        }
        // Once close returns, no thread of this device runs plug-in code any more.
        worker_.join();
        releaseDataBuffers();
        return device_->close();
    });
}

template <typename Interface>
bool TimepixHostDevice<Interface>::isConnected() const noexcept {
    return guarded(host_, false, [&] { return device_->isConnected(); });
}

template <typename Interface>
void TimepixHostDevice<Interface>::setEventFunc(qn::EventFunc func, void* user) noexcept {
    guarded(host_, [&] {
        hostEvent_.set(func, user);
        // hwEventFuncWrapper casts this untyped pointer back to exactly this class, so the user
        // data and the callback have to be changed together.
        dispatcher_.callbackUserData = this;
        dispatcher_.callback = &TimepixHostDevice::hwEventFuncWrapper;
        dispatcher_.host = host_;
    });
}

template <typename Interface>
void TimepixHostDevice<Interface>::hwEventFunc(unsigned int event, long data) {
    hostEvent_.call(event, data);
}

template <typename Interface>
void TimepixHostDevice<Interface>::hwEventFuncWrapper(unsigned int event, long data,
                                                      void* user) noexcept {
    auto* self = static_cast<TimepixHostDevice*>(user);
    guarded(self->host_, [&] { self->hwEventFunc(event, data); });
}

template <typename Interface>
int TimepixHostDevice<Interface>::devMpxInfo(qn::_DevMpxInfo* info) const noexcept {
    return guarded(host_, qn::status::kConditionNotMet,
                   [&] { return device_->getDevMpxInfo(info); });
}

template <typename Interface>
int TimepixHostDevice<Interface>::chipIDList(qn::IStrList* list) const noexcept {
    return guarded(host_, qn::status::kConditionNotMet,
                   [&] { return device_->addChipIDsTo(list); });
}

template <typename Interface>
unsigned int TimepixHostDevice<Interface>::adcCount() const noexcept {
    return guarded(host_, 0u, [&] { return device_->getAdcCount(); });
}

template <typename Interface>
double TimepixHostDevice<Interface>::adcValue(unsigned int index) const noexcept {
    return guarded(host_, 0.0, [&] { return static_cast<double>(device_->getAdcValue(index)); });
}

template <typename Interface>
int TimepixHostDevice<Interface>::doSoftwareTrigger(unsigned int) noexcept {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        device_->setSoftwareTrigger();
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

// The member definitions are visible only here, so a further interface needs an instantiation in
// this list and a matching extern declaration in the header.
template class TimepixHostDevice<qn::IHwDevMpx2>;
template class TimepixHostDevice<qn::IHwDevTpx3>;

}  // namespace brix
