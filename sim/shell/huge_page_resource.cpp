#include "sim/shell/huge_page_resource.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace brix::sim {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whole huge pages, so that the mapping's end can be one too.
std::size_t mappedBytes(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* HugePageResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (alignment > kHugePage) throw std::bad_alloc();
    const std::size_t length = mappedBytes(bytes);
    // A huge page needs a 2 MiB boundary: map one more, then give back the ends around it.
    void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (aligned != start) munmap(mapped, aligned - start);
    const std::uintptr_t tail = aligned + length;
    if (start + length + kHugePage != tail)
        munmap(reinterpret_cast<void*>(tail), start + length + kHugePage - tail);
    void* memory = reinterpret_cast<void*>(aligned);
    madvise(memory, length, MADV_HUGEPAGE);  // advice only; small pages work too
    // Mapped now, in one call: the buffer takes its memory before the stream needs it.
    madvise(memory, length, MADV_POPULATE_WRITE);
    return memory;
}

void HugePageResource::do_deallocate(void* memory, std::size_t bytes, std::size_t) {
    munmap(memory, mappedBytes(bytes));
}

}  // namespace brix::sim
