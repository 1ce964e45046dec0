// The host's own device objects, seen from the plug-in.
#pragma once

#include <cstdint>

namespace qn {

class IMpxFrame;

/// The host's view of a device; plug-ins only pass it around and cast it.
class IDev {
public:
    virtual const char* name() const = 0;

protected:
    ~IDev() = default;
};

/// The host's view of a Timepix3 device.
class IDevTpx3 : public IDev {
public:
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual std::uint32_t pixelCount() const = 0;
    virtual std::uint8_t operationMode() const = 0;
    virtual bool toaInTime() const = 0;
    virtual bool frameHookReady() const = 0;
    virtual bool frameHookEnabled() const = 0;
    virtual void processFrame(IMpxFrame* frame) = 0;

protected:
    ~IDevTpx3() = default;
};

/// Settings block the host keeps for a device.
class ISettingsBin {
public:
    virtual std::uint64_t size() const = 0;
    virtual unsigned char* data() = 0;

protected:
    ~ISettingsBin() = default;
};

}  // namespace qn
