// The hardware library's host-facing base: device list, host, library event callback.
#pragma once

#include <vector>

#include "qn/ihwlib.h"
#include "qn/iquorin.h"

class AHwLib : public qn::IHwLib {
public:
    int open(qn::IQuorin* hostCore) noexcept override;
    int close() noexcept override;
    int deviceList(qn::IPtrList<qn::IHwDev*>* list) const noexcept override;
    int refreshDevices() noexcept override { return 0; }
    void setLibEventFunc(qn::EventFunc func, void* data) noexcept override;
    qn::IParamList* parameters() const noexcept override { return params_; }

protected:
    qn::IQuorin* host_ = nullptr;
    std::vector<qn::IHwDev*> devices_;
    qn::IParamList* params_ = nullptr;
    qn::EventFunc libEventFunc_ = nullptr;
    void* libEventData_ = nullptr;
    // Devices closed and dropped from the list; the host may still hold their pointers, so
    // they are freed only with the library.
    std::vector<qn::IHwDev*> retired_;
};
