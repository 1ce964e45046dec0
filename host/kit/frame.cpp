/*
 * Keeps a frame's pixels as raw bytes in 64-bit words, with a data type chosen at run time that
 * decides how they are sized and read. setup allocates and zeroes them; data, load and save then
 * work on those same bytes, and pixel converts one element to double. None of these takes the
 * frame's lock, so callers that share a frame between threads must hold it around them. Named
 * sub-frames are created on demand under a mutex of their own and belong to their parent.
 */
#include "host/kit/frame.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/kit/frame_factory.h"
#include "qn/data_types.h"
#include "qn/status_codes.h"

namespace hostkit {

namespace {

// An unknown type counts as one byte per element, so the storage still has a defined size; pixel
// reads such a frame as 0.
std::size_t elementSize(int dataType) {
    return dataType >= 0 && static_cast<std::uint32_t>(dataType) < qn::kDataTypeCount
               ? qn::sizeofType[static_cast<std::size_t>(dataType)]
               : 1;
}

// Copied out with memcpy because the storage consists of 64-bit words, and reading it through a
// pointer to another type would break the aliasing rules. 64-bit integers beyond 2^53 lose their
// lowest digits in the double.
template <typename T>
double loadElement(const std::uint64_t* storage, std::uint64_t i) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(storage) + i * sizeof(T), sizeof(T));
    return static_cast<double>(value);
}

}  // namespace

Frame::Frame(FrameFactory* factory, std::uint32_t width, std::uint32_t height, int dataType)
    : factory_(factory), width_(0), height_(0), dataType_(0) {
    setup(width, height, dataType);
}

// Sub-frames made earlier keep their own size and type.
int Frame::setup(std::uint32_t width, std::uint32_t height, int dataType) {
    width_ = width;
    height_ = height;
    dataType_ = dataType;
    const std::uint64_t bytes = size() * elementSize(dataType);
    // Rounded up to whole words: 3 pixels of 2 bytes are 6 bytes, and (6 + 7) / 8 = 1 word. Old
    // pixels are cleared even when the size stays the same, and the storage may move, so addresses
    // taken before must not be used again.
    storage_.assign((bytes + 7) / 8, 0);
    return qn::status::kOk;
}

int Frame::data(qn::IRefByteBuff* view, double) {
    if (view == nullptr) return qn::status::kNullPointer;
    // The length is in bytes, not in elements.
    view->setByte(reinterpret_cast<const unsigned char*>(storage_.data()),
                  size() * elementSize(dataType_));
    return qn::status::kOk;
}

int Frame::lock(std::uint32_t timeoutMs) {
    // This value means no time limit.
    if (timeoutMs == 0xFFFFFFFFu) {
        mutex_.lock();
    } else {
        // Polled rather than a timed mutex, whose timed wait ThreadSanitizer cannot follow.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Tried before the deadline is looked at, so a timeout of 0 still makes one attempt.
        while (!mutex_.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) return qn::status::kLockFailed;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ++lockDepth_;
    return qn::status::kOk;
}

int Frame::unlock() {
    // Unlocking a mutex that is not held is undefined, so a call with no lock outstanding is
    // refused. The depth counts the locks of all threads together and does not tell whether the
    // caller is the holder.
    if (lockDepth_.load() < 1) return qn::status::kOutOfRange;
    --lockDepth_;
    mutex_.unlock();
    return qn::status::kOk;
}

// The last reference hands the frame back to its factory, and nothing here touches it afterwards.
// A frame without a factory, such as a sub-frame, stays until its owner drops it.
void Frame::decRefCount() {
    if (--refCount_ == 0 && factory_ != nullptr) factory_->releaseData(this);
}

int Frame::setDataID(std::uint32_t id) {
    dataID_ = id;
    return qn::status::kOk;
}

int Frame::load(const char* name, std::uint32_t) {
    if (name == nullptr) return qn::status::kNullPointer;
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return qn::status::kCannotOpenFile;
    const std::size_t bytes = size() * elementSize(dataType_);
    // The file has no header: the current size and type decide how much is read. A short file
    // fails but has already overwritten the first pixels; surplus bytes are ignored.
    const bool whole = std::fread(storage_.data(), 1, bytes, file) == bytes;
    std::fclose(file);
    return whole ? qn::status::kOk : qn::status::kBadRequest;
}

int Frame::save(const char* name, std::uint32_t, std::uint32_t) {
    if (name == nullptr) return qn::status::kNullPointer;
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) return qn::status::kCannotOpenFile;
    const std::size_t bytes = size() * elementSize(dataType_);
    const bool whole = std::fwrite(storage_.data(), 1, bytes, file) == bytes;
    // fclose comes first in the condition so that the file is closed after a short write too; it
    // also reports buffered bytes that could not be written.
    return std::fclose(file) == 0 && whole ? qn::status::kOk : qn::status::kCannotOpenFile;
}

int Frame::prepare() {
    ++prepareCount_;
    return qn::status::kOk;
}

int Frame::update() {
    ++updateCount_;
    return qn::status::kOk;
}

std::uint32_t Frame::subFrameCount() const {
    std::lock_guard lock(subFramesMutex_);
    return static_cast<std::uint32_t>(subFrames_.size());
}

int Frame::subFrames(qn::IPtrList<qn::IMpxFrame*>* list) {
    if (list == nullptr) return qn::status::kNullPointer;
    std::lock_guard lock(subFramesMutex_);
    // The list gets plain pointers; the frames stay owned by this one.
    for (auto& [name, frame] : subFrames_) list->add(frame.get());
    return qn::status::kOk;
}

// Search and creation share one lock, so two threads asking for the same new name get the same
// frame.
qn::IMpxFrame* Frame::subFrame(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard lock(subFramesMutex_);
    for (auto& [existing, frame] : subFrames_) {
        if (existing == name) return frame.get();
    }
    // Takes the parent's present shape and type. Being held by unique_ptr, the frame keeps its
    // address when more are added.
    subFrames_.emplace_back(name, std::make_unique<Frame>(nullptr, width_, height_, dataType_));
    return subFrames_.back().second.get();
}

// Unlike subFrame, creates nothing for an unknown name.
Frame* Frame::findSubFrame(const std::string& name) const {
    std::lock_guard lock(subFramesMutex_);
    for (const auto& [existing, frame] : subFrames_) {
        if (existing == name) return frame.get();
    }
    return nullptr;
}

std::vector<std::string> Frame::subFrameNames() const {
    std::lock_guard lock(subFramesMutex_);
    std::vector<std::string> names;
    for (const auto& entry : subFrames_) names.push_back(entry.first);
    return names;
}

double Frame::pixel(std::uint64_t i) const {
    // Out of range reads as 0, which a caller cannot tell from a pixel that holds 0.
    if (i >= size()) return 0.0;
    switch (dataType_) {
        case qn::kTypeChar:
            return loadElement<char>(storage_.data(), i);
        case qn::kTypeByte:
            return loadElement<std::uint8_t>(storage_.data(), i);
        case qn::kTypeI16:
            return loadElement<std::int16_t>(storage_.data(), i);
        case qn::kTypeU16:
            return loadElement<std::uint16_t>(storage_.data(), i);
        case qn::kTypeI32:
            return loadElement<std::int32_t>(storage_.data(), i);
        case qn::kTypeU32:
            return loadElement<std::uint32_t>(storage_.data(), i);
        case qn::kTypeI64:
            return loadElement<std::int64_t>(storage_.data(), i);
        case qn::kTypeU64:
            return loadElement<std::uint64_t>(storage_.data(), i);
        case qn::kTypeFloat:
            return loadElement<float>(storage_.data(), i);
        case qn::kTypeDouble:
            return loadElement<double>(storage_.data(), i);
        default:
            return 0.0;
    }
}

}  // namespace hostkit
