// The Timepix3 data-driven acquisition: ring geometry, the shutter and reader threads, the
// copy of raw chunks into the ring, and the end of the stream.
//
// Delivered data is never dropped for lack of time: the reader takes every block the SDK
// delivered into the ring as fast as the consumer frees room, also after an abort. Time only
// bounds waiting for a stream that neither delivers nor ends; then the stream is given up.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/guarded.h"
#include "base/hw_event.h"
#include "base/worker_thread.h"
#include "device/tpx3dev.h"
#include "pixels/tpx3pixelsdax.h"
#include "qn/status_codes.h"

namespace brix {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWriteBlock = 1105920;  // one SDK raw chunk
constexpr std::size_t kMiB = std::size_t{1} << 20;
// A stream that has neither delivered nor ended for this long after the shutter time.
constexpr auto kStreamSilence = 6s;
// After an abort: how long the readout may stay silent without ending its stream, and how long
// it may go on delivering new data as if no abort had come.
constexpr auto kAbortGrace = 3s;
// While the ring is full, the consumer is reminded this often that blocks wait.
constexpr auto kReminder = 100ms;

std::uint32_t paramU32(qn::IParamList* params, const char* name, std::uint32_t fallback) {
    qn::IParam* param = params != nullptr ? params->get(name) : nullptr;
    return param != nullptr ? param->getU32() : fallback;
}

double paramDouble(qn::IParamList* params, const char* name, double fallback) {
    qn::IParam* param = params != nullptr ? params->get(name) : nullptr;
    return param != nullptr ? param->getDouble() : fallback;
}

}  // namespace

Tpx3Dev::DataDrivenSizes Tpx3Dev::dataDrivenSizes() const {
    const std::size_t blockMiB = paramU32(paramList_.get(), "DDBlockSize", 50);
    const std::size_t buffMiB = paramU32(paramList_.get(), "DDBuffSize", 600);
    const std::size_t divider = paramU32(paramList_.get(), "DDBlockDivider", 1);
    DataDrivenSizes geometry;
    geometry.buffer = buffMiB * kMiB / kWriteBlock * kWriteBlock + kWriteBlock;
    // A divider that does not split the read block into whole write blocks is rounded down
    // to whole write blocks; the ring only takes whole write blocks.
    if (divider != 0) {
        geometry.readBlock = (blockMiB * kMiB / kWriteBlock * kWriteBlock + kWriteBlock) / divider;
        geometry.readBlock -= geometry.readBlock % kWriteBlock;
    }
    return geometry;
}

bool Tpx3Dev::initDataDrivenBuffer() {
    const DataDrivenSizes geometry = dataDrivenSizes();
    const std::size_t readBlock = geometry.readBlock;
    if (readBlock == 0 || readBlock > geometry.buffer) return false;
    qn::IParam* process = paramList_ ? paramList_->get("ProcessData") : nullptr;
    const std::size_t size = geometry.buffer + readBlock - geometry.buffer % readBlock;
    pixelData_->reinit(size, readBlock, kWriteBlock);
    // Before the readout starts: mapped as the stream reaches it, the ring's first pass would
    // hold the writer back at high rates.
    pixelData_->ring().mapStorage();
    pixelData_->setRawFormatCode(0);
    pixelData_->setProcessData(process == nullptr || process->getBool());
    return pixelData_->getReadBlockSize() == readBlock && pixelData_->getAlocatedSize() == size;
}

void Tpx3Dev::dataDrivenAcqFunc() {
    if (!vcoEnabled_) {
        setAbortEvent("The VCO OFF is not supported in DataDriven acquisition, aborting...");
        return;
    }
    if (operationMode_ != static_cast<std::uint32_t>(AcquisitionDataMode::ToaTot)) {
        setAbortEvent("Only ToaTot mode is suporte in DataDriven acquisition, aborting...");
        return;
    }
    ddFailed_ = false;
    streamGivenUp_ = false;
    droppedRawBytes_ = 0;
    if (!initDataDrivenBuffer()) {
        setAbortEvent(
            "The data-driven buffer cannot be set up with these block sizes, aborting...");
        return;
    }
    // Delivered blocks the ring cannot take yet wait in the SDK connection, up to one read
    // block (at least two chunks); beyond that the SDK is held back.
    sdk_->setRawQueueLimit(std::max(pixelData_->getReadBlockSize(), 2 * kWriteBlock));
    if (int failed = sdk_->configureAcquisition(AcquisitionMode::DataDriven, DeviceType::Tpx3,
                                                AcquisitionDataMode::Tot)) {
        dispatcher_.setEvent(AcqError, failed, false);
        releaseBusy();
        return;
    }
    dispatcher_.startThread();
    lastAcqDuration_ = 0.0;
    WorkerThread shutter;
    {
        WorkerThread reader;
        const bool started = reader.start([this] {
            guarded(host_, [this] { dataDrivenReadData(); });
        }) && shutter.start([this] { guarded(host_, [this] { dataDrivenShutter(); }); });
        if (!started && !ddFailed_.exchange(true)) {
            lastErrorText_ = "A thread of the acquisition could not be started";
            dispatcher_.setEvent(AcqError, 0, false);
            sdk_->checkAndSetDDResult(qn::status::kConditionNotMet);  // ends the stream
        }
    }  // the reader is joined: the stream has ended, or was given up
    handOverRemainingBlocks();
    const StreamLosses losses = collectStreamLosses();
    reportStreamLosses(losses);
    if (streamGivenUp_) {
        if (!ddFailed_.exchange(true)) dispatcher_.setEvent(AcqError, 0, false);
    } else if (!ddFailed_) {
        dispatcher_.setEvent(FrameReady, 0, false);
        dispatcher_.setEvent(device_->getAborting() ? AcqAborted : AcqFinished, 0, false);
    }
    // A readout that never ends its stream keeps the device busy until it does; the host has
    // been told already.
    shutter.join();
    sdk_->discardRawStream();
    if (const StreamLosses late = collectStreamLosses(); late != losses) reportStreamLosses(late);
    dispatcher_.stopThreadAndWait();
    releaseBusy();
}

// Every read block still in the ring reaches the host before the end events: the host takes
// one block per DataReady, so DataReady is repeated while the host keeps taking blocks.
void Tpx3Dev::handOverRemainingBlocks() {
    constexpr auto kDeliveryTimeout = std::chrono::seconds(30);
    dispatcher_.waitForQueuedDelivery(kDeliveryTimeout);
    while (pixelData_->bufferDataReady()) {
        const std::size_t before = pixelData_->getValidDataSize();
        dispatcher_.setEvent(DataReady, 0, true);
        if (!dispatcher_.waitForQueuedDelivery(kDeliveryTimeout) ||
            pixelData_->getValidDataSize() >= before) {
            break;
        }
    }
}

// The host decodes one read block per DataReady: while it takes blocks and more wait, DataReady
// comes again at once.
void Tpx3Dev::hwEventFunc(unsigned int event, long data) {
    const std::size_t readBefore = pixelData_->getReadSize();
    TimepixHostDevice::hwEventFunc(event, data);
    if (event == DataReady && pixelData_->getReadSize() > readBefore &&
        pixelData_->bufferDataReady()) {
        dispatcher_.setEvent(DataReady, 0, true);
    }
}

void Tpx3Dev::dataDrivenShutter() {
    // An abort that came before the shutter began keeps it from beginning.
    const int result = device_->getAborting() ? 0 : device_->runSingleAcquisition();
    if (result != 0 && !ddFailed_.exchange(true)) {
        lastErrorText_ = "Shutter thread failed";
        dispatcher_.setEvent(AcqError, 0, false);
    }
    sdk_->checkAndSetDDResult(result);
}

void Tpx3Dev::dataDrivenReadData() {
    StreamWatch watch;
    watch.shutterEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(acqTime_.load()));
    watch.lastDelivery = Clock::now();
    watch.lastRoomFreed = watch.lastDelivery;
    watch.hostSilence = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        paramDouble(paramList_.get(), "DDHostSilence", kDefaultHostSilence)));
    std::uint64_t readyBlocks = 0;
    while (sdk_->isDataReadable()) {
        std::vector<std::uint8_t> chunk = sdk_->getRawData();
        if (!chunk.empty()) {
            copyDataToDDBuffer(chunk, watch);
            sdk_->recycleRawData(std::move(chunk));
            watch.lastDelivery = Clock::now();
            ++watch.taken;
            announceReadyBlocks(readyBlocks);
        }
        if (!streamGivenUp_) checkStreamAlive(watch);
    }
    pixelData_->commitLastData();
    announceReadyBlocks(readyBlocks);
    dispatcher_.setEvent(DataReady, 0, true);
    if (qn::IParam* blocks = paramList_ ? paramList_->get("BlockCount") : nullptr) {
        blocks->setU32(static_cast<std::uint32_t>(readyBlocks));
    }
}

// Gives the stream up when the readout neither delivers nor ends it for a while after the
// shutter time, or does not end it after an abort.
void Tpx3Dev::checkStreamAlive(StreamWatch& watch) {
    const auto now = Clock::now();
    if (!watch.abortedAt && device_->getAborting()) {
        watch.abortedAt = now;
        watch.acceptedAtAbort = sdk_->acceptedRawBlocks();
    }
    const char* reason = nullptr;
    if (watch.abortedAt) {
        const auto silentSince = std::max(*watch.abortedAt, watch.lastDelivery);
        // One delivery may have been under way when the abort came; later ones ignore it.
        const bool deliversOn = watch.taken > watch.acceptedAtAbort + 1;
        if (now > silentSince + kAbortGrace ||
            (deliversOn && now > *watch.abortedAt + kAbortGrace)) {
            reason = "The readout did not end the data stream after the abort";
        }
    } else if (now > std::max(watch.shutterEnd, watch.lastDelivery) + kStreamSilence) {
        reason = "The readout neither delivered data nor ended the stream after the shutter";
    }
    if (reason == nullptr) return;
    lastErrorText_ = reason;
    if (host_ != nullptr) host_->logMsg(0, 0, "Data-driven stream: %s; acquisition ended.", reason);
    streamGivenUp_ = true;
    sdk_->acquisitionAbort();
    // What is queued still reaches the ring; later deliveries are refused and counted.
    sdk_->closeRawStream();
}

// DataReady goes out once for every copy that completed read blocks; BlockCount counts them.
void Tpx3Dev::announceReadyBlocks(std::uint64_t& readyBlocks) {
    const std::size_t readBlock = pixelData_->getReadBlockSize();
    if (readBlock == 0) return;
    const std::uint64_t completed = pixelData_->getWrittenSize() / readBlock;
    if (completed <= readyBlocks) return;
    readyBlocks = completed;
    dispatcher_.setEvent(DataReady, 0, true);
}

void Tpx3Dev::copyDataToDDBuffer(std::span<const std::uint8_t> chunk, StreamWatch& watch) {
    const std::size_t n = chunk.size();
    auto& ring = pixelData_->ring();
    std::size_t copied = 0;
    auto lastReminder = Clock::now();
    ring.dataLock().lock();
    while (copied < n) {
        unsigned char* block = pixelData_->blockToWrite();
        if (block == nullptr) {
            // No room. Only the consumer frees it (blockToWrite itself restarts at the
            // beginning once the ring has been emptied), so wait while it makes progress. A
            // failed acquisition, a given-up stream or a host that has freed no room for the
            // whole silence bound gets no wait: the rest of the chunk is dropped and counted.
            const auto now = Clock::now();
            if (const std::size_t released = ring.getReadSize(); released != watch.releasedSeen) {
                watch.releasedSeen = released;
                watch.lastRoomFreed = now;
            }
            if (ddFailed_ || streamGivenUp_ || now > watch.lastRoomFreed + watch.hostSilence) {
                break;
            }
            ring.dataLock().unlock();
            // The consumer may have stopped taking blocks until the host read its pixels.
            if (now > lastReminder + kReminder && pixelData_->bufferDataReady()) {
                dispatcher_.setEvent(DataReady, 0, true);
                lastReminder = now;
            }
            ring.waitForRelease(watch.releasedSeen, kReminder);
            ring.dataLock().lock();
            continue;
        }
        const std::size_t take = std::min(kWriteBlock, n - copied);
        if (take < kWriteBlock) std::memset(block, 0xFF, kWriteBlock);
        std::memcpy(block, chunk.data() + copied, take);
        pixelData_->blockWritten();
        copied += take;
    }
    ring.dataLock().unlock();
    droppedRawBytes_ += n - copied;
}

}  // namespace brix
