// Reads pixel data files back from their documented layout, independently of the writers: a
// text pixel file line by line, a binary pixel file record by record, and the records written
// out by hand, so that a test can tell the bytes a file must hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace pixels_test {

inline const std::string kTextHeader = "Index\tMatrix Index\tToA\tToT\tFToA\tOverflow\n";

struct Hit {
    std::uint32_t index;
    std::uint64_t toa;
    std::uint32_t tot;
    std::uint32_t ftoa;
    std::uint32_t overflow = 0;
    bool operator==(const Hit&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Hit& h) {
    return out << "{" << h.index << ", " << h.toa << ", " << h.tot << ", " << h.ftoa << ", "
               << h.overflow << "}";
}

struct Row {
    std::uint64_t index;
    Hit hit;
};

// Six tab-separated unsigned decimals per line, each line ended by a line feed; a file that
// does not parse whole is a test failure.
inline std::vector<Row> parseText(const std::string& text) {
    EXPECT_EQ(text.substr(0, kTextHeader.size()), kTextHeader);
    std::vector<Row> rows;
    rows.reserve(text.size() / 16);
    const char* at = text.data() + std::min(text.size(), kTextHeader.size());
    const char* const end = text.data() + text.size();
    while (at < end) {
        std::uint64_t fields[6] = {};
        for (int f = 0; f < 6; ++f) {
            const auto [next, error] = std::from_chars(at, end, fields[f]);
            const char separator = f < 5 ? '\t' : '\n';
            if (error != std::errc() || next == end || *next != separator) {
                ADD_FAILURE() << "malformed line " << rows.size() << " at field " << f;
                return rows;
            }
            at = next + 1;
        }
        rows.push_back(
            {fields[0],
             {static_cast<std::uint32_t>(fields[1]), fields[2],
              static_cast<std::uint32_t>(fields[3]), static_cast<std::uint32_t>(fields[4]),
              static_cast<std::uint32_t>(fields[5])}});
    }
    return rows;
}

// Whole 16-byte records; a file that ends inside one is a test failure.
inline std::vector<Hit> parseBinary(const std::string& bytes) {
    EXPECT_EQ(bytes.size() % 16, 0u);
    std::vector<Hit> hits;
    hits.reserve(bytes.size() / 16);
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        Hit h{};
        std::uint16_t tot = 0;
        std::uint8_t overflow = 0, ftoa = 0;
        std::memcpy(&h.index, &bytes[at], 4);
        std::memcpy(&h.toa, &bytes[at + 4], 8);
        std::memcpy(&overflow, &bytes[at + 12], 1);
        std::memcpy(&ftoa, &bytes[at + 13], 1);
        std::memcpy(&tot, &bytes[at + 14], 2);
        h.tot = tot;
        h.ftoa = ftoa;
        h.overflow = overflow;
        hits.push_back(h);
    }
    return hits;
}

// The 16-byte header, then whole 6-byte packets; a file that ends inside one is a test
// failure. Returns the packets as 48-bit words.
inline std::vector<std::uint64_t> parseRaw(const std::string& bytes) {
    EXPECT_GE(bytes.size(), 16u);
    EXPECT_EQ((bytes.size() - std::min<std::size_t>(bytes.size(), 16)) % 6, 0u);
    std::vector<std::uint64_t> words;
    for (std::size_t at = 16; at + 6 <= bytes.size(); at += 6) {
        std::uint64_t word = 0;
        for (int i = 0; i < 6; ++i)
            word |= std::uint64_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
        words.push_back(word);
    }
    return words;
}

inline std::vector<Hit> hitsOf(const std::vector<Row>& rows) {
    std::vector<Hit> hits;
    hits.reserve(rows.size());
    for (const Row& r : rows) hits.push_back(r.hit);
    return hits;
}

// One text line as the format prescribes it: the row's low 32 bits, then the hit's fields.
inline std::string textLine(std::uint64_t row, const Hit& h) {
    return std::to_string(row & 0xFFFFFFFFu) + "\t" + std::to_string(h.index) + "\t" +
           std::to_string(h.toa) + "\t" + std::to_string(h.tot) + "\t" + std::to_string(h.ftoa) +
           "\t" + std::to_string(h.overflow) + "\n";
}

// One binary record: matrix index u32, ToA u64, overflow u8, FToA u8, ToT u16, little-endian.
inline std::string binaryRecord(const Hit& h) {
    std::string record(16, '\0');
    for (int i = 0; i < 4; ++i) record[i] = static_cast<char>(h.index >> (8 * i));
    for (int i = 0; i < 8; ++i) record[4 + i] = static_cast<char>(h.toa >> (8 * i));
    record[12] = static_cast<char>(h.overflow);
    record[13] = static_cast<char>(h.ftoa);
    record[14] = static_cast<char>(h.tot);
    record[15] = static_cast<char>(h.tot >> 8);
    return record;
}

// One raw packet: the 48-bit word, little-endian.
inline std::string rawPacket(std::uint64_t word) {
    std::string packet(6, '\0');
    for (int i = 0; i < 6; ++i) packet[i] = static_cast<char>(word >> (8 * i));
    return packet;
}

}  // namespace pixels_test
