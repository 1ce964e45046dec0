// Helpers for the pixel data tests: simulated raw chunks, a writer that fills the ring the way
// the device's reader thread does, and the one-packet oracle for a read block.
#pragma once

#include "brix_sim.h"
#include "pixels/one_packet_decoder.h"
#include "pixels/pixel_conversions.h"
#include "pixels/tpx3pixelsdax.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace pixels_test {

inline constexpr std::size_t kChunkBytes = BRIX_SIM_CHUNK_BYTES;

// Whole chunks of a simulated uniform stream, as the SDK delivers them.
inline std::vector<std::vector<std::uint8_t>> simChunks(std::size_t count, double hitRate,
                                                        std::uint64_t seed) {
    BrixSimSource source{BRIX_SIM_SOURCE_UNIFORM, hitRate, seed, nullptr, 1000};
    BrixSimStream* stream = brix_sim_stream_new(&source, 1000.0);
    std::vector<std::vector<std::uint8_t>> chunks;
    while (stream != nullptr && chunks.size() < count) {
        const std::uint8_t* data = nullptr;
        std::uint64_t size = 0;
        if (brix_sim_stream_next(stream, &data, &size) != 0 || size != kChunkBytes) break;
        chunks.emplace_back(data, data + size);
    }
    brix_sim_stream_delete(stream);
    return chunks;
}

// Copies one chunk into the ring in write blocks, holding dataLock around the copy and
// letting it go while it waits for room; false when no room came before the deadline.
inline bool writeChunk(HwDax::Tpx3PixelsDax& data, std::span<const std::uint8_t> chunk,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto& ring = data.ring();
    const std::size_t writeBlock = ring.getWriteBlockSize();
    std::unique_lock lock(ring.dataLock());
    for (std::size_t offset = 0; offset < chunk.size(); offset += writeBlock) {
        unsigned char* block = data.blockToWrite();
        while (block == nullptr) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
            block = data.blockToWrite();
        }
        const std::size_t n = std::min(writeBlock, chunk.size() - offset);
        std::memset(block, 0xFF, writeBlock);
        std::memcpy(block, chunk.data() + offset, n);
        data.blockWritten();
    }
    return true;
}

// What a read block must decode to: every well-formed hit, one packet at a time.
inline std::vector<qn::_RawTpx3Pixel> oraclePixels(std::span<const std::uint8_t> block) {
    DdToaTot::Packets packets = DdToaTot::allocatePackets(block.size() / 6);
    DdToaTot::OnePacket::decode(block, packets, DdToaTot::OnePacket::UnsupportedPackets::Skip);
    std::vector<qn::_RawTpx3Pixel> pixels;
    pixels.reserve(packets.size());
    for (const DdToaTot::Packet& p : packets) pixels.push_back(DdToaTot::toRawTpx3Pixel(p));
    return pixels;
}

inline bool samePixels(std::span<const qn::_RawTpx3Pixel> a, std::span<const qn::_RawTpx3Pixel> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

}  // namespace pixels_test
