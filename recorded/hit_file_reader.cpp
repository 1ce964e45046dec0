/*
 * Turns a data file on disk into hit records appended to the caller's vector, coping with a file
 * that is still being written. Each read appends a chunk of bytes to pending_, hands them to the
 * decoder for the file's kind, and erases what that decoder reports as used, so a partial unit
 * waits at the front for the next chunk. The first problem is kept as text and ends all further
 * reading. Records decoded before a problem stay in the output.
 */
#include "recorded/hit_file_reader.h"

#include "pixels/block_decoder.h"
#include "pixels/pixel_conversions.h"
#include "pixels/pixel_file_writer.h"
#include "pixels/raw_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

namespace brix::recorded {

namespace {

// Read a few MiB at a time: the hits of one read stay in the cache while they are used.
constexpr std::size_t kReadBytes = std::size_t{4} << 20;
constexpr std::size_t kPacketBytes = 6;
constexpr std::uint8_t kRawFileMark = 0xDA;

// Packs the fields without checking them, so fitsRecord must have passed first: a larger value
// would spill into its neighbour's bits or be cut off. Tot sits above bit 5, fine time in bits 1
// to 5, overflow in bit 0; tot 25, ftoa 3, overflow 1 give 1600 + 6 + 1 = 1607.
qn::_RawTpx3Pixel hitRecord(std::uint32_t index, std::uint64_t toa, unsigned ftoa, unsigned tot,
                            unsigned overflow) {
    qn::_RawTpx3Pixel hit;
    hit.index[0] = static_cast<std::uint8_t>(index);
    hit.index[1] = static_cast<std::uint8_t>(index >> 8);
    hit.index[2] = static_cast<std::uint8_t>(index >> 16);
    hit.toa = toa;
    hit.ftoaTot = static_cast<std::uint16_t>(tot << 6 | ftoa << 1 | overflow);
    return hit;
}

// Whether a hit's fields fit the hit record: a 24-bit index, 5-bit fine time, 10-bit ToT.
bool fitsRecord(std::uint64_t index, unsigned ftoa, unsigned tot, unsigned overflow) {
    return index < (1u << 24) && ftoa < 32 && tot < 1024 && overflow < 2;
}

// Parses one number that must be followed directly by separator, and returns the position after
// it, or nullptr if the number is missing, out of range for Number or ended by something else.
// Reaching end counts as failure, which also keeps *next inside the line.
template <class Number>
const char* parseField(const char* at, const char* end, Number& value, char separator) {
    const auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc{} || next == end || *next != separator) return nullptr;
    return next + 1;
}

}  // namespace

// The match is case-sensitive. The order of the tests does not matter, since a name ending in
// .t3pa does not end in .t3p.
std::optional<HitFileKind> hitFileKindOf(std::string_view path) {
    if (path.ends_with(".t3r")) return HitFileKind::Raw;
    if (path.ends_with(".t3p")) return HitFileKind::Binary;
    if (path.ends_with(".t3pa")) return HitFileKind::Text;
    return std::nullopt;
}

// Defined here so that the header needs no block decoder; the reader's destructor must therefore
// stay in this file, where the type is complete.
class HitFileReader::Decoder {
public:
    BlockDecoder blocks;
};

// Failure does not throw: it leaves problem_ set, which callers must check and which makes read
// return 0 without touching the descriptor.
HitFileReader::HitFileReader(const std::string& path) : path_(path) {
    const auto kind = hitFileKindOf(path);
    if (!kind) {
        problem_ = path + " is not a hit file: its name must end in .t3r, .t3p or .t3pa";
        return;
    }
    kind_ = *kind;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        problem_ = "cannot read " + path + ": " + std::strerror(errno);
        return;
    }
    if (kind_ == HitFileKind::Raw) decoder_ = std::make_unique<Decoder>();
}

HitFileReader::~HitFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Grows pending_ by a full chunk, reads behind the kept bytes, then trims to what arrived, so a
// short read, the end of the file or an error leaves no filler bytes behind.
std::size_t HitFileReader::fill() {
    const std::size_t kept = pending_.size();
    pending_.resize(kept + kReadBytes);
    ssize_t got = 0;
    do {
        got = ::read(fd_, pending_.data() + kept, kReadBytes);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        problem_ = "cannot read " + path_ + ": " + std::strerror(errno);
        got = 0;
    }
    pending_.resize(kept + static_cast<std::size_t>(got));
    return static_cast<std::size_t>(got);
}

// The final pieces are decoded in a call that returns 0, because last requires that nothing was
// read. Callers must therefore use what is in out even after a 0, and must call with ended set
// until that 0 comes.
std::size_t HitFileReader::read(std::vector<qn::_RawTpx3Pixel>& out, bool ended) {
    if (!problem_.empty()) return 0;
    const std::size_t taken = fill();
    // The end of the file is its last piece only once the writer has finished and nothing
    // more came.
    const bool last = ended && taken == 0;
    std::size_t used = 0;
    try {
        switch (kind_) {
            case HitFileKind::Raw:
                used = decodeRaw(out, last);
                break;
            case HitFileKind::Binary:
                used = decodeBinary(out, last);
                break;
            case HitFileKind::Text:
                used = decodeText(out, last);
                break;
        }
    } catch (const std::bad_alloc&) {
        problem_ = "out of memory while reading " + path_;
        return 0;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    // Only a fraction of a packet or binary record can be left here without a problem already set;
    // text takes its last line even without a line end.
    if (last && !pending_.empty() && problem_.empty())
        problem_ = path_ + " ends on a torn record (" + std::to_string(pending_.size()) + " bytes)";
    return problem_.empty() ? taken : 0;
}

// Consumes the header once, then decodes whole units and returns the bytes used, header included.
// reference_ is a member so that the time reference carries over between calls.
std::size_t HitFileReader::decodeRaw(std::vector<qn::_RawTpx3Pixel>& out, bool last) {
    std::size_t at = 0;
    if (!headerRead_) {
        if (pending_.size() < kRawFileHeaderBytes) {
            if (last) problem_ = path_ + " is too short for a raw packet file";
            return 0;
        }
        if (pending_[0] != kRawFileMark) {
            problem_ = path_ + " is not a raw packet file (its header is not one)";
            return 0;
        }
        headerRead_ = true;
        at = kRawFileHeaderBytes;
    }
    // Whole decoder parts while more may come, so that the hits equal those of one pass over
    // the whole file however it was read.
    const std::size_t available = pending_.size() - at;
    const std::size_t unit = last ? kPacketBytes : BlockDecoder::kPartBytes;
    // With 20 bytes left at the end, 18 are decoded as three packets and 2 stay in pending_, to be
    // reported as torn.
    const std::size_t bytes = available - available % unit;
    skippedPackets_ +=
        decoder_->blocks.decode(std::span<const std::uint8_t>(pending_.data() + at, bytes),
                                reference_, [&out](std::span<const DdToaTot::Packet> records) {
                                    for (const DdToaTot::Packet& record : records)
                                        out.push_back(DdToaTot::toRawTpx3Pixel(record));
                                });
    return at + bytes;
}

// The end flag is ignored because a partial record is never decoded, only kept for the next call.
std::size_t HitFileReader::decodeBinary(std::vector<qn::_RawTpx3Pixel>& out, bool) {
    const std::size_t records = pending_.size() / kBinaryPixelRecordBytes;
    out.reserve(out.size() + records);
    for (std::size_t i = 0; i < records; ++i) {
        const std::uint8_t* record = pending_.data() + i * kBinaryPixelRecordBytes;
        std::uint32_t index = 0;
        std::uint64_t toa = 0;
        std::uint16_t tot = 0;
        // Copied with memcpy because the fields need not be aligned: toa starts at byte 4 of the
        // record. The values are taken in the host's byte order.
        std::memcpy(&index, record, sizeof index);
        std::memcpy(&toa, record + 4, sizeof toa);
        std::memcpy(&tot, record + 14, sizeof tot);
        const unsigned overflow = record[12];
        const unsigned ftoa = record[13];
        if (!fitsRecord(index, ftoa, tot, overflow)) {
            // The record number counts from 0 over the whole file: recordsRead_ covers earlier
            // calls, i this one.
            problem_ = path_ + ": record " + std::to_string(recordsRead_ + i) +
                       " holds values no hit has (index, ToT or fine time out of range)";
            return i * kBinaryPixelRecordBytes;
        }
        out.push_back(hitRecord(index, toa, ftoa, tot, overflow));
    }
    recordsRead_ += records;
    return records * kBinaryPixelRecordBytes;
}

std::size_t HitFileReader::decodeText(std::vector<qn::_RawTpx3Pixel>& out, bool last) {
    const char* const begin = reinterpret_cast<const char*>(pending_.data());
    const char* const end = begin + pending_.size();
    const char* at = begin;
    // A last line without its line end is taken as it stands.
    auto lineEnd = [&](const char* from) {
        const char* newline = std::find(from, end, '\n');
        return newline != end || !last || from == end ? newline : end;
    };
    // Lines may end in CR LF.
    auto withoutReturn = [begin](const char* stop) {
        return stop != begin && stop[-1] == '\r' ? stop - 1 : stop;
    };
    if (!headerRead_) {
        const char* newline = lineEnd(at);
        if (newline == end) {
            if (last) problem_ = path_ + " has no header line";
            return 0;
        }
        const std::string_view header(at, static_cast<std::size_t>(withoutReturn(newline) - at));
        if (header != kTextPixelFileHeader.substr(0, kTextPixelFileHeader.size() - 1)) {
            problem_ = path_ + " is not a text pixel file (its first line is not the header)";
            return 0;
        }
        headerRead_ = true;
        at = newline + 1;
    }
    for (;;) {
        const char* newline = lineEnd(at);
        // Without a newline the rest waits for more bytes, unless this is the last piece and
        // something is left of it.
        if (newline == end && !(last && at != end)) break;
        ++recordsRead_;
        std::uint64_t row = 0, index = 0, toa = 0;
        unsigned tot = 0, ftoa = 0, overflow = 0;
        // Row must parse as a number, but its value is not used. After a failed field the null
        // pointer skips the remaining ones.
        const char* field = parseField(at, newline, row, '\t');
        if (field != nullptr) field = parseField(field, newline, index, '\t');
        if (field != nullptr) field = parseField(field, newline, toa, '\t');
        if (field != nullptr) field = parseField(field, newline, tot, '\t');
        if (field != nullptr) field = parseField(field, newline, ftoa, '\t');
        bool whole = false;
        if (field != nullptr) {
            const char* stop = withoutReturn(newline);
            const auto [next, error] = std::from_chars(field, stop, overflow);
            // Overflow has no separator after it, so it must reach exactly to the line's end;
            // trailing characters make the line invalid.
            whole = error == std::errc{} && next == stop;
        }
        if (!whole || !fitsRecord(index, ftoa, tot, overflow)) {
            problem_ = path_ + ": line " + std::to_string(recordsRead_ + 1) + " is not a hit";
            return static_cast<std::size_t>(at - begin);
        }
        out.push_back(hitRecord(static_cast<std::uint32_t>(index), toa, ftoa, tot, overflow));
        at = newline == end ? end : newline + 1;
    }
    return static_cast<std::size_t>(at - begin);
}

}  // namespace brix::recorded
