// One named, typed value attached to a pixel data object.
#pragma once

#include "base/thread_sync_object.h"
#include "qn/idata.h"
#include "qn/iquorin.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace brix {

// The pixel data object an item belongs to: its host hears of a copy that failed, and its
// metadata lock is held while a host's copy changes the item.
struct MetaDataOwner {
    qn::IQuorin* host = nullptr;
    ThreadSyncObject* lock = nullptr;
};

class MetaData final : public qn::IMetaData {
public:
    // Copies size bytes from data, or zero-fills them when data is null. When the block
    // cannot be allocated the item holds no bytes (size 0).
    MetaData(std::string name, std::string desc, std::uint8_t type, const void* data,
             std::size_t size, MetaDataOwner owner = {});
    MetaData(const MetaData&) = delete;
    MetaData& operator=(const MetaData&) = delete;
    ~MetaData() override;

    const char* name() const override { return name_.c_str(); }
    const char* desc() const override { return desc_.c_str(); }
    std::uint8_t type() const override { return static_cast<std::uint8_t>(type_); }
    std::uint64_t size() const override { return size_; }
    void* data() override { return data_; }
    // Takes name, description, type and bytes of other, all at once under the owner's lock;
    // a failure (no memory, an item that throws) leaves this item as it was.
    void copy(const qn::IMetaData* other) override;

    // Replaces the value bytes; name, description and type stay.
    void setData(const void* data, std::size_t size);

private:
    std::string name_;
    std::string desc_;
    std::uint32_t type_;
    std::uint64_t size_ = 0;
    void* data_ = nullptr;
    MetaDataOwner owner_;
};

}  // namespace brix
