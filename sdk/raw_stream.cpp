// The data-driven raw stream: every block the SDK delivers is kept, in order, until the
// reader takes it, also after the stream has ended. The queue is bounded: a full queue holds
// the SDK's delivering thread back until the reader makes room.
#include <algorithm>

#include "sdk/sdk_wrapper.h"

namespace brix {

int SdkWrapper::configureTpx3DataDrivenAcquisition() {
    dataReady_ = false;
    acquisitionError_ = false;
    {
        std::lock_guard lock(dataMutex_);
        pendingBlocks_.clear();
        queuedBytes_ = 0;
        queuePeak_ = 0;
        accepting_ = true;
        failedDeliveries_ = 0;
        refusedRawBytes_ = 0;
        acceptedRawBlocks_ = 0;
    }
    DataDrivenResult dd;
    dd.sink = [this](std::span<const std::uint8_t> block) { storeRawBlock(block); };
    resetResult(std::move(dd));
    if (int status = brix_acq_set_data_callback(context_.get(), channel_, onRawData, this)) {
        return status;
    }
    return brix_chip_mode_select(context_.get(), "0:tpx3-dd-toa-tot");
}

void SdkWrapper::DDAcquisitionPrepare() {
    dataReady_ = false;
    dataReadable_ = true;
    acquisitionError_ = false;
}

// user is the wrapper: a failed delivery is counted there.
void SdkWrapper::onRawData(BrixAcquisition* acquisition, void* user) noexcept {
    auto* self = static_cast<SdkWrapper*>(user);
    std::lock_guard lock(self->resultMutex_);
    auto* dd = std::get_if<DataDrivenResult>(&self->result_);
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
        std::unique_lock lock(dataMutex_);
        // Fewer than one whole packet carries nothing for the reader.
        if (block.size() < kRawPacketBytes) return;
        roomCondition_.wait(lock, [&] {
            return !accepting_ || queuedBytes_ == 0 || queuedBytes_ + block.size() <= queueLimit_;
        });
        if (!accepting_) {
            refusedRawBytes_ += block.size();
            return;
        }
        std::vector<std::uint8_t> copy;
        if (!spareBlocks_.empty()) {
            copy = std::move(spareBlocks_.back());
            spareBlocks_.pop_back();
        }
        copy.assign(block.begin(), block.end());
        pendingBlocks_.push_back(std::move(copy));
        queuedBytes_ += block.size();
        queuePeak_ = std::max(queuePeak_, queuedBytes_);
        ++acceptedRawBlocks_;
        dataReady_ = true;
    }
    dataCondition_.notify_all();
}

std::vector<std::uint8_t> SdkWrapper::getRawData(std::chrono::milliseconds timeout) {
    std::unique_lock lock(dataMutex_);
    if (pendingBlocks_.empty() && !dataReadable_) return {};
    dataCondition_.wait_for(lock, timeout, [this] {
        return !pendingBlocks_.empty() || acquisitionError_ || !dataReadable_;
    });
    if (pendingBlocks_.empty()) return {};
    std::vector<std::uint8_t> block = std::move(pendingBlocks_.front());
    pendingBlocks_.pop_front();
    queuedBytes_ -= block.size();
    dataReady_ = !pendingBlocks_.empty();
    lock.unlock();
    roomCondition_.notify_all();
    return block;
}

void SdkWrapper::setRawQueueLimit(std::size_t bytes) {
    {
        std::lock_guard lock(dataMutex_);
        queueLimit_ = std::max<std::size_t>(bytes, 1);
    }
    roomCondition_.notify_all();
}

std::size_t SdkWrapper::rawQueueLimit() const {
    std::lock_guard lock(dataMutex_);
    return queueLimit_;
}

std::size_t SdkWrapper::rawQueuePeak() const {
    std::lock_guard lock(dataMutex_);
    return queuePeak_;
}

void SdkWrapper::closeRawStream() {
    {
        std::lock_guard lock(dataMutex_);
        accepting_ = false;
        dataReadable_ = false;
    }
    roomCondition_.notify_all();
    dataCondition_.notify_all();
}

void SdkWrapper::discardRawStream() {
    closeRawStream();  // from here on, deliveries are refused and counted
    std::lock_guard lock(dataMutex_);
    for (const auto& block : pendingBlocks_) refusedRawBytes_ += block.size();
    pendingBlocks_.clear();
    queuedBytes_ = 0;
    dataReady_ = false;
}

void SdkWrapper::recycleRawData(std::vector<std::uint8_t>&& block) {
    std::lock_guard lock(dataMutex_);
    // Spares for a whole queue: a queue that fills and drains again reuses its memory instead
    // of mapping fresh pages for every block.
    if ((spareBlocks_.size() + 1) * block.capacity() <=
        std::max(queueLimit_, 4 * block.capacity())) {
        spareBlocks_.push_back(std::move(block));
    }
}

int SdkWrapper::checkAndSetDDResult(int status) {
    {
        std::lock_guard lock(dataMutex_);
        acquisitionError_ = status != 0;
        dataReadable_ = false;
    }
    dataCondition_.notify_all();
    return status;
}

bool SdkWrapper::isDataReadable() const {
    if (dataReadable_) return true;
    std::lock_guard lock(dataMutex_);
    return !pendingBlocks_.empty();
}

bool SdkWrapper::waitForDataEnd(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(dataMutex_);
    return dataCondition_.wait_for(lock, timeout, [this] { return !dataReadable_; });
}

}  // namespace brix
