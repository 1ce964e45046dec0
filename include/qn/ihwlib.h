// The hardware library a plug-in hands to the host through qnGetHwLib.
#pragma once

#include "qn/containers.h"
#include "qn/ihwdev.h"

namespace qn {

class IQuorin;
class IParamList;

class IHwLib {
public:
    virtual int open(IQuorin* host) = 0;
    virtual int close() = 0;
    virtual int deviceList(IPtrList<IHwDev*>* list) const = 0;
    virtual int refreshDevices() = 0;
    virtual void setLibEventFunc(EventFunc func, void* data) = 0;
    virtual IParamList* parameters() const = 0;
    virtual ~IHwLib() = default;
};

/// The one exported entry of a hardware plug-in.
using GetHwLibFunc = IHwLib* (*)();
inline constexpr const char* kGetHwLibSymbol = "qnGetHwLib";

}  // namespace qn
