// The always-on receive front end: keeps the newest 524288 captured samples by absolute position,
// marks own transmissions as gaps, measures levels, keeps one pending detection per lane and hands
// each captured burst to the daemon as a decode_job. The daemon creates and owns it; the audio
// thread alone feeds it (its callbacks run there); the event loop arms it and the decoder workers
// report results through the calls marked below, which only touch atomics or the arming mailbox.
#pragma once
#include <cstddef>
#include <cstdint>

struct receiver;
struct decode_job;
struct emergency_rx;
struct air_frame;
struct bulk_arm_grid;

enum : uint64_t {
    // About 147.5 s at 12000 Hz: a distress pass found blind at the latest place the caller's
    // repeat allows (a 75 s repeat and its 15 s of jitter) still finds the pass before it here.
    RX_RING_SAMPLES = 1769472,
    EMERG_EXPECT_SAMPLES = 300 * 12000,  // how long an identified distress call's copies are expected
    EMERG_PASS_MAX_FRAMES = 15,          // frames of a distress pass searched for at most
    RX_BLOCK_MAX = 1024,                 // feeds are processed in blocks of at most this many samples
};

// A level or offset warning (kind 0 lane off-centre by value Hz, 1 near clipping, 2 very low).
struct rx_level_event {
    int32_t kind;
    int32_t lane;  // 6 for the input as a whole
    float value;
};

// Takes ownership of the job (its samples and logical-air result too).
typedef void (*receiver_job_fn)(decode_job *job, void *user);
typedef void (*receiver_level_fn)(const rx_level_event *event, void *user);

struct receiver_config {
    float sample_rate;               // > 0; the daemon passes 12000
    receiver_job_fn on_decode_job;   // absent: spans are not copied, detections only consumed
    receiver_level_fn on_level_event;  // optional
    void *user;
    bool bulk_armed_only;  // the bulk lane searches only where an armed grid expects a frame
    emergency_rx *emergency_counts = nullptr;  // counts every distress frame's outcome (the daemon core's); optional
    // The gap from the end of a distress call's pass to its next one, least and most (ms): a pass
    // found before its call is known is followed there. 0 and 0: it is not followed.
    uint32_t distress_gap_lo_ms = 0, distress_gap_hi_ms = 0;
};

struct rx_lane_metrics {
    int32_t lane;
    float last_offset_hz;
    float last_score;
    int32_t dispatched;
    uint64_t last_detect_ms;
};

// Null for a missing config, a rate not above 0 or any failure (logged at error level).
receiver *receiver_create(const receiver_config *config);
void receiver_destroy(receiver *rx);  // null ignored; logs "Receiver destroyed"

// ---- audio thread ----
// 0 when fed; 1 for null samples or count 0 (nothing fed); 0 for a null receiver.
int receiver_feed(receiver *rx, const float *samples, size_t count);
// Samples standing for the station's own transmission.
void receiver_feed_gap(receiver *rx, const float *samples, size_t count);
// Logical-air feed: advances the capture by count zero samples, applying each frame record when the
// capture reaches its position. A record whose offset lies outside 0..count-1 or whose span is
// negative or longer than any burst is dropped and counted ("lair_record_dropped").
void receiver_feed_frames(receiver *rx, size_t count, const air_frame *frames, size_t frame_count);
void receiver_set_logical(receiver *rx, bool on);
bool receiver_is_logical(const receiver *rx);
// Frames-air records dropped so far for lying outside their block; any thread.
uint64_t receiver_lair_dropped(const receiver *rx);
// Key-up: drops every pending detection and emergency candidate (a pin may be re-requested).
void receiver_reset_pending(receiver *rx);

// ---- any thread (lock-free, may be one block stale) ----
uint64_t receiver_capture_head_abs(const receiver *rx);
// Copies count samples from position start; false (out untouched) unless 1 <= count <= ring,
// start <= head, count <= head - start and head - start <= ring.
bool receiver_copy_span(const receiver *rx, uint64_t start, size_t count, float *out);
// Own-transmission gaps completed so far (0: none, outputs untouched); else the last one's bounds.
uint32_t receiver_own_gap_peek(const receiver *rx, uint64_t *start, uint64_t *end);
bool receiver_data_pending(const receiver *rx);
uint64_t receiver_data_pending_newest_sync(const receiver *rx);
bool receiver_data_pending_upto(const receiver *rx, uint64_t position);
bool receiver_any_pending(const receiver *rx);
bool receiver_lane_saturated(const receiver *rx, int32_t lane, uint32_t *fails);
void receiver_take_cpu_counts(receiver *rx, uint64_t *dispatches, uint64_t *look_agains,
                              uint64_t *look_again_cpu_us);
void receiver_get_metrics(const receiver *rx, rx_lane_metrics out[6]);
bool receiver_fm_squelch_busy(const receiver *rx);
bool receiver_fm_squelch_open(const receiver *rx);
void receiver_fm_squelch_reseed(receiver *rx);
void receiver_fm_squelch_set_ungated(receiver *rx, bool ungated);

// ---- decoder workers ----
void receiver_count_start(receiver *rx, int32_t lane, bool ok);
void receiver_note_decode_result(receiver *rx, int32_t lane, uint64_t sync, bool ok);
// One distress frame decoded or not, counted into the configured emergency_counts.
void receiver_note_emergency(receiver *rx, bool decoded);
// Decode counts of a lane (0 for others).
uint64_t receiver_decoded_count(const receiver *rx, int32_t lane);
uint64_t receiver_false_start_count(const receiver *rx, int32_t lane);

// ---- event-loop thread: arming reaches the audio thread whole at its next block ----
// Ignored for a missing grid or a frame count outside 1..64.
void receiver_arm_bulk_grid(receiver *rx, uint64_t origin, const bulk_arm_grid *grid, bool provisional);
// A uniform grid of frames of frame_length samples; 0 when armed, -1 otherwise.
int receiver_arm_bulk(receiver *rx, uint64_t origin, int32_t frames, int64_t frame_length, int32_t rung,
                      int32_t first_frame, bool provisional);
void receiver_disarm_bulk(receiver *rx);
void receiver_arm_emergency_next(receiver *rx, uint64_t sync, float hz, uint32_t frames);
// A distress frame of a call was decoded at sync, hz off the lane: for the next five minutes the
// emergency detector takes syncs near that offset at a lower threshold, so that copies of the
// call too weak to be found alone (its other frames, its repeats) reach the repeat combiner.
void receiver_expect_emergency(receiver *rx, uint64_t sync, float hz);
// Frame index of a distress pass of frames frames was decoded at sync, hz off the lane; the sender
// keys its next pass between gap_lo_ms and gap_hi_ms after this one ends. The detector keeps the
// best sync it sees in that window near hz, however weak, and once the window is over takes that
// pass's frames where they must lie (so that repeats too weak to be found reach the repeat
// combiner), then expects the pass after it the same way. The pass's frames before index, still in
// the ring and not yet taken, are taken at once.
void receiver_expect_emergency_pass(receiver *rx, uint64_t sync, uint32_t index, uint32_t frames, float hz,
                                    uint32_t gap_lo_ms, uint32_t gap_hi_ms);
void receiver_set_expected_bulk_rate(receiver *rx, int32_t rung);
