// A host frame: width x height pixels of one element type, with named sub-frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qn/idata.h"

namespace hostkit {

class FrameFactory;

class Frame final : public qn::IMpxFrame {
public:
    /// A null factory makes a sub-frame, owned by its parent rather than counted.
    Frame(FrameFactory* factory, std::uint32_t width, std::uint32_t height, int dataType);

    // IData
    std::uint32_t dataFormat() const override { return qn::kDataFormatFrame; }
    std::uint32_t dataFormatUID() const override { return qn::kDataFormatFrame; }
    bool canCastToDataFormat(std::uint32_t format) const override {
        return format == qn::kDataFormatFrame;
    }
    int lock(std::uint32_t timeoutMs) override;
    int unlock() override;
    bool isLocked() const override { return lockDepth_.load() > 0; }
    void incRefCount() override { ++refCount_; }
    void decRefCount() override;
    std::uint32_t refCount() const override { return refCount_.load(); }
    std::uint32_t dataID() const override { return dataID_.load(); }
    int setDataID(std::uint32_t id) override;
    int load(const char* name, std::uint32_t flags) override;
    /// Writes the pixel bytes as they are.
    int save(const char* name, std::uint32_t flags, std::uint32_t options) override;

    // IMpxFrame
    void setDevice(qn::IDev* device) override { device_ = device; }
    int setup(std::uint32_t width, std::uint32_t height, int dataType) override;
    int data(qn::IRefByteBuff* view, double reserved) override;
    std::uint64_t size() const override { return std::uint64_t{width_} * height_; }
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    int prepare() override;
    int update() override;
    std::uint32_t subFrameCount() const override;
    int subFrames(qn::IPtrList<qn::IMpxFrame*>* list) override;
    qn::IMpxFrame* subFrame(const char* name) override;

    // For the host's own use.
    int dataType() const { return dataType_; }
    qn::IDev* device() const { return device_; }
    int prepareCount() const { return prepareCount_.load(); }
    int updateCount() const { return updateCount_.load(); }
    /// The named sub-frame, or null when it was never requested.
    Frame* findSubFrame(const std::string& name) const;
    std::vector<std::string> subFrameNames() const;
    /// Pixel i converted to double, whatever the element type.
    double pixel(std::uint64_t i) const;
    template <typename T>
    T* pixelsAs() {
        return reinterpret_cast<T*>(storage_.data());
    }
    template <typename T>
    const T* pixelsAs() const {
        return reinterpret_cast<const T*>(storage_.data());
    }

private:
    FrameFactory* const factory_;
    std::uint32_t width_;
    std::uint32_t height_;
    int dataType_;
    std::vector<std::uint64_t> storage_;  // 8-byte aligned for every element type
    qn::IDev* device_ = nullptr;
    std::recursive_mutex mutex_;
    std::atomic<int> lockDepth_{0};
    std::atomic<std::uint32_t> refCount_{1};
    std::atomic<std::uint32_t> dataID_{0};
    std::atomic<int> prepareCount_{0};
    std::atomic<int> updateCount_{0};
    mutable std::mutex subFramesMutex_;
    std::vector<std::pair<std::string, std::unique_ptr<Frame>>> subFrames_;
};

}  // namespace hostkit
