#include "pixels/pixel_file_writer.h"

#include "pixels/decimal_text.h"
#include "pixels/whole_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brix {

namespace {

// Big enough that each write moves a lot; small enough to stay in the outer cache.
constexpr std::size_t kStageBytes = std::size_t{1} << 19;
// Index, matrix index, ToA, ToT, FToA and overflow at their widest, with separators, and the
// bytes that the stores may write beyond the digits (the row's store takes 16 bytes).
constexpr std::size_t kMaxTextLineBytes = 10 + 10 + 20 + 5 + 3 + 3 + 6 + 7;
static_assert(kMaxTextLineBytes >= 16);

// The fields of one hit as the pixel files hold them.
struct HitFields {
    std::uint32_t matrixIndex;
    std::uint64_t toa;  // coarse, 25 ns ticks
    std::uint16_t tot;
    std::uint8_t ftoa;
    std::uint8_t overflow;
};

// A hit straight from the decoder: its fine time has 4 bits and it carries no overflow.
inline HitFields fieldsOf(const DdToaTot::Packet& hit) {
    return {hit.matrixIndex, hit.toa >> 4, static_cast<std::uint16_t>(hit.tot & 0x3FF),
            static_cast<std::uint8_t>(hit.toa & 0xF), 0};
}

inline HitFields fieldsOf(const qn::_RawTpx3Pixel& hit) {
    const std::uint16_t ftoaTot = hit.ftoaTot;
    return {
        static_cast<std::uint32_t>(hit.index[0]) | static_cast<std::uint32_t>(hit.index[1]) << 8 |
            static_cast<std::uint32_t>(hit.index[2]) << 16,
        hit.toa, static_cast<std::uint16_t>(ftoaTot >> 6),
        static_cast<std::uint8_t>((ftoaTot >> 1) & 31u), static_cast<std::uint8_t>(ftoaTot & 1u)};
}

inline char* formatLine(char* out, const decimal::Counter32& row, const HitFields& hit) {
    out = row.writeTo(out);
    *out++ = '\t';
    out = decimal::write(out, hit.matrixIndex);
    *out++ = '\t';
    out = decimal::write(out, hit.toa);
    *out++ = '\t';
    // ToT has 10 bits, FToA 5, the overflow flag 1: all within the table.
    out = decimal::writeTabled(out, hit.tot);
    *out++ = '\t';
    out = decimal::writeTabled(out, hit.ftoa);
    *out++ = '\t';
    out = decimal::writeTabled(out, hit.overflow);
    *out++ = '\n';
    return out;
}

// Little-endian: matrix index u32, ToA u64, overflow u8, FToA u8, ToT u16.
inline char* storeRecord(char* out, const HitFields& hit) {
    const std::uint64_t low = hit.matrixIndex | hit.toa << 32;
    const std::uint64_t high = hit.toa >> 32 | std::uint64_t{hit.overflow} << 32 |
                               std::uint64_t{hit.ftoa} << 40 | std::uint64_t{hit.tot} << 48;
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + sizeof low, &high, sizeof high);
    return out + kBinaryPixelRecordBytes;
}

}  // namespace

PixelFileWriter::PixelFileWriter(std::FILE* file, bool text, std::uint64_t firstRow)
    : file_(file),
      text_(text),
      row_(static_cast<std::uint32_t>(firstRow)),
      stage_(new char[kStageBytes]) {}

PixelFileWriter::~PixelFileWriter() = default;

void PixelFileWriter::add(std::span<const DdToaTot::Packet> hits) { stage(hits); }
void PixelFileWriter::add(std::span<const qn::_RawTpx3Pixel> hits) { stage(hits); }

template <class Hit>
void PixelFileWriter::stage(std::span<const Hit> hits) {
    added_ += hits.size();
    const std::size_t recordBytes = text_ ? kMaxTextLineBytes : kBinaryPixelRecordBytes;
    std::size_t i = 0;
    while (error_ == 0 && i < hits.size()) {
        if (kStageBytes - staged_ < recordBytes) flush();
        // As many hits as surely fit, formatted without a check per hit.
        const std::size_t n = std::min(hits.size() - i, (kStageBytes - staged_) / recordBytes);
        char* out = stage_.get() + staged_;
        if (text_) {
            for (std::size_t k = 0; k < n; ++k) {
                out = formatLine(out, row_, fieldsOf(hits[i + k]));
                row_.next();
            }
        } else {
            for (std::size_t k = 0; k < n; ++k) out = storeRecord(out, fieldsOf(hits[i + k]));
        }
        staged_ = static_cast<std::size_t>(out - stage_.get());
        stagedHits_ += n;
        i += n;
    }
}

void PixelFileWriter::flush() {
    if (error_ != 0 || staged_ == 0) return;
    errno = 0;
    const std::size_t stored = std::fwrite(stage_.get(), 1, staged_, file_);
    if (stored < staged_) {
        error_ = errno != 0 ? errno : EIO;
        const WholePart whole = wholePartOf(stored);
        written_ += whole.hits;
        // A later save appends after whole records only.
        if (!cutBackShortWrite(file_, stored, whole.bytes)) cutError_ = errno != 0 ? errno : EIO;
    } else {
        written_ += stagedHits_;
    }
    staged_ = 0;
    stagedHits_ = 0;
}

PixelFileWriter::WholePart PixelFileWriter::wholePartOf(std::size_t bytes) const {
    if (!text_) {
        const std::size_t hits = bytes / kBinaryPixelRecordBytes;
        return {hits, hits * kBinaryPixelRecordBytes};
    }
    const char* const begin = stage_.get();
    const auto* lastNewline = static_cast<const char*>(::memrchr(begin, '\n', bytes));
    if (lastNewline == nullptr) return {0, 0};
    const auto wholeBytes = static_cast<std::size_t>(lastNewline - begin) + 1;
    return {static_cast<std::size_t>(std::count(begin, begin + wholeBytes, '\n')), wholeBytes};
}

}  // namespace brix
