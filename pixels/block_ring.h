// The byte ring of a data-driven acquisition: one writer fills it in write blocks, one main
// reader consumes it in read blocks, and a lossy preview reader follows the writer without
// ever holding it back.
//
// Locks: previewReadLock before dataLock before indexLock, never the reverse; dataLock and
// indexLock are recursive. Every position and counter changes under indexLock. The writer
// holds dataLock around a whole chunk copy, the main reader only while it finds or releases a
// block. The preview reader holds no ring lock while it reads: it holds a small piece of a
// block under previewReadLock, and the writer waits rather than overwrite that piece. The
// counters are atomics so that the getters may read them without a lock. Mapping the
// storage's pages has a lock of its own, taken last.
#pragma once

#include "pixels/reserved_array.h"

#include "base/thread_sync_object.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace brix {

enum class RingGeometry {
    Taken,     // the ring has the new geometry and is empty
    Refused,   // inconsistent sizes: the ring is unchanged
    NoMemory,  // the storage could not be allocated: the ring is empty and has no size
};

template <class T>
class DataDrivenBuff {
public:
    DataDrivenBuff() = default;
    DataDrivenBuff(const DataDrivenBuff&) = delete;
    DataDrivenBuff& operator=(const DataDrivenBuff&) = delete;
    virtual ~DataDrivenBuff() = default;

    // Reconfigures and empties the ring. A geometry where size is not a multiple of both
    // block sizes, or the read block not a multiple of the write block, or only one block size
    // is 0, is refused and changes nothing.
    RingGeometry reinit(std::size_t size, std::size_t readBlockSize, std::size_t writeBlockSize);

    // Maps every page of the storage now, before the writer needs them. Fresh memory maps
    // slowly (the kernel clears it; in a virtual machine, memory not used for a while costs
    // 1-2 s per GiB), slower than a fast readout fills the ring: a first pass mapped as it is
    // written holds the writer back until the readout's own buffer overflows.
    void mapStorage();
    // The next free write block of exactly writeBlockSize bytes, or null when there is no room.
    T* blockToWrite();
    // Commits the block obtained from blockToWrite as filled.
    void blockWritten();
    // Whether a whole read block waits for the main reader.
    bool bufferDataReady();

    // Main reader: the read block at readPos when a whole one is valid, else null. The block
    // stays the reader's until releaseReadBlock; the writer never touches it meanwhile.
    T* blockToRead();
    // The bytes of data at the start of that block: the read block size, but for the stream's
    // last block, whose end was never written (see commitLastData).
    std::size_t readBlockBytes();
    void releaseReadBlock();
    // Writer waiting for room: returns once the main reader's released count differs from
    // seen, or after timeout.
    void waitForRelease(std::size_t seen, std::chrono::milliseconds timeout);

    // Preview reader, holding no ring lock: hands the read blocks the preview has not seen
    // and that were whole when it was called, oldest first, to read(std::span<const T>
    // piece, bool startsBlock) in pieces of at most pieceSize, for as long as read returns
    // true, and calls endBlock() for each block it finished or that the writer overwrote while
    // it was being read. The next call goes on where this one stopped. The piece in hand is
    // the preview's until read returns: the writer waits rather than overwrite it, and reinit
    // waits for it.
    template <class Read, class EndBlock>
    void readPreview(std::size_t pieceSize, Read&& read, EndBlock&& endBlock);

    // End of stream: marks the last commit and completes the last partial read block, as far
    // as there is room, so that every written byte can be read. The completing write blocks
    // are accounted but never written: the readers stop where the data ends, so a huge read
    // block costs neither the time nor the memory of writing its unused part.
    void commitLastData();
    // Valid bytes that hold data: the valid size without the unwritten end of the last block.
    std::size_t getValidStreamSize() const;

    std::size_t getValidDataSize() const { return validDataSize_.load(); }
    // Bytes written since reinit, fill included.
    std::size_t getWrittenSize() const { return writtenSize_.load(); }
    // Bytes the main reader released since reinit.
    std::size_t getReadSize() const { return readSize_.load(); }
    std::size_t getAlocatedSize() const { return allocatedSize_.load(); }
    std::size_t getReadBlockSize() const { return readBlockSize_.load(); }
    std::size_t getWriteBlockSize() const { return writeBlockSize_.load(); }
    std::size_t getFreeSize() const { return freeSize_.load(); }
    // Bytes written that the preview has not finished, at most the ring.
    std::size_t getPreviewDataSize() const {
        const std::size_t start = previewStart_;  // first: the written size only grows
        const std::size_t written = writtenSize_;
        return written > start ? written - start : 0;  // 0 across a reinit
    }
    bool wasLastDataCommit() const { return lastDataCommit_.load(); }

    ThreadSyncObject& dataLock() { return dataLock_; }
    ThreadSyncObject& indexLock() { return indexLock_; }

private:
    static bool consistent(std::size_t size, std::size_t readBlock, std::size_t writeBlock);
    // indexLock held. A completion that writes nothing may take the preview's piece.
    T* takeWriteBlock(bool writes = true);
    // A piece of a read block the preview reads: the block's written offset, and the piece's
    // offset in the block and size.
    struct PreviewPiece {
        std::size_t block;
        std::size_t offset;
        std::size_t bytes;
    };
    // The preview's next piece, held for it, of a block whole before `until`; none when no
    // such block waits.
    std::optional<PreviewPiece> takePreviewPiece(std::size_t pieceSize, std::size_t until);
    // Gives the piece back; true when its block has ended for the preview.
    bool returnPreviewPiece(const PreviewPiece& piece);
    void accountWriteBlock();  // indexLock held
    // Wakes a writer that waits for room.
    void notifyWriter();
    // Data bytes of the read block that starts at written position `at`.
    std::size_t dataBytesOfBlockAt(std::size_t at) const;

    ThreadSyncObject dataLock_;
    ThreadSyncObject indexLock_;
    std::mutex residencyLock_;    // the storage's mapped pages; taken last, holds nothing else
    std::mutex releaseMutex_;     // the writer's wait for room; a leaf
    std::mutex previewReadLock_;  // the preview's piece in hand
    std::condition_variable released_;
    ReservedArray<T> buffer_;
    std::atomic<std::size_t> allocatedSize_{0};
    std::atomic<std::size_t> readBlockSize_{0};
    std::atomic<std::size_t> writeBlockSize_{0};
    std::atomic<std::size_t> readPos_{0};
    std::atomic<std::size_t> validDataSize_{0};
    std::atomic<std::size_t> writtenSize_{0};
    std::atomic<std::size_t> readSize_{0};
    std::atomic<std::size_t> writePos_{0};
    std::atomic<std::size_t> freeSize_{0};
    // The preview: the written offset of the oldest block it has not finished, how far into
    // it it has read, and the ring positions [pinStart, pinEnd) of the piece in hand.
    std::atomic<std::size_t> previewStart_{0};
    std::size_t previewDone_ = 0;
    std::size_t pinStart_ = 0;
    std::size_t pinEnd_ = 0;
    bool previewHeldWriter_ = false;  // since the preview last began a block
    // A writer refused by the piece in hand waits until the preview has given up another.
    std::atomic<bool> writerHeldByPreview_{false};
    std::atomic<std::size_t> piecesReturned_{0};
    std::atomic<std::size_t> piecesReturnedAtRefusal_{0};
    std::atomic<bool> lastDataCommit_{false};
    // The read block the latest commit completed: it ends at completedEnd, its data at dataEnd.
    std::atomic<std::size_t> dataEnd_{0};
    std::atomic<std::size_t> completedEnd_{0};
};

template <class T>
bool DataDrivenBuff<T>::consistent(std::size_t size, std::size_t readBlock,
                                   std::size_t writeBlock) {
    if (readBlock == 0 && writeBlock == 0) return true;
    if (readBlock == 0 || writeBlock == 0) return false;
    return size % readBlock == 0 && size % writeBlock == 0 && readBlock % writeBlock == 0;
}

template <class T>
RingGeometry DataDrivenBuff<T>::reinit(std::size_t size, std::size_t readBlockSize,
                                       std::size_t writeBlockSize) {
    std::lock_guard preview(previewReadLock_);  // not under a piece the preview reads
    std::lock_guard data(dataLock_);
    std::lock_guard index(indexLock_);
    if (!consistent(size, readBlockSize, writeBlockSize)) return RingGeometry::Refused;
    std::lock_guard residency(residencyLock_);
    const bool allocated = buffer_.resize(size);
    readBlockSize_ = allocated ? readBlockSize : 0;
    writeBlockSize_ = allocated ? writeBlockSize : 0;
    allocatedSize_ = buffer_.size();
    writePos_ = 0;
    freeSize_ = allocatedSize_.load();
    readPos_ = 0;
    validDataSize_ = 0;
    writtenSize_ = 0;
    readSize_ = 0;
    previewStart_ = 0;
    previewDone_ = 0;
    pinStart_ = pinEnd_ = 0;
    previewHeldWriter_ = false;
    writerHeldByPreview_ = false;
    lastDataCommit_ = false;
    dataEnd_ = 0;
    completedEnd_ = 0;
    return allocated ? RingGeometry::Taken : RingGeometry::NoMemory;
}

template <class T>
T* DataDrivenBuff<T>::takeWriteBlock(bool writes) {
    const std::size_t writeBlock = writeBlockSize_;
    if (writeBlock == 0) return nullptr;
    if (freeSize_ < writeBlock) {
        if (validDataSize_ == 0 && writePos_ == allocatedSize_) {
            // The main reader consumed everything and wrapped (readPos is 0): start again at
            // the beginning with the whole ring free.
            writePos_ = 0;
            freeSize_ = allocatedSize_.load();
        } else if (readPos_ >= writeBlock && readPos_ < writePos_) {
            writePos_ = 0;
            freeSize_ = readPos_.load();
        } else {
            return nullptr;
        }
    }
    if (writes && writePos_ < pinEnd_ && pinStart_ < writePos_ + writeBlock) {
        writerHeldByPreview_ = true;
        previewHeldWriter_ = true;
        piecesReturnedAtRefusal_ = piecesReturned_.load();
        return nullptr;
    }
    writerHeldByPreview_ = false;
    // The writer is about to overwrite the oldest preview block: push the preview past it.
    if (previewStart_ != writtenSize_ && previewStart_ % allocatedSize_ == writePos_) {
        previewStart_ += readBlockSize_;
        previewDone_ = 0;
    }
    return buffer_.data() + writePos_;
}

template <class T>
void DataDrivenBuff<T>::accountWriteBlock() {
    const std::size_t writeBlock = writeBlockSize_;
    writePos_ += writeBlock;
    freeSize_ -= writeBlock;
    validDataSize_ += writeBlock;
    writtenSize_ += writeBlock;
}

template <class T>
void DataDrivenBuff<T>::mapStorage() {
    std::lock_guard lock(residencyLock_);
    buffer_.makeResident(buffer_.size());
}

template <class T>
T* DataDrivenBuff<T>::blockToWrite() {
    std::lock_guard lock(indexLock_);
    return takeWriteBlock();
}

template <class T>
void DataDrivenBuff<T>::blockWritten() {
    std::lock_guard lock(indexLock_);
    accountWriteBlock();
}

template <class T>
bool DataDrivenBuff<T>::bufferDataReady() {
    std::lock_guard data(dataLock_);  // dataLock first, always
    std::lock_guard index(indexLock_);
    return readBlockSize_ != 0 && validDataSize_ >= readBlockSize_;
}

template <class T>
T* DataDrivenBuff<T>::blockToRead() {
    std::lock_guard data(dataLock_);  // dataLock first, always
    std::lock_guard index(indexLock_);
    if (readBlockSize_ == 0 || validDataSize_ < readBlockSize_) return nullptr;
    return buffer_.data() + readPos_;
}

template <class T>
void DataDrivenBuff<T>::releaseReadBlock() {
    std::lock_guard data(dataLock_);  // dataLock first, always
    std::lock_guard index(indexLock_);
    const std::size_t readBlock = readBlockSize_;
    if (readBlock == 0 || validDataSize_ < readBlock) return;
    if (readPos_ >= writePos_) freeSize_ += readBlock;
    validDataSize_ -= readBlock;
    readSize_ += readBlock;
    readPos_ += readBlock;
    if (readPos_ == allocatedSize_) readPos_ = 0;
    notifyWriter();
}

template <class T>
void DataDrivenBuff<T>::notifyWriter() {
    { std::lock_guard wake(releaseMutex_); }  // a waiter checks the counters under it
    released_.notify_all();
}

template <class T>
void DataDrivenBuff<T>::waitForRelease(std::size_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(releaseMutex_);
    released_.wait_for(lock, timeout, [&] {
        return readSize_.load() != seen ||
               (writerHeldByPreview_ && piecesReturned_ != piecesReturnedAtRefusal_);
    });
}

template <class T>
std::size_t DataDrivenBuff<T>::dataBytesOfBlockAt(std::size_t at) const {
    const std::size_t readBlock = readBlockSize_;
    return at + readBlock == completedEnd_ ? dataEnd_ - at : readBlock;
}

template <class T>
std::size_t DataDrivenBuff<T>::readBlockBytes() {
    std::lock_guard index(indexLock_);
    return dataBytesOfBlockAt(readSize_);
}

template <class T>
std::size_t DataDrivenBuff<T>::getValidStreamSize() const {
    // The completion, as far as it got, is the newest part of the valid bytes while it waits.
    const std::size_t written = writtenSize_;
    const std::size_t valid = validDataSize_;
    const bool completing = dataEnd_ <= written && written <= completedEnd_;
    const std::size_t unwritten = completing ? written - dataEnd_ : 0;
    return valid > unwritten ? valid - unwritten : 0;
}

template <class T>
template <class Read, class EndBlock>
void DataDrivenBuff<T>::readPreview(std::size_t pieceSize, Read&& read, EndBlock&& endBlock) {
    const std::size_t until = writtenSize_;  // a writer faster than the preview never ends it
    for (;;) {
        std::unique_lock preview(previewReadLock_);
        const std::optional<PreviewPiece> piece = takePreviewPiece(pieceSize, until);
        if (!piece) return;
        bool goOn = false;
        try {
            const T* start = buffer_.data() + piece->block % allocatedSize_ + piece->offset;
            goOn = read(std::span<const T>(start, piece->bytes), piece->offset == 0);
        } catch (...) {
            returnPreviewPiece(*piece);  // the writer must never wait for a piece gone astray
            throw;
        }
        const bool blockEnded = returnPreviewPiece(*piece);
        preview.unlock();
        if (blockEnded) endBlock();
        if (!goOn) return;
    }
}

template <class T>
std::optional<typename DataDrivenBuff<T>::PreviewPiece> DataDrivenBuff<T>::takePreviewPiece(
    std::size_t pieceSize, std::size_t until) {
    std::lock_guard index(indexLock_);
    const std::size_t readBlock = readBlockSize_;
    const std::size_t written = std::min(until, writtenSize_.load());
    if (readBlock == 0) return std::nullopt;
    // A preview that held the writer up and is more than half the ring behind starts its next
    // block half the ring behind, or at the newest whole block: the blocks it skips are the
    // next the writer overwrites, and reading them would only hold it up again.
    const std::size_t wholeEnd = written / readBlock * readBlock;
    if (previewDone_ == 0 && std::exchange(previewHeldWriter_, false) && wholeEnd != 0 &&
        written > previewStart_ + allocatedSize_ / 2) {
        const std::size_t halfRingBack =
            (written - allocatedSize_ / 2 + readBlock - 1) / readBlock * readBlock;
        previewStart_ =
            std::max<std::size_t>(previewStart_, std::min(halfRingBack, wholeEnd - readBlock));
    }
    const std::size_t block = previewStart_;
    if (block + readBlock > written) return std::nullopt;
    const std::size_t from = previewDone_;
    const std::size_t to =
        std::min(from + std::max<std::size_t>(pieceSize, 1), dataBytesOfBlockAt(block));
    pinStart_ = block % allocatedSize_ + from;
    pinEnd_ = block % allocatedSize_ + to;
    return PreviewPiece{block, from, to - from};
}

template <class T>
bool DataDrivenBuff<T>::returnPreviewPiece(const PreviewPiece& piece) {
    bool blockEnded = true;
    {
        std::lock_guard index(indexLock_);
        const std::size_t end = piece.offset + piece.bytes;
        pinStart_ = pinEnd_ = 0;
        ++piecesReturned_;
        if (previewStart_ != piece.block) {
            // The writer went past the block meanwhile: the preview goes on at the next.
        } else if (end == dataBytesOfBlockAt(piece.block)) {
            previewStart_ += readBlockSize_;
            previewDone_ = 0;
        } else {
            previewDone_ = end;
            blockEnded = false;
        }
    }
    if (writerHeldByPreview_) notifyWriter();
    return blockEnded;
}

template <class T>
void DataDrivenBuff<T>::commitLastData() {
    std::lock_guard lock(indexLock_);
    lastDataCommit_ = true;
    const std::size_t readBlock = readBlockSize_;
    if (readBlock == 0 || validDataSize_ % readBlock == 0) return;
    dataEnd_ = writtenSize_.load();
    completedEnd_ = dataEnd_ + readBlock - validDataSize_ % readBlock;
    while (validDataSize_ % readBlock != 0) {
        if (takeWriteBlock(false) == nullptr) return;
        accountWriteBlock();
    }
}

}  // namespace brix
