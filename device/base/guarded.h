// The host boundary: every operation the host calls runs inside guarded(), so that no
// exception reaches the host; the failure is logged to the host and a fallback returned.
#pragma once

#include <exception>

#include "qn/iquorin.h"

namespace brix {

template <typename R, typename F>
R guarded(qn::IQuorin* host, R fallback, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        if (host != nullptr) host->logMsg(0, 0, "%s", e.what());
    } catch (...) {
        if (host != nullptr) host->logMsg(0, 0, "%s", "unknown exception in the device plug-in");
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
