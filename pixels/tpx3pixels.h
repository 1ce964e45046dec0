// The decoded hits of one data-driven acquisition as the host sees them: a lockable,
// reference-counted data object with metadata and live preview frames.
//
// Lock order: object lock, then the pixel array lock, then the ring locks of the subclass.
// The metadata lock stands apart. No host call is made while the pixel array lock or a ring
// lock is held.
#pragma once

#include "pixels/metadata.h"
#include "pixels/packets.h"
#include "pixels/preview.h"
#include "pixels/reserved_array.h"

#include "base/thread_sync_object.h"
#include "qn/idata.h"
#include "qn/idev.h"
#include "qn/iquorin.h"
#include "qn/tpx3_pixel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace brix {

class Tpx3Pixels : public qn::ITpx3Pixels {
public:
    explicit Tpx3Pixels(qn::IQuorin* host);
    Tpx3Pixels(const Tpx3Pixels&) = delete;
    Tpx3Pixels& operator=(const Tpx3Pixels&) = delete;

    // qn::IData
    std::uint32_t dataFormat() const override { return qn::kDataFormatTpx3Pixels; }
    std::uint32_t dataFormatUID() const override { return qn::kDataFormatTpx3Pixels; }
    bool canCastToDataFormat(std::uint32_t format) const override {
        return format == qn::kDataFormatTpx3Pixels;
    }
    int lock(std::uint32_t timeoutMs) override;
    int unlock() override;
    bool isLocked() const override { return objectLock_.count() > 0; }
    void incRefCount() override;
    void decRefCount() override;
    std::uint32_t refCount() const override { return static_cast<std::uint32_t>(refCount_.load()); }
    std::uint32_t dataID() const override { return dataID_.load(); }
    int setDataID(std::uint32_t id) override;
    int load(const char* name, std::uint32_t flags) override;
    int save(const char* name, std::uint32_t flags, std::uint32_t options) override;

    // qn::ITpx3Pixels
    std::uint32_t metaDataCount() const override;
    int metaDataNamesList(qn::IStrList* list) const override;
    bool hasMetaData(const char* name) const override;
    qn::IMetaData* metaData(const char* name) const override;
    int addMetaData(const char* name, const char* desc, std::uint8_t type, const void* data,
                    std::size_t size) override;
    int removeMetaData(const char* name) override;
    int removeAllMetaData() override;
    int metaDataRaw(const char* name, void* buffer, std::size_t bufferSize) const override;
    int setMetaDataRaw(const char* name, const void* data, std::size_t size) override;
    std::uint32_t frameCount() const override { return totalPixelCount_.load() != 0 ? 1 : 0; }
    qn::IMpxFrame* asIMpxFrame(std::uint32_t index) override;
    qn::IDev* device() const override { return device_.load(); }
    void setDevice(qn::IDev* device) override;
    void onEvent(int event) override;
    int destroy() override;
    int rawPixels(qn::_RawTpx3Pixel* buffer, std::size_t count) override;
    int pixels(qn::_Tpx3Pixel* buffer, std::size_t count) override;
    std::uint64_t pixelCount() const override { return pixelCount_.load(); }
    std::uint64_t totalPixelCount() const override { return totalPixelCount_.load(); }
    qn::IMpxFrame* previewMpxFrame() override;
    void setFadeWindowSize(double seconds) override { fadeWindow_ = seconds; }
    double fadeWindowSize() const override { return fadeWindow_.load(); }
    void setFrameType(int type) override { frameType_ = type; }
    int frameType() const override { return frameType_.load(); }

    // Operations for the subclass and the device, after the host's.
    virtual ~Tpx3Pixels();
    virtual int setPixDataSize(std::size_t count);
    virtual qn::IMpxFrame* createMpxFrame(int type);
    virtual int createInfoFile(const char* name);
    virtual int saveRawDataToPixelFile(std::FILE* file, bool text);
    virtual int saveRawDataToFile(std::FILE* file, bool options);
    virtual int saveRawDataHeader(std::FILE* file);
    virtual int savePixelDataToPixelFile(std::FILE* file, bool text);
    // Sends the printf-style message to the host log and returns code.
    virtual int logError(int code, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));

    // Adds the item, or replaces its description, type and value when it exists.
    int putMetaData(const char* name, const char* desc, std::uint8_t type, const void* data,
                    std::size_t size);
    // Appends records while the array has room; -1035 when some did not fit.
    int addPixels(const qn::_RawTpx3Pixel* pixels, std::size_t count);
    // Feeds the preview accumulators from the pixel array.
    void generatePreviewFramesFromPixData();

    void setRawFormatCode(std::uint32_t code) { rawFormatCode_ = code; }
    std::uint32_t rawFormatCode() const { return rawFormatCode_.load(); }
    void setProcessData(bool process) { processData_ = process; }
    bool processData() const { return processData_.load(); }
    // 0 not saved since event 1, 1 saved to a raw file, 2 saved to a pixel file.
    std::uint32_t savedState() const { return savedState_.load(); }
    // Records the pixel array has room for.
    std::size_t pixelCapacity() const;
    // Hits that met a full pixel array since the last reinit; each loss is also logged.
    std::uint64_t droppedPixelCount() const { return droppedPixelCount_.load(); }

protected:
    qn::IQuorin* host() const { return host_; }
    qn::IFrameFactory* frameFactory() const { return frameFactory_; }
    ThreadSyncObject& objectLock() { return objectLock_; }
    std::mutex& pixelArrayLock() { return pixelArrayLock_; }

    // With the pixel array lock held: records the array can still take.
    std::size_t pixelRoomLocked() const { return rawPixels_.size() - pixelCount_.load(); }
    // The next count pixel slots are about to be written: their pages are mapped in one go.
    void preparePixelsLocked(std::size_t count) {
        rawPixels_.makeResident(pixelCount_.load() + count);
    }
    // With the pixel array lock held: converts and appends decoded records while the array
    // has room; returns how many did not fit.
    std::size_t appendDecoded(std::span<const DdToaTot::Packet> records);
    // No valid records; a new capacity when count differs (takes the pixel array lock).
    void resizePixelArray(std::size_t count);
    // The same with the pixel array lock held; false when the memory is not available.
    bool resizePixelArrayLocked(std::size_t count);
    void reportPixelArrayAllocation(std::size_t count) const;
    // The preview cells sized to the device's pixel count and zeroed (takes the object lock).
    void resizePreviewCells();
    // The preview starts afresh at its next use; does not wait for the object lock, which a
    // host may hold for long.
    void requestPreviewReset() { previewResetRequested_ = true; }
    // With the object lock held: resizes and zeroes the accumulators when a reset was
    // requested or they have no size yet.
    void preparePreviewLocked();
    // With the object lock held.
    PreviewAccumulators accumulators() { return {{previewCells_.data(), previewCells_.size()}}; }
    std::uint64_t lastPreviewTime() const { return lastPreviewTime_; }
    void setLastPreviewTime(std::uint64_t ticks) { lastPreviewTime_ = ticks; }
    void addTotalPixels(std::uint64_t count) { totalPixelCount_ += count; }
    void resetCounters();
    // A new frame: not saved, its pixels not read.
    void beginFrame();

    // With the pixel array lock held: where the next record goes, for a writer that stores
    // records before it knows how many to keep, and the commit of those it keeps.
    qn::_RawTpx3Pixel* nextPixelLocked() { return rawPixels_.data() + pixelCount_.load(); }
    void commitPixelsLocked(std::size_t count) { pixelCount_ += count; }
    std::uint64_t fileRowIndex() const { return fileRowIndex_.load(); }
    void advanceFileRowIndex(std::uint64_t rows) { fileRowIndex_ += rows; }
    // Logs hits that did not reach a pixel file (and a file left on a torn record when cutError
    // is set); returns the data write failure code.
    int reportUnsavedHits(std::uint64_t hits, int error, int cutError = 0) const;
    // Writes the records of the pixel array that no pixel save has written since the saved
    // state was last 0, and counts them as saved (those a short write kept from the file are
    // reported lost): a second save writes none of them twice.
    int saveUnsavedPixelsToPixelFile(std::FILE* file, bool text);
    // With the pixel array lock held: every record of the array counts as saved.
    void markPixelsSavedLocked() { savedPixelCount_ = pixelCount_.load(); }

private:
    using MetaDataMap = std::map<std::string, std::unique_ptr<MetaData>, std::less<>>;
    const MetaData* findMetaData(const char* name) const;  // metadata lock held
    MetaDataOwner metaDataOwner() { return {host_, &metaDataLock_}; }
    // Writes the whole pixel array, or only the records no pixel save has written yet.
    int writePixelArray(std::FILE* file, bool text, bool unsavedOnly);

    qn::IQuorin* const host_;
    qn::IFrameFactory* const frameFactory_;
    std::atomic<qn::IDevTpx3*> deviceTpx3_{nullptr};
    std::atomic<qn::IDev*> device_{nullptr};
    std::atomic<std::uint32_t> dataID_{0};
    ReservedArray<qn::_RawTpx3Pixel> rawPixels_;
    ReservedArray<PreviewCell> previewCells_;
    std::atomic<std::uint32_t> savedState_{0};
    std::atomic<std::uint64_t> refCount_{1};
    std::atomic<std::uint64_t> pixelCount_{0};
    std::atomic<std::uint64_t> totalPixelCount_{0};
    std::atomic<std::uint64_t> fileRowIndex_{0};
    // Leading records of the pixel array that a pixel save has written; more than the pixel
    // count once the array was emptied. Pixel array lock.
    std::uint64_t savedPixelCount_ = 0;
    std::atomic<std::uint64_t> droppedPixelCount_{0};
    std::uint64_t lastPreviewTime_ = 0;  // object lock
    std::atomic<double> fadeWindow_{1.0};
    std::atomic<int> frameType_{1};
    std::atomic<std::uint32_t> rawFormatCode_{4};
    std::atomic<bool> processData_{true};
    std::atomic<bool> pixelsRead_{false};
    std::atomic<bool> previewResetRequested_{false};
    ThreadSyncObject objectLock_;
    mutable std::mutex pixelArrayLock_;  // the pixel array and its count
    mutable ThreadSyncObject metaDataLock_;
    MetaDataMap metaData_;
};

}  // namespace brix
