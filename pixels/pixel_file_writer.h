// Writes hits to a text pixel file (t3pa, one tab-separated line per hit) or a binary pixel
// file (t3p, one 16-byte record per hit). Records are formatted into a large stage that is
// written in big pieces; a write that falls short is counted to the record, and the file is cut
// back to its last whole record at once.
#pragma once

#include "pixels/decimal_text.h"
#include "pixels/packets.h"

#include "qn/tpx3_pixel.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

namespace brix {

inline constexpr std::string_view kTextPixelFileHeader =
    "Index\tMatrix Index\tToA\tToT\tFToA\tOverflow\n";
inline constexpr std::size_t kBinaryPixelRecordBytes = 16;

class PixelFileWriter {
public:
    // Text lines are numbered from firstRow on, one per hit; the Index column holds the low
    // 32 bits of the number.
    PixelFileWriter(std::FILE* file, bool text, std::uint64_t firstRow);
    PixelFileWriter(const PixelFileWriter&) = delete;
    PixelFileWriter& operator=(const PixelFileWriter&) = delete;
    ~PixelFileWriter();

    // Formats the hits after those added before. Once a write has fallen short nothing more
    // is written: the hits are only counted as unwritten.
    void add(std::span<const DdToaTot::Packet> hits);
    void add(std::span<const qn::_RawTpx3Pixel> hits);
    // Writes what is staged.
    void flush();

    // Hits whose line or record reached the file whole.
    std::uint64_t written() const { return written_; }
    // Hits added but not written whole, because a write fell short.
    std::uint64_t unwritten() const { return added_ - written_; }
    // errno of the write that fell short, 0 while every write went through.
    int error() const { return error_; }
    // errno of a failed cut back after that write: the file then ends on a torn record.
    int cutError() const { return cutError_; }

private:
    template <class Hit>
    void stage(std::span<const Hit> hits);
    // The hits whose line or record lies whole within the first bytes of the stage, and the
    // bytes they take.
    struct WholePart {
        std::size_t hits;
        std::size_t bytes;
    };
    WholePart wholePartOf(std::size_t bytes) const;

    std::FILE* const file_;
    const bool text_;
    decimal::Counter32 row_;
    std::unique_ptr<char[]> stage_;
    std::size_t staged_ = 0;  // bytes
    std::size_t stagedHits_ = 0;
    std::uint64_t added_ = 0;
    std::uint64_t written_ = 0;
    int error_ = 0;
    int cutError_ = 0;
};

}  // namespace brix
