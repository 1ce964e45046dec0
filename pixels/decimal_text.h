// Unsigned decimal text at memory speed, for the text pixel file: the digit count from the bit
// width, then two digits per step from a table. The general formatters check widths, signs and
// padding for every number, which costs the text file half its speed.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace brix::decimal {

inline constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// 10^n, except 0 for n = 0 so that 0 counts one digit.
inline constexpr std::array<std::uint64_t, 20> kPowers = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::size_t n = 1; n < powers.size(); ++n) powers[n] = power *= 10;
    return powers;
}();

inline unsigned digitCount(std::uint64_t value) {
    // bit width * log10(2), rounded down: the count or one less.
    const unsigned guess = (static_cast<unsigned>(std::bit_width(value | 1)) * 1233) >> 12;
    return guess + (value >= kPowers[guess] ? 1u : 0u);
}

// Writes value at out; returns the end of its digits.
template <class Unsigned>
char* write(char* out, Unsigned value) {
    char* const end = out + digitCount(value);
    char* at = end;
    while (value >= 100) {
        at -= 2;
        std::memcpy(at, &kDigitPairs[static_cast<std::size_t>(value % 100) * 2], 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(at - 2, &kDigitPairs[static_cast<std::size_t>(value) * 2], 2);
    } else {
        at[-1] = static_cast<char>('0' + value);
    }
    return end;
}

}  // namespace brix::decimal
