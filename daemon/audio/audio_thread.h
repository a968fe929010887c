// The audio I/O thread: the station's only contact with the sound device. It reads capture in
// blocks of 512 and hands them to the receiver, keys and plays the transmitter's bursts (a
// four-state keying machine run once per block), keeps level readings, reopens a lost device and,
// on the simulated air with the sample clock, paces the daemon's time by the audio it delivered.
// The daemon creates one (audio_thread_create, main thread) and owns it (audio_thread_destroy).
// The receiver, the transmitter, the loop and the rig thread are reached through the tables
// below; an empty slot means "not there". The status and level getters may be called from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct event_loop;
struct air_frame;
struct lair_frame;
struct stream_pump;
struct rig_thread;

// The transmitter's calls in its playback order. ctx is handed back to each; an empty slot
// answers "no burst", 0 or false, or does nothing.
typedef void (*audio_lair_fn)(void *user, const lair_frame *frame, int32_t position);
struct audio_tx_ops {
    void *ctx;
    bool (*burst_ready)(void *ctx);
    bool (*drop_aborted_ready)(void *ctx);
    int32_t (*burst_priority)(void *ctx);
    uint64_t (*burst_air_at_ms)(void *ctx);
    int32_t (*burst_keyup_sense)(void *ctx);
    uint64_t (*burst_not_after_ms)(void *ctx);
    uint64_t (*burst_sense_after_ms)(void *ctx);
    int32_t (*burst_channel)(void *ctx);
    bool (*ready_listen_held)(void *ctx, uint64_t now_ms);
    bool (*refuse_ready)(void *ctx);
    bool (*refuse_ready_late)(void *ctx, uint64_t late_ms);
    void (*key_audio)(void *ctx, uint32_t *tone_ms, uint32_t *tail_ms);
    void (*set_keying_lost)(void *ctx, bool lost);
    void (*set_audio_lost)(void *ctx, bool lost);
    bool (*begin_burst)(void *ctx);
    // The active burst's length in samples (0 without one) and whether it is a tune's, a key
    // test's or a self test's (their own machine holds them to their length first).
    uint64_t (*active_samples)(void *ctx, bool *tune_like);
    void (*set_keyed_at)(void *ctx, uint64_t rx_abs);
    size_t (*pull)(void *ctx, float *out, size_t n, bool *done);
    int64_t (*pull_tone_from)(void *ctx);
    // Calls fn for each logical frame starting at sample s with from <= s < to, position s - from.
    int (*active_frames)(void *ctx, uint64_t from, uint64_t to, audio_lair_fn fn, void *user);
    void (*end_burst)(void *ctx);
    void (*set_keyed)(void *ctx, bool keyed);
    bool (*render_pending)(void *ctx);
    bool (*sim_hold_due)(void *ctx);
    // The logical-air tap: on while the frames air carries this station's frames, off for audio.
    void (*set_logical)(void *ctx, bool on);
};

// The receiver's calls; an empty table (ctx NULL) means no receiver: nothing is fed.
struct audio_rx_ops {
    void *ctx;
    void (*feed)(void *ctx, const float *samples, size_t n);
    void (*feed_gap)(void *ctx, const float *samples, size_t n);
    void (*feed_frames)(void *ctx, uint64_t word_a, uint32_t word_b, const air_frame *frames, uint32_t count);
    void (*set_logical)(void *ctx, bool on);
    bool (*data_pending)(void *ctx);
    uint64_t (*capture_head_abs)(void *ctx);
    void (*reset_pending)(void *ctx);
    // Copies count captured samples from start when the history still holds them (decode clips).
    bool (*copy_span)(void *ctx, uint64_t start, size_t count, float *dst);
    // Whether the FM squelch seems open all the time (told to the health monitor on each change).
    bool (*fm_squelch_open)(void *ctx);
    // Whether the FM squelch finds the channel busy now (a voice user on the frequency).
    bool (*fm_squelch_busy)(void *ctx);
    // The device (re)opened: the FM squelch sensor learns its noise floor afresh.
    void (*fm_squelch_reseed)(void *ctx);
};

// The WWV check's receive tap: every captured block (keyed: the station was transmitting), and
// the stream's gaps (short reads, over- and underruns); off_band: the radio is away on a WWV
// check, so the capture is not the station's channel. Null members: no tap.
struct audio_wwv_ops {
    void (*rx)(const float *samples, size_t n, bool keyed);
    void (*lost)();
    bool (*off_band)();
};

// Blocking notices of the control server ("audio_device_lost"): raise with a text, or clear; and
// a notice told once (severity as the station's notices have it).
struct audio_notice_ops {
    void *ctx;
    void (*raise)(void *ctx, const char *code, const char *text);
    void (*clear)(void *ctx, const char *code, const char *text);
    void (*tell)(void *ctx, int severity, const char *code, const char *text);
};

// The event loop's pacing questions on the sample clock, lent by the loop's part: decodes in
// flight, whether the whole pipeline is idle, and the note of the audio delivered up to ms.
// Without the table: nothing in flight, idle, nothing noted.
struct audio_loop_ops {
    bool (*rx_inflight)(event_loop *loop);
    bool (*pipeline_idle)(event_loop *loop);
    void (*note_audio_gate)(event_loop *loop, uint64_t ms);
    void (*stop)(event_loop *loop);  // asks the daemon to stop (its hub gone: nothing drives the clock)
    // The pipeline's progress, so the sample clock's waits sleep until it moves.
    uint32_t (*settle_generation)(event_loop *loop);
    void (*settle_wait)(event_loop *loop, uint32_t seen, uint32_t max_us);
};

// What the rig thread last published about keying (the table's key_state).
struct audio_rig_key_state {
    bool valid;
    int32_t key_check_ms;   // the rig's transmit validation time
    uint64_t last_key_seq;  // the number of the last key intent served
    bool keyed;             // the radio is taken to be transmitting
    // Why the radio may not be keyed now (a constant name: it transmits and the station did not
    // key it); null when it may.
    const char *hold;
    // The station's unkey is posted or being carried out: whether the radio let go (or is stuck)
    // is not known yet.
    bool unkey_unsettled;
    // The station's key-up is posted or being served and its write has not begun: the rig thread
    // finishes a read in flight and reads the radio's transmit state before it writes.
    bool keyup_unwritten;
};

// The rig thread's keying calls, lent by the rig thread's part, for the rig handed over with
// audio_thread_set_rig. Without the table the radio is not keyed.
struct audio_rig_ops {
    uint64_t (*post_key)(rig_thread *rig, bool on);  // the intent's number
    void (*key_intent)(rig_thread *rig, uint64_t at_ms);
    uint64_t (*now_ms)(rig_thread *rig);
    bool (*key_refused)(rig_thread *rig, uint64_t seq);
    bool (*key_dropped)(rig_thread *rig, uint64_t seq);
    bool (*keying_lost)(rig_thread *rig);
    bool (*key_pending)(rig_thread *rig);
    void (*key_state)(rig_thread *rig, audio_rig_key_state *out);
    bool (*key_written)(rig_thread *rig, uint64_t seq);  // the intent's write was made (or tried)
};

// Each table is installed once per process by its lender and emptied (null) by the lender's stop;
// another while one is installed is refused (false, logged).
bool audio_thread_install_loop_ops(const audio_loop_ops *ops);
bool audio_thread_install_rig_ops(const audio_rig_ops *ops);

struct audio_thread_config {
    const char *capture_device = nullptr;  // NULL or empty: the backend's default
    const char *playback_device = nullptr;
    int32_t sample_rate = 0;  // 0: 12000
    int32_t channels = 0;     // 0: 1
    int32_t capture_channel = 0;
    uint64_t block_frames = 0;  // 0: 512
    int32_t backend = -1;       // negative: audio_detect_backend
    const char *loopback = nullptr;
    float tx_db = 0.0f;
    float rx_db = 0.0f;
    const char *open_reason = nullptr;  // NULL: "start"
    audio_rx_ops receiver{};
    audio_tx_ops transmitter{};
    audio_notice_ops notices{};
    audio_wwv_ops wwv{};
    stream_pump *pump = nullptr;  // live audio for clients (not owned); NULL: none
};

struct audio_status {
    char capture_name[48];
    char playback_name[48];
    char backend_name[16];
    int32_t open;
    int32_t channel_applied;
    int32_t reopens;
};

struct audio_levels {
    float tx_db, rx_db;
    float rx_peak_dbfs, rx_rms_dbfs;
    uint32_t rx_over;
    uint64_t rx_samples;
    uint32_t rx_clip;
    uint64_t rx_updates;
    uint8_t transmitting;
    float tx_peak_dbfs, tx_rms_dbfs;
    uint32_t tx_over;
    uint64_t tx_samples;
    uint64_t tx_updates;
    float last_peak_dbfs, last_rms_dbfs;
    uint32_t last_over;
    uint64_t last_samples;
    uint64_t tx_count;
    float rx_rms_hold, rx_peak_hold;
    uint32_t rx_clip_total;
    uint32_t tx_over_total;
    uint32_t zero_run_ms;
    uint32_t zeros_flagged;
};

struct audio_thread;

// Starts the thread and returns once its first open was tried; NULL on bad arguments or when the
// thread cannot be made (logged). A device that did not open is not a failure: see open_error.
audio_thread *audio_thread_create(event_loop *loop, const audio_thread_config *config);
// NULL when the device opened; the reason when the first open failed; "no audio thread" for NULL.
const char *audio_thread_open_error(const audio_thread *t);
void audio_thread_destroy(audio_thread *t);  // stops, joins and frees (NULL ignored)
// The rig thread that keys the radio for each transmission (not owned; NULL: none). Once this
// returns the audio thread no longer uses the one it had (any thread).
void audio_thread_set_rig(audio_thread *t, rig_thread *rig);

void audio_thread_set_levels(audio_thread *t, float tx_db, float rx_db);  // clamped
void audio_thread_capture_channel_switch(audio_thread *t, int channel);   // 1 or 2; others ignored
void audio_thread_status(audio_status *out);
void audio_thread_levels(audio_levels *out);
void audio_thread_levels_reset_hold(void);
bool audio_thread_hw_reapply_take(void);
bool audio_thread_device_gone(void);
void audio_thread_get_stats(const audio_thread *t, uint64_t *out_read, uint64_t *out_overruns);
