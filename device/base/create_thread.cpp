/*
 * Starts func(arg) on a std::thread that nobody joins, and turns a failed creation into false.
 */
#include "device/base/create_thread.h"

#include <exception>
#include <system_error>
#include <thread>

namespace brix {

bool createThread(void (*func)(void*), void* arg) noexcept {
    try {
        std::thread(func, arg).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace brix
