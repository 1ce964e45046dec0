// Element type codes of metadata items and frame pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qn {

enum DataType : std::uint8_t {
    kTypeChar = 0,
    kTypeByte = 1,
    kTypeI16 = 2,
    kTypeU16 = 3,
    kTypeI32 = 4,
    kTypeU32 = 5,
    kTypeI64 = 6,
    kTypeU64 = 7,
    kTypeFloat = 8,
    kTypeDouble = 9,
    kTypeBool = 10,
    kTypeString = 11,
};

inline constexpr std::uint32_t kDataTypeCount = 12;

inline constexpr std::array<const char*, kDataTypeCount> typeNames{
    "char", "byte", "i16", "u16", "i32", "u32", "i64", "u64", "float", "double", "bool", "string"};

/// Element size in bytes; a string element is a pointer.
inline constexpr std::array<std::size_t, kDataTypeCount> sizeofType{1, 1, 2, 2, 4, 4,
                                                                    8, 8, 4, 8, 4, 8};

}  // namespace qn
