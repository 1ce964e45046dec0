#include "host/kit/pixel_buffer.h"

#include <sys/mman.h>

namespace hostkit {

namespace {
// Whole huge pages: a host takes at most one read block of hits per DataReady, so the buffer
// reaches its size at once and rarely grows again.
constexpr std::size_t kGrowthStep = std::size_t{2} << 20;
}  // namespace

PixelBuffer::~PixelBuffer() {
    if (data_ != nullptr) munmap(data_, bytes_);
}

qn::_RawTpx3Pixel* PixelBuffer::reserve(std::size_t count) {
    const std::size_t wanted = count * sizeof(qn::_RawTpx3Pixel);
    if (wanted <= bytes_) return data_;
    if (data_ != nullptr) munmap(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
    const std::size_t bytes = (wanted + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Advice only: without it the pages are mapped as the hits are copied in.
    madvise(memory, bytes, MADV_HUGEPAGE);
    madvise(memory, bytes, MADV_POPULATE_WRITE);
    data_ = static_cast<qn::_RawTpx3Pixel*>(memory);
    bytes_ = bytes;
    return data_;
}

}  // namespace hostkit
