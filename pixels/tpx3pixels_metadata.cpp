// Metadata operations of the pixel data object.
#include "pixels/tpx3pixels.h"

#include "base/guarded.h"
#include "qn/data_types.h"
#include "qn/status_codes.h"

#include <cstring>

namespace brix {

namespace {
constexpr const char* kNotFound = "Frame metaData with name %s not found.";
constexpr const char* kNullName = "Metadata name cannot be NULL";
constexpr const char* kNullData = "data cannot be NULL";
}  // namespace

// Takes no lock of its own: callers hold metaDataLock_ and have already refused a null name, since
// a string_view cannot be built from a null pointer. The result is borrowed from the map, or null
// when the name is missing.
const MetaData* Tpx3Pixels::findMetaData(const char* name) const {
    const auto it = metaData_.find(std::string_view(name));
    return it != metaData_.end() ? it->second.get() : nullptr;
}

std::uint32_t Tpx3Pixels::metaDataCount() const {
    return guarded(host_, 0u, [&] {
        std::lock_guard guard(metaDataLock_);
        return static_cast<std::uint32_t>(metaData_.size());
    });
}

int Tpx3Pixels::metaDataNamesList(qn::IStrList* list) const {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (list == nullptr)
            return logError(qn::status::kNullPointer, "metaDataNames cannot be NULL");
        std::lock_guard guard(metaDataLock_);
        // Names are appended in the map's own order; whatever the list held before stays in it.
        for (const auto& [name, item] : metaData_) list->add(name.c_str());
        return qn::status::kOk;
    });
}

bool Tpx3Pixels::hasMetaData(const char* name) const {
    return guarded(host_, false, [&] {
        // A null name counts as absent and is not logged, unlike in metaData.
        if (name == nullptr) return false;
        std::lock_guard guard(metaDataLock_);
        return metaData_.find(std::string_view(name)) != metaData_.end();
    });
}

qn::IMetaData* Tpx3Pixels::metaData(const char* name) const {
    return guarded(host_, static_cast<qn::IMetaData*>(nullptr), [&]() -> qn::IMetaData* {
        if (name == nullptr) {
            logError(qn::status::kNullPointer, "%s", kNullName);
            return nullptr;
        }
        const MetaData* item = nullptr;
        {
            // The lock covers the lookup only, so the returned pointer outlives it. It stays valid
            // until the item is removed, the map is cleared, or putMetaData replaces the item with
            // one of another type.
            std::lock_guard guard(metaDataLock_);
            item = findMetaData(name);
        }
        if (item == nullptr) logError(qn::status::kNotFound, kNotFound, name);
        // The host reads and writes items through the interface; the map keeps owning them.
        return const_cast<MetaData*>(item);
    });
}

int Tpx3Pixels::addMetaData(const char* name, const char* desc, std::uint8_t type, const void* data,
                            std::size_t size) {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (name == nullptr) return logError(qn::status::kNullPointer, "%s", kNullName);
        if (desc == nullptr)
            return logError(qn::status::kNullPointer, "Metadata description cannot be NULL");
        // Valid types run from 0 to kDataTypeCount - 1, so kDataTypeCount itself is refused.
        if (type >= qn::kDataTypeCount) {
            return logError(qn::status::kNullPointer, "Invalid data type (%u)",
                            static_cast<unsigned>(type));
        }
        // A unique_lock, because the duplicate branch releases it before logging. Lookup and
        // insertion share one hold of the lock, so two threads adding the same name cannot both
        // succeed.
        std::unique_lock guard(metaDataLock_);
        // An existing item is left untouched; overwriting is the job of putMetaData.
        if (findMetaData(name) != nullptr) {
            guard.unlock();
            return logError(qn::status::kAlreadyExists,
                            "Frame metaData with name %s already exists.", name);
        }
        metaData_.emplace(
            name, std::make_unique<MetaData>(name, desc, type, data, size, metaDataOwner()));
        return qn::status::kOk;
    });
}

int Tpx3Pixels::putMetaData(const char* name, const char* desc, std::uint8_t type, const void* data,
                            std::size_t size) {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        // Bad arguments are refused with a status alone, with no log entry.
        if (name == nullptr || desc == nullptr || type >= qn::kDataTypeCount)
            return qn::status::kNullPointer;
        std::lock_guard guard(metaDataLock_);
        // An item of the same type keeps its object: a host may hold a pointer to it.
        const auto it = metaData_.find(std::string_view(name));
        // Only the data changes on this path: the new desc is not applied. For example, putting
        // type 3 over type 3 keeps the object and its old description, while type 5 over type 3
        // goes to the other branch.
        if (it != metaData_.end() && it->second->type() == type) {
            it->second->setData(data, size);
        } else {
            // Covers both a new name and a change of type. In the second case the assignment
            // destroys the old object, so pointers that metaData gave out for it dangle.
            metaData_.insert_or_assign(
                name, std::make_unique<MetaData>(name, desc, type, data, size, metaDataOwner()));
        }
        return qn::status::kOk;
    });
}

int Tpx3Pixels::removeMetaData(const char* name) {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (name == nullptr) return logError(qn::status::kNullPointer, "%s", kNullName);
        // Declared outside the locked scope so that the item is destroyed after metaDataLock_ is
        // released.
        std::unique_ptr<MetaData> removed;
        {
            std::lock_guard guard(metaDataLock_);
            const auto it = metaData_.find(std::string_view(name));
            if (it != metaData_.end()) {
                // Ownership moves out first, so the erase destroys only an empty pointer.
                removed = std::move(it->second);
                metaData_.erase(it);
            }
        }
        return removed ? qn::status::kOk : logError(qn::status::kNotFound, kNotFound, name);
    });
}

int Tpx3Pixels::removeAllMetaData() {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        std::lock_guard guard(metaDataLock_);
        // Items are destroyed under the lock here, and every pointer obtained from metaData
        // becomes invalid. An empty map also gives kOk.
        metaData_.clear();
        return qn::status::kOk;
    });
}

int Tpx3Pixels::metaDataRaw(const char* name, void* buffer, std::size_t bufferSize) const {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (buffer == nullptr) return logError(qn::status::kNullPointer, "%s", kNullData);
        if (name == nullptr) return logError(qn::status::kNullPointer, "%s", kNullName);
        // Held through the copy, so that a concurrent put, set or removal cannot change or free
        // the bytes halfway.
        std::unique_lock guard(metaDataLock_);
        const MetaData* item = findMetaData(name);
        if (item == nullptr) {
            guard.unlock();
            return logError(qn::status::kNotFound, kNotFound, name);
        }
        const std::uint64_t size = item->size();
        // Nothing is copied in part: an 8-byte item with a bufferSize of 4 gives kBadRequest and
        // leaves the buffer alone, while a bufferSize of 16 gets 8 bytes and keeps its other 8 as
        // they were.
        if (bufferSize < size) {
            guard.unlock();
            return logError(qn::status::kBadRequest, "Buffer size is small %u < %u",
                            static_cast<unsigned>(bufferSize), static_cast<unsigned>(size));
        }
        // An empty item skips memcpy, which must not be given a null pointer even for zero bytes.
        if (size != 0) std::memcpy(buffer, const_cast<MetaData*>(item)->data(), size);
        return qn::status::kOk;
    });
}

int Tpx3Pixels::setMetaDataRaw(const char* name, const void* data, std::size_t size) {
    return guarded(host_, qn::status::kConditionNotMet, [&] {
        if (data == nullptr) return logError(qn::status::kNullPointer, "%s", kNullData);
        if (name == nullptr) return logError(qn::status::kNullPointer, "%s", kNullName);
        std::unique_lock guard(metaDataLock_);
        const auto it = metaData_.find(std::string_view(name));
        // Only existing items can be set; a missing name is an error and creates nothing.
        if (it == metaData_.end()) {
            guard.unlock();
            return logError(qn::status::kNotFound, kNotFound, name);
        }
        it->second->setData(data, size);
        return qn::status::kOk;
    });
}

}  // namespace brix
