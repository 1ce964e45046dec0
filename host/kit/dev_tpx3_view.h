// The host's own Timepix3 device object; its answers are settable.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "qn/idev.h"

namespace hostkit {

// The answers are atomics, so a test may change one while another thread asks. They are
// independent of each other: a reader may see a new width with an old height.
class DevTpx3View final : public qn::IDevTpx3 {
public:
    explicit DevTpx3View(std::string name = "Timepix3") : name_(std::move(name)) {}

    // The pointer is good for as long as this object lives, as name_ is not changed after
    // construction.
    const char* name() const override { return name_.c_str(); }
    std::uint32_t width() const override { return answers.width.load(); }
    std::uint32_t height() const override { return answers.height.load(); }
    // Computed from the two answers at each call, 256 * 256 = 65536 by default, so it follows a
    // changed width or height.
    std::uint32_t pixelCount() const override {
        return answers.width.load() * answers.height.load();
    }
    std::uint8_t operationMode() const override { return answers.operationMode.load(); }
    bool toaInTime() const override { return answers.toaInTime.load(); }
    bool frameHookReady() const override { return answers.frameHookReady.load(); }
    bool frameHookEnabled() const override { return answers.frameHookEnabled.load(); }
    // The frame is left as it is; only the call is counted.
    void processFrame(qn::IMpxFrame*) override { ++processedFrames; }

    // What the host answers; a test sets these.
    struct Answers {
        std::atomic<std::uint32_t> width{256};
        std::atomic<std::uint32_t> height{256};
        std::atomic<std::uint8_t> operationMode{0};
        std::atomic<bool> toaInTime{true};
        std::atomic<bool> frameHookReady{false};
        std::atomic<bool> frameHookEnabled{false};
    } answers;
    std::atomic<int> processedFrames{0};

private:
    std::string name_;
};

}  // namespace hostkit
