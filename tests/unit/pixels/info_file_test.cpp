/*
 * Checks the text form of metadata items: the full block with its header, and the value text alone
 * with its length limit. A table gives each case a type code, raw bytes and the expected text, and
 * one loop builds an item from each row and compares. The limit test calls the value text function
 * directly with more data than the limit allows.
 */
#include "pixels/info_file.h"

#include "pixels/metadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <class T>
std::vector<unsigned char> bytesOf(std::initializer_list<T> values) {
    // The values are copied in the machine's own byte order, as a host would hand them over.
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

// The size is passed explicitly because some cases hold a NUL in the middle or have none that
// should count; strlen would lose the bytes after it.
std::vector<unsigned char> bytesOf(const char* text, std::size_t size) {
    return std::vector<unsigned char>(text, text + size);
}

// One row of the table: the item's type code and bytes, and the part of the block that follows the
// name and description line.
struct Case {
    const char* name;
    std::uint8_t type;
    std::vector<unsigned char> data;
    const char* block;  // "" when the item is left out
};

// Widths and signs of every numeric type, the double threshold, bools, and the cuts of the
// character types.
const Case kCases[] = {
    {"byte", 1, bytesOf<std::uint8_t>({0, 255}), "byte[2]\n0 255 "},
    {"i16", 2, bytesOf<std::int16_t>({-32768, 7}), "i16[2]\n-32768 7 "},
    {"u16", 3, bytesOf<std::uint16_t>({65535}), "u16[1]\n65535 "},
    {"i32", 4, bytesOf<std::int32_t>({-2147483647 - 1}), "i32[1]\n-2147483648 "},
    {"u32", 5, bytesOf<std::uint32_t>({4294967295u}), "u32[1]\n4294967295 "},
    {"i64", 6, bytesOf<std::int64_t>({-5, INT64_MAX}), "i64[2]\n-5 9223372036854775807 "},
    {"u64", 7, bytesOf<std::uint64_t>({UINT64_MAX}), "u64[1]\n18446744073709551615 "},
    {"float", 8, bytesOf<float>({1.5f, -0.25f}), "float[2]\n1.500000 -0.250000 "},
    {"double", 9, bytesOf<double>({2.5, 0.000001, -3.0, 1e-5}),
     "double[4]\n2.500000 1e-06 -3 0.000010 "},
    {"bool", 10, bytesOf<std::uint32_t>({1, 0, 0x100}), "bool[3]\nTRUE FALSE TRUE "},
    {"trailing bytes", 3, bytesOf("\x01\x00\x02", 3), "u16[1]\n1 "},
    {"char", 0, bytesOf("abc", 3), "char[3]\nabc"},
    {"char cut at NUL", 0, bytesOf("ab\0cd", 5), "char[5]\nab"},
    {"string", 11, bytesOf("run 7\0xx", 8), "string[1]\nrun 7"},
    {"string without NUL", 11, bytesOf("unterminated", 12), "string[1]\nunterminated"},
    {"empty char", 0, {}, ""},
    {"char starting with NUL", 0, bytesOf("\0a", 2), ""},
    {"shorter than one element", 9, bytesOf("1234567", 7), ""},
};

TEST(InfoFileTest, BlockOfEveryTypeHoldsItsValueText) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        brix::MetaData item("v", "d", c.type, c.data.data(), c.data.size());
        // An item without a printable value gives no text at all, not even a header. Otherwise the
        // header comes first and two newlines end the block, so the u16 row becomes "v" ("d"):,
        // then u16[1], then 65535 and a space.
        const std::string expected =
            *c.block == '\0' ? "" : "\"v\" (\"d\"):\n" + std::string(c.block) + "\n\n";
        EXPECT_EQ(brix::infoFileBlock(item), expected);
    }
}

TEST(InfoFileTest, ValueTextStopsBeforeTheFirstNumberThatDoesNotFit) {
    // Each number has 19 digits and a space, so 1000 of them make 20000 characters, more than the
    // limit.
    std::vector<std::uint64_t> values(1000, 1234567890123456789ull);  // 20 characters each
    brix::MetaData numbers("n", "", 7, values.data(), values.size() * sizeof(std::uint64_t));
    const std::string text = brix::metaDataValueText(numbers);
    // Dividing and multiplying by 20 rounds the limit down to whole numbers: a number that would
    // cross it is left out, not cut.
    EXPECT_EQ(text.size(), brix::kMaxValueTextLength / 20 * 20);
    EXPECT_EQ(text.substr(text.size() - 20), "1234567890123456789 ");

    const std::string longText(20000, 'x');
    brix::MetaData characters("c", "", 0, longText.data(), longText.size());
    // Character data has no elements to keep whole, so it is cut exactly at the limit.
    EXPECT_EQ(brix::metaDataValueText(characters).size(), brix::kMaxValueTextLength);
}

}  // namespace
