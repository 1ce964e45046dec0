// Getters valid inside a data function: what the current delivery carries.
#include "sim/shell/api_call.h"

using namespace brix::sim;

namespace {

// A delivery that fails on purpose fails every getter, like a broken transfer.
template <typename Body>
int onDelivery(const char* name, const std::string& arguments, BrixAcquisition* acq, Body&& body) {
    // sdkCall wraps the checks, so the call is journaled and a failure injected for this getter
    // wins over both the null check and the status of the delivery.
    return sdkCall(name, arguments, [&] {
        if (!acq) return BRIX_SIM_E_NULL;
        if (acq->status) return acq->status;
        return body(*acq);
    });
}

}  // namespace

extern "C" {

int brix_acq_tpx_get_frame_count(BrixAcquisition* acq, uint64_t* count) {
    return onDelivery("brix_acq_tpx_get_frame_count", args(acq, count), acq,
                      [&](BrixAcquisition& a) {
                          if (!count) return BRIX_SIM_E_NULL;
                          // The pointers in the acquisition tell what it carries: frames set means
                          // frames, raw set means raw data, and neither means packets. The getters
                          // of the other kinds answer BRIX_SIM_E_NOT_SUPPORTED.
                          if (!a.frames) return BRIX_SIM_E_NOT_SUPPORTED;
                          *count = a.frameCount;
                          return 0;
                      });
}

int brix_acq_tpx_get_frames(BrixAcquisition* acq, const uint16_t** frames, uint64_t count) {
    return onDelivery("brix_acq_tpx_get_frames", args(acq, frames, count), acq,
                      [&](BrixAcquisition& a) {
                          if (!frames) return BRIX_SIM_E_NULL;
                          if (!a.frames) return BRIX_SIM_E_NOT_SUPPORTED;
                          // count is the number of frames the caller means to read and serves only
                          // as a bounds check. With 4 frames, asking for 3 or 4 gives the pointer
                          // to the first frame, and 5 gives BRIX_SIM_E_RANGE.
                          if (count > a.frameCount) return BRIX_SIM_E_RANGE;
                          *frames = a.frames;
                          return 0;
                      });
}

int brix_acq_tpx3_get_packet_count(BrixAcquisition* acq, uint64_t* count) {
    return onDelivery("brix_acq_tpx3_get_packet_count", args(acq, count), acq,
                      [&](BrixAcquisition& a) {
                          if (!count) return BRIX_SIM_E_NULL;
                          // Packets have to be recognised by the absence of the other two kinds.
                          // Testing a.records instead would turn a delivery without packets into
                          // an error, while this way it reports its recordCount.
                          if (a.frames || a.raw) return BRIX_SIM_E_NOT_SUPPORTED;
                          *count = a.recordCount;
                          return 0;
                      });
}

// Takes no count, unlike brix_acq_tpx_get_frames, so the caller has to limit its reading to what
// brix_acq_tpx3_get_packet_count reports. With no records the pointer is valid but there is
// nothing to read behind it.
int brix_acq_tpx3_get_packets(BrixAcquisition* acq, const uint8_t** records) {
    return onDelivery("brix_acq_tpx3_get_packets", args(acq, records), acq,
                      [&](BrixAcquisition& a) {
                          if (!records) return BRIX_SIM_E_NULL;
                          if (a.frames || a.raw) return BRIX_SIM_E_NOT_SUPPORTED;
                          // An empty list still gets a valid pointer.
                          static const std::uint8_t none[16] = {};
                          *records = a.records ? a.records : none;
                          return 0;
                      });
}

int brix_acq_raw_get_data(BrixAcquisition* acq, const uint8_t** data, uint64_t* size) {
    return onDelivery("brix_acq_raw_get_data", args(acq, data, size), acq, [&](BrixAcquisition& a) {
        // Pointer and size are handed out together, so both targets are required, and neither is
        // written if one is missing.
        if (!data || !size) return BRIX_SIM_E_NULL;
        if (!a.raw) return BRIX_SIM_E_NOT_SUPPORTED;
        *data = a.raw;
        *size = a.rawSize;
        return 0;
    });
}

// Has no check on the kind of data, so it works for frames, packets and raw deliveries alike.
int brix_acq_meta_get_shutter_rising_time_ticks(BrixAcquisition* acq, uint64_t* ticks) {
    return onDelivery("brix_acq_meta_get_shutter_rising_time_ticks", args(acq, ticks), acq,
                      [&](BrixAcquisition& a) {
                          if (!ticks) return BRIX_SIM_E_NULL;
                          *ticks = a.risingTicks;
                          return 0;
                      });
}

}  // extern "C"
