// The host's event callback and its user pointer, replaced as one pair: an event raised while
// the host changes its callback reaches either the old pair or the new one, never a mix.
#pragma once

#include <mutex>

#include "qn/ihwdev.h"

namespace brix {

class HostEventFunc {
public:
    void set(qn::EventFunc func, void* user);
    /// Calls the current pair, if any, outside the lock: the host's callback may set it.
    void call(unsigned int event, long data) const;
    /// A dispatcher callback whose user pointer is a HostEventFunc.
    static void deliver(unsigned int event, long data, void* self);

private:
    mutable std::mutex mutex_;  // a leaf: nothing else is taken under it
    qn::EventFunc func_ = nullptr;
    void* user_ = nullptr;
};

}  // namespace brix
