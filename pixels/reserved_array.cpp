#include "pixels/reserved_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace brix {

namespace {
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// Pages are mapped at least this much at a time: few calls, little memory beyond the need.
constexpr std::size_t kResidentStep = std::size_t{16} << 20;
}  // namespace

void* allocateReserved(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    if (bytes >= kHugePageBytes) {
        madvise(memory, bytes, MADV_HUGEPAGE);  // advice only; plain pages work as well
    }
    return memory;
}

std::size_t makeResidentBytes(void* memory, std::size_t from, std::size_t to,
                              std::size_t limit) noexcept {
    if (memory == nullptr || to <= from) return from;
    const std::size_t end =
        std::min(limit, (to + kResidentStep - 1) / kResidentStep * kResidentStep);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t first = from / page * page;
    // Advice only: a kernel that refuses it (before Linux 5.14) maps the pages as they are written.
    madvise(static_cast<unsigned char*>(memory) + first, end - first, MADV_POPULATE_WRITE);
    return end;
}

void releaseReserved(void* memory, std::size_t bytes) noexcept {
    if (memory != nullptr) munmap(memory, bytes);
}

}  // namespace brix
