/*
 * Holds one metadata value as a malloc block that the item owns and frees. Both setData and copy
 * keep data_ and size_ in step, with a null block for size 0. They differ on failure: setData
 * drops the old bytes first and may end up empty, while copy prepares everything before it touches
 * the item.
 */
#include "pixels/metadata.h"

#include "base/guarded.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace brix {

MetaData::MetaData(std::string name, std::string desc, std::uint8_t type, const void* data,
                   std::size_t size, MetaDataOwner owner)
    : name_(std::move(name)), desc_(std::move(desc)), type_(type), owner_(owner) {
    setData(data, size);
}

MetaData::~MetaData() { std::free(data_); }

// Takes no lock itself. The old block is freed before the new bytes are read, so data must not
// point into this item's own value.
void MetaData::setData(const void* data, std::size_t size) {
    std::free(data_);
    data_ = size != 0 ? std::malloc(size) : nullptr;
    size_ = data_ != nullptr ? size : 0;  // never a size without its bytes
    if (data_ == nullptr) return;
    if (data != nullptr) {
        std::memcpy(data_, data, size_);
    } else {
        std::memset(data_, 0, size_);
    }
}

void MetaData::copy(const qn::IMetaData* other) {
    guarded(owner_.host, [&] {
        if (other == nullptr || other == this) return;
        std::unique_lock<ThreadSyncObject> lock;
        if (owner_.lock != nullptr) lock = std::unique_lock(*owner_.lock);
        // Everything is read and allocated before anything changes.
        std::string name = other->name() != nullptr ? other->name() : "";
        std::string desc = other->desc() != nullptr ? other->desc() : "";
        const std::uint8_t type = other->type();
        const auto size = static_cast<std::size_t>(other->size());
        // The interface hands its bytes out only through the non-const accessor; they are read.
        const void* source = const_cast<qn::IMetaData*>(other)->data();
        // Owns the new block until release below, so an exception cannot leak it; free matches the
        // malloc here and in setData.
        std::unique_ptr<void, decltype(&std::free)> bytes(size != 0 ? std::malloc(size) : nullptr,
                                                          &std::free);
        if (size != 0 && bytes == nullptr) throw std::bad_alloc();
        if (bytes != nullptr) {
            if (source != nullptr) {
                std::memcpy(bytes.get(), source, size);
            } else {
                std::memset(bytes.get(), 0, size);
            }
        }
        // From here on nothing throws, so the item changes completely or not at all. The old
        // strings go away with the locals.
        name_.swap(name);
        desc_.swap(desc);
        type_ = type;
        std::free(data_);
        data_ = bytes.release();
        size_ = size;
    });
}

}  // namespace brix
