/*
 * Turns host pixel bytes into readout bytes by reinterpreting each byte as a cell and passing it
 * to the caller's encoder. The Timepix matrix keeps one byte per pixel; the Timepix3 one packs
 * four 6-bit codes into three bytes and goes by column. createBinaryCell() and tpx3CellCode() have
 * the signatures of such encoders and only reorder bits.
 */
#include "device/pixel_config_codec.h"

#include <bit>

namespace brix {

namespace {

template <typename Cell>
Cell asCell(unsigned char byte) {
    return std::bit_cast<Cell>(byte);
}

unsigned char asByte(auto cell) { return std::bit_cast<unsigned char>(cell); }

// output bit i takes input bit from[i]
template <std::size_t N>
char permuteBits(unsigned char in, const unsigned (&from)[N]) {
    unsigned out = 0;
    for (std::size_t i = 0; i < N; ++i) out |= ((in >> from[i]) & 1u) << i;
    return static_cast<char>(out);
}

}  // namespace

char createBinaryCell(const qn::_TPXPixCfg& cell) {
    // Input 0x01 has only bit 0 set, which output bit 1 takes, so the code is 0x02.
    static constexpr unsigned kFrom[8] = {7, 0, 2, 6, 4, 5, 3, 1};
    return permuteBits(asByte(cell), kFrom);
}

char tpx3CellCode(const qn::_TPX3PixCfg& cell) {
    static constexpr unsigned kFrom[6] = {0, 4, 3, 2, 1, 5};
    return permuteBits(asByte(cell), kFrom);
}

std::vector<std::uint8_t> buildTpxReadoutMatrix(const unsigned char* cfg,
                                                const TpxCellEncoder& encoder) {
    std::vector<std::uint8_t> matrix(kMatrixPixels);
    for (std::size_t i = 0; i < kMatrixPixels; ++i) {
        matrix[i] = static_cast<std::uint8_t>(encoder(asCell<qn::_TPXPixCfg>(cfg[i])));
    }
    return matrix;
}

std::vector<std::uint8_t> buildTpx3ReadoutMatrix(const unsigned char* cfg,
                                                 const Tpx3CellEncoder& encoder) {
    std::vector<std::uint8_t> matrix(kTpx3ReadoutMatrixBytes);
    for (std::size_t c = 0; c < 256; ++c) {
        for (std::size_t g = 0; g < 64; ++g) {
            std::uint32_t packed = 0;
            for (std::size_t m = 0; m < 4; ++m) {
                const auto cell = asCell<qn::_TPX3PixCfg>(cfg[(4 * g + m) * 256 + c]);
                // The mask keeps an encoder's upper two bits out of the neighbouring code.
                const auto code = static_cast<std::uint32_t>(encoder(cell)) & 0x3Fu;
                packed |= code << (6 * m);
            }
            // Row 5 of column 2 is input byte 1282; with g = 1 and m = 1 its code fills bits 6 to
            // 11 of the three bytes at 387.
            std::uint8_t* out = &matrix[c * 192 + 3 * g];
            out[0] = static_cast<std::uint8_t>(packed);
            out[1] = static_cast<std::uint8_t>(packed >> 8);
            out[2] = static_cast<std::uint8_t>(packed >> 16);
        }
    }
    return matrix;
}

}  // namespace brix
