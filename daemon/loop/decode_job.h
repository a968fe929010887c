// Records that travel through the decode side: the decode job the receiver queues for the decoder
// workers, and the decoded frame and undecoded burst the workers post to the event loop.
// Each is a malloc'd payload of a loop message; its handler frees it with
// loop_message_free_payload (which also frees the buffers the record points to).
#pragma once
#include <cstddef>
#include <cstdint>

// Receive lanes, the station's one numbering of them (the channel plan's slots use the same
// numbers); results of the three announce lanes are released in air order.
enum rx_lane : int32_t {
    RX_LANE_EMERGENCY = 0,
    RX_LANE_ANNOUNCE_0 = 1,
    RX_LANE_ANNOUNCE_1 = 2,
    RX_LANE_ANNOUNCE_2 = 3,
    RX_LANE_BULK = 4,
    RX_LANE_BULK_ANN = 5,
    RX_LANE_COUNT = 6,
};

// "EMERGENCY", "ANNOUNCE_0" .. "BULK_ANN"; "CH?" for any other number.
const char *rx_lane_name(int32_t lane);
// Announce lane index: 0 to 2 for ANNOUNCE_0 to ANNOUNCE_2, 3 for BULK_ANN, -1 for the others.
int32_t rx_lane_announce_index(int32_t lane);

// Frame carried beside the audio by the simulated air (malloc'd, owned by its job).
struct logical_frame {
    uint8_t present;
    uint16_t len;
    uint8_t bytes[512];
};

// One burst found by the receiver, to be decoded by a worker (owns samples and logical).
struct decode_job {
    int32_t lane;
    float freq_hz;
    float conf;
    float snr_db;
    float phase;
    int32_t metric;
    float bulk_shift;
    int32_t bulk_rate;
    int8_t bulk_param;
    float *samples;  // 12000 samples/s, malloc'd
    size_t sample_count;
    size_t start;  // index of the burst's first sample in samples
    int32_t ann_param;
    uint64_t sync_abs;
    uint64_t stamp;    // decode-order stamp, 0 when not ordered
    uint64_t buf_abs;  // absolute sample index of samples[0]
    float emerg_hint;
    uint8_t emerg_flag;
    logical_frame *logical;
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

// A decoded frame filled from its job: lane, the detector's frequency (also as det_freq_hz),
// conf, snr_db, sync_abs, end_abs (buf_abs + sample_count, 0 without samples) and decoded_ms = now.
// The caller sets what its decoder measured (freq_hz with freq_measured, emergency values, ...).
decoded_frame decoded_frame_from_job(const decode_job *job, uint64_t now_ms);
// The undecoded record of a job; notice_hz NaN when the decoder reported no offset.
undecoded_frame undecoded_frame_from_job(const decode_job *job, float notice_hz);

// Frees a job with its samples and logical frame (null ignored).
void decode_job_free(decode_job *job);
// Frees a decoded frame with its bytes (null ignored).
void decoded_frame_free(decoded_frame *frame);
