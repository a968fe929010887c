// Records that travel through the decode side: the decode job the receiver queues for the decoder
// workers, and the decoded frame and undecoded burst the workers post to the event loop.
// Each is a malloc'd payload of a loop message; its handler frees it with
// loop_message_free_payload (which also frees the buffers the record points to).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/modem/rx_lane.h"

enum : uint32_t {
    LAIR_PAYLOAD_MAX = 1536,  // bytes of one frame carried by the simulated frames air
};

// How a distress pin was placed: where a decoded frame put it (its start known), or where a sync
// search put it (its start moves with the frequency the decoder finds, as a detection's does).
enum : uint8_t { EMERG_PIN_PLACED = 1, EMERG_PIN_SOUGHT = 2 };

// The true air block the frames air carried for a burst (calloc'd, owned by its job): the
// decoder takes it instead of demodulating.
struct lair_result {
    bool payload_flag;
    uint16_t payload_len;
    uint8_t payload[LAIR_PAYLOAD_MAX];
};

// One burst found by the receiver, to be decoded by a worker (owns samples and lair_result).
struct decode_job {
    int32_t lane;
    float offset_hz;  // detected frequency minus the lane centre
    float score;      // detector score
    float snr_db;     // -127 when there is no estimate
    float phase;      // carrier phase, radians
    float coh;        // coherence of the detection
    float mix_hz;     // bulk: the armed grid's mix-down frequency
    int32_t rung;     // bulk: the grid's rung of the nearest frame, else the expected rung
    uint8_t frame_index;  // bulk: the grid's frame byte, else 255
    float *samples;       // 12000 samples/s, malloc'd
    uint64_t count;       // samples in the span
    uint64_t pre;         // samples before the sync
    uint64_t guard;       // leading samples that still belong to the lane's previous burst
    uint64_t sync_abs;
    uint64_t stamp;      // decode-order stamp, 0 when not ordered
    uint64_t start_abs;  // absolute sample position of samples[0]
    uint64_t own_tx_end;  // absolute sample where our own latest transmission ended (0: none)
    float search_hz;     // emergency: frequency search half-width of the decoder
    uint8_t pinned;      // emergency: the job comes from a pin (EMERG_PIN_PLACED, EMERG_PIN_SOUGHT)
    uint8_t fm_k;        // FZevra carriage codewords, 0 for other jobs
    uint8_t in_distress;  // announce: detected inside a distress burst (its offset says nothing of the radio)
    lair_result *lair;   // simulated frames air only, else null
};

// Payload of LOOP_MSG_FRAME_DECODED (owns payload).
struct decoded_frame {
    int32_t lane;
    uint8_t *payload;  // malloc'd bytes
    uint64_t len;
    float freq_hz;
    uint8_t freq_measured;
    uint8_t by_wide_offset;
    float conf;
    float snr_db;
    uint64_t decoded_ms;
    uint64_t sync_abs;
    uint64_t end_abs;
    int32_t emerg_a;
    float emerg_b;
    float det_freq_hz;
    int32_t emerg_offset;
    uint8_t whole_burst;
    uint32_t tail_ms;
    uint8_t carriage_tag;
};

// Payload of LOOP_MSG_FRAME_UNDECODED (32 bytes).
struct undecoded_frame {
    int32_t lane;
    uint64_t sync_abs;
    uint64_t end_abs;
    int32_t metric;
    float notice_hz;  // NaN when none
};
static_assert(sizeof(undecoded_frame) == 32, "the undecoded record is 32 bytes");

// A decoded frame filled from its job: lane, the detector's offset (also as det_freq_hz), the
// score as conf, snr_db, sync_abs, end_abs (start_abs + count, 0 without samples) and decoded_ms.
// The caller sets what its decoder measured (freq_hz with freq_measured, emergency values, ...).
decoded_frame decoded_frame_from_job(const decode_job *job, uint64_t now_ms);
// The undecoded record of a job (metric 0: no detector fills one); notice_hz NaN when none.
undecoded_frame undecoded_frame_from_job(const decode_job *job, float notice_hz);

// Frees a job with its samples and logical-air result (null ignored).
void decode_job_free(decode_job *job);
// Frees a decoded frame with its bytes (null ignored).
void decoded_frame_free(decoded_frame *frame);
