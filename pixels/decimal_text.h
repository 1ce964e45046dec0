// Unsigned decimal text at memory speed, for the text pixel file: the digit count from the bit
// width, the digits eight at a time without branches. The general formatters branch per digit
// pair, and on the random widths of hit fields those branches mispredict: the text file would
// reach only a fraction of its speed.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace brix::decimal {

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

// The eight decimal digits of value < 10^8 as ASCII, the first digit in the lowest byte,
// computed for all digits at once in 16- and 32-bit lanes of one word.
inline std::uint64_t eightDigits(std::uint32_t value) {
    const std::uint64_t halves = value / 10000 | std::uint64_t{value % 10000} << 32;
    const std::uint64_t high2 = ((halves * 10486) >> 20) & 0x0000007F0000007Full;  // halves / 100
    const std::uint64_t pairs = (halves - 100 * high2) << 16 | high2;
    std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;  // pairs / 10
    tens |= (pairs - 10 * tens) << 8;
    return tens | 0x3030303030303030ull;
}

// Writes value at out and returns the end of its digits. Up to 7 bytes beyond the end may be
// written too: the digits are stored eight at a time, without a branch on their count (hit
// fields have random widths, which branches would mispredict).
template <class Unsigned>
char* write(char* out, Unsigned value) {
    constexpr std::uint64_t kEightDigits = 100000000;
    const std::uint64_t wide = value;
    if (wide >= kEightDigits) {
        out = write(out, wide / kEightDigits);
        const std::uint64_t last = eightDigits(static_cast<std::uint32_t>(wide % kEightDigits));
        std::memcpy(out, &last, sizeof last);
        return out + 8;
    }
    const unsigned digits = digitCount(wide);
    const std::uint64_t text = eightDigits(static_cast<std::uint32_t>(wide)) >> (8 * (8 - digits));
    std::memcpy(out, &text, sizeof text);
    return out + digits;
}

// Numbers below this have their text in a table: ToT, FToA and the overflow flag always do.
inline constexpr unsigned kTabled = 1024;

struct TabledText {
    char digits[4];
    std::uint32_t length;
};

inline constexpr std::array<TabledText, kTabled> kTabledTexts = [] {
    std::array<TabledText, kTabled> texts{};
    for (unsigned value = 0; value < kTabled; ++value) {
        TabledText& text = texts[value];
        text.length = value >= 1000 ? 4 : value >= 100 ? 3 : value >= 10 ? 2 : 1;
        for (unsigned rest = value, at = text.length; at-- > 0; rest /= 10) {
            text.digits[at] = static_cast<char>('0' + rest % 10);
        }
    }
    return texts;
}();

// Writes value < kTabled at out (4 bytes are written) and returns the end of its digits.
inline char* writeTabled(char* out, unsigned value) {
    const TabledText& text = kTabledTexts[value];
    std::memcpy(out, text.digits, sizeof text.digits);
    return out + text.length;
}

// The text of a 32-bit counter that steps up by one and wraps to 0: a step changes the last
// digits in place, which costs far less than converting the number again.
class Counter32 {
public:
    explicit Counter32(std::uint32_t start) { set(start); }

    // Writes the text at out (16 bytes are written) and returns the end of its digits.
    char* writeTo(char* out) const {
        std::memcpy(out, text_, 16);
        return out + length_;
    }

    void next() {
        if (++value_ == 0) {
            set(0);
            return;
        }
        unsigned at = length_;
        while (at > 0 && text_[at - 1] == '9') text_[--at] = '0';
        if (at == 0) {
            std::memmove(text_ + 1, text_, length_++);
            text_[0] = '1';
        } else {
            ++text_[at - 1];
        }
    }

private:
    void set(std::uint32_t value) {
        value_ = value;
        length_ = static_cast<unsigned>(write(text_, value) - text_);
    }

    char text_[24] = {};  // at most 10 digits, and room for the 16-byte store
    unsigned length_ = 0;
    std::uint32_t value_ = 0;
};

}  // namespace brix::decimal
