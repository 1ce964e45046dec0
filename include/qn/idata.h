// Data objects handed between host and plug-in: frames, pixel data and their metadata.
// Virtual slot order is host ABI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qn/containers.h"
#include "qn/tpx3_pixel.h"

namespace qn {

class IDev;
class IMpxFrame;

/// Data format codes.
inline constexpr std::uint32_t kDataFormatFrame = 1;
inline constexpr std::uint32_t kDataFormatTpx3Pixels = 3;

/// Anything the host can lock, count references to and save.
class IData {
public:
    virtual std::uint32_t dataFormat() const = 0;
    virtual std::uint32_t dataFormatUID() const = 0;
    virtual bool canCastToDataFormat(std::uint32_t format) const = 0;
    virtual int lock(std::uint32_t timeoutMs) = 0;
    virtual int unlock() = 0;
    virtual bool isLocked() const = 0;
    virtual void incRefCount() = 0;
    virtual void decRefCount() = 0;
    virtual std::uint32_t refCount() const = 0;
    virtual std::uint32_t dataID() const = 0;
    virtual int setDataID(std::uint32_t id) = 0;
    virtual int load(const char* name, std::uint32_t flags) = 0;
    virtual int save(const char* name, std::uint32_t flags, std::uint32_t options) = 0;

protected:
    ~IData() = default;
};

/// One named, typed value attached to a data object.
class IMetaData {
public:
    virtual const char* name() const = 0;
    virtual const char* desc() const = 0;
    virtual std::uint8_t type() const = 0;
    virtual std::uint64_t size() const = 0;
    virtual void* data() = 0;
    virtual void copy(const IMetaData* other) = 0;
    virtual ~IMetaData() = default;
};

/// A host frame: a pixel matrix of one element type with named sub-frames.
class IMpxFrame : public IData {
public:
    virtual void setDevice(IDev* device) = 0;
    virtual int setup(std::uint32_t width, std::uint32_t height, int dataType) = 0;
    /// Points view at the pixel storage.
    virtual int data(IRefByteBuff* view, double reserved) = 0;
    virtual std::uint64_t size() const = 0;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual int prepare() = 0;
    virtual int update() = 0;
    virtual std::uint32_t subFrameCount() const = 0;
    virtual int subFrames(IPtrList<IMpxFrame*>* list) = 0;
    /// The named sub-frame, created on first request.
    virtual IMpxFrame* subFrame(const char* name) = 0;

protected:
    ~IMpxFrame() = default;
};

/// Decoded Timepix3 hits of one data-driven acquisition.
class ITpx3Pixels : public IData {
public:
    virtual std::uint32_t metaDataCount() const = 0;
    virtual int metaDataNamesList(IStrList* list) const = 0;
    virtual bool hasMetaData(const char* name) const = 0;
    virtual IMetaData* metaData(const char* name) const = 0;
    virtual int addMetaData(const char* name, const char* desc, std::uint8_t type, const void* data,
                            std::size_t size) = 0;
    virtual int removeMetaData(const char* name) = 0;
    virtual int removeAllMetaData() = 0;
    virtual int metaDataRaw(const char* name, void* buffer, std::size_t bufferSize) const = 0;
    virtual int setMetaDataRaw(const char* name, const void* data, std::size_t size) = 0;
    virtual std::uint32_t frameCount() const = 0;
    virtual IMpxFrame* asIMpxFrame(std::uint32_t index) = 0;
    virtual IDev* device() const = 0;
    virtual void setDevice(IDev* device) = 0;
    virtual void onEvent(int event) = 0;
    virtual int destroy() = 0;
    virtual int rawPixels(_RawTpx3Pixel* buffer, std::size_t count) = 0;
    virtual int pixels(_Tpx3Pixel* buffer, std::size_t count) = 0;
    virtual std::uint64_t pixelCount() const = 0;
    virtual std::uint64_t totalPixelCount() const = 0;
    virtual IMpxFrame* previewMpxFrame() = 0;
    virtual void setFadeWindowSize(double seconds) = 0;
    virtual double fadeWindowSize() const = 0;
    virtual void setFrameType(int type) = 0;
    virtual int frameType() const = 0;

protected:
    ~ITpx3Pixels() = default;
};

}  // namespace qn
