#include "pixels/whole_records.h"

#include "pixels/packet_wire.h"
#include "pixels/pixel_file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace brix {

namespace {

constexpr std::size_t kHeadBytes = 64;  // more than any header

// Reads size bytes at offset; false on a read error or an early end of the file.
bool readAt(int fd, char* out, std::size_t size, std::uint64_t offset) {
    while (size != 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The signature of a raw file header, whatever its readout, format code and channel mask.
bool beginsLikeRawHeader(std::string_view head) {
    if (head.size() < 7) return false;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    const std::string_view name = head.substr(3, 4);
    return byte(0) == 0xDA && (byte(1) == 1 || byte(1) == 2) && byte(2) == 0x01 &&
           (name == "USB3" || name == "QUAD");
}

// The start of a text pixel file's header line; no binary record begins so (its matrix index
// would be 0x65646E49).
bool beginsLikeTextHeader(std::string_view head) {
    return head.starts_with(kTextPixelFileHeader.substr(0, 6));
}

std::uint64_t recordBytes(PixelFileKind kind) {
    return kind == PixelFileKind::Raw ? DdToaTot::wire::kPacketBytes : kBinaryPixelRecordBytes;
}

}  // namespace

DataFileState examineDataFile(int fd, std::uint64_t size, PixelFileKind kind,
                              std::string_view header) {
    if (size == 0) return DataFileState::Empty;
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)), '\0');
    if (!readAt(fd, head.data(), head.size(), 0)) return DataFileState::Unreadable;
    // A file shorter than the header is what a header write that fell short and could not be
    // cut back leaves, when it is a beginning of the header.
    const bool headerMatches =
        size >= header.size() ? head.starts_with(header) : header.starts_with(head);
    if (!headerMatches) {
        return kind == PixelFileKind::Raw && beginsLikeRawHeader(head) ? DataFileState::OtherHeader
                                                                       : DataFileState::OtherKind;
    }
    if (size < header.size()) return DataFileState::Empty;
    if (kind == PixelFileKind::Text) {
        char last = 0;
        if (!readAt(fd, &last, 1, size - 1)) return DataFileState::Unreadable;
        return last == '\n' ? DataFileState::Whole : DataFileState::TornEnd;
    }
    if (kind == PixelFileKind::Binary && (beginsLikeRawHeader(head) || beginsLikeTextHeader(head)))
        return DataFileState::OtherKind;
    return (size - header.size()) % recordBytes(kind) == 0 ? DataFileState::Whole
                                                           : DataFileState::TornEnd;
}

const char* refusalReason(DataFileState state, PixelFileKind kind) {
    switch (state) {
        case DataFileState::OtherHeader:
            return "it begins with the raw file header of another readout, format code or "
                   "channel mask";
        case DataFileState::Unreadable:
            return "it cannot be read back";
        case DataFileState::TornEnd:
            return kind == PixelFileKind::Text ? "its last line is not whole"
                                               : "its last record is not whole";
        case DataFileState::OtherKind:
            switch (kind) {
                case PixelFileKind::Raw:
                    return "it does not begin with the raw file header";
                case PixelFileKind::Text:
                    return "it does not begin with the header line of a text pixel file";
                default:
                    return "it is not a binary pixel file";
            }
        default:
            return "it can be appended to";
    }
}

bool cutBackShortWrite(std::FILE* file, std::size_t stored, std::size_t keep) {
    if (keep >= stored) return true;
    const int fd = ::fileno(file);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return false;
    // A pipe or a device has taken the bytes already; nothing can take them back.
    if (!S_ISREG(info.st_mode)) return true;
    // The write went to the end of the file (append mode): its last stored - keep bytes are
    // the torn record.
    const auto torn = static_cast<off_t>(stored - keep);
    if (info.st_size < torn) {
        errno = ESPIPE;  // the file changed under the write
        return false;
    }
    return ::ftruncate(fd, info.st_size - torn) == 0;
}

}  // namespace brix
