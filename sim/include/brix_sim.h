/* Control interface of the simulated readout SDK: set-ups, readouts, monitors, bad pixels,
 * data sources, pacing, injected failures, the call journal and acquisition stats.
 * Tests, tools and benchmarks use it; the plug-in never does. Every call is thread-safe and
 * returns 0 on success or one of the BRIX_SIM_E_* statuses below. */
#ifndef BRIX_SIM_H
#define BRIX_SIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define BRIX_SIM_API __attribute__((visibility("default")))
#else
#define BRIX_SIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses returned by the simulated brix_* functions and by this interface. */
#define BRIX_SIM_E_NULL (-2)          /* a required pointer was null */
#define BRIX_SIM_E_NOT_FOUND (-3)     /* unknown name, connection string or context */
#define BRIX_SIM_E_RANGE (-4)         /* index or value out of range */
#define BRIX_SIM_E_NOT_OPEN (-5)      /* no readout open on the context */
#define BRIX_SIM_E_UNPLUGGED (-6)     /* the readout was unplugged */
#define BRIX_SIM_E_STATE (-7)         /* not allowed now (busy, not begun, boards off, ...) */
#define BRIX_SIM_E_NOT_SUPPORTED (-8) /* not offered by this readout or chip */
#define BRIX_SIM_E_IO (-9)            /* a file could not be read */
#define BRIX_SIM_E_SETUP (-10)        /* a set-up document was rejected */
#define BRIX_SIM_E_INTERNAL (-11)     /* unexpected failure inside the simulator */

/* Bytes of one full data-driven chunk; the last chunk of a stream may be shorter. */
#define BRIX_SIM_CHUNK_BYTES 1105920u

typedef enum BrixSimChipKind { BRIX_SIM_TIMEPIX = 1, BRIX_SIM_TIMEPIX3 = 3 } BrixSimChipKind;

typedef enum BrixSimSourceKind {
    BRIX_SIM_SOURCE_UNIFORM = 0,  /* independent hits spread evenly over the matrix */
    BRIX_SIM_SOURCE_CLUSTERS = 1, /* round blobs and straight tracks */
    BRIX_SIM_SOURCE_REPLAY = 2,   /* packets of a recorded raw file, streamed as recorded */
    BRIX_SIM_SOURCE_POOL = 3      /* uniform hits, a few chunks generated once and delivered
                                     round-robin: almost free to produce, for benchmarks */
} BrixSimSourceKind;

typedef enum BrixSimPacing {
    BRIX_SIM_PACING_REALTIME = 0, /* shutters and hit rates follow the wall clock */
    BRIX_SIM_PACING_FAST = 1      /* shutters take virtual time only: as fast as possible */
} BrixSimPacing;

typedef struct BrixSimSource {
    BrixSimSourceKind kind;
    double hit_rate;         /* hits per second of shutter time */
    uint64_t seed;           /* same seed, same hits */
    const char* replay_path; /* raw file for BRIX_SIM_SOURCE_REPLAY, else ignored */
    uint64_t start_ticks;    /* readout clock (25 ns ticks) when the readout is plugged */
} BrixSimSource;

/* What the last acquisition of a readout delivered (failed deliveries not included). */
typedef struct BrixSimStats {
    uint64_t hits;          /* hits (data-driven, sequential records) or counts (frames) */
    uint64_t packets;       /* 6-byte packets incl. control packets, or 16-byte records */
    uint64_t blocks;        /* deliveries made through the data callback */
    uint64_t bytes;         /* bytes handed out by the deliveries */
    uint64_t checksum;      /* sum of brix_sim_hit_checksum_term over the delivered hits */
    uint64_t failed_blocks; /* deliveries whose getters failed on purpose */
    uint64_t rising_ticks;  /* shutter rising time of the acquisition */
    int status;             /* what brix_acq_end returned (or returns) */
    int finished;           /* nonzero once the acquisition's thread is done */
    int stalled;            /* nonzero while the stream stalls (brix_sim_stall_delivery) */
    /* Real-time pacing: what the readout lost, because its buffer was full when the data came
     * (a host that lagged), or because it still held it at a stop, a stall or an unplug.
     * What the readout measured is hits + dropped_hits (and so for the other counts). */
    uint64_t dropped_hits;
    uint64_t dropped_packets;
    uint64_t dropped_bytes;
    uint64_t dropped_checksum;
    uint64_t dropped_blocks;
    /* Real-time pacing: microseconds from the shutter's end to the end of the last delivery,
     * the time the host took to catch up (0 when it kept up, and in fast pacing). */
    uint64_t lag_us;
} BrixSimStats;

/* Set-ups. Without any call the simulator loads the file named by BRIX_SIM_SETUP, or the
 * default set-up (one Timepix3 and one Timepix readout) when the variable is unset. */
BRIX_SIM_API int brix_sim_reset_default(void);
BRIX_SIM_API int brix_sim_reset_empty(void);
BRIX_SIM_API int brix_sim_load_setup_file(const char* path);
BRIX_SIM_API int brix_sim_load_setup_text(const char* yaml);
/* Last set-up error text ("" when none); copied into text, snprintf style. */
BRIX_SIM_API size_t brix_sim_setup_error(char* text, size_t size);

/* Readouts, addressed by connection string. A new readout takes the defaults of its kind. */
BRIX_SIM_API int brix_sim_add_readout(BrixSimChipKind kind, const char* connection);
BRIX_SIM_API int brix_sim_unplug(const char* connection);
BRIX_SIM_API int brix_sim_replug(const char* connection);
BRIX_SIM_API int brix_sim_set_monitor(const char* connection, const char* name, double value);
BRIX_SIM_API int brix_sim_set_bad_pixels(const char* connection, const int* pixels, int count);
BRIX_SIM_API int brix_sim_set_source(const char* connection, const BrixSimSource* source);
BRIX_SIM_API int brix_sim_set_pacing(const char* connection, BrixSimPacing pacing);
/* Real-time pacing: bytes the readout can hold while its host lags (default 256 MiB; an empty
 * buffer always takes one chunk). What does not fit is lost and counted in the stats. */
BRIX_SIM_API int brix_sim_set_readout_buffer(const char* connection, uint64_t bytes);
BRIX_SIM_API int brix_sim_last_stats(const char* connection, BrixSimStats* stats);

/* Injected failures. nth >= 1: the nth call of function from now on returns status, once;
 * nth == 0: every call does until cleared. */
BRIX_SIM_API int brix_sim_fail_call(const char* function, int nth, int status);
/* In every following acquisition the nth delivery's getters return status. */
BRIX_SIM_API int brix_sim_fail_delivery(int nth, int status);
/* In every following data-driven acquisition the stream stalls before its nth delivery:
 * nothing more arrives and the acquisition does not end until it is stopped (brix_acq_abort,
 * brix_ctx_delete) or the faults are cleared; then it ends without the rest of its data.
 * nth == 0 removes the stall. */
BRIX_SIM_API int brix_sim_stall_delivery(int nth);
/* Nonzero: brix_acq_abort answers 0 and does nothing, as an SDK that lost the request. */
BRIX_SIM_API int brix_sim_ignore_abort(int ignore);
BRIX_SIM_API int brix_sim_clear_faults(void);

/* Journal of brix_* calls, one line per call: name(arguments). Copied snprintf style;
 * the result is the full length. */
BRIX_SIM_API size_t brix_sim_journal(char* text, size_t size);
BRIX_SIM_API void brix_sim_journal_clear(void);

/* Stand-alone data-driven stream, the same generator the readouts use: chunks of
 * BRIX_SIM_CHUNK_BYTES for seconds of shutter time, as fast as possible. */
typedef struct BrixSimStream BrixSimStream;
BRIX_SIM_API BrixSimStream* brix_sim_stream_new(const BrixSimSource* source, double seconds);
/* Next chunk; size 0 when the stream has ended. The data stay valid until the next call. */
BRIX_SIM_API int brix_sim_stream_next(BrixSimStream* stream, const uint8_t** data, uint64_t* size);
BRIX_SIM_API int brix_sim_stream_stats(const BrixSimStream* stream, BrixSimStats* stats);
BRIX_SIM_API void brix_sim_stream_delete(BrixSimStream* stream);

/* What a recorded raw file holds, read as a replay streams it: its packets and hits, and its
 * times' span from the first packet to the last, in 25 ns ticks. On failure error holds why
 * (snprintf style). */
typedef struct BrixSimRecording {
    uint64_t packets;
    uint64_t hits;
    uint64_t span_ticks;
} BrixSimRecording;
BRIX_SIM_API int brix_sim_read_recording(const char* path, BrixSimRecording* recording, char* error,
                                         size_t error_size);

/* Checksum term of one hit; the stats' checksum is the 64-bit sum of these terms. */
BRIX_SIM_API uint64_t brix_sim_hit_checksum_term(uint32_t index, uint32_t tot, uint32_t ftoa);

#ifdef __cplusplus
}
#endif

#endif /* BRIX_SIM_H */
