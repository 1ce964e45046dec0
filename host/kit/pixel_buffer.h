// The host's own copy of the hits it takes on each DataReady. It grows to the largest count
// asked for and keeps its memory; new pages are mapped in one call, not one fault per page,
// which inside a virtual machine costs tens of times more than copying the hits.
#pragma once

#include <cstddef>

#include "qn/tpx3_pixel.h"

namespace hostkit {

class PixelBuffer {
public:
    PixelBuffer() = default;
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    /// Room for count hits, contents not kept when it grows; null when the memory is not available.
    qn::_RawTpx3Pixel* reserve(std::size_t count);

private:
    qn::_RawTpx3Pixel* data_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace hostkit
