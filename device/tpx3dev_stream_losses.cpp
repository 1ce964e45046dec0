// What a data-driven acquisition lost, told to the host: metadata items of the pixel data
// object, which a host program reads after the acquisition, and one host log line.
#include "device/tpx3dev.h"
#include "pixels/tpx3pixelsdax.h"
#include "qn/data_types.h"

namespace brix {

Tpx3Dev::StreamLosses Tpx3Dev::collectStreamLosses() const {
    StreamLosses losses;
    losses.failedDeliveries = sdk_->failedDeliveries();
    losses.droppedRawPackets =
        (droppedRawBytes_.load() + sdk_->refusedRawBytes()) / kRawPacketBytes;
    // A host that saves raw files does not decode: what it left in the ring is its own choice.
    losses.undecodedRawBytes = pixelData_->processData() ? pixelData_->getValidStreamSize() : 0;
    losses.droppedPixels = pixelData_->droppedPixelCount();
    return losses;
}

void Tpx3Dev::reportStreamLosses(const StreamLosses& losses) {
    const struct {
        const char* name;
        const char* desc;
        std::uint64_t value;
    } items[] = {
        {"FailedDeliveries", "SDK deliveries that failed; their data never arrived",
         losses.failedDeliveries},
        {"DroppedRawPackets", "raw packets delivered that did not reach the ring",
         losses.droppedRawPackets},
        {"UndecodedRawBytes", "raw bytes the host left undecoded in the ring",
         losses.undecodedRawBytes},
        {"DroppedPixels", "decoded hits that did not fit the pixel array", losses.droppedPixels},
    };
    for (const auto& item : items) {
        pixelData_->putMetaData(item.name, item.desc, qn::kTypeU64, &item.value, sizeof item.value);
    }
    if (losses == StreamLosses{} || host_ == nullptr) return;
    host_->logMsg(0, 0,
                  "Data-driven stream lost data: %llu failed deliveries, %llu raw packets dropped, "
                  "%llu raw bytes left undecoded, %llu hits did not fit the pixel array",
                  static_cast<unsigned long long>(losses.failedDeliveries),
                  static_cast<unsigned long long>(losses.droppedRawPackets),
                  static_cast<unsigned long long>(losses.undecodedRawBytes),
                  static_cast<unsigned long long>(losses.droppedPixels));
}

}  // namespace brix
