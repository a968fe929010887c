// The transmitter's records, shared by its modules (requests and encoder thread, playback,
// streaming and pre-render); not for other callers. One mutex guards the ready slot, the freeing
// of bursts, every raise of completed_seq, the cut marks, on_air_seq and tag, the pre-render slot
// and the simulated hold; single words read elsewhere are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/platform.h"
#include "daemon/tx/lair_tap.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_render.h"
#include "daemon/tx/tx_tune.h"

struct arena;
struct mqueue;
struct fsk_params;

// One message of the request queue (32 bytes, copied by value): a request (its payload owned by
// the receiver), or type 0 to stop the encoder.
struct tx_queue_msg {
    uint32_t type;
    void *payload;
    uint64_t arg;  // the payload's size
    uint64_t time_ms;
};
static_assert(sizeof(tx_queue_msg) == 32, "a request queue message is 32 bytes");
constexpr uint32_t TX_QUEUE_REQUEST = 10;

constexpr size_t TX_RING_SAMPLES = 261120;
constexpr size_t TX_PRERENDER_SAMPLES = 67208;
constexpr uint64_t TX_SCRATCH_BYTES = 4194304;
constexpr int TX_WITHDRAWN_SLOTS = 32;
constexpr int TX_ABORT_RING = 8;
constexpr int TX_KEY_RING = 8;
constexpr int TX_EMERGENCY_KEEP = 32;
constexpr int TX_SPEED_RING = 4;

// One queued request; owns copies of everything it points to (tx_request_free).
struct tx_request {
    uint64_t seq = 0;
    uint32_t lane = 0;
    uint32_t render_channel = 0;
    int32_t priority = 0;
    uint8_t *bytes = nullptr;
    uint64_t byte_count = 0;
    tx_transmission *transmission = nullptr;
    tx_shortburst *shortburst = nullptr;
    tx_announce *announce = nullptr;
    tx_beacon *beacon = nullptr;
    tx_chain *chain = nullptr;
    uint64_t air_at_ms = 0;
    uint32_t sense_mode = 0;
    uint64_t not_after_ms = 0;
    uint64_t sense_after_ms = 0;
    uint8_t distress = 0;
    uint8_t turn = 0;
    uint64_t submit_ms = 0;
    uint8_t listen_hold_eligible = 0;
    uint32_t tune_seconds = 0;
    uint8_t sweep = 0;
    tx_tune_sweep sweep_params{};
    uint32_t key_test_ms = 0;
    uint64_t prerender_token = 0;
    uint8_t is_prerender = 0;
    int32_t kind_tag = 0;
    const char *kind = "single";  // kind name for logs
};

// Frames delivered through a ring while the burst plays: 0 bulk, 1 emergency 8-FSK, 2 short burst.
enum tx_stream_kind : uint8_t {
    TX_STREAM_BULK = 0,
    TX_STREAM_EMERGENCY = 1,
    TX_STREAM_SHORTBURST = 2,
};

// One rendered burst (made by the encoder thread; tx_burst_release frees it).
struct tx_burst {
    float *samples = nullptr;  // the whole burst, or only its front when streamed
    uint64_t total_samples = 0;
    uint64_t position = 0;
    uint32_t lane = 0;
    int32_t priority = 0;
    uint64_t seq = 0;
    uint32_t frames = 0;
    uint64_t cut_start = 0, cut_end = 0;
    uint64_t air_at_ms = 0;
    uint32_t sense_mode = 0;
    uint64_t not_after_ms = 0, sense_after_ms = 0;
    uint64_t ready_ms = 0, submit_ms = 0;
    uint8_t listen_hold_eligible = 0, hold_logged = 0;
    uint8_t tune_like = 0, tune_cut_done = 0, keyed_silence = 0;
    uint64_t tone_early_end = 0, tone_start = 0;
    uint8_t sweep = 0;
    tx_tune_sweep sweep_params{};
    float tone_hz = 0.0f;
    // Streaming.
    uint64_t front_samples = 0;
    uint32_t stream_frames = 0;
    uint64_t frame_samples = 0;
    uint32_t slots = 0;
    uint8_t stream_kind = TX_STREAM_BULK;
    int32_t hold_frames = 0;
    uint8_t from_prerender = 0;
    float *ring = nullptr;
    int32_t ring_owner = -1;  // -1 own allocation, 0 shared ring A, 1 shared ring B
    std::atomic<uint32_t> frames_rendered{0};
    std::atomic<uint32_t> frames_consumed{0};
    std::atomic<bool> stream_failed{false};
    bool streaming = false;
    bool abandoned = false;
    lair_tap tap;
    int32_t kind_tag = 0;
    bool stop_asked = false;
    bool sim_hold_eligible = false;
};

struct tx_seq_time {
    std::atomic<uint64_t> seq{0};
    std::atomic<uint64_t> ms{0};
};

struct tx_speed_ring {
    std::atomic<uint32_t> ms[TX_SPEED_RING] = {};
    std::atomic<uint64_t> at[TX_SPEED_RING] = {};
    std::atomic<uint32_t> counter{0};
};

struct transmitter {
    // Owner and configuration.
    event_loop *loop = nullptr;
    transmitter_config config;
    // Threads.
    mqueue *requests = nullptr;
    platform_thread *encoder = nullptr;
    arena *scratch = nullptr;
    platform_mutex *mutex = nullptr;
    // Held from raising completed_seq until its report is posted (taken before mutex): the loop
    // gets the reports of bursts in the order they completed.
    platform_mutex *report_order = nullptr;
    platform_condvar *cond = nullptr;
    // Shared stream rings.
    float *shared_ring[2] = {nullptr, nullptr};
    bool shared_ring_used[2] = {false, false};
    // Streaming state of the one burst being streamed.
    bulk_encoder *stream_bulk = nullptr;
    const tx_shortburst *stream_sb = nullptr;
    int32_t stream_sb_channel = 0;
    fsk_params *fsk = nullptr;
    float *fsk_preamble = nullptr;  // real parts of the emergency sync preamble
    size_t fsk_preamble_len = 0;
    void *fsk_mod = nullptr;  // complex modulator buffer
    size_t fsk_symbol_samples = 0;
    const uint8_t *fsk_bytes = nullptr;
    uint64_t scratch_growth_seen = 0;
    // Ready and active bursts.
    tx_burst *ready = nullptr;
    tx_burst *active = nullptr;
    std::atomic<bool> burst_ready{false};
    std::atomic<int32_t> render_pending{0};
    // Keying.
    std::atomic<bool> keyed{false};
    std::atomic<uint64_t> keyed_rx_abs{0};
    // Sequence numbers.
    std::atomic<uint64_t> submit_seq{0};
    uint64_t emergency_pending[TX_EMERGENCY_KEEP] = {};
    int32_t emergency_count = 0;
    uint64_t refusable_seq = 0;
    std::atomic<uint64_t> abort_through{0};
    std::atomic<bool> cut_finish{false};
    std::atomic<uint64_t> completed_seq{0};
    std::atomic<uint64_t> frames_tx{0};
    // Keying-state flags.
    std::atomic<bool> vox_unsupported{false};
    std::atomic<uint32_t> key_audio_lead_in_ms{0}, key_audio_hang_ms{0};
    std::atomic<bool> keying_lost{false}, audio_lost{false};
    std::atomic<uint32_t> inhibit{0};
    std::atomic<bool> radio_tune_hold{false};
    uint64_t on_air_seq = 0;
    int32_t on_air_tag = 0;
    std::atomic<uint64_t> listen_hold_base_ms{0}, listen_hold_until_ms{0};
    std::atomic<uint64_t> last_priority_seq{0};
    std::atomic<uint64_t> tune_stop_tone_seq{0}, tune_stop_carrier_seq{0}, keyed_tune_seq{0};
    tx_seq_time withdrawn[TX_WITHDRAWN_SLOTS];
    tx_seq_time abort_ring[TX_ABORT_RING];
    uint32_t abort_index = 0;
    uint64_t last_complete_ms = 0;
    std::atomic<uint64_t> tune_seq_now{0};
    std::atomic<int64_t> tune_position{-1};
    // The last tune-like burst that ended before its end, and the samples it had played.
    std::atomic<uint64_t> tune_cut_seq{0};
    std::atomic<int64_t> tune_cut_played{0};
    std::atomic<float> tune_hz_now{0.0f};
    int64_t pull_tone_from = -1;
    transmitter_submit_observer_fn submit_observer = nullptr;
    void *submit_observer_user = nullptr;
    tx_seq_time key_ring[TX_KEY_RING];
    std::atomic<int32_t> key_count{0};
    bool prio_raised = false;
    // Pre-render slot.
    float *prerender = nullptr;
    float *prerender_bulk = nullptr;  // first bulk frame
    uint64_t prerender_count = 0;
    uint8_t prerender_kind = 0;  // 1 short burst, 2 transmission
    uint64_t prerender_token = 0;
    bool prerender_ready = false;
    uint32_t prerender_channel = 0;
    uint8_t prerender_air[2][TX_AIR_LEN] = {};
    uint64_t prerender_render_ms = 0;
    // Render speed: short-burst class and bulk class.
    tx_speed_ring speed_sb, speed_bulk;
    // Simulated hold.
    std::atomic<uint64_t> sim_hold_until{0};
    uint64_t sim_clock = 0;
    uint64_t sim_hold_seq = 0, sim_hold_start = 0, per_frame_ms = 0;
    uint32_t sim_hold_frames = 0;
    std::atomic<uint64_t> ready_emptied_ms{0};
    // The request being rendered, for the stop check.
    std::atomic<uint64_t> rendering_seq{0};
    std::atomic<bool> running{false};
};

// ---- Shared steps (transmitter.cpp) ----
void tx_request_free(tx_request *r);
bool tx_is_cut_locked(transmitter *t, uint64_t seq);  // withdrawn or at or below abort_through
// Frees a burst, or only marks it abandoned while the encoder still streams it. Under the mutex.
void tx_burst_release_locked(transmitter *t, tx_burst *b);
// Empties the ready slot (ready_emptied_ms, burst_ready, broadcast). Under the mutex.
void tx_ready_clear_locked(transmitter *t);
// Raises completed_seq to seq (and re-stops the simulated hold). Under the mutex.
void tx_raise_completed_locked(transmitter *t, uint64_t seq);
// Posts type 11 with kind_tag x 256 + status; outside the mutex.
void tx_post_done(transmitter *t, int32_t kind_tag, int status);
void tx_post_refusal(transmitter *t, tx_refusal *refusal);  // type 12; frees it when not posted
uint64_t tx_sample_clock_ms();                              // platform_time_ms, 0 without the sample clock

// ---- Streaming, pre-render, speed and simulated hold (tx_stream.cpp) ----
bool tx_stream_alloc(transmitter *t);  // shared rings and pre-render buffers at creation
void tx_stream_free(transmitter *t);
// Streamed renders into b; 0, -1 failed (logged where the row says), -3 stopped.
int tx_stream_transmission(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop);
int tx_stream_shortburst(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop);
int tx_stream_emergency(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop);
bool tx_stream_shortburst_allowed(transmitter *t);
void tx_stream_produce(transmitter *t, tx_burst *b);  // renders the rest of a streaming burst
// Consumer read of a streamed burst (audio thread): delivers up to n samples from the position.
size_t tx_stream_read(transmitter *t, tx_burst *b, float *out, size_t n);
void tx_prerender_render(transmitter *t, tx_request *r);
void tx_speed_add(tx_speed_ring *ring, uint64_t ms);
// Simulated render hold from from_ms for frames; true when it waited (and lowered render_pending).
bool tx_sim_hold(transmitter *t, uint64_t from_ms, uint32_t frames, uint64_t seq, bool eligible);
void tx_sim_restop_locked(transmitter *t);
void tx_sim_hold_clear(transmitter *t);
uint64_t tx_sim_clock(transmitter *t);
void tx_sim_clock_set(transmitter *t, uint64_t v);
