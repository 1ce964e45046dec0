// Reads a data file back as hit records: raw packets (.t3r, decoded as the plug-in decodes
// them), binary pixels (.t3p) or text pixels (.t3pa). The file may still be growing: each read
// takes what lies whole in it now, and the end is declared once its writer has finished.
//
//     HitFileReader reader(path);
//     if (!reader.problem().empty()) ...           // cannot be opened, or not a known kind
//     while (reader.read(hits, ended) != 0) ...    // hits appended; 0: nothing new for now
//     reader.problem();                            // a malformed or torn file says why here
#pragma once

#include "qn/tpx3_pixel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::recorded {

enum class HitFileKind { Raw, Binary, Text };

// By the name's ending: t3r, t3p or t3pa; nothing for another name.
std::optional<HitFileKind> hitFileKindOf(std::string_view path);

class HitFileReader {
public:
    explicit HitFileReader(const std::string& path);
    ~HitFileReader();
    HitFileReader(const HitFileReader&) = delete;
    HitFileReader& operator=(const HitFileReader&) = delete;

    // Appends to out the hits of what the file holds beyond the last read, up to a few MiB a
    // call, and returns the bytes taken (0: nothing more for now, or a problem). ended: the
    // writer has finished, so a piece at the end is the file's last and is decoded (raw) or is
    // a torn record (pixels).
    std::size_t read(std::vector<qn::_RawTpx3Pixel>& out, bool ended);

    // Why the file cannot be read further; empty while all is well.
    const std::string& problem() const { return problem_; }
    // Raw packets of kinds the decoder does not know, skipped as the plug-in skips them.
    std::uint64_t skippedPackets() const { return skippedPackets_; }

private:
    class Decoder;

    std::size_t fill();
    std::size_t decodeRaw(std::vector<qn::_RawTpx3Pixel>& out, bool ended);
    std::size_t decodeBinary(std::vector<qn::_RawTpx3Pixel>& out, bool ended);
    std::size_t decodeText(std::vector<qn::_RawTpx3Pixel>& out, bool ended);

    std::string path_;
    HitFileKind kind_ = HitFileKind::Binary;
    int fd_ = -1;
    bool headerRead_ = false;
    std::vector<std::uint8_t> pending_;  // bytes read but not yet decoded, a partial unit last
    std::unique_ptr<Decoder> decoder_;
    std::uint64_t reference_ = 0;
    std::uint64_t recordsRead_ = 0;  // records or lines decoded
    std::uint64_t skippedPackets_ = 0;
    std::string problem_;
};

}  // namespace brix::recorded
