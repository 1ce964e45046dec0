/*
 * Turns hits, either raw pixels in memory or records in a saved file, into a count and a sum of
 * checksum terms. Each route unpacks the matrix index, ToT and fine ToA of a hit and hands them to
 * the caller's term. The terms are only added up, so the order of the hits does not change the
 * result.
 */
#include "host/cli/hit_tally.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

namespace hostcli {

namespace {

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Each record is 16 bytes, with the index in bytes 0 to 3, the fine ToA in byte 13 and the ToT in
// bytes 14 and 15. An empty file is a valid tally of 0 hits.
std::optional<HitTally> tallyBinary(std::ifstream& in, const ChecksumTerm& term) {
    HitTally tally;
    char record[16];
    while (in.read(record, sizeof record)) {
        std::uint32_t index;
        std::uint16_t tot;
        std::memcpy(&index, record, 4);
        std::memcpy(&tot, record + 14, 2);
        const auto ftoa = static_cast<unsigned char>(record[13]);
        ++tally.hits;
        if (term) tally.checksum += term(index, tot, ftoa);
    }
    if (in.gcount() != 0) return std::nullopt;  // a torn record
    return tally;
}

std::optional<HitTally> tallyText(std::ifstream& in, const ChecksumTerm& term) {
    HitTally tally;
    std::string line;
    // The first line must match exactly, tabs included, so an empty file is refused while a header
    // without rows gives 0 hits.
    if (!std::getline(in, line) || line != "Index\tMatrix Index\tToA\tToT\tFToA\tOverflow") {
        return std::nullopt;
    }
    while (std::getline(in, line)) {
        unsigned long long row, index, toa;
        unsigned tot, ftoa, overflow;
        if (std::sscanf(line.c_str(), "%llu\t%llu\t%llu\t%u\t%u\t%u", &row, &index, &toa, &tot,
                        &ftoa, &overflow) != 6) {
            return std::nullopt;
        }
        ++tally.hits;
        if (term) tally.checksum += term(static_cast<std::uint32_t>(index), tot, ftoa);
    }
    return tally;
}

}  // namespace

// Adds to what tally already holds, so it can be called block by block. The term is called without
// a check and must hold a function, unlike in the file readers.
void addHits(HitTally& tally, std::span<const qn::_RawTpx3Pixel> hits, const ChecksumTerm& term) {
    for (const auto& hit : hits) {
        const std::uint32_t index = hit.index[0] | hit.index[1] << 8 | hit.index[2] << 16;
        const std::uint16_t ftoaTot = hit.ftoaTot;
        // ToT sits above bit 5, fine ToA in bits 1 to 5, and bit 0 is dropped: 0x1234 gives ToT 72
        // and fine ToA 26.
        tally.checksum += term(index, ftoaTot >> 6, (ftoaTot >> 1) & 0x1Fu);
    }
    tally.hits += hits.size();
}

std::optional<HitTally> tallyPixelFile(const std::string& path, const ChecksumTerm& term) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    if (endsWith(path, "t3pa")) return tallyText(in, term);
    if (endsWith(path, "t3p")) return tallyBinary(in, term);
    return std::nullopt;
}

}  // namespace hostcli
