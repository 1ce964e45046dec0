// Counts hits and sums the simulated readout's checksum terms over them, so that what a
// host received or saved can be compared with what the readout sent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "qn/tpx3_pixel.h"

namespace hostcli {

struct HitTally {
    std::uint64_t hits = 0;
    std::uint64_t checksum = 0;
};

/// The checksum term of one hit (matrix index, ToT, fine ToA).
using ChecksumTerm = std::function<std::uint64_t(std::uint32_t, std::uint32_t, std::uint32_t)>;

void addHits(HitTally& tally, std::span<const qn::_RawTpx3Pixel> hits, const ChecksumTerm& term);

/// The hits of a binary (.t3p) or text (.t3pa) pixel file; nothing for another kind or a file
/// that cannot be read or parsed. Without a term the checksum stays 0.
std::optional<HitTally> tallyPixelFile(const std::string& path, const ChecksumTerm& term);

}  // namespace hostcli
