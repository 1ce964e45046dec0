// The host's own Timepix3 device object; its answers are settable.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "qn/idev.h"

namespace hostkit {

class DevTpx3View final : public qn::IDevTpx3 {
public:
    explicit DevTpx3View(std::string name = "Timepix3") : name_(std::move(name)) {}

    const char* name() const override { return name_.c_str(); }
    std::uint32_t width() const override { return width.load(); }
    std::uint32_t height() const override { return height.load(); }
    std::uint32_t pixelCount() const override { return width.load() * height.load(); }
    std::uint8_t operationMode() const override { return operationMode.load(); }
    bool toaInTime() const override { return toaInTime.load(); }
    bool frameHookReady() const override { return frameHookReady.load(); }
    bool frameHookEnabled() const override { return frameHookEnabled.load(); }
    void processFrame(qn::IMpxFrame*) override { ++processedFrames; }

    // What the host answers; a test sets these.
    std::atomic<std::uint32_t> width{256};
    std::atomic<std::uint32_t> height{256};
    std::atomic<std::uint8_t> operationMode{0};
    std::atomic<bool> toaInTime{true};
    std::atomic<bool> frameHookReady{false};
    std::atomic<bool> frameHookEnabled{false};
    std::atomic<int> processedFrames{0};

private:
    std::string name_;
};

}  // namespace hostkit
