// The ring's writers: raw packet files and pixel files written straight from the ring, as the
// main reader, block by block.
#include "pixels/tpx3pixelsdax.h"

#include "pixels/pixel_file_writer.h"
#include "pixels/raw_file_writer.h"
#include "pixels/raw_pixel_store.h"

#include "qn/status_codes.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <span>
#include <system_error>

namespace HwDax {

int Tpx3PixelsDax::saveRawDataHeader(std::FILE* file) {
    const auto header = brix::rawFileHeader(quad_, rawFormatCode(), channelMask_);
    errno = 0;
    if (std::fwrite(header.data(), 1, header.size(), file) == header.size()) return qn::status::kOk;
    return logError(qn::status::kDataWriteFailed, "Cannot write the raw file header (%s)",
                    std::generic_category().message(errno != 0 ? errno : EIO).c_str());
}

int Tpx3PixelsDax::saveRawDataToFile(std::FILE* file, bool) {
    brix::RawWriteOutcome total;
    {
        // The main reader's lock: reinit does not replace the ring under a block being written.
        std::lock_guard guard(pixelArrayLock());
        while (unsigned char* block = ring_.blockToRead()) {
            const brix::RawWriteOutcome outcome =
                brix::writeRawPackets(file, {block, ring_.readBlockBytes()});
            total.lostBytes += outcome.lostBytes;
            if (total.error == 0) total.error = outcome.error;
            ring_.releaseReadBlock();  // even when it did not reach the file: the loss is reported
        }
    }
    if (total.error == 0) return qn::status::kOk;
    return logError(qn::status::kDataWriteFailed,
                    "Cannot write data to the file (%s): %llu bytes of packets not saved",
                    std::generic_category().message(total.error).c_str(),
                    static_cast<unsigned long long>(total.lostBytes));
}

int Tpx3PixelsDax::saveRawDataToPixelFile(std::FILE* file, bool text) {
    // Hits decoded before come first. The blocks the decoder has not taken follow: once saved,
    // event 3 no longer decodes, and they would otherwise stay until the ring is full.
    const int arrayResult =
        rawDataProcessed() ? savePixelDataToPixelFile(file, text) : qn::status::kOk;
    BlockOutcome decoded;
    std::uint64_t unsaved = 0;
    int error = 0;
    bool arrayFull = false;
    {
        std::lock_guard guard(pixelArrayLock());
        while (unsigned char* block = ring_.blockToRead()) {
            const std::size_t bytes = ring_.readBlockBytes();
            // As in processRawData: a block whose hits may not all fit waits in the ring until
            // the pixel array has been emptied, rather than lose them.
            if (!roomForReadBlockLocked(bytes)) {
                arrayFull = true;
                break;
            }
            brix::PixelFileWriter writer(file, text, fileRowIndex());
            qn::_RawTpx3Pixel* slots = nextPixelLocked();
            std::size_t stored = 0;
            try {
                decoded.unsupported +=
                    mainDecoder_.decode(std::span<const unsigned char>(block, bytes),
                                        [&](std::span<const DdToaTot::Packet> records) {
                                            brix::storeRawPixels(records, slots + stored);
                                            stored += records.size();
                                            writer.add(records);
                                        });
            } catch (const std::bad_alloc&) {
                decoded.outOfMemory = true;  // the rest of this block cannot be decoded
            }
            writer.flush();
            // The array keeps the hits that reached the file, the first ones of the block.
            commitPixelsLocked(writer.written());
            advanceFileRowIndex(writer.written());
            unsaved += writer.unwritten();
            if (error == 0) error = writer.error();
            ring_.releaseReadBlock();
        }
    }
    report(decoded);
    if (arrayFull) logError(qn::status::kBufferFull, "Pixel buffer full");
    return error == 0 ? arrayResult : reportUnsavedHits(unsaved, error);
}

}  // namespace HwDax
