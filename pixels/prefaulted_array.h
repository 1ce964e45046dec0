// Array storage that is allocated once per size and faulted in when it is allocated, so that
// the first pass of a data path over it runs as fast as every later one (fresh pages would
// cost a fault every 4 KiB inside the timed path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace brix {

// Anonymous pages, asked for as huge pages where the kernel offers them, and touched. Null
// when the memory is not available.
void* allocatePrefaulted(std::size_t bytes) noexcept;
void releasePrefaulted(void* memory, std::size_t bytes) noexcept;

// count elements of T. Resizing to the current count does nothing; a request beyond the
// capacity replaces the storage by one of exactly that size; a smaller non-zero one only
// changes the count and reuses the memory. Contents are not kept across a resize.
template <class T>
class PrefaultedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    PrefaultedArray() = default;
    PrefaultedArray(const PrefaultedArray&) = delete;
    PrefaultedArray& operator=(const PrefaultedArray&) = delete;
    ~PrefaultedArray() { releasePrefaulted(data_, capacity_ * sizeof(T)); }

    // False, leaving the array empty, when the memory is not available. Resizing to 0 gives
    // the memory back: a closed device must not keep its ring.
    bool resize(std::size_t count) noexcept {
        if (count == 0) {
            releasePrefaulted(data_, capacity_ * sizeof(T));
            data_ = nullptr;
            count_ = capacity_ = 0;
            return true;
        }
        if (count == count_) return true;
        if (count > capacity_) {
            releasePrefaulted(data_, capacity_ * sizeof(T));
            data_ = nullptr;
            count_ = capacity_ = 0;
            if (count > SIZE_MAX / sizeof(T)) return false;
            data_ = static_cast<T*>(allocatePrefaulted(count * sizeof(T)));
            if (data_ == nullptr) return false;
            capacity_ = count;
        }
        count_ = count;
        return true;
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
};

}  // namespace brix
