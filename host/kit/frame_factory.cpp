/*
 * Creates frames and keeps ownership of each in a map keyed by its IData pointer, handing out only
 * raw pointers. A frame lives until releaseData is called with that same pointer or the factory is
 * destroyed; one mutex guards the map.
 */
#include "host/kit/frame_factory.h"

namespace hostkit {

FrameFactory::~FrameFactory() = default;

qn::IMpxFrame* FrameFactory::createFrame(std::uint32_t width, std::uint32_t height, int frameType) {
    auto frame = std::make_unique<Frame>(this, width, height, frameType);
    Frame* raw = frame.get();
    std::lock_guard lock(mutex_);
    // The key is the IData base pointer because that is what releaseData receives.
    frames_.emplace(static_cast<qn::IData*>(raw), std::move(frame));
    return raw;
}

void FrameFactory::releaseData(qn::IData* data) {
    // Declared before the lock guard, so it is destroyed after it: the mutex is already free when
    // the frame's destructor runs.
    std::unique_ptr<Frame> released;  // freed outside the lock
    std::lock_guard lock(mutex_);
    auto it = frames_.find(data);
    if (it == frames_.end()) {
        ++releasedForeign_;
        return;
    }
    released = std::move(it->second);
    frames_.erase(it);
}

std::size_t FrameFactory::liveFrames() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

}  // namespace hostkit
