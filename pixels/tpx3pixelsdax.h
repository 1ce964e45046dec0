// The pixel data object of a data-driven acquisition: a Tpx3Pixels that owns the raw packet
// ring. The device's reader thread fills the ring; a data-ready event decodes every whole read
// block into the pixel array; the preview follows the ring without consuming it.
#pragma once

#include "pixels/block_decoder.h"
#include "pixels/block_ring.h"
#include "pixels/tpx3pixels.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace HwDax {

class Tpx3PixelsDax : public brix::Tpx3Pixels {
public:
    Tpx3PixelsDax(qn::IQuorin* host, bool quad);
    ~Tpx3PixelsDax() override;

    void onEvent(int event) override;
    // The device owns this object: the last release hands it to the frame factory, which
    // must not free it; nothing here ever deletes it.
    int destroy() override;
    qn::IMpxFrame* previewMpxFrame() override;
    // The writers read the ring as the main reader: what they save is consumed.
    int saveRawDataHeader(std::FILE* file) override;
    int saveRawDataToFile(std::FILE* file, bool options) override;
    int saveRawDataToPixelFile(std::FILE* file, bool text) override;

    // Empties the ring for a new geometry (an inconsistent one keeps the old ring), sizes the
    // pixel array to size / 13 records and the preview to the device, and clears counters
    // and metadata. Always 0.
    virtual int reinit(std::size_t size, std::size_t readBlockSize, std::size_t writeBlockSize);
    virtual unsigned char* blockToWrite() { return ring_.blockToWrite(); }
    virtual void blockWritten() { ring_.blockWritten(); }
    // Feeds the read blocks the preview has not seen into the accumulators (while the stream
    // comes in, for at most as long as the time since the last preview).
    virtual void processPreviewData();
    // Decodes every whole read block into the pixel array and releases it.
    virtual void processRawData();

    bool bufferDataReady() { return ring_.bufferDataReady(); }
    std::size_t getValidDataSize() const { return ring_.getValidDataSize(); }
    std::size_t getValidStreamSize() const { return ring_.getValidStreamSize(); }
    std::size_t getWrittenSize() const { return ring_.getWrittenSize(); }
    std::size_t getReadSize() const { return ring_.getReadSize(); }
    std::size_t getAlocatedSize() const { return ring_.getAlocatedSize(); }
    std::size_t getReadBlockSize() const { return ring_.getReadBlockSize(); }
    std::size_t getWriteBlockSize() const { return ring_.getWriteBlockSize(); }
    std::size_t getFreeSize() const { return ring_.getFreeSize(); }
    bool wasLastDataCommit() const { return ring_.wasLastDataCommit(); }
    // End of stream: completes the last partial read block; its unwritten end is never read.
    void commitLastData() { ring_.commitLastData(); }
    // The ring itself, for its locks (the writer holds dataLock around a chunk copy).
    brix::DataDrivenBuff<unsigned char>& ring() { return ring_; }

    // Bit c set for every non-zero byte c of mask.
    void setQuadChannelMask(std::uint32_t mask);
    std::uint32_t quadChannelMask() const { return channelMask_.load(); }
    bool isQuad() const { return quad_; }
    bool rawDataProcessed() const { return rawDataProcessed_.load(); }

private:
    // Decodes one read block and reports what could not be kept.
    struct BlockOutcome {
        std::size_t records = 0;
        std::size_t dropped = 0;
        std::size_t unsupported = 0;
        bool outOfMemory = false;
        std::uint64_t lastToa = 0;
    };
    void report(const BlockOutcome& outcome);
    static std::size_t pixelRecordsFor(std::size_t ringSize, std::size_t readBlockSize);
    // Whether the pixel array holds the hits of the next read block, of `bytes` bytes of data;
    // if so their slots are mapped.
    bool roomForReadBlockLocked(std::size_t bytes);

    brix::DataDrivenBuff<unsigned char> ring_;
    std::atomic<bool> rawDataProcessed_{false};
    const bool quad_;
    std::atomic<std::uint32_t> channelMask_{0};
    brix::BlockDecoder mainDecoder_;  // pixel array lock
    // The main reader's time reference, carried from one read block to the next (pixel array
    // lock): a block may begin with hits before its first time packet (a replay, a stream cut
    // anywhere), whose times would otherwise be extended against 0.
    std::uint64_t mainReference_ = 0;
    brix::BlockDecoder previewDecoder_;  // object lock
    // The preview's block, carried from one preview to the next (object lock): its outcome so
    // far, the time reference (carried from block to block, as the main reader's); and when the
    // last preview ended.
    std::uint64_t previewReference_ = 0;
    // Set by reinit: the next preview starts its time reference from 0, as a new stream does.
    std::atomic<bool> previewStreamStarts_{true};
    BlockOutcome previewBlock_;
    std::chrono::steady_clock::time_point previewEnded_;
};

}  // namespace HwDax
