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
    void* memory = mmap(nullptr, mappedBytes(bytes), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    madvise(memory, mappedBytes(bytes), MADV_HUGEPAGE);  // advice only; small pages work too
    return memory;
}

void HugePageResource::do_deallocate(void* memory, std::size_t bytes, std::size_t) {
    munmap(memory, mappedBytes(bytes));
}

}  // namespace brix::sim
