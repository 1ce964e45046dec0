/*
 * Keeps the hits of an acquisition in one preallocated array and lends them to the host under
 * reference counting and a timed object lock. Records enter through addPixels, which locks the
 * array itself, or appendDecoded, whose caller already holds that lock; both append at
 * pixelCount_, keep what fits and count the rest as dropped. rawPixels and pixels copy records out
 * and set pixelsRead_, which with savedState_ decides whether an acquisition error empties the
 * array. A resize has to come first, since an unsized array drops every record.
 */
#include "pixels/tpx3pixels.h"

#include "base/guarded.h"
#include "base/hw_event.h"

#include "pixels/pixel_conversions.h"
#include "pixels/raw_pixel_store.h"

#include "qn/status_codes.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <system_error>
#include <vector>

namespace brix {

namespace {
constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

constexpr std::uint32_t kSingleChipPixels = 65536;
constexpr const char* kLockFailed = "Cannot lock the data, it's allready locked.";
}  // namespace

Tpx3Pixels::Tpx3Pixels(qn::IQuorin* host)
    : host_(host), frameFactory_(host != nullptr ? host->frameFactory() : nullptr) {}

Tpx3Pixels::~Tpx3Pixels() = default;

int Tpx3Pixels::lock(std::uint32_t timeoutMs) {
    return guarded(host_, qn::status::kLockFailed, [&] {
        if (timeoutMs == kWaitForever) {
            // The untimed lock reports failure by throwing, so the exception is turned into the
            // same code and message that a timeout gives.
            try {
                objectLock_.lock();
                return qn::status::kOk;
            } catch (const std::system_error&) {
                return logError(qn::status::kLockFailed, "%s", kLockFailed);
            }
        }
        return objectLock_.tryLockFor(std::chrono::milliseconds(timeoutMs))
                   ? qn::status::kOk
                   : logError(qn::status::kLockFailed, "%s", kLockFailed);
    });
}

int Tpx3Pixels::unlock() {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (!isLocked())
            return logError(qn::status::kOutOfRange, "Cannot unlock frame, it is not locked.");
        if (!objectLock_.unlock()) {
            return logError(qn::status::kOutOfRange,
                            "Cannot unlock, thread is not owner of the lock.");
        }
        return qn::status::kOk;
    });
}

void Tpx3Pixels::incRefCount() {
    guarded(host_, [&] {
        std::lock_guard guard(objectLock_);
        ++refCount_;
    });
}

void Tpx3Pixels::decRefCount() {
    guarded(host_, [&] {
        // The count is decided under the lock but destroy runs after the guard is gone, because
        // deleting the object also destroys the lock the guard would release.
        bool released = false;
        {
            std::lock_guard guard(objectLock_);
            // A release beyond the last reference is ignored rather than wrapping the count.
            if (refCount_ != 0) released = --refCount_ == 0;
        }
        if (released) destroy();
    });
}

int Tpx3Pixels::destroy() {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        // Zero arrives from decRefCount and one from a direct call by the last holder; both
        // delete. With a count of 3, one reference is dropped, leaving 2, and -1 is returned.
        if (refCount_ <= 1) {
            delete this;
            return qn::status::kOk;
        }
        decRefCount();
        return -1;
    });
}

int Tpx3Pixels::setDataID(std::uint32_t id) {
    dataID_ = id;
    return qn::status::kOk;
}

int Tpx3Pixels::load(const char*, std::uint32_t) { return qn::status::kOk; }

void Tpx3Pixels::setDevice(qn::IDev* device) {
    guarded(host_, [&] {
        device_ = device;
        // Null for a device without the Timepix3 interface; resizePreviewCells then falls back to
        // 65536 cells.
        deviceTpx3_ = dynamic_cast<qn::IDevTpx3*>(device);
    });
}

void Tpx3Pixels::onEvent(int event) {
    guarded(host_, [&] {
        if (event == FrameReady) {
            beginFrame();
        } else if (event == AcqError && (savedState_ != 0 || pixelsRead_)) {
            // Hits that were neither saved nor read survive the error, so the host can still fetch
            // them.
            std::lock_guard guard(pixelArrayLock_);
            pixelCount_ = 0;
        }
    });
}

int Tpx3Pixels::rawPixels(qn::_RawTpx3Pixel* buffer, std::size_t count) {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (buffer == nullptr)
            return logError(qn::status::kBadRequest, "Pixels buffer cannot be NULL");
        std::unique_lock guard(pixelArrayLock_);
        // Read once under the lock so the check and the message agree; the lock is dropped before
        // logging, which calls the host.
        const std::uint64_t available = pixelCount_;
        if (count > available) {
            guard.unlock();
            return logError(qn::status::kBadRequest, "Pixel count too big (%llu > %llu)",
                            static_cast<unsigned long long>(count),
                            static_cast<unsigned long long>(available));
        }
        // An array that was never sized has a null data pointer, which memcpy must not get even
        // for zero bytes.
        if (count != 0) std::memcpy(buffer, rawPixels_.data(), count * sizeof(qn::_RawTpx3Pixel));
        pixelsRead_ = true;
        return qn::status::kOk;
    });
}

int Tpx3Pixels::pixels(qn::_Tpx3Pixel* buffer, std::size_t count) {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (buffer == nullptr)
            return logError(qn::status::kBadRequest, "Pixels buffer cannot be NULL");
        std::lock_guard guard(pixelArrayLock_);
        // Unlike in rawPixels, a count that is too large is cut down, not refused: asking for 10
        // with 4 stored fills four entries and leaves the other six untouched.
        const std::size_t n = std::min<std::size_t>(count, pixelCount_);
        const qn::_RawTpx3Pixel* source = rawPixels_.data();
        for (std::size_t i = 0; i < n; ++i) buffer[i] = DdToaTot::toTpx3Pixel(source[i]);
        pixelsRead_ = true;
        return qn::status::kOk;
    });
}

std::size_t Tpx3Pixels::pixelCapacity() const {
    std::lock_guard guard(pixelArrayLock_);
    return rawPixels_.size();
}

int Tpx3Pixels::setPixDataSize(std::size_t count) {
    resizePixelArray(count);
    resizePreviewCells();
    return qn::status::kOk;
}

void Tpx3Pixels::resizePixelArray(std::size_t count) {
    bool allocated = false;
    {
        std::lock_guard guard(pixelArrayLock_);
        allocated = resizePixelArrayLocked(count);
    }
    if (!allocated) reportPixelArrayAllocation(count);
}

bool Tpx3Pixels::resizePixelArrayLocked(std::size_t count) {
    // Cleared even when the size stays the same, so resizing to the current count empties the
    // array.
    pixelCount_ = 0;
    return rawPixels_.resize(count);
}

void Tpx3Pixels::reportPixelArrayAllocation(std::size_t count) const {
    logError(qn::status::kBufferFull, "Cannot allocate memory for %llu pixels.",
             static_cast<unsigned long long>(count));
}

void Tpx3Pixels::resizePreviewCells() {
    std::lock_guard guard(objectLock_);
    const qn::IDevTpx3* device = deviceTpx3_.load();
    const std::size_t count = device != nullptr ? device->pixelCount() : kSingleChipPixels;
    if (!previewCells_.resize(count)) {
        logError(qn::status::kBufferFull, "Cannot allocate memory for the preview of %llu pixels.",
                 static_cast<unsigned long long>(count));
        return;
    }
    std::fill_n(previewCells_.data(), previewCells_.size(), PreviewCell{});
}

void Tpx3Pixels::beginFrame() {
    savedState_ = 0;
    pixelsRead_ = false;
}

void Tpx3Pixels::resetCounters() {
    totalPixelCount_ = 0;
    fileRowIndex_ = 0;
    droppedPixelCount_ = 0;
}

int Tpx3Pixels::addPixels(const qn::_RawTpx3Pixel* pixels, std::size_t count) {
    if (count == 0) return qn::status::kOk;
    if (pixels == nullptr) return logError(qn::status::kBadRequest, "Pixels buffer cannot be NULL");
    std::size_t copied = 0;
    {
        std::lock_guard guard(pixelArrayLock_);
        const std::size_t stored = pixelCount_;
        // With room for 100 and 90 stored, 25 new records give 10 copied, 15 dropped and a full
        // array.
        copied = std::min(count, rawPixels_.size() - stored);
        if (copied != 0)
            std::memcpy(rawPixels_.data() + stored, pixels, copied * sizeof(qn::_RawTpx3Pixel));
        pixelCount_ = stored + copied;
    }
    droppedPixelCount_ += count - copied;
    return copied == count ? qn::status::kOk
                           : logError(qn::status::kBufferFull, "Buffer for pixels full.");
}

// Logs nothing because the caller holds the array lock; the returned loss lets the caller report
// it after unlocking.
std::size_t Tpx3Pixels::appendDecoded(std::span<const DdToaTot::Packet> records) {
    const std::size_t stored = pixelCount_;
    const std::size_t n = std::min(records.size(), rawPixels_.size() - stored);
    storeRawPixels(records.first(n), rawPixels_.data() + stored);
    pixelCount_ = stored + n;
    droppedPixelCount_ += records.size() - n;
    return records.size() - n;
}

int Tpx3Pixels::logError(int code, const char* format, ...) const {
    std::vector<char> text(512);
    while (true) {
        // Restarted on each attempt, since vsnprintf uses up the argument list.
        std::va_list args;
        va_start(args, format);
        const int length = std::vsnprintf(text.data(), text.size(), format, args);
        va_end(args);
        // A negative length gives no size to aim for, so the buffer doubles from 512 bytes until
        // it reaches 1 MiB.
        if (length < 0) {
            if (text.size() >= (std::size_t{1} << 20)) {  // a broken format: send the format itself
                std::snprintf(text.data(), text.size(), "%s", format);
                break;
            }
            text.resize(text.size() * 2);
        } else if (static_cast<std::size_t>(length) >= text.size()) {
            // The length excludes the terminating zero: a 600-character message needs 601 bytes,
            // and one of exactly 512 does not fit the first buffer.
            text.resize(static_cast<std::size_t>(length) + 1);
        } else {
            break;
        }
    }
    // The message may hold '%' from outside (names, paths): it is text, never a format.
    if (host_ != nullptr) host_->logMsg(0, 0, "%s", text.data());
    return code;
}

}  // namespace brix
