// The host boundary: the body of every operation a host can call (on the library, a device or
// the pixel data) runs inside guarded(), so that no exception reaches the host: the failure is
// logged to the host and the fallback returned. Operations that only return a constant or a
// member need no guard.
#pragma once

#include <exception>

#include "qn/iquorin.h"

namespace brix {

namespace detail {
inline void logFailure(qn::IQuorin* host, const char* text) noexcept {
    if (host == nullptr) return;
    try {
        host->logMsg(0, 0, "%s", text);
    } catch (...) {
        // A host whose log throws has nowhere else to hear of it.
    }
}
}  // namespace detail

template <typename R, typename F>
R guarded(qn::IQuorin* host, R fallback, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        detail::logFailure(host, e.what());
    } catch (...) {
        detail::logFailure(host, "unknown exception in the device plug-in");
    }
    return fallback;
}

template <typename F>
void guarded(qn::IQuorin* host, F&& body) noexcept {
    guarded(host, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace brix
