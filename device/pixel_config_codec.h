// Conversion of a host pixel-configuration matrix (one byte per pixel, row-major) into the
// byte layout the readout loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "qn/pixcfg.h"

namespace brix {

inline constexpr std::size_t kMatrixPixels = 256 * 256;
inline constexpr std::size_t kTpx3ReadoutMatrixBytes = kMatrixPixels / 4 * 3;

using TpxCellEncoder = std::function<char(const qn::_TPXPixCfg&)>;
using Tpx3CellEncoder = std::function<char(const qn::_TPX3PixCfg&)>;

/// Timepix cell code: output bits 0..7 from input bits 7, 0, 2, 6, 4, 5, 3, 1.
char createBinaryCell(const qn::_TPXPixCfg& cell);

/// Timepix3 cell code: output bits 0..5 from input bits 0, 4, 3, 2, 1, 5; bits 6, 7 are 0.
char tpx3CellCode(const qn::_TPX3PixCfg& cell);

/// 65,536 bytes: the cell code of every input byte, in input order.
/// cfg must hold a whole matrix.
std::vector<std::uint8_t> buildTpxReadoutMatrix(const unsigned char* cfg,
                                                const TpxCellEncoder& encoder);

/// 49,152 bytes, column by column: for column c and row group g the three bytes at
/// c * 192 + 3g hold the four 6-bit codes of rows 4g..4g+3, little-endian, row 4g lowest.
/// cfg must hold a whole matrix.
std::vector<std::uint8_t> buildTpx3ReadoutMatrix(const unsigned char* cfg,
                                                 const Tpx3CellEncoder& encoder);

}  // namespace brix
