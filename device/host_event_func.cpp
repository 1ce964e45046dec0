/*
 * Keeps a callback and its user pointer under one mutex and calls a copy of the pair, so a call
 * already past the copy may still use the old pair after set() returns.
 */
#include "device/host_event_func.h"

namespace brix {

void HostEventFunc::set(qn::EventFunc func, void* user) {
    std::lock_guard guard(mutex_);
    func_ = func;
    user_ = user;
}

void HostEventFunc::call(unsigned int event, long data) const {
    qn::EventFunc func = nullptr;
    void* user = nullptr;
    {
        std::lock_guard guard(mutex_);
        func = func_;
        user = user_;
    }
    if (func != nullptr) func(event, data, user);
}

void HostEventFunc::deliver(unsigned int event, long data, void* self) {
    static_cast<const HostEventFunc*>(self)->call(event, data);
}

}  // namespace brix
