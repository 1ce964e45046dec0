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
    ReplayStream(const std::string& path, std::size_t chunkBytes, std::uint64_t mostTicks)
        : file_(regularFile(path), std::ios::binary),
          buffer_(chunkBytes / pk::kPacketBytes * pk::kPacketBytes),
          mostTicks_(mostTicks) {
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
        // Packets read for the last chunk but left for this one move to the front.
        std::memmove(buffer_.data(), buffer_.data() + handedOut_, carried_);
        file_.read(reinterpret_cast<char*>(buffer_.data() + carried_),
                   static_cast<std::streamsize>(buffer_.size() - carried_));
        const std::size_t got = carried_ + static_cast<std::size_t>(file_.gcount());
        const std::size_t read = got / pk::kPacketBytes * pk::kPacketBytes;
        std::size_t size = 0;
        const std::optional<std::uint64_t> chunkStart = first_ ? std::optional(reference_) : first_;
        for (; size < read; size += pk::kPacketBytes) {
            const std::uint64_t word = pk::load(buffer_.data() + size);
            const bool hit = pk::type(word) == pk::kTypeHit;
            const std::uint64_t time =
                hit ? pk::extendHit(reference_, word) : pk::extendControl(reference_, word);
            // A chunk spans at most mostTicks of the recording: the rest waits for the next.
            const std::uint64_t start = chunkStart.value_or(first_.value_or(time));
            if (mostTicks_ != 0 && size != 0 && time > start + mostTicks_) break;
            reference_ = time;
            if (!first_) first_ = reference_;
            if (hit) {
                ++stats_.hits;
                stats_.checksum += pk::checksumTerm(pk::index(word), pk::tot(word), pk::ftoa(word));
            }
        }
        handedOut_ = size;
        carried_ = read - size;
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
    const std::uint64_t mostTicks_;  // 0: chunks as large as the buffer
    std::size_t handedOut_ = 0;      // bytes of the buffer the last chunk handed out
    std::size_t carried_ = 0;        // whole packets after them, read but not handed out
    std::uint64_t reference_ = 0;
    std::optional<std::uint64_t> first_;
};

}  // namespace

std::unique_ptr<ChunkStream> makeReplayStream(const std::string& path, std::size_t chunkBytes,
                                              std::uint64_t mostTicks) {
    return std::make_unique<ReplayStream>(path, chunkBytes, mostTicks);
}

}  // namespace brix::sim
