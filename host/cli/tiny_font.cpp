/*
 * Draws text from a table of 15-bit glyphs: drawText looks each character up, walks its rows and
 * columns and calls plot for the set bits, each enlarged to a square block. textWidth gives the
 * matching width without drawing.
 */
#include "host/cli/tiny_font.h"

namespace hostcli {

namespace {

// Each glyph: five rows of three bits, the top row in the highest bits.
struct Glyph {
    char character;
    std::uint16_t rows;
};

// Each row is one octal digit with the left pixel worth 4: '1' packs to octal 26227, and its
// second row, 6, sets the left and middle pixels.
constexpr std::uint16_t rows(int r0, int r1, int r2, int r3, int r4) {
    return static_cast<std::uint16_t>(r0 << 12 | r1 << 9 | r2 << 6 | r3 << 3 | r4);
}

constexpr Glyph kGlyphs[] = {
    {'0', rows(7, 5, 5, 5, 7)}, {'1', rows(2, 6, 2, 2, 7)}, {'2', rows(7, 1, 7, 4, 7)},
    {'3', rows(7, 1, 3, 1, 7)}, {'4', rows(5, 5, 7, 1, 1)}, {'5', rows(7, 4, 7, 1, 7)},
    {'6', rows(7, 4, 7, 5, 7)}, {'7', rows(7, 1, 2, 2, 2)}, {'8', rows(7, 5, 7, 5, 7)},
    {'9', rows(7, 5, 7, 1, 7)}, {'.', rows(0, 0, 0, 0, 2)}, {'-', rows(0, 0, 7, 0, 0)},
    {'+', rows(0, 2, 7, 2, 0)}, {'e', rows(0, 7, 7, 4, 7)}, {'c', rows(0, 7, 4, 4, 7)},
    {'o', rows(0, 7, 5, 5, 7)}, {'u', rows(0, 5, 5, 5, 7)}, {'n', rows(0, 6, 5, 5, 5)},
    {'t', rows(2, 7, 2, 2, 3)}, {'s', rows(0, 3, 6, 1, 6)}, {'T', rows(7, 2, 2, 2, 2)},
    {'l', rows(6, 2, 2, 2, 7)}, {'g', rows(0, 7, 5, 7, 1)}, {'k', rows(4, 5, 6, 5, 5)},
    {'M', rows(5, 7, 7, 5, 5)}, {'G', rows(7, 4, 5, 5, 7)}, {'r', rows(0, 5, 6, 4, 4)},
};

std::uint16_t glyphRows(char c) {
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.character == c) return glyph.rows;
    }
    // No bit set: the character plots nothing but still takes its place in the line.
    return 0;
}

}  // namespace

// The last glyph has no gap after it: two characters at scale 2 take 2 * 4 * 2 - 2 = 14 pixels.
// Without the test an empty text would be -scale wide.
int textWidth(std::string_view text, int scale) {
    return text.empty() ? 0 : static_cast<int>(text.size()) * (kGlyphWidth + 1) * scale - scale;
}

int drawText(std::string_view text, int x0, int y0, int scale,
             const std::function<void(int, int)>& plot) {
    int x = x0;
    for (char c : text) {
        const std::uint16_t bits = glyphRows(c);
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int column = 0; column < kGlyphWidth; ++column) {
                // Bit 14 is the top left pixel, bit 0 the bottom right; row 1, column 2 is bit 3 *
                // 3 + 0 = 9.
                const int bit = (kGlyphHeight - 1 - row) * kGlyphWidth + (kGlyphWidth - 1 - column);
                if ((bits >> bit & 1) == 0) continue;
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < scale; ++dx) {
                        plot(x + column * scale + dx, y0 + row * scale + dy);
                    }
                }
            }
        }
        x += (kGlyphWidth + 1) * scale;
    }
    return textWidth(text, scale);
}

}  // namespace hostcli
