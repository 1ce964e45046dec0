// Starts a detached thread running func(arg).
#pragma once

namespace brix {

/// False, with nothing run, when the thread cannot be created.
bool createThread(void (*func)(void*), void* arg) noexcept;

}  // namespace brix
