// Acquisition set-up and the SDK's delivery callbacks for frames and packet lists.
#include <cstring>
#include <utility>

#include "sdk/sdk_wrapper.h"

namespace brix {

namespace {

// Sets up an acquisition and takes in what the SDK then delivers. configureAcquisition finds the
// channel and branches by mode and device; the chosen path puts an empty result of the matching
// type into result_ before it registers a callback. onFrames and onPackets run on an SDK thread,
// return at once if result_ holds another type, and otherwise copy the SDK's data into it.
// getAcquisitionPackets gives readers a copy. resultMutex_ guards result_ on both sides.
std::uint32_t le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Record bytes 8..11 widen to 64 bits unsigned: a ToA or event count is never negative.
template <typename Packet>
Packet fromRecord(const std::uint8_t* record) {
    // Both packet types declare the 64-bit field first, then the ToT value, then the pixel index,
    // so the record's words go in back to front.
    return Packet{le32(record + 8), le32(record + 4), le32(record)};
}

}  // namespace

int SdkWrapper::configureAcquisition(AcquisitionMode mode, DeviceType type,
                                     AcquisitionDataMode dataMode) {
    const char* id = nullptr;
    if (int status = brix_acq_ch_id(context_.get(), 0, &id)) return status;
    // Stored only once the lookup succeeded; begin, end and abort later address the SDK by this
    // channel.
    channel_ = id;
    switch (mode) {
        case AcquisitionMode::Sequential:
            return configureSequentialAcquisition(type, dataMode);
        case AcquisitionMode::DataDriven:
            return configureDataDrivenAcquisition(type, dataMode);
    }
    return 1;
}

int SdkWrapper::configureSequentialAcquisition(DeviceType type, AcquisitionDataMode dataMode) {
    switch (type) {
        case DeviceType::Tpx1:
            return configureTpx1Acquisition();
        case DeviceType::Tpx3:
            return configureTpx3SequentialAcquisition(dataMode);
        default:
            return 1;
    }
}

int SdkWrapper::configureDataDrivenAcquisition(DeviceType type, AcquisitionDataMode) {
    if (type != DeviceType::Tpx3) {
        DDAcquisitionPrepare();
        return 1;
    }
    const int status = configureTpx3DataDrivenAcquisition();
    // Comes after the set-up because that does not raise dataReadable_; with the flag down,
    // getRawData returns at once on an empty queue.
    DDAcquisitionPrepare();
    return status;
}

int SdkWrapper::configureTpx1Acquisition() {
    resetResult(FrameResult{});
    return brix_acq_set_data_callback(context_.get(), channel_, onFrames, this);
}

// Changing the type held here also retires the previous callback: after a switch to frames, a late
// packet delivery finds no PacketResult and is ignored.
void SdkWrapper::resetResult(AcquisitionResult result) {
    std::lock_guard lock(resultMutex_);
    result_ = std::move(result);
}

int SdkWrapper::takeDeliveryStatus() {
    std::lock_guard lock(resultMutex_);
    // Reading clears the status: after a failed copy the first call returns -1 and the next 0,
    // unless another delivery came between.
    return std::visit([](auto& delivered) { return std::exchange(delivered.status, 0); }, result_);
}

template <typename Packet>
int SdkWrapper::selectSequential(BrixDataFunc callback, const char* chipMode) {
    resetResult(PacketResult<Packet>{});
    if (int status = brix_acq_set_data_callback(context_.get(), channel_, callback, this)) {
        return status;
    }
    return brix_chip_mode_select(context_.get(), chipMode);
}

int SdkWrapper::configureTpx3SequentialAcquisition(AcquisitionDataMode dataMode) {
    switch (dataMode) {
        case AcquisitionDataMode::EventItot:
        case AcquisitionDataMode::Tot:
            return selectSequential<EventItotPacket>(onPackets<EventItotPacket>,
                                                     "0:tpx3-seq-itot-event");
        case AcquisitionDataMode::ToaTot:
            return selectSequential<ToaTotPacket>(onPackets<ToaTotPacket>, "0:tpx3-seq-toa-tot");
        default:
            return 0;  // no caller asks for another mode
    }
}

void SdkWrapper::onFrames(BrixAcquisition* acquisition, void* user) noexcept {
    auto* self = static_cast<SdkWrapper*>(user);
    std::lock_guard lock(self->resultMutex_);
    auto* frame = std::get_if<FrameResult>(&self->result_);
    if (frame == nullptr) return;
    std::uint64_t n = 0;
    frame->status = brix_acq_tpx_get_frame_count(acquisition, &n);
    frame->frameCount = n;
    if (frame->status != 0) return;
    const std::uint16_t* p = nullptr;
    frame->status = brix_acq_tpx_get_frames(acquisition, &p, n);
    if (frame->status != 0 || p == nullptr) return;
    try {
        // The SDK's buffer is valid only during the callback, hence the copy. Each frame has 65536
        // counts, so n = 2 copies 131072.
        frame->frames.assign(p, p + n * 65536);
    } catch (...) {
        frame->frames.clear();
        frame->status = -1;
    }
}

template <typename Packet>
void SdkWrapper::onPackets(BrixAcquisition* acquisition, void* user) noexcept {
    auto* self = static_cast<SdkWrapper*>(user);
    std::lock_guard lock(self->resultMutex_);
    auto* out = std::get_if<PacketResult<Packet>>(&self->result_);
    if (out == nullptr) return;
    out->packetCount = 0;
    std::uint64_t n = 0;
    out->status = brix_acq_tpx3_get_packet_count(acquisition, &n);
    out->packetCount = n;
    if (out->status != 0) return;
    const std::uint8_t* records = nullptr;
    out->status = brix_acq_tpx3_get_packets(acquisition, &records);
    if (out->status != 0 || records == nullptr) return;
    try {
        out->packets.clear();
        out->packets.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            // Records lie 16 bytes apart, so i = 2 reads from byte 32.
            out->packets.push_back(fromRecord<Packet>(records + i * kSdkRecordBytes));
        }
    } catch (...) {
        // An exception leaving a noexcept function would end the process, so a failed allocation
        // becomes status -1 with an empty list.
        out->packets.clear();
        out->status = -1;
    }
}

// The caller must hold resultMutex_ for as long as it uses the pointer, since the next delivery or
// reset changes the vector. Null means result_ holds another type.
template <typename T>
const std::vector<T>* SdkWrapper::findAcquisitionPacketsLocked() const {
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        const auto* frame = std::get_if<FrameResult>(&result_);
        return frame != nullptr ? &frame->frames : nullptr;
    } else {
        const auto* packets = std::get_if<PacketResult<T>>(&result_);
        return packets != nullptr ? &packets->packets : nullptr;
    }
}

template <typename T>
std::vector<T> SdkWrapper::getAcquisitionPackets() const {
    std::lock_guard lock(resultMutex_);
    const auto* packets = findAcquisitionPacketsLocked<T>();
    if (packets == nullptr) throw std::bad_variant_access();
    return *packets;
}

// The template bodies live in this source file, so other sources can link only against the types
// listed here; a new packet type needs a line in both groups.
template std::vector<std::uint16_t> SdkWrapper::getAcquisitionPackets() const;
template std::vector<ToaTotPacket> SdkWrapper::getAcquisitionPackets() const;
template std::vector<EventItotPacket> SdkWrapper::getAcquisitionPackets() const;
template const std::vector<std::uint16_t>* SdkWrapper::findAcquisitionPacketsLocked() const;
template const std::vector<ToaTotPacket>* SdkWrapper::findAcquisitionPacketsLocked() const;
template const std::vector<EventItotPacket>* SdkWrapper::findAcquisitionPacketsLocked() const;

}  // namespace brix
