// Contiguous storage with the host's growth rule: 1 element when empty, then doubling.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

namespace qn::detail {

// Keeps size_ live elements at the front of one owned heap block, and the slots from size_ to
// capacity_ hold default-made values. Insertion calls grow() when the block is full, while erase
// and clear keep the block for reuse. Indexes are not checked, so callers keep them in range.
template <typename T>
class GrowableArray {
public:
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] T& operator[](std::size_t i) noexcept { return items_[i]; }
    [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return items_[i]; }

    void insert(std::size_t index, T item) {
        if (size_ == capacity_) grow();
        // Moves from the back because the ranges overlap: inserting at 1 with three elements
        // shifts 2 to 3, then 1 to 2.
        std::move_backward(items_.get() + index, items_.get() + size_, items_.get() + size_ + 1);
        items_[index] = std::move(item);
        ++size_;
    }

    void erase(std::size_t index) {
        std::move(items_.get() + index + 1, items_.get() + size_, items_.get() + index);
        // Resets the vacated last slot so it keeps no resources of the old element.
        items_[--size_] = T{};
    }

    void clear() noexcept {
        std::fill(items_.get(), items_.get() + size_, T{});
        size_ = 0;
    }

private:
    void grow() {
        const std::size_t limit = std::allocator_traits<std::allocator<T>>::max_size(alloc_);
        const std::size_t next = size_ == 0 ? 1 : std::min(size_ * 2, limit);
        auto bigger = std::make_unique<T[]>(next);
        std::move(items_.get(), items_.get() + size_, bigger.get());
        items_ = std::move(bigger);
        capacity_ = next;
    }

    std::allocator<T> alloc_;
    std::unique_ptr<T[]> items_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace qn::detail
