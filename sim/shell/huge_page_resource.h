// Memory for the readout's buffer in huge pages where the kernel has them. Fresh memory costs a
// page fault per 4 KiB page as it is first written; inside a virtual machine a fault costs tens
// of times the copy, and a 256 MiB buffer filling for the first time would hold the readout up
// for most of a second at the chip's highest rate. A 2 MiB page takes one fault, and the pages
// are mapped as the memory is handed out, in one call.
#pragma once

#include <cstddef>
#include <memory_resource>

namespace brix::sim {

class HugePageResource final : public std::pmr::memory_resource {
private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

}  // namespace brix::sim
