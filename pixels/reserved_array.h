// Array storage that is reserved once per size and whose pages the kernel maps only when they
// are first written: a data path that uses the start of a large array (a prompt host, a short
// measurement) holds only that much memory, and nothing is touched up front.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace brix {

// Anonymous pages, asked for as huge pages where the kernel offers them (one fault per 2 MiB
// instead of per 4 KiB). Null when the address space is not available.
void* allocateReserved(std::size_t bytes) noexcept;
void releaseReserved(void* memory, std::size_t bytes) noexcept;
// Maps the pages of [from, to) bytes of memory in one call where the kernel can (a page fault
// per page costs far more, in a virtual machine tens of times more); returns the end reached,
// which is at least to and at most limit.
std::size_t makeResidentBytes(void* memory, std::size_t from, std::size_t to,
                              std::size_t limit) noexcept;

// count elements of T, resident only as far as makeResident asked or as written. Resizing to
// the current count does nothing; a request beyond the capacity replaces the storage by one of
// exactly that size; a smaller non-zero one only changes the count and reuses the memory.
// Contents are not kept across a resize.
template <class T>
class ReservedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    ReservedArray() = default;
    ReservedArray(const ReservedArray&) = delete;
    ReservedArray& operator=(const ReservedArray&) = delete;
    ~ReservedArray() { releaseReserved(data_, capacity_ * sizeof(T)); }

    // False, leaving the array empty, when the memory is not available. Resizing to 0 gives
    // the memory back: a closed device must not keep its ring.
    bool resize(std::size_t count) noexcept {
        if (count == 0) {
            releaseReserved(data_, capacity_ * sizeof(T));
            data_ = nullptr;
            count_ = capacity_ = residentBytes_ = 0;
            return true;
        }
        if (count == count_) return true;
        if (count > capacity_) {
            releaseReserved(data_, capacity_ * sizeof(T));
            data_ = nullptr;
            count_ = capacity_ = residentBytes_ = 0;
            if (count > SIZE_MAX / sizeof(T)) return false;
            data_ = static_cast<T*>(allocateReserved(count * sizeof(T)));
            if (data_ == nullptr) return false;
            capacity_ = count;
        }
        count_ = count;
        return true;
    }

    // The first count elements are about to be written: map their pages now, in bulk, rather
    // than one fault at a time inside the data path. Cheap once they are mapped.
    void makeResident(std::size_t count) noexcept {
        const std::size_t bytes = std::min(count, count_) * sizeof(T);
        if (bytes > residentBytes_) {
            residentBytes_ = makeResidentBytes(data_, residentBytes_, bytes, capacity_ * sizeof(T));
        }
    }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return count_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return count_ == 0; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    std::size_t residentBytes_ = 0;
};

}  // namespace brix
