// The host's frame factory: makes frames and frees them when their last reference goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "host/kit/frame.h"
#include "qn/iquorin.h"

namespace hostkit {

class FrameFactory final : public qn::IFrameFactory {
public:
    /// Frees a frame this factory made; data objects made elsewhere are not the host's to
    /// free and are only counted.
    void releaseData(qn::IData* data) override;
    qn::IMpxFrame* createFrame(std::uint32_t width, std::uint32_t height, int frameType) override;

    std::size_t liveFrames() const;
    int releasedForeign() const { return releasedForeign_.load(); }

    ~FrameFactory();

private:
    mutable std::mutex mutex_;
    std::map<qn::IData*, std::unique_ptr<Frame>> frames_;
    std::atomic<int> releasedForeign_{0};
};

}  // namespace hostkit
