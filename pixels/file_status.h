// Status codes of the pixel data files, beside the shared ones of qn/status_codes.h.
#pragma once

namespace brix::file_status {

// A data write stored less than asked (a full disk, a closed pipe): data did not reach the file.
inline constexpr int kDataWriteFailed = -1011;
// Writing the metadata file failed.
inline constexpr int kInfoWriteFailed = -1012;

}  // namespace brix::file_status
