#include "pixels/tpx3pixelsdax.h"

#include "pixels/packet_wire.h"

#include "base/guarded.h"
#include "base/hw_event.h"
#include "qn/status_codes.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <span>

namespace HwDax {

namespace {
constexpr std::size_t kPixelRecordBytes = sizeof(qn::_RawTpx3Pixel);
// The preview holds this much of the ring at a time, and the writer may wait for it: about a
// quarter of a millisecond of decoding. Whole decoder parts, so that the records are those of
// whole blocks.
constexpr std::size_t kPreviewPieceBytes = 64 * brix::BlockDecoder::kPartBytes;
}  // namespace

Tpx3PixelsDax::Tpx3PixelsDax(qn::IQuorin* host, bool quad) : Tpx3Pixels(host), quad_(quad) {}

Tpx3PixelsDax::~Tpx3PixelsDax() = default;

// The array takes as many bytes as the ring, and at least one read block's worth of hits, so
// that a block can always be decoded whole.
std::size_t Tpx3PixelsDax::pixelRecordsFor(std::size_t ringSize, std::size_t readBlockSize) {
    return std::max(ringSize / kPixelRecordBytes, readBlockSize / DdToaTot::wire::kPacketBytes);
}

bool Tpx3PixelsDax::roomForReadBlockLocked(std::size_t bytes) {
    const std::size_t hits = bytes / DdToaTot::wire::kPacketBytes;
    if (pixelRoomLocked() < hits) return false;
    preparePixelsLocked(hits);
    return true;
}

int Tpx3PixelsDax::reinit(std::size_t size, std::size_t readBlockSize, std::size_t writeBlockSize) {
    brix::RingGeometry geometry = brix::RingGeometry::Taken;
    bool pixelsAllocated = false;
    {
        // The main reader holds this lock while it decodes a block: the ring storage is not
        // replaced under it.
        std::lock_guard guard(pixelArrayLock());
        geometry = ring_.reinit(size, readBlockSize, writeBlockSize);
        mainReference_ = 0;
        previewStreamStarts_ = true;
        pixelsAllocated = resizePixelArrayLocked(pixelRecordsFor(size, readBlockSize));
    }
    if (geometry == brix::RingGeometry::NoMemory) {
        logError(qn::status::kBufferFull, "Cannot allocate %llu bytes for the data ring.",
                 static_cast<unsigned long long>(size));
    }
    if (!pixelsAllocated) reportPixelArrayAllocation(pixelRecordsFor(size, readBlockSize));
    resetCounters();
    beginFrame();  // a host that never hands on FrameReady still gets the next acquisition decoded
    rawDataProcessed_ = false;
    removeAllMetaData();
    requestPreviewReset();
    return qn::status::kOk;
}

void Tpx3PixelsDax::onEvent(int event) {
    brix::guarded(host(), [&] {
        Tpx3Pixels::onEvent(event);
        if (event == brix::DataReady && savedState() == 0 && processData()) processRawData();
    });
}

int Tpx3PixelsDax::destroy() {
    return brix::guarded(host(), qn::status::kConditionNotMet, [&] {
        if (refCount() <= 1) {
            if (frameFactory() != nullptr) frameFactory()->releaseData(this);
            return qn::status::kOk;
        }
        decRefCount();
        return -1;
    });
}

qn::IMpxFrame* Tpx3PixelsDax::previewMpxFrame() {
    return brix::guarded(host(), static_cast<qn::IMpxFrame*>(nullptr), [&] {
        std::lock_guard guard(objectLock());
        processPreviewData();
        return createMpxFrame(frameType());
    });
}

void Tpx3PixelsDax::setQuadChannelMask(std::uint32_t mask) {
    std::uint32_t channels = 0;
    for (unsigned c = 0; c < 4; ++c) {
        if (((mask >> (8 * c)) & 0xFFu) != 0) channels |= 1u << c;
    }
    channelMask_ = channels;
}

void Tpx3PixelsDax::processRawData() {
    rawDataProcessed_ = true;
    BlockOutcome total;
    {
        std::lock_guard guard(pixelArrayLock());
        // One read block per call: the host's records, and its copy of them, stay one block in
        // size however far it lags; the device raises DataReady again while the host takes
        // blocks and more wait. A block is taken only when all its hits fit: otherwise it
        // waits in the ring (and the writer waits for room) until the host has read the
        // pixels, instead of losing the hits that did not fit.
        unsigned char* block = ring_.blockToRead();
        const std::size_t bytes = block != nullptr ? ring_.readBlockBytes() : 0;
        if (block == nullptr || !roomForReadBlockLocked(bytes)) return;
        try {
            total.unsupported +=
                mainDecoder_.decode(std::span<const unsigned char>(block, bytes), mainReference_,
                                    [&](std::span<const DdToaTot::Packet> records) {
                                        total.dropped += appendDecoded(records);
                                    });
        } catch (const std::bad_alloc&) {
            total.outOfMemory = true;  // the rest of this block cannot be decoded
        }
        ring_.releaseReadBlock();
    }
    report(total);
}

void Tpx3PixelsDax::processPreviewData() {
    using Clock = std::chrono::steady_clock;
    std::lock_guard objectGuard(objectLock());
    if (ring_.getReadBlockSize() == 0 || ring_.getPreviewDataSize() < ring_.getReadBlockSize())
        return;
    preparePreviewLocked();
    // While the stream comes in, the preview gives way to the data: it decodes for at most as
    // long as the host let pass since the last one (half of the host's time), and stops
    // while the main reader is behind, which needs the machine more. What it leaves waits for
    // the next preview, or is overwritten, as when the host asks too seldom. At the stream's
    // end it takes all there is.
    const bool streaming = !ring_.wasLastDataCommit();
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = started + (started - previewEnded_);
    const auto goOn = [&] {
        if (!streaming) return true;
        const bool readerBehind = ring_.getValidDataSize() > 2 * ring_.getReadBlockSize();
        return !readerBehind && Clock::now() < deadline;
    };
    if (previewStreamStarts_.exchange(false)) previewReference_ = 0;
    brix::PreviewAccumulators target = accumulators();
    BlockOutcome total;
    ring_.readPreview(
        kPreviewPieceBytes,
        [&](std::span<const unsigned char> piece, bool startsBlock) {
            if (startsBlock) previewBlock_ = {};
            try {
                previewBlock_.unsupported += previewDecoder_.decode(
                    piece, previewReference_, [&](std::span<const DdToaTot::Packet> records) {
                        for (const DdToaTot::Packet& hit : records) target.add(hit);
                        previewBlock_.records += records.size();
                        if (!records.empty()) previewBlock_.lastToa = records.back().toa >> 4;
                    });
            } catch (const std::bad_alloc&) {
                previewBlock_.outOfMemory = true;
            }
            return goOn();
        },
        [&] {
            addTotalPixels(previewBlock_.records);
            const BlockOutcome& block = previewBlock_;
            const std::uint64_t now = block.records != 0 ? block.lastToa : lastPreviewTime();
            brix::fadeLastHits(target.cells, now, fadeWindowSize());
            setLastPreviewTime(now);
            total.unsupported += block.unsupported;
            total.outOfMemory = total.outOfMemory || block.outOfMemory;
            previewBlock_ = {};
        });
    previewEnded_ = Clock::now();
    report(total);
}

void Tpx3PixelsDax::report(const BlockOutcome& outcome) {
    if (outcome.dropped != 0) logError(qn::status::kBufferFull, "Buffer for pixels full.");
    if (outcome.unsupported != 0) {
        // Packets of the unsupported types 1 and 2; the block's other hits are kept.
        logError(qn::status::kUnsupportedPackets,
                 "Skipped %llu packets of unsupported type in the data stream.",
                 static_cast<unsigned long long>(outcome.unsupported));
    }
    if (outcome.outOfMemory) {
        logError(qn::status::kBufferFull,
                 "Not enough memory to decode a data block; its hits are lost.");
    }
}

}  // namespace HwDax
