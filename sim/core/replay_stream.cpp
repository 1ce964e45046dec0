// Replay of a recorded raw file: the packets after its 16-byte header, unchanged, cut into
// chunks of whole packets.
#include "brix_sim_packets.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "sim/core/chunk_stream.h"

namespace brix::sim {
namespace {

namespace pk = packets;

constexpr std::size_t kHeaderBytes = 16;

// Opening a FIFO would wait for a writer, and a device may never end: only a regular file
// is replayed.
const std::string& regularFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw std::runtime_error(path + " is not a regular file");
    return path;
}

class ReplayStream final : public ChunkStream {
public:
    ReplayStream(const std::string& path, std::size_t chunkBytes)
        : file_(regularFile(path), std::ios::binary),
          buffer_(chunkBytes / pk::kPacketBytes * pk::kPacketBytes) {
        if (!file_) throw std::runtime_error("cannot open raw file " + path);
        std::array<char, kHeaderBytes> header{};
        file_.read(header.data(), header.size());
        const bool known = std::memcmp(header.data() + 3, "USB3", 4) == 0 ||
                           std::memcmp(header.data() + 3, "QUAD", 4) == 0;
        if (file_.gcount() != static_cast<std::streamsize>(kHeaderBytes) ||
            static_cast<unsigned char>(header[0]) != 0xDA || !known)
            throw std::runtime_error(path + " is not a raw packet file");
    }

    std::span<const std::uint8_t> next() override {
        stats_ = {};
        file_.read(reinterpret_cast<char*>(buffer_.data()),
                   static_cast<std::streamsize>(buffer_.size()));
        const auto got = static_cast<std::size_t>(file_.gcount());
        const std::size_t size = got / pk::kPacketBytes * pk::kPacketBytes;
        for (std::size_t at = 0; at < size; at += pk::kPacketBytes) {
            const std::uint64_t word = pk::load(buffer_.data() + at);
            if (pk::type(word) == pk::kTypeHit) {
                reference_ = pk::extendHit(reference_, word);
                ++stats_.hits;
                stats_.checksum += pk::checksumTerm(pk::index(word), pk::tot(word), pk::ftoa(word));
            } else {
                reference_ = pk::extendControl(reference_, word);
            }
            if (!first_) first_ = reference_;
        }
        stats_.packets = size / pk::kPacketBytes;
        stats_.bytes = size;
        return {buffer_.data(), size};
    }

    const ChunkStats& chunkStats() const override { return stats_; }
    std::uint64_t chunkElapsedTicks() const override {
        return first_ && reference_ > *first_ ? reference_ - *first_ : 0;
    }

private:
    std::ifstream file_;
    std::vector<std::uint8_t> buffer_;
    ChunkStats stats_;
    std::uint64_t reference_ = 0;
    std::optional<std::uint64_t> first_;
};

}  // namespace

std::unique_ptr<ChunkStream> makeReplayStream(const std::string& path, std::size_t chunkBytes) {
    return std::make_unique<ReplayStream>(path, chunkBytes);
}

}  // namespace brix::sim
