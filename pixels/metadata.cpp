#include "pixels/metadata.h"

#include <cstdlib>
#include <cstring>

namespace brix {

MetaData::MetaData(std::string name, std::string desc, std::uint8_t type, const void* data,
                   std::size_t size)
    : name_(std::move(name)), desc_(std::move(desc)), type_(type) {
    setData(data, size);
}

MetaData::~MetaData() { std::free(data_); }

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
    if (other == nullptr || other == this) return;
    name_ = other->name() != nullptr ? other->name() : "";
    desc_ = other->desc() != nullptr ? other->desc() : "";
    type_ = other->type();
    // The interface hands its bytes out only through the non-const accessor; they are read here.
    auto* source = const_cast<qn::IMetaData*>(other);
    setData(source->data(), static_cast<std::size_t>(other->size()));
}

}  // namespace brix
