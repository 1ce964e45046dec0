#include "pixels/prefaulted_array.h"

#include <sys/mman.h>
#include <unistd.h>

namespace brix {

namespace {
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
}  // namespace

void* allocatePrefaulted(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    if (bytes >= kHugePageBytes) {
        madvise(memory, bytes, MADV_HUGEPAGE);  // advice only; plain pages work as well
    }
    // One write per page maps it now rather than in the data path.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* bytesOf = static_cast<volatile unsigned char*>(memory);
    for (std::size_t offset = 0; offset < bytes; offset += page) {
        bytesOf[offset] = 0;
    }
    return memory;
}

void releasePrefaulted(void* memory, std::size_t bytes) noexcept {
    if (memory != nullptr) munmap(memory, bytes);
}

}  // namespace brix
