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
#include <string>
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
            total.error = outcome.error;
            total.cutError = outcome.cutError;
            ring_.releaseReadBlock();  // even when it did not reach the file: the loss is reported
            // Once a write fell short nothing more is appended in this save: the
            // blocks after this one wait in the ring for the next save.
            if (total.error != 0) break;
        }
    }
    if (total.error == 0) return qn::status::kOk;
    const std::string cut = total.cutError == 0
                                ? std::string()
                                : "; the file could not be cut back to its last whole packet (" +
                                      std::generic_category().message(total.cutError) +
                                      "), later saves refuse it";
    return logError(qn::status::kDataWriteFailed,
                    "Cannot write data to the file (%s): %llu bytes of packets not saved%s",
                    std::generic_category().message(total.error).c_str(),
                    static_cast<unsigned long long>(total.lostBytes), cut.c_str());
}

int Tpx3PixelsDax::saveRawDataToPixelFile(std::FILE* file, bool text) {
    // Hits decoded before come first, those no pixel save has written yet: a second save, also
    // one after event 3, writes none of them twice. The blocks the decoder has not
    // taken follow: once saved, event 3 no longer decodes, and they would otherwise stay until
    // the ring is full.
    if (rawDataProcessed()) {
        const int arrayResult = saveUnsavedPixelsToPixelFile(file, text);
        // Once a write fell short nothing more is appended in this save: the blocks wait in
        // the ring for the next save.
        if (arrayResult != qn::status::kOk) return arrayResult;
    }
    BlockOutcome decoded;
    std::uint64_t unsaved = 0;
    int error = 0;
    int cutError = 0;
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
                decoded.unsupported += mainDecoder_.decode(
                    std::span<const unsigned char>(block, bytes), mainReference_,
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
            error = writer.error();
            cutError = writer.cutError();
            ring_.releaseReadBlock();
            // Once a write fell short nothing more is appended in this save: the
            // blocks after this one wait in the ring for the next save.
            if (error != 0) break;
        }
        // What the array holds now has been written (or reported lost).
        markPixelsSavedLocked();
    }
    report(decoded);
    if (arrayFull) logError(qn::status::kBufferFull, "Pixel buffer full");
    return error == 0 ? qn::status::kOk : reportUnsavedHits(unsaved, error, cutError);
}

}  // namespace HwDax
