/* C interface of the readout SDK (libBrixSdk.so.0). The plug-in and the simulator both
 * compile against this one header, so a changed signature is a compile error, not a crash. */
#ifndef BRIX_SDK_H
#define BRIX_SDK_H

#include <stdint.h>

#if defined(__GNUC__)
#define BRIX_SDK_API __attribute__((visibility("default")))
#else
#define BRIX_SDK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every call returns 0 on success and a non-zero status otherwise. Texts handed out
 * through out-pointers belong to the SDK and stay valid until the context is deleted. */

typedef struct BrixContext BrixContext;
typedef struct BrixEnumeration BrixEnumeration;
typedef struct BrixAcquisition BrixAcquisition;

/* Severity of a log line; chatter is the noisiest level. */
typedef enum Severity {
    BRIX_SEVERITY_FATAL = 0,
    BRIX_SEVERITY_ERROR = 1,
    BRIX_SEVERITY_WARNING = 3,
    BRIX_SEVERITY_INFO = 5,
    BRIX_SEVERITY_DEBUG = 7,
    BRIX_SEVERITY_CHATTER = 9
} Severity;

/* Four option bytes that shape the log lines (time stamp, colour, thread, source). */
typedef struct BrixLogOptions {
    uint8_t bytes[4];
} BrixLogOptions;

typedef void (*BrixLogFunc)(const char* text, Severity severity, void* user);
typedef void (*BrixEnumerateFunc)(BrixEnumeration* enumeration, void* user);
typedef void (*BrixDataFunc)(BrixAcquisition* acquisition, void* user);
typedef void (*BrixBadPixelsFunc)(const int* pixels, int count, void* user);

/* Context and logging. */
BRIX_SDK_API BrixContext* brix_ctx_new(void);
BRIX_SDK_API void brix_ctx_delete(BrixContext* ctx);
BRIX_SDK_API int brix_log_set_func(BrixContext* ctx, BrixLogFunc func, void* user,
                                   BrixLogOptions options);

/* Discovery. option points to a 32-bit selector, 0 for every readout. */
BRIX_SDK_API int brix_dev_enumerate(BrixContext* ctx, BrixEnumerateFunc func, void* user,
                                    const uint32_t* option);
BRIX_SDK_API int brix_enum_get_connection_string(BrixEnumeration* e, const char** text);
BRIX_SDK_API int brix_enum_get_product(BrixEnumeration* e, const char** text);
BRIX_SDK_API int brix_enum_get_manufacturer(BrixEnumeration* e, const char** text);

/* Readout. */
BRIX_SDK_API int brix_dev_open(BrixContext* ctx, const char* connection_string);
BRIX_SDK_API int brix_dev_close(BrixContext* ctx);
BRIX_SDK_API int brix_dev_prop_get_product(BrixContext* ctx, const char** text);
BRIX_SDK_API int brix_dev_prop_get_manufacturer(BrixContext* ctx, const char** text);
BRIX_SDK_API int brix_dev_prop_get_serial_number(BrixContext* ctx, const char** text);
BRIX_SDK_API int brix_dev_prop_usb_is_super_speed(BrixContext* ctx, int* super_speed);
/* which: "USB" or "FPGA". */
BRIX_SDK_API int brix_hw_version_string(BrixContext* ctx, const char* which, const char** text);

/* Boards. */
BRIX_SDK_API int brix_board_count(BrixContext* ctx, int* count);
BRIX_SDK_API int brix_board_id(BrixContext* ctx, int index, const char** name);
BRIX_SDK_API int brix_board_is_powered(BrixContext* ctx, const char* name, int* powered);
BRIX_SDK_API int brix_board_power_on(BrixContext* ctx, const char* name);
BRIX_SDK_API int brix_board_power_off(BrixContext* ctx, const char* name);

/* Chip. */
BRIX_SDK_API int brix_chip_id(BrixContext* ctx, int chip, const char** id);
BRIX_SDK_API int brix_chip_refresh(BrixContext* ctx);
BRIX_SDK_API int brix_chip_set_polarity(BrixContext* ctx, int chip, int flag);
BRIX_SDK_API int brix_chip_mode_select(BrixContext* ctx, const char* mode);
BRIX_SDK_API int brix_chip_dac_count(BrixContext* ctx, int* count);
BRIX_SDK_API int brix_chip_dac_name(BrixContext* ctx, int index, const char** name);
BRIX_SDK_API int brix_chip_dac_value_get(BrixContext* ctx, const char* name, int* value);
BRIX_SDK_API int brix_chip_dac_value_set(BrixContext* ctx, const char* name, int value);
BRIX_SDK_API int brix_chip_sense_dac_count(BrixContext* ctx, int* count);
BRIX_SDK_API int brix_chip_sense_dac_name(BrixContext* ctx, int index, const char** name);
BRIX_SDK_API int brix_chip_sense_dac_sel(BrixContext* ctx, const char* name);

/* Sensor bias. */
BRIX_SDK_API int brix_bias_supply_id(BrixContext* ctx, int index, const char** name);
BRIX_SDK_API int brix_bias_range(BrixContext* ctx, const char* name, float* min, float* max);
BRIX_SDK_API int brix_bias_set(BrixContext* ctx, const char* name, float volts);

/* Monitors; the data type text is "float" or "int". */
BRIX_SDK_API int brix_mon_count(BrixContext* ctx, int* count);
BRIX_SDK_API int brix_mon_id(BrixContext* ctx, int index, const char** name);
BRIX_SDK_API int brix_mon_datatype(BrixContext* ctx, const char* name, const char** type);
BRIX_SDK_API int brix_mon_fetch_value_float(BrixContext* ctx, const char* name, float* value);
BRIX_SDK_API int brix_mon_fetch_value_int(BrixContext* ctx, const char* name, int* value);

/* Trigger and shutter. */
BRIX_SDK_API int brix_trigger_mode_id(BrixContext* ctx, int mode, const char** id);
BRIX_SDK_API int brix_trigger_mode_select(BrixContext* ctx, const char* id);
BRIX_SDK_API int brix_trigger_set_shutter_duration(BrixContext* ctx, float seconds);
BRIX_SDK_API int brix_trigger(BrixContext* ctx);

/* Acquisition. The data function runs on an SDK thread once per delivery; the getters
 * below are valid only inside it, and the data they hand out only until it returns. */
BRIX_SDK_API int brix_acq_ch_id(BrixContext* ctx, int index, const char** channel);
BRIX_SDK_API int brix_acq_set_data_callback(BrixContext* ctx, const char* channel,
                                            BrixDataFunc func, void* user);
BRIX_SDK_API int brix_acq_begin(BrixContext* ctx, const char* channel);
BRIX_SDK_API int brix_acq_end(BrixContext* ctx, const char* channel);
BRIX_SDK_API int brix_acq_abort(BrixContext* ctx, const char* channel);

/* Timepix frames: 65536 16-bit counts per frame, frame after frame. */
BRIX_SDK_API int brix_acq_tpx_get_frame_count(BrixAcquisition* acq, uint64_t* count);
BRIX_SDK_API int brix_acq_tpx_get_frames(BrixAcquisition* acq, const uint16_t** frames,
                                         uint64_t count);
/* Timepix3 sequential packets: 16-byte records (index, ToT, ToA or event count, unused). */
BRIX_SDK_API int brix_acq_tpx3_get_packet_count(BrixAcquisition* acq, uint64_t* count);
BRIX_SDK_API int brix_acq_tpx3_get_packets(BrixAcquisition* acq, const uint8_t** records);
/* Timepix3 data-driven stream: whole 6-byte packets. */
BRIX_SDK_API int brix_acq_raw_get_data(BrixAcquisition* acq, const uint8_t** data, uint64_t* size);
BRIX_SDK_API int brix_acq_meta_get_shutter_rising_time_ticks(BrixAcquisition* acq, uint64_t* ticks);

/* Loads one chip's configuration matrix; func receives the indices of the pixels the
 * readout reports as bad (possibly none) before the call returns. */
BRIX_SDK_API int brix_load_configuration_matrix(BrixContext* ctx, const uint8_t* matrix,
                                                int pixel_count, BrixBadPixelsFunc func,
                                                void* user);

#ifdef __cplusplus
}
#endif

#endif /* BRIX_SDK_H */
