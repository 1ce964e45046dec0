// The data-driven raw stream: every block the SDK delivers is kept, in order, until the
// reader takes it, also after the stream has ended. The queue is bounded: a full queue holds
// the SDK's delivering thread back until the reader makes room.
#include <algorithm>

#include "sdk/sdk_wrapper.h"

namespace brix {

int SdkWrapper::configureTpx3DataDrivenAcquisition() {
    dataReady = false;
    acquisitionError = false;
    {
        std::lock_guard lock(dataMutex);
        discardedBlocks_ += pendingBlocks.size();
        pendingBlocks.clear();
        queuedBytes = 0;
        queuePeak = 0;
        accepting = true;
        failedDeliveries_ = 0;
        refusedRawBytes_ = 0;
        acceptedRawBlocks_ = 0;
    }
    DataDrivenResult dd;
    dd.sink = [this](std::span<const std::uint8_t> block) { storeRawBlock(block); };
    result = std::move(dd);
    if (int status = brix_acq_set_data_callback(context.get(), channel, onRawData, this)) {
        return status;
    }
    return brix_chip_mode_select(context.get(), "0:tpx3-dd-toa-tot");
}

void SdkWrapper::DDAcquisitionPrepare() {
    dataReady = false;
    dataReadable = true;
    acquisitionError = false;
}

// user is the wrapper: a failed delivery is counted there.
void SdkWrapper::onRawData(BrixAcquisition* acquisition, void* user) noexcept {
    auto* self = static_cast<SdkWrapper*>(user);
    auto* dd = std::get_if<DataDrivenResult>(&self->result);
    if (dd == nullptr) return;
    std::uint64_t ticks = 0;
    const int metaStatus = brix_acq_meta_get_shutter_rising_time_ticks(acquisition, &ticks);
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    const int dataStatus = brix_acq_raw_get_data(acquisition, &data, &size);
    dd->shutterRisingTicks = ticks;
    // A failed delivery is dropped and counted; the deliveries after it still count.
    dd->status = metaStatus | dataStatus;
    if (dd->status != 0 || (data == nullptr && size != 0)) {
        dd->packetCount = 0;
        ++self->failedDeliveries_;
        return;
    }
    dd->packetCount = size / kRawPacketBytes;
    try {
        dd->sink({data, static_cast<std::size_t>(size)});
    } catch (...) {
        ++self->failedDeliveries_;  // out of memory: this block is lost, and counted
    }
}

void SdkWrapper::storeRawBlock(std::span<const std::uint8_t> block) {
    {
        std::unique_lock lock(dataMutex);
        // Fewer than one whole packet carries nothing for the reader.
        if (block.size() < kRawPacketBytes) return;
        roomCondition.wait(lock, [&] {
            return !accepting || queuedBytes == 0 || queuedBytes + block.size() <= queueLimit;
        });
        if (!accepting) {
            refusedRawBytes_ += block.size();
            return;
        }
        std::vector<std::uint8_t> copy;
        if (!spareBlocks.empty()) {
            copy = std::move(spareBlocks.back());
            spareBlocks.pop_back();
        }
        copy.assign(block.begin(), block.end());
        pendingBlocks.push_back(std::move(copy));
        queuedBytes += block.size();
        queuePeak = std::max(queuePeak, queuedBytes);
        ++acceptedRawBlocks_;
        dataReady = true;
    }
    dataCondition.notify_all();
}

std::vector<std::uint8_t> SdkWrapper::getRawData(std::chrono::milliseconds timeout) {
    std::unique_lock lock(dataMutex);
    if (pendingBlocks.empty() && !dataReadable) return {};
    dataCondition.wait_for(lock, timeout, [this] {
        return !pendingBlocks.empty() || acquisitionError || !dataReadable;
    });
    if (pendingBlocks.empty()) return {};
    std::vector<std::uint8_t> block = std::move(pendingBlocks.front());
    pendingBlocks.pop_front();
    queuedBytes -= block.size();
    dataReady = !pendingBlocks.empty();
    lock.unlock();
    roomCondition.notify_all();
    return block;
}

void SdkWrapper::setRawQueueLimit(std::size_t bytes) {
    {
        std::lock_guard lock(dataMutex);
        queueLimit = std::max<std::size_t>(bytes, 1);
    }
    roomCondition.notify_all();
}

std::size_t SdkWrapper::rawQueueLimit() const {
    std::lock_guard lock(dataMutex);
    return queueLimit;
}

std::size_t SdkWrapper::rawQueuePeak() const {
    std::lock_guard lock(dataMutex);
    return queuePeak;
}

void SdkWrapper::closeRawStream() {
    {
        std::lock_guard lock(dataMutex);
        accepting = false;
        dataReadable = false;
    }
    roomCondition.notify_all();
    dataCondition.notify_all();
}

void SdkWrapper::recycleRawData(std::vector<std::uint8_t>&& block) {
    std::lock_guard lock(dataMutex);
    // Spares for a whole queue: a queue that fills and drains again reuses its memory instead
    // of mapping fresh pages for every block.
    if ((spareBlocks.size() + 1) * block.capacity() <= std::max(queueLimit, 4 * block.capacity())) {
        spareBlocks.push_back(std::move(block));
    }
}

int SdkWrapper::checkAndSetDDResult(int status) {
    {
        std::lock_guard lock(dataMutex);
        acquisitionError = status != 0;
        dataReadable = false;
    }
    dataCondition.notify_all();
    return status;
}

bool SdkWrapper::isDataReadable() const {
    if (dataReadable) return true;
    std::lock_guard lock(dataMutex);
    return !pendingBlocks.empty();
}

bool SdkWrapper::waitForDataEnd(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(dataMutex);
    return dataCondition.wait_for(lock, timeout, [this] { return !dataReadable; });
}

}  // namespace brix
