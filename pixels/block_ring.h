// The byte ring of a data-driven acquisition: one writer fills it in write blocks, one main
// reader consumes it in read blocks, and a lossy preview reader follows the writer without
// ever holding it back.
//
// Locks: dataLock before indexLock, never the reverse; both recursive. Every position and
// counter changes under indexLock. The writer holds dataLock around a whole chunk copy, the
// preview reader around its whole loop, the main reader only while it finds or releases a
// block. The counters are atomics so that the getters may read them without a lock. Mapping
// the storage's pages has a lock of its own, taken last, so that the writer maps what it is
// about to write while the readers go on.
#pragma once

#include "pixels/reserved_array.h"

#include "device/base/thread_sync_object.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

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

    // Writer, before it takes dataLock for a chunk: maps the pages of the next `bytes` it will
    // write. Their first mapping is slow (the kernel clears them), and under dataLock it would
    // hold back the main reader and the preview.
    void prepareWrite(std::size_t bytes);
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

    // Preview reader, with dataLock held by the caller for as long as it reads the block: the
    // oldest read block the preview has not seen, or null; then previewBlockDone.
    T* previewBlock();
    // The bytes of data at the start of the preview's block, as readBlockBytes.
    std::size_t previewBlockBytes();
    void previewBlockDone();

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
    std::size_t getPreviewDataSize() const { return previewDataSize_.load(); }
    bool wasLastDataCommit() const { return lastDataCommit_.load(); }

    ThreadSyncObject& dataLock() { return dataLock_; }
    ThreadSyncObject& indexLock() { return indexLock_; }

private:
    static bool consistent(std::size_t size, std::size_t readBlock, std::size_t writeBlock);
    T* takeWriteBlock();       // indexLock held
    void accountWriteBlock();  // indexLock held
    // Data bytes of the read block that starts at written position `at`.
    std::size_t dataBytesOfBlockAt(std::size_t at) const;

    ThreadSyncObject dataLock_;
    ThreadSyncObject indexLock_;
    std::mutex residencyLock_;  // the storage's mapped pages; taken last, holds nothing else
    std::mutex releaseMutex_;   // the writer's wait for a release; a leaf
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
    std::atomic<std::size_t> previewPos_{0};
    std::atomic<std::size_t> previewDataSize_{0};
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
    std::lock_guard data(dataLock_);  // dataLock first, always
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
    previewPos_ = 0;
    previewDataSize_ = 0;
    lastDataCommit_ = false;
    dataEnd_ = 0;
    completedEnd_ = 0;
    return allocated ? RingGeometry::Taken : RingGeometry::NoMemory;
}

template <class T>
T* DataDrivenBuff<T>::takeWriteBlock() {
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
    // The writer is about to overwrite the oldest preview block: push the preview past it.
    if (previewDataSize_ != 0 && previewPos_ % allocatedSize_ == writePos_) {
        previewPos_ += readBlockSize_;
        previewDataSize_ -= readBlockSize_;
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
    if (allocatedSize_ - writeBlock >= previewDataSize_) previewDataSize_ += writeBlock;
}

template <class T>
void DataDrivenBuff<T>::prepareWrite(std::size_t bytes) {
    std::lock_guard lock(residencyLock_);
    buffer_.makeResident(writePos_ + bytes);  // past the first pass everything is mapped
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
    { std::lock_guard wake(releaseMutex_); }  // a waiter checks readSize under it
    released_.notify_all();
}

template <class T>
void DataDrivenBuff<T>::waitForRelease(std::size_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(releaseMutex_);
    released_.wait_for(lock, timeout, [&] { return readSize_.load() != seen; });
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
std::size_t DataDrivenBuff<T>::previewBlockBytes() {
    std::lock_guard index(indexLock_);
    return dataBytesOfBlockAt(writtenSize_ - previewDataSize_);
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
T* DataDrivenBuff<T>::previewBlock() {
    std::lock_guard data(dataLock_);  // dataLock first, always
    std::lock_guard index(indexLock_);
    if (readBlockSize_ == 0 || previewDataSize_ < readBlockSize_) return nullptr;
    previewPos_ = previewPos_ % allocatedSize_;
    return buffer_.data() + previewPos_;
}

template <class T>
void DataDrivenBuff<T>::previewBlockDone() {
    std::lock_guard data(dataLock_);  // dataLock first, always
    std::lock_guard index(indexLock_);
    if (readBlockSize_ == 0 || previewDataSize_ < readBlockSize_) return;
    previewDataSize_ -= readBlockSize_;
    previewPos_ += readBlockSize_;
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
        if (takeWriteBlock() == nullptr) return;
        accountWriteBlock();
    }
}

}  // namespace brix
