// Keeping data files whole: what an existing file holds before a save appends to it,
// and the cut back to the last whole record after a write that fell short.
#pragma once

#include "pixels/save_target.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace brix {

// What a regular data file holds, as far as appending to it goes.
enum class DataFileState {
    Empty,        // no byte, or only the beginning of the expected header: it gets the header
    Whole,        // the expected header and whole records: a save appends after them
    OtherKind,    // begins with something else than the expected header
    OtherHeader,  // a raw file header of another readout, format code or channel mask
    TornEnd,      // the header, then records of which the last is not whole
    Unreadable,   // a read failed
};

// Examines the size bytes of the regular file open as fd, read with pread. header is what this
// object writes at the start of a file of kind (empty for binary pixel files, which have none).
DataFileState examineDataFile(int fd, std::uint64_t size, PixelFileKind kind,
                              std::string_view header);

// Why a file in that state is not appended to, for the host log.
const char* refusalReason(DataFileState state, PixelFileKind kind);

// After a write that stored only `stored` of its bytes, of which the first `keep` form whole
// records, cuts the file back by the rest, so that it ends on its last whole record again.
// True when the file ends on a whole record afterwards; false when it could not be cut (errno
// set), which only a regular file can be: pipes and devices are left as they are.
bool cutBackShortWrite(std::FILE* file, std::size_t stored, std::size_t keep);

}  // namespace brix
