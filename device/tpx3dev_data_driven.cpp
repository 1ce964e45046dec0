// The Timepix3 data-driven acquisition: ring geometry, the shutter and reader threads, the
// copy of raw chunks into the ring, and the end of the stream.
#include <chrono>
#include <cstring>
#include <thread>

#include "device/guarded.h"
#include "device/hw_event.h"
#include "device/tpx3dev.h"
#include "pixels/tpx3pixelsdax.h"

namespace brix {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kWriteBlock = 1105920;  // one SDK raw chunk
constexpr std::size_t kMiB = std::size_t{1} << 20;

std::uint32_t paramU32(qn::IParamList* params, const char* name, std::uint32_t fallback) {
    qn::IParam* param = params != nullptr ? params->get(name) : nullptr;
    return param != nullptr ? param->getU32() : fallback;
}

}  // namespace

bool Tpx3Dev::initDataDrivenBuffer() {
    const std::size_t blockMiB = paramU32(paramList.get(), "DDBlockSize", 50);
    const std::size_t buffMiB = paramU32(paramList.get(), "DDBuffSize", 600);
    const std::size_t divider = paramU32(paramList.get(), "DDBlockDivider", 1);
    qn::IParam* process = paramList ? paramList->get("ProcessData") : nullptr;

    const std::size_t total = buffMiB * kMiB / kWriteBlock * kWriteBlock + kWriteBlock;
    // A divider that does not split the read block into whole write blocks is rounded down
    // to whole write blocks; the ring only takes whole write blocks.
    std::size_t readBlock = 0;
    if (divider != 0) {
        readBlock = (blockMiB * kMiB / kWriteBlock * kWriteBlock + kWriteBlock) / divider;
        readBlock -= readBlock % kWriteBlock;
    }
    if (readBlock == 0) return false;
    const std::size_t size = total + readBlock - total % readBlock;
    pixelData->reinit(size, readBlock, kWriteBlock);
    pixelData->setRawFormatCode(0);
    pixelData->setProcessData(process == nullptr || process->getBool());
    return pixelData->getReadBlockSize() == readBlock && pixelData->getAlocatedSize() == size;
}

void Tpx3Dev::dataDrivenAcqFunc() {
    if (!vcoEnabled) {
        setAbortEvent("The VCO OFF is not supported in DataDriven acquisition, aborting...");
        return;
    }
    if (operationMode != static_cast<std::uint32_t>(AcquisitionDataMode::ToaTot)) {
        setAbortEvent("Only ToaTot mode is suporte in DataDriven acquisition, aborting...");
        return;
    }
    ddFailed = false;
    droppedRawBytes = 0;
    if (!initDataDrivenBuffer()) {
        setAbortEvent("The data-driven buffer cannot be set up with these block sizes, aborting...");
        return;
    }
    if (int failed = sdk->configureAcquisition(AcquisitionMode::DataDriven, DeviceType::Tpx3,
                                               AcquisitionDataMode::Tot)) {
        dispatcher.setEvent(AcqError, failed, false);
        releaseBusy();
        return;
    }
    dispatcher.startThread();
    lastAcqDuration = 0.0;
    {
        std::jthread reader([this] { guarded(host, [this] { dataDrivenReadData(); }); });
        std::this_thread::sleep_for(10ms);
        std::jthread shutter([this] { guarded(host, [this] { dataDrivenShutter(); }); });
    }  // joined: the shutter first, then the reader
    if (const std::uint64_t dropped = droppedRawBytes.load(); dropped != 0 && host != nullptr) {
        host->logMsg(0, 0, "Data-driven stream: %llu raw packets dropped",
                     static_cast<unsigned long long>(dropped / kRawPacketBytes));
    }
    handOverRemainingBlocks();
    if (!ddFailed) {
        dispatcher.setEvent(FrameReady, 0, false);
        dispatcher.setEvent(device->getAborting() ? AcqAborted : AcqFinished, 0, false);
    }
    dispatcher.stopThreadAndWait();
    releaseBusy();
}

// Every read block still in the ring reaches the host before the end events: the host may
// take fewer blocks per DataReady than wait (its pixel array holds a few), so DataReady is
// repeated while the host keeps taking blocks. What it leaves is reported, not lost quietly.
void Tpx3Dev::handOverRemainingBlocks() {
    constexpr auto kDeliveryTimeout = std::chrono::seconds(30);
    dispatcher.waitForQueuedDelivery(kDeliveryTimeout);
    while (pixelData->bufferDataReady()) {
        const std::size_t before = pixelData->getValidDataSize();
        dispatcher.setEvent(DataReady, 0, true);
        if (!dispatcher.waitForQueuedDelivery(kDeliveryTimeout) ||
            pixelData->getValidDataSize() >= before) {
            break;
        }
    }
    if (const std::size_t left = pixelData->getValidDataSize(); left != 0 && host != nullptr &&
                                                              pixelData->processData()) {
        host->logMsg(0, 0, "Data-driven stream: %llu raw bytes left undecoded in the ring",
                     static_cast<unsigned long long>(left));
    }
}

void Tpx3Dev::dataDrivenShutter() {
    const int result = device->runSingleAcquisition();
    if (result != 0) {
        lastErrorText = "Shutter thread failed";
        ddFailed = true;
        dispatcher.setEvent(AcqError, 0, false);
    }
    sdk->checkAndSetDDResult(result);
}

void Tpx3Dev::dataDrivenReadData() {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(acqTime.load() + 6.0));
    std::uint32_t readyCount = 0;
    while (sdk->isDataReadable()) {
        copyDataToDDBuffer(deadline);
        if (pixelData->bufferDataReady()) {
            dispatcher.setEvent(DataReady, 0, true);
            ++readyCount;
        }
        if (std::chrono::steady_clock::now() > deadline || ddFailed || device->getAborting()) {
            while (!sdk->waitForDataEnd()) {
            }
            // Whatever is still queued will not reach the ring: count it.
            for (auto rest = sdk->getRawData(0ms); !rest.empty(); rest = sdk->getRawData(0ms)) {
                droppedRawBytes += rest.size();
            }
            break;
        }
    }
    pixelData->commitLastData();
    dispatcher.setEvent(DataReady, 0, true);
    if (qn::IParam* blocks = paramList ? paramList->get("BlockCount") : nullptr) {
        blocks->setU32(readyCount + 1);
    }
}

void Tpx3Dev::copyDataToDDBuffer(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::uint8_t> chunk = sdk->getRawData();
    if (chunk.empty()) return;
    const std::size_t n = chunk.size();
    auto& ring = pixelData->ring();
    // A consumer that never frees room must not hold the reader past the stream's deadline.
    const auto stopping = [&] {
        return ddFailed || device->getAborting() || std::chrono::steady_clock::now() > deadline;
    };
    std::size_t copied = 0;
    ring.dataLock().lock();
    while (copied < n) {
        unsigned char* block = pixelData->blockToWrite();
        if (block == nullptr) {
            if (stopping()) break;
            // No room: let the consumer release a read block, and tell it again that blocks
            // wait (it may have stopped taking them until the host read its pixels).
            // blockToWrite itself restarts at the beginning once the ring has been emptied.
            ring.dataLock().unlock();
            if (pixelData->bufferDataReady()) dispatcher.setEvent(DataReady, 0, true);
            std::this_thread::sleep_for(1ms);
            ring.dataLock().lock();
            continue;
        }
        const std::size_t take = std::min(kWriteBlock, n - copied);
        if (take < kWriteBlock) std::memset(block, 0xFF, kWriteBlock);
        std::memcpy(block, chunk.data() + copied, take);
        pixelData->blockWritten();
        copied += take;
    }
    ring.dataLock().unlock();
    droppedRawBytes += n - copied;
    sdk->recycleRawData(std::move(chunk));
}

}  // namespace brix
