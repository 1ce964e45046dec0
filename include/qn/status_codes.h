// Status codes shared by host and plug-in: 0 is success, SDK statuses pass through unchanged.
#pragma once

namespace qn::status {

inline constexpr int kOk = 0;
inline constexpr int kBadRequest = -1004;   ///< bad pixel request, buffer too small
inline constexpr int kNullPointer = -1005;  ///< a required pointer is null, invalid type
inline constexpr int kCannotOpenFile = -1010;
inline constexpr int kDataWriteFailed =
    -1011;  ///< data did not reach the file (full disk, closed pipe)
inline constexpr int kInfoWriteFailed = -1012;  ///< the metadata file was not written
inline constexpr int kNotFound = -1016;
inline constexpr int kOutOfRange = -1018;  ///< value out of range, unsupported mode
inline constexpr int kLockFailed = -1019;
inline constexpr int kNotSupported = -1026;
inline constexpr int kAlreadyExists = -1028;
inline constexpr int kConditionNotMet = -1030;  ///< a readout condition is not met
inline constexpr int kBufferFull = -1035;
inline constexpr int kUnsupportedPackets =
    -1040;  ///< a read block held packets the decoder does not know

/// What a status means, in a few words; every other status is the SDK's own.
constexpr const char* text(int status) noexcept {
    switch (status) {
        case kOk:
            return "success";
        case kBadRequest:
            return "bad request";
        case kNullPointer:
            return "a required pointer is null or a type is invalid";
        case kCannotOpenFile:
            return "the file cannot be opened";
        case kDataWriteFailed:
            return "data did not reach the file";
        case kInfoWriteFailed:
            return "the metadata file was not written";
        case kNotFound:
            return "not found";
        case kOutOfRange:
            return "value out of range or mode not supported";
        case kLockFailed:
            return "the lock was not taken";
        case kNotSupported:
            return "not supported";
        case kAlreadyExists:
            return "already exists";
        case kConditionNotMet:
            return "a readout condition is not met";
        case kBufferFull:
            return "buffer full";
        case kUnsupportedPackets:
            return "packets of an unsupported type";
        default:
            return "a status of the device SDK";
    }
}

}  // namespace qn::status
