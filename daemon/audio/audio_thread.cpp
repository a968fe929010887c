#include "daemon/audio/audio_thread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/lent_table.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_diag.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_levels.h"
#include "daemon/audio/fault_timeline.h"
#include "daemon/audio/hotplug.h"
#include "daemon/audio/null_audio.h"
#include "daemon/audio/phone_audio.h"
#include "daemon/audio/stream_pump.h"
#include "daemon/modem/rx_lane.h"

namespace {

constexpr int kDefaultRate = 12000;
constexpr uint64_t kDefaultBlock = 512;
constexpr int kReadTimeoutMs = 100;
constexpr int kReopenBlocks = 200;
constexpr int kLevelEveryBlocks = 3;
constexpr float kClipLevel = 0.999f;
constexpr uint32_t kDefaultLeadMs = 60;
constexpr uint32_t kTailMsDivisor = 25;  // rate / 25: 40 ms of tail
constexpr float kToneHz = 1500.0f;
constexpr float kToneAmplitude = 0.5f;
constexpr uint32_t kSettlePollUs = 200;  // the longest sleep before the pipeline is looked at again
// How long the sample clock waits for a busy pipeline before it runs on. The sanitizers make
// rendering and decoding several times slower: on a busy machine a bulk frame's render or decode
// then outlasts 2 s, and the air would run on past the reply window the station works towards.
constexpr uint64_t kSettleBailMs =
    zevra_build_sanitized() ? 5 * platform_sample_clock_bail_ms : platform_sample_clock_bail_ms;
constexpr float kNoiseSigma = 0.005f;
// A keyed transmission's wall-clock limit: its own length, this and a tenth; and a tune past its
// limit is first its own machine's to end for this long.
constexpr uint64_t kWallMarginMs = 2000;
constexpr uint64_t kWallTuneGraceMs = 2000;
// The longest the lead-in is held for a key-up not yet written: one CAT read's time-out, so a key
// behind any single exchange still goes; and while the rig thread still reads the radio before
// the write, at most this long in all.
constexpr uint64_t kKeyWaitMs = 500;
constexpr uint64_t kKeyWaitMaxMs = 5000;

const char *const kLostNotice =
    "The sound device was lost. The station hears nothing and cannot transmit until it comes back; your "
    "messages are held and go then. Plug it back in, or choose one in Settings: Sound devices.";

enum tx_state_kind : int {
    TX_RECEIVE = 0,
    TX_RAMP_UP = 1,
    TX_ACTIVE = 2,
    TX_RAMP_DOWN = 3,
};

enum air_kind : int {
    AIR_UNKNOWN = -1,
    AIR_AUDIO = 0,
    AIR_FRAMES = 1,
};

// Process-wide records: one audio thread at a time.
std::atomic<bool> g_audio_gone{false};
std::atomic<bool> g_hw_reapply_req{false};
std::mutex g_astat_lock;
audio_status g_astat{};
std::mutex g_alev_lock;
audio_levels g_alev{};
std::atomic<int32_t> g_gate_bails{0};
std::atomic<int32_t> g_settle_bails{0};

// The dead-input run: exact-zero capture samples in a row; 3000 ms or more is flagged.
struct capture_zeros {
    uint32_t rate = kDefaultRate;
    uint64_t run_samples = 0;
    bool flagged = false;
};

constexpr uint32_t kZerosFlagMs = 3000;
constexpr float kTxOverLevel = 1.000001f;  // transmit samples beyond full scale
constexpr float kNoThreshold = -1.0f;

uint32_t capture_zeros_run_ms(const capture_zeros *z) {
    return static_cast<uint32_t>(z->run_samples * 1000 / z->rate);
}

void capture_zeros_feed(capture_zeros *z, const float *samples, size_t n) {
    for (size_t i = 0; i < n; i++) z->run_samples = samples[i] == 0.0f ? z->run_samples + 1 : 0;
    z->flagged = capture_zeros_run_ms(z) >= kZerosFlagMs;
}

void capture_zeros_reset(capture_zeros *z) {
    z->run_samples = 0;
    z->flagged = false;
}

void set_name(char *dst, size_t size, const std::string &name) {
    std::snprintf(dst, size, "%s", name.empty() ? "default" : name.c_str());
}

}  // namespace

struct audio_thread {
    event_loop *loop = nullptr;
    std::string capture, playback, loopback, open_reason;
    int32_t rate = kDefaultRate;
    int32_t channels = 1;
    int32_t capture_channel = 0;
    size_t block = kDefaultBlock;
    int32_t backend = -1;
    audio_rx_ops rx{};
    bool squelch_told = false;  // the FM squelch state last told to the health monitor
    audio_wwv_ops wwv{};
    bool wwv_away = false;  // the last off_band answer
    audio_tx_ops tx{};
    audio_notice_ops notices{};
    stream_pump *pump = nullptr;
    audio_diag *diag = nullptr;  // the installed diagnostic tap, fetched each pass
    bool diag_told = false;      // the tap knows the open device's stream

    platform_thread *thread = nullptr;
    std::atomic<bool> running{false};
    // The rig thread that keys the radio (not owned); its lock is held across each keying step so
    // that audio_thread_set_rig can take it away safely.
    std::mutex rig_lock;
    rig_thread *rig = nullptr;
    uint64_t key_token = 0;  // the number of the key-up intent of the transmission on the air
    std::atomic<uint64_t> read_total{0};
    std::atomic<uint64_t> written_total{0};
    std::atomic<uint64_t> overruns{0};
    std::atomic<float> tx_db{0.0f};
    std::atomic<float> rx_db{0.0f};
    std::atomic<int32_t> open_state{0};
    char open_error[256] = "";
    std::atomic<int32_t> channel_request{0};

    // Owned by the thread.
    audio_device *dev = nullptr;
    int reopen_wait = 0;
    std::vector<float> capture_block, tx_block, noise_block;
    uint64_t noise_state = 0;
    audio_meter rx_meter, tx_meter, burst_meter;
    audio_tx_level_state level{};
    capture_zeros zeros{};
    bool zeros_flagged = false;
    audio_iso_monitor iso{};
    uint64_t iso_samples = 0;  // captured since the phone's situation was last read
    uint64_t gone_check_samples = 0;  // blocks since the null device's test hook was last read
    int rx_blocks = 0;
    int tx_blocks = 0;
    int air = AIR_UNKNOWN;

    int tx_state = TX_RECEIVE;
    uint64_t ramp_left = 0;
    uint64_t key_wait_from_ms = 0;   // since when the lead-in waits for the key's write (0: it does not)
    uint64_t key_wait_first_ms = 0;  // since when it waits at all (reads before the write included)
    uint64_t tone_samples = 0;
    uint64_t tail_samples = 0;
    uint64_t key_lead_samples = 0;  // the radio's own lead, given again after a key written late
    float tone_phase = 0.0f;
    uint64_t burst_tx = 0;
    uint64_t written_tx = 0;
    uint64_t starved_samples = 0;
    bool starved = false;
    float level_start_db = 0.0f;
    float tx_gain = 1.0f;
    int32_t silence_rounds = 0;
    size_t frame_base = 0;  // where the pulled samples start in tx_block (frames positions)
    // The keyed transmission's wall-clock limit: when it was keyed (0: none keyed), its limit, the
    // kind, and since when a tune has stood past its limit.
    uint64_t wall_keyed_ms = 0, wall_length_ms = 0, wall_limit_ms = 0, wall_past_since_ms = 0;
    uint64_t wall_starved = 0;  // samples of this transmission's blocks that waited for the renderer
    bool wall_tune_like = false;
    int32_t wall_priority = 0;
    const char *key_hold = nullptr;  // the rig's hold last logged while a burst waited
    uint64_t key_hold_since_ms = 0;
};

namespace {

constinit lent_table<audio_loop_ops> g_loop_ops{.name = "audio_loop_ops"};
constinit lent_table<audio_rig_ops> g_rig_ops{.name = "audio_rig_ops"};

// ---- The loop's and the rig thread's calls (empty tables: nothing in flight, no radio) ----

bool loop_rx_inflight(const audio_thread *t) {
    const audio_loop_ops *o = g_loop_ops.get();
    return o && o->rx_inflight(t->loop);
}

bool loop_pipeline_idle(const audio_thread *t) {
    const audio_loop_ops *o = g_loop_ops.get();
    return !o || o->pipeline_idle(t->loop);
}

uint32_t loop_settle_generation(const audio_thread *t) {
    const audio_loop_ops *o = g_loop_ops.get();
    return o && o->settle_generation ? o->settle_generation(t->loop) : 0;
}

// Sleeps until the pipeline moves on, or max_us at the most (without a loop: max_us).
void loop_settle_wait(const audio_thread *t, uint32_t seen, uint32_t max_us) {
    const audio_loop_ops *o = g_loop_ops.get();
    if (o && o->settle_wait)
        o->settle_wait(t->loop, seen, max_us);
    else
        std::this_thread::sleep_for(std::chrono::microseconds(max_us));
}

void loop_note_audio_gate(const audio_thread *t, uint64_t ms) {
    if (const audio_loop_ops *o = g_loop_ops.get()) o->note_audio_gate(t->loop, ms);
}

void loop_stop(const audio_thread *t) {
    const audio_loop_ops *o = g_loop_ops.get();
    if (o && o->stop) o->stop(t->loop);
}

// The rig calls are made with the rig lock held, so the rig cannot be taken away meanwhile.
const audio_rig_ops *rig_ops(const audio_thread *t) { return t->rig ? g_rig_ops.get() : nullptr; }

uint64_t rig_post_key(audio_thread *t, bool on) {
    const audio_rig_ops *o = rig_ops(t);
    return o ? o->post_key(t->rig, on) : 0;
}

void rig_key_intent(audio_thread *t, uint64_t at_ms) {
    if (const audio_rig_ops *o = rig_ops(t)) o->key_intent(t->rig, at_ms);
}

uint64_t rig_now_ms(audio_thread *t) {
    const audio_rig_ops *o = rig_ops(t);
    return o ? o->now_ms(t->rig) : 0;
}

bool rig_key_refused(audio_thread *t, uint64_t seq) {
    const audio_rig_ops *o = rig_ops(t);
    return o && o->key_refused(t->rig, seq);
}

bool rig_key_dropped(audio_thread *t, uint64_t seq) {
    const audio_rig_ops *o = rig_ops(t);
    return o && o->key_dropped(t->rig, seq);
}

bool rig_keying_lost(audio_thread *t) {
    const audio_rig_ops *o = rig_ops(t);
    return o && o->keying_lost(t->rig);
}

bool rig_key_pending(audio_thread *t) {
    const audio_rig_ops *o = rig_ops(t);
    return o && o->key_pending(t->rig);
}

bool rig_key_written(audio_thread *t, uint64_t seq) {
    const audio_rig_ops *o = rig_ops(t);
    return !o || !o->key_written || o->key_written(t->rig, seq);
}

audio_rig_key_state rig_key_state(audio_thread *t) {
    audio_rig_key_state k{};
    if (const audio_rig_ops *o = rig_ops(t)) o->key_state(t->rig, &k);
    return k;
}

void log_audio_device(const audio_thread *t, const char *state, const char *reason, const char *error) {
    const log_kv kv[] = {
        log_kv_str("state", state),
        log_kv_str("reason", reason),
        log_kv_str("backend", audio_backend_name(t->backend)),
        log_kv_str("capture", t->capture.empty() ? "default" : t->capture.c_str()),
        log_kv_str("playback", t->playback.empty() ? "default" : t->playback.c_str()),
        log_kv_i32("rate", t->rate),
        log_kv_str("error", error ? error : ""),
    };
    const bool bad = std::strcmp(state, "open_failed") == 0 || std::strcmp(state, "lost") == 0;
    log_write_kv(bad ? LOG_WARN : LOG_INFO, LOG_CAT_AUDIO, "audio_device", kv, 7);
}

void notice_raise(audio_thread *t, const char *code, const char *text) {
    if (t->notices.raise) t->notices.raise(t->notices.ctx, code, text);
}

void notice_clear(audio_thread *t, const char *code, const char *text) {
    if (t->notices.clear) t->notices.clear(t->notices.ctx, code, text);
}

void publish_open(bool open, bool reopened) {
    std::lock_guard<std::mutex> hold(g_astat_lock);
    g_astat.open = open ? 1 : 0;
    g_astat.channel_applied = 0;
    if (reopened && g_astat.reopens < 65535) g_astat.reopens++;
}

// One open attempt; the error text lands in t->open_error on failure.
bool try_open(audio_thread *t) {
    char error[256] = "";
    audio_open_config c;
    c.sample_rate = t->rate;
    c.channels = t->channels;
    c.frames_per_buffer = static_cast<int>(t->block);
    c.capture_device = t->capture.c_str();
    c.playback_device = t->playback.c_str();
    c.loopback = t->loopback.c_str();
    c.error = error;
    c.error_size = sizeof error;
    c.capture_channel = t->capture_channel;
    t->dev = audio_open(&c, t->backend);
    t->diag_told = false;
    if (!t->dev)
        std::snprintf(t->open_error, sizeof t->open_error, "%s",
                      error[0] ? error : "the audio device did not open");
    return t->dev != nullptr;
}

void log_event(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_AUDIO, event, kv, n);
}

uint64_t ms_to_samples(const audio_thread *t, uint64_t ms) {
    return ms * static_cast<uint64_t>(t->rate) / 1000;
}

// ---- Receive side ----

void fill_noise(audio_thread *t, float *out, size_t n) {
    auto draw = [t] {
        uint64_t x = t->noise_state;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        t->noise_state = x;
        return static_cast<double>(x >> 11) * 0x1.0p-53;
    };
    for (size_t i = 0; i < n; i++) {
        const double u1 = draw(), u2 = draw();
        const double r = u1 < 1e-12 ? 7.4338443777 : std::sqrt(-2.0 * std::log(u1));
        out[i] = static_cast<float>(kNoiseSigma * r * std::cos(2.0 * M_PI * u2));
    }
}

void note_air(audio_thread *t) {
    if (t->backend != AUDIO_BACKEND_NULL || !t->dev) return;
    const int air = audio_null_frames_open() ? AIR_FRAMES : AIR_AUDIO;
    if (air == t->air) return;
    t->air = air;
    if (t->rx.set_logical) t->rx.set_logical(t->rx.ctx, air == AIR_FRAMES);
    if (t->tx.set_logical) t->tx.set_logical(t->tx.ctx, air == AIR_FRAMES);
    const log_kv kv[] = {log_kv_str("air", air == AIR_FRAMES ? "frames" : "audio")};
    log_event(LOG_INFO, "audio_air", kv, 1);
}

// The phone host's audio situation, read every 250 ms of capture: judged, debounced, worded and
// published; each condition that begins or ends is logged and told to the health monitor.
void phone_situation(audio_thread *t, size_t n) {
    t->iso_samples += n;
    if (t->iso_samples * 4 < static_cast<uint64_t>(t->rate)) return;
    t->iso_samples = 0;
    audio_iso_facts facts;
    audio_iso_read_file(&facts);
    audio_iso_result evaluated, reported;
    audio_iso_eval(&facts, nullptr, &evaluated);
    int32_t began = 0, ended = 0;
    audio_iso_mon_step(&t->iso, &evaluated, &reported, &began, &ended);
    const bool keyed = t->tx_state != TX_RECEIVE;
    audio_iso_published pub;
    pub.active = facts.valid;
    pub.bits = reported.bits;
    pub.players = reported.players;
    pub.unknown = reported.unknown;
    pub.mode = facts.mode;
    audio_iso_warning(&reported, keyed, pub.warning, sizeof pub.warning);
    audio_iso_settings_note(&facts, pub.settings, sizeof pub.settings);
    audio_iso_publish(&pub);
    if (!began && !ended) return;
    for (int bit = 1; bit <= AUDIO_ISO_UNPINNED; bit <<= 1) {
        if (!((began | ended) & bit)) continue;
        char name[32];
        const log_kv kv[] = {log_kv_str("condition", audio_iso_bits_name(bit, name, sizeof name)),
                             log_kv_bool("keyed", keyed), log_kv_i32("players", reported.players)};
        log_event(began & bit ? LOG_WARN : LOG_INFO, began & bit ? "audio_isolation_began" : "audio_isolation_ended", kv, 3);
    }
    audio_health_isolation(audio_health_get(), reported.bits, reported.players, pub.warning, pub.settings, keyed);
}

void capture_levels(audio_thread *t, float *block, size_t n, bool transmitting) {
    uint32_t clip = 0;
    if (!transmitting) {
        clip = audio_meter_count_at_or_above(block, n, kClipLevel);
        // Only a sound card's own samples count: the silence fed while no device is open does not.
        if (t->backend != AUDIO_BACKEND_NULL && t->dev) capture_zeros_feed(&t->zeros, block, n);
    }
    audio_level_apply(block, n, audio_level_db_to_gain(t->rx_db.load()));
    if (transmitting) return;
    audio_meter_add(&t->rx_meter, block, n, kNoThreshold);
    if (++t->rx_blocks % kLevelEveryBlocks == 0) {
        const audio_meter_reading r = audio_meter_read(&t->rx_meter);
        std::lock_guard<std::mutex> hold(g_alev_lock);
        g_alev.rx_peak_dbfs = r.peak_dbfs;
        g_alev.rx_rms_dbfs = r.rms_dbfs;
        g_alev.rx_over = r.over;
        g_alev.rx_samples = r.samples;
        g_alev.rx_clip = clip;
        g_alev.rx_updates++;
        g_alev.zero_run_ms = capture_zeros_run_ms(&t->zeros);
        g_alev.zeros_flagged = t->zeros.flagged ? 1 : 0;
        if (t->zeros.flagged)
            audio_health_capture_zeros(audio_health_get(), capture_zeros_run_ms(&t->zeros), true);
        if (r.rms_dbfs > g_alev.rx_rms_hold) g_alev.rx_rms_hold = r.rms_dbfs;
        if (r.peak_dbfs > g_alev.rx_peak_hold) g_alev.rx_peak_hold = r.peak_dbfs;
        g_alev.rx_clip_total += clip;
        audio_meter_reset(&t->rx_meter);
    }
    const bool flagged = t->zeros.flagged;
    if (flagged == t->zeros_flagged) return;
    t->zeros_flagged = flagged;
    audio_health_capture_zeros(audio_health_get(), capture_zeros_run_ms(&t->zeros), flagged);
    const char *backend = audio_backend_name(t->backend);
    if (flagged) {
        const log_kv kv[] = {log_kv_str("backend", backend),
                             log_kv_u32("zero_ms", capture_zeros_run_ms(&t->zeros))};
        log_event(LOG_WARN, "audio_input_exact_zeros", kv, 2);
    } else {
        const log_kv kv[] = {log_kv_str("backend", backend)};
        log_event(LOG_INFO, "audio_input_zeros_ended", kv, 1);
    }
}

// ---- Transmit side ----

bool tx_ready(audio_thread *t) { return t->tx.burst_ready && t->tx.burst_ready(t->tx.ctx); }

bool rx_busy(audio_thread *t) {
    if (t->rx.data_pending && t->rx.data_pending(t->rx.ctx)) return true;
    return loop_rx_inflight(t);
}

void write_block(audio_thread *t, const float *samples, size_t n) {
    if (n == 0) return;
    if (t->dev && audio_write(t->dev, samples, static_cast<int>(n), kReadTimeoutMs) < static_cast<int>(n))
        audio_diag_short_io(t->diag, true);
    t->written_total += n;
    t->written_tx += n;
}

void publish_tx_meter(audio_thread *t) {
    const audio_meter_reading r = audio_meter_read(&t->tx_meter);
    std::lock_guard<std::mutex> hold(g_alev_lock);
    g_alev.tx_peak_dbfs = r.peak_dbfs;
    g_alev.tx_rms_dbfs = r.rms_dbfs;
    g_alev.tx_over = r.over;
    g_alev.tx_samples = r.samples;
    g_alev.tx_updates++;
    g_alev.tx_over_total += r.over;
}

void set_transmitting(bool on) {
    std::lock_guard<std::mutex> hold(g_alev_lock);
    g_alev.transmitting = on ? 1 : 0;
}

void tx_end_unaired(audio_thread *t) {
    t->wall_keyed_ms = 0;
    rig_post_key(t, false);
    t->key_token = 0;
    if (t->dev) audio_ptt_set(t->dev, 0);
    audio_diag_tx_abort(t->diag);
    audio_health_key_up(audio_health_get(), false, false);
    if (t->tx.end_burst) t->tx.end_burst(t->tx.ctx);
    if (t->tx.set_keyed) t->tx.set_keyed(t->tx.ctx, false);
    set_transmitting(false);
    audio_meter_reset(&t->tx_meter);
    t->tx_state = TX_RECEIVE;
}

// Step 0: decides whether the ready burst keys now; on key-down the lead-in starts.
// The lead-in: the keying tone of an audio-keyed interface, else the rig's key lead, else 60 ms.
uint64_t key_lead_ms(audio_thread *t, uint32_t tone_ms) {
    if (tone_ms >= 1) return tone_ms;
    if (!t->rig) return kDefaultLeadMs;
    const audio_rig_key_state snap = rig_key_state(t);
    return snap.valid ? uint64_t(snap.key_check_ms < 0 ? 0 : snap.key_check_ms) : kDefaultLeadMs;
}

// A time of the station's clock (at, seen at now) on the rig thread's clock; never 0.
uint64_t rig_time(audio_thread *t, uint64_t at, uint64_t now) {
    const uint64_t r = rig_now_ms(t) + (at > now ? at - now : 0);
    return r ? r : 1;
}

// The radio transmits and the station did not key it (stuck after the station's unkey, or keyed
// at the radio): nothing of the station's keys it until it reads receive again, so the ready burst
// waits. Logged when a burst starts to wait and when the hold ends.
bool rig_holds_keyup(audio_thread *t, uint64_t now) {
    const audio_rig_key_state k = t->rig ? rig_key_state(t) : audio_rig_key_state{};
    // The last unkey decides first: a radio that would not let go holds the burst, never takes it.
    if (k.unkey_unsettled) return true;
    // The hold names are the rig's constants: the same hold is the same pointer.
    const char *hold = k.hold;
    if (hold == t->key_hold) return hold != nullptr;
    if (hold) {
        const log_kv kv[] = {log_kv_str("why", hold)};
        log_event(LOG_WARN, "audio_keyup_rig_held", kv, 1);
        if (!t->key_hold) t->key_hold_since_ms = now;
    } else {
        const log_kv kv[] = {log_kv_str("why", t->key_hold), log_kv_u64("held_ms", now - t->key_hold_since_ms)};
        log_event(LOG_INFO, "audio_keyup_rig_hold_ended", kv, 2);
    }
    t->key_hold = hold;
    return hold != nullptr;
}

// The limit of the transmission keyed now: the lead-in, the burst and the tail as played, a margin
// of kWallMarginMs and a tenth.
void wall_limit_begin(audio_thread *t, int32_t priority) {
    bool tune_like = false;
    const uint64_t burst = t->tx.active_samples ? t->tx.active_samples(t->tx.ctx, &tune_like) : 0;
    const uint64_t samples =
        t->ramp_left + burst + t->tail_samples + static_cast<uint64_t>(t->rate) / kTailMsDivisor;
    t->wall_length_ms = samples * 1000 / static_cast<uint64_t>(t->rate);
    t->wall_limit_ms = t->wall_length_ms + kWallMarginMs + t->wall_length_ms / 10;
    const uint64_t now = platform_raw_ms();
    t->wall_keyed_ms = now ? now : 1;
    t->wall_past_since_ms = 0;
    t->wall_starved = 0;
    t->written_tx = 0;
    t->wall_tune_like = tune_like;
    t->wall_priority = priority;
}

// A keyed transmission past its limit on the wall clock, or fallen behind it by more than
// kWallMarginMs (the station was stopped or starved meanwhile, and the audio would go on where it
// stood; the blocks that waited for the renderer do not count as behind): unkeyed at once and the
// operator told why. A tune, key test or self test is its own machine's to end for a moment first.
// On the sample clock the air's clock is the limit, and the audio is the air's. True when it ended
// the transmission.
bool past_wall_limit(audio_thread *t) {
    if (!t->wall_keyed_ms || platform_sample_clock_enabled()) return false;
    const uint64_t now = platform_raw_ms();
    const uint64_t on_ms = now - t->wall_keyed_ms;
    const uint64_t played_ms = (t->written_tx + t->wall_starved) * 1000 / static_cast<uint64_t>(t->rate);
    if (on_ms <= t->wall_limit_ms && on_ms <= played_ms + kWallMarginMs) return false;
    if (t->wall_tune_like) {
        if (!t->wall_past_since_ms) t->wall_past_since_ms = now ? now : 1;
        if (now - t->wall_past_since_ms < kWallTuneGraceMs) return false;
    }
    const log_kv kv[] = {log_kv_u64("keyed_ms", on_ms),
                         log_kv_u64("played_ms", played_ms),
                         log_kv_u64("limit_ms", t->wall_limit_ms),
                         log_kv_i32("priority", t->wall_priority),
                         log_kv_bool("tune", t->wall_tune_like),
                         log_kv_i32("state", t->tx_state)};
    log_event(LOG_WARN, "audio_tx_wall_limit", kv, 6);
    const char *what = t->wall_tune_like       ? "a tune or test"
                       : t->wall_priority == 1 ? "an emergency call"
                                               : "a transmission";
    char text[256];
    std::snprintf(
        text, sizeof text,
        "The station was held up while it sent %s: the radio had been keyed %.1f s with %.1f s of its "
        "%.1f s sent, so Zevra unkeyed it at once.",
        what, static_cast<double>(on_ms) / 1000.0, static_cast<double>(played_ms) / 1000.0,
        static_cast<double>(t->wall_length_ms) / 1000.0);
    if (t->notices.tell) t->notices.tell(t->notices.ctx, 2, "tx_past_limit", text);
    tx_end_unaired(t);
    return true;
}

void tx_decide(audio_thread *t) {
    if (!tx_ready(t) || (t->tx.drop_aborted_ready && t->tx.drop_aborted_ready(t->tx.ctx))) {
        rig_key_intent(t, 0);
        return;
    }
    const uint64_t now = platform_time_ms();
    uint32_t tone_ms = 0, tail_ms = 0;
    if (t->tx.key_audio) t->tx.key_audio(t->tx.ctx, &tone_ms, &tail_ms);
    const bool tone = tone_ms >= 1;
    const uint64_t lead = key_lead_ms(t, tone_ms);
    uint64_t extra = ms_to_samples(t, lead < kDefaultLeadMs ? kDefaultLeadMs - lead : 0);

    int32_t priority = t->tx.burst_priority ? t->tx.burst_priority(t->tx.ctx) : 0;
    int32_t sense = t->tx.burst_keyup_sense ? t->tx.burst_keyup_sense(t->tx.ctx) : 0;
    const uint64_t sense_after = t->tx.burst_sense_after_ms ? t->tx.burst_sense_after_ms(t->tx.ctx) : 0;
    if (priority == 2 && sense_after != 0 && sense_after < now) {
        priority = 0;  // a reply that missed its slot senses like any burst
        sense = 5;
    }
    const uint64_t air_at = t->tx.burst_air_at_ms ? t->tx.burst_air_at_ms(t->tx.ctx) : 0;
    const uint64_t block_ms = t->block * 1000 / static_cast<uint64_t>(t->rate);
    bool ready = true;
    uint64_t target = now;
    if (air_at != 0) {
        target = priority == 1 ? air_at : air_at + kDefaultLeadMs - lead;
        if (priority != 1) extra = 0;
        if (target >= now + block_ms)
            ready = false;
        else if (target > now)
            extra += ms_to_samples(t, target - now);
    }
    const uint64_t not_after = t->tx.burst_not_after_ms ? t->tx.burst_not_after_ms(t->tx.ctx) : 0;
    if (not_after != 0 && not_after < now) {
        const log_kv kv[] = {log_kv_u64("late_ms", now - not_after)};
        log_event(LOG_INFO, "audio_keyup_late", kv, 1);
        if (t->tx.refuse_ready_late) t->tx.refuse_ready_late(t->tx.ctx, now - not_after);
        rig_key_intent(t, 0);
        return;
    }
    if (rig_holds_keyup(t, now)) {
        rig_key_intent(t, 0);
        return;
    }
    if (ready && t->tx.ready_listen_held && t->tx.ready_listen_held(t->tx.ctx, now)) {
        rig_key_intent(t, 0);
        ready = false;
    } else {
        // The rig thread holds its polls back ahead of the planned key-up.
        const bool waits_for_rx = priority != 1 && priority != 2 && rx_busy(t);
        rig_key_intent(t, waits_for_rx ? 0 : rig_time(t, target, now));
    }
    if (!ready) return;
    const bool receiver = t->rx.ctx != nullptr;
    if (priority == 0 && sense != 0 && receiver && rx_busy(t)) {
        const bool detector = t->rx.data_pending && t->rx.data_pending(t->rx.ctx);
        const log_kv kv[] = {log_kv_str("why", detector ? "detector" : "inflight")};
        log_event(LOG_INFO, "audio_keyup_signal_started", kv, 1);
        if (t->tx.refuse_ready) t->tx.refuse_ready(t->tx.ctx);
        rig_key_intent(t, 0);
        return;
    }
    // A voice user came up on an FM channel since the send gate passed: an ordinary burst does not
    // key over them. A granted turn was given to us and goes.
    if (priority == 0 && sense != 0 && sense != 4 && receiver && t->rx.fm_squelch_busy &&
        t->rx.fm_squelch_busy(t->rx.ctx)) {
        log_event(LOG_INFO, "audio_keyup_fm_voice_hold", nullptr, 0);
        if (t->tx.refuse_ready) t->tx.refuse_ready(t->tx.ctx);
        rig_key_intent(t, 0);
        return;
    }
    if (priority != 1 && priority != 2 && rx_busy(t)) return;  // wait for a later block

    if (t->tx.set_keying_lost) t->tx.set_keying_lost(t->tx.ctx, rig_keying_lost(t));
    if (t->tx.set_audio_lost) t->tx.set_audio_lost(t->tx.ctx, t->dev == nullptr);
    if (!t->tx.begin_burst || !t->tx.begin_burst(t->tx.ctx)) {
        rig_key_intent(t, 0);
        return;
    }
    audio_diag_tx_begin(t->diag);
    if (sense == 5) {
        const log_kv kv[] = {log_kv_u64("late_ms", now - sense_after)};
        log_event(LOG_INFO, "audio_keyup_reply_late", kv, 1);
    }
    const uint64_t lead_samples = ms_to_samples(t, lead);
    t->ramp_left = extra + lead_samples;
    const int32_t lane = t->tx.burst_channel ? t->tx.burst_channel(t->tx.ctx) : RX_LANE_COUNT;
    {
        // The whole lead-in the hub hears before the burst.
        const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_i32("priority", priority),
                             log_kv_u64("lead_ms", t->ramp_left * 1000 / static_cast<uint64_t>(t->rate))};
        log_event(LOG_INFO, "audio_rx_to_tx_rampup", kv, 3);
    }
    if (platform_sample_clock_enabled()) {
        const log_kv kv[] = {log_kv_i32("silence_rounds", t->silence_rounds)};
        log_event(LOG_INFO, "tx_intent_gap", kv, 1);
        t->silence_rounds = 0;
    }
    if (t->tx.set_keyed_at)
        t->tx.set_keyed_at(t->tx.ctx, t->rx.capture_head_abs ? t->rx.capture_head_abs(t->rx.ctx) : 0);
    if (t->rx.reset_pending) t->rx.reset_pending(t->rx.ctx);
    t->level_start_db = t->tx_db.load();
    t->tx_gain = audio_level_db_to_gain(t->level_start_db);
    audio_tx_level_begin(&t->level, t->level_start_db);
    audio_meter_reset(&t->burst_meter);
    set_transmitting(true);
    audio_health_key_down(audio_health_get());
    t->key_token = rig_post_key(t, true);
    if (t->dev && audio_ptt_set(t->dev, 1) != 1) {
        const log_kv kv[] = {log_kv_bool("tx", true)};
        log_event(LOG_ERROR, "audio_ptt_set_failed", kv, 1);
    }
    t->tone_samples = tone ? lead_samples : 0;
    t->key_lead_samples = lead_samples;
    t->key_wait_from_ms = t->key_wait_first_ms = 0;
    t->tail_samples = ms_to_samples(t, tail_ms);
    wall_limit_begin(t, priority);
    t->written_tx = 0;
    t->burst_tx = 0;
    t->starved_samples = 0;
    t->starved = false;
    t->tone_phase = 0.0f;
    t->tx_state = TX_RAMP_UP;
}

// Ramp samples (silence, with the keying tone in the last tone_samples of the lead-in).
size_t ramp_fill(audio_thread *t, float *out, size_t room) {
    const size_t n = static_cast<size_t>(t->ramp_left < room ? t->ramp_left : room);
    const float step = 2.0f * static_cast<float>(M_PI) * kToneHz / static_cast<float>(t->rate);
    for (size_t i = 0; i < n; i++) {
        const uint64_t remaining = t->ramp_left - i;
        float v = 0.0f;
        if (t->tx_state == TX_RAMP_UP && t->tone_samples > 0 && remaining <= t->tone_samples) {
            v = kToneAmplitude * std::sin(t->tone_phase);
            t->tone_phase += step;
            if (t->tone_phase >= 2.0f * static_cast<float>(M_PI))
                t->tone_phase -= 2.0f * static_cast<float>(M_PI);
        }
        out[i] = v * t->tx_gain;
    }
    t->ramp_left -= n;
    audio_diag_tx_pad(t->diag, out, n);
    audio_health_tx(audio_health_get(), out, n, true);
    return n;
}

void send_frame(void *user, const lair_frame *frame, int32_t position) {
    const auto *t = static_cast<const audio_thread *>(user);
    audio_null_frames_send(position + static_cast<int32_t>(t->frame_base), frame);
}

// Pulls burst samples into tx_block from offset `at`; returns the end of what the block holds.
size_t tx_pull(audio_thread *t, size_t at, bool plain_gain, bool *done) {
    *done = false;
    size_t got = t->tx.pull ? t->tx.pull(t->tx.ctx, t->tx_block.data() + at, t->block - at, done) : 0;
    if (!t->tx.pull) *done = true;
    if (got > 0 && audio_null_frames_open() && t->tx.active_frames) {
        t->frame_base = at;
        t->tx.active_frames(t->tx.ctx, t->burst_tx, t->burst_tx + got, send_frame, t);
    }
    if (got == 0 && !*done) {
        audio_diag_tx_starved(t->diag, static_cast<uint32_t>(t->block));
        t->starved_samples += t->block;
        t->wall_starved += t->block;
        if (t->starved_samples >= static_cast<uint64_t>(t->rate) / 2) t->starved = true;
        return at;
    }
    t->burst_tx += got;
    float *s = t->tx_block.data() + at;
    if (plain_gain) {
        audio_level_apply(s, got, t->tx_gain);
    } else {
        const int64_t split = t->tx.pull_tone_from ? t->tx.pull_tone_from(t->tx.ctx) : -1;
        audio_tx_level_apply(&t->level, s, got, split, t->tx_db.load());
    }
    audio_meter_add(&t->tx_meter, s, got, kTxOverLevel);
    audio_meter_add(&t->burst_meter, s, got, kTxOverLevel);
    audio_health_tx(audio_health_get(), s, got, false);
    if (++t->tx_blocks % kLevelEveryBlocks == 0) {
        publish_tx_meter(t);
        audio_meter_reset(&t->tx_meter);
    }
    audio_diag_tx(t->diag, s, got);
    if (stream_pump_wants_tx_samples(t->pump)) stream_pump_push_audio_tx(t->pump, s, got);
    t->starved_samples = 0;
    return at + got;
}

void tx_burst_done(audio_thread *t) {
    if (t->tx.end_burst) t->tx.end_burst(t->tx.ctx);
    t->ramp_left = t->tail_samples + static_cast<uint64_t>(t->rate) / kTailMsDivisor;
    t->tx_state = TX_RAMP_DOWN;
    log_event(LOG_DEBUG, "audio_tx_active_to_rampdown", nullptr, 0);
}

void tx_unkey(audio_thread *t) {
    t->wall_keyed_ms = 0;
    rig_post_key(t, false);
    t->key_token = 0;
    if (t->dev && audio_ptt_set(t->dev, 0) != 1) {
        const log_kv kv[] = {log_kv_bool("tx", false)};
        log_event(LOG_ERROR, "audio_ptt_set_failed", kv, 1);
    }
    if (t->tx.set_keyed) t->tx.set_keyed(t->tx.ctx, false);
    audio_diag_tx_end(t->diag);
    if (t->tx_meter.samples) publish_tx_meter(t);
    audio_meter_reset(&t->tx_meter);
    const audio_meter_reading r = audio_meter_read(&t->burst_meter);
    {
        std::lock_guard<std::mutex> hold(g_alev_lock);
        g_alev.tx_count++;
        g_alev.last_peak_dbfs = r.peak_dbfs;
        g_alev.last_rms_dbfs = r.rms_dbfs;
        g_alev.last_over = r.over;
        g_alev.last_samples = r.samples;
        g_alev.transmitting = 0;
    }
    if (r.samples) {
        const log_kv kv[] = {log_kv_f3("level_db", t->level_start_db),
                             log_kv_f3("level_end_db", t->level.last_db),
                             log_kv_u32("level_changes", t->level.changes),
                             log_kv_f3("peak_dbfs", r.peak_dbfs),
                             log_kv_f3("rms_dbfs", r.rms_dbfs),
                             log_kv_i32("over", static_cast<int32_t>(r.over)),
                             log_kv_u64("samples", r.samples)};
        log_event(LOG_INFO, "audio_tx_level", kv, 7);
    }
    t->tx_state = TX_RECEIVE;
    audio_health_key_up(audio_health_get(), true, t->burst_tx == 0 || t->starved);
    log_event(LOG_INFO, "audio_tx_rampdown_to_rx", nullptr, 0);
}

// A key-up the rig thread did not carry out ends the transmission unaired: quietly when a rig
// change dropped it, else with the "tx_keying_failed" notice.
void tx_key_failed(audio_thread *t, bool late) {
    const bool dropped = rig_key_dropped(t, t->key_token);
    const log_kv kv[] = {log_kv_bool("late", late), log_kv_u64("burst_tx", late ? t->burst_tx : 0)};
    const char *hold = dropped ? nullptr : rig_key_state(t).hold;
    if (dropped) {
        log_event(LOG_INFO, "audio_tx_ended_rig_change", kv, 2);
    } else if (hold) {
        // Refused for a hold that came up after the burst began: no radio trouble of its own.
        const log_kv held[] = {log_kv_str("why", hold), log_kv_bool("late", late)};
        log_event(LOG_WARN, "audio_keyup_rig_held", held, 2);
    } else {
        log_event(LOG_WARN, "audio_tx_keying_failed_abort", kv, 2);
        notice_raise(t, "tx_keying_failed", "The radio refused to key, so the transmission was stopped.");
    }
    tx_end_unaired(t);
}

// At the end of the lead-in: whether the rig thread served the key-up without keying the radio.
bool key_failed_at_lead_end(audio_thread *t) {
    if (!t->rig || !t->key_token) return false;
    const audio_rig_key_state snap = rig_key_state(t);
    // A refused key-up fails even when the radio reads keyed (a stuck transmitter is not ours).
    return snap.last_key_seq >= t->key_token && (!snap.keyed || rig_key_refused(t, t->key_token));
}

// At the end of the lead-in, a key-up the rig thread has not written yet holds the burst: the
// block is filled with silence, and once kKeyWaitMs have passed (real time: the rig thread's) the
// burst is ended unaired. The wait for the write counts from when the rig thread starts it: before
// that it reads the radio's transmit state (a radio slow to answer makes that long), for at most
// kKeyWaitMaxMs in all. True while held. A keying tone keys the radio itself and is never held.
bool key_held_at_lead_end(audio_thread *t, float *block, size_t n) {
    const uint64_t now = platform_raw_ms();
    if (t->tone_samples > 0 || rig_key_written(t, t->key_token)) {
        if (!t->key_wait_first_ms) return false;
        const log_kv kv[] = {log_kv_u64("waited_ms", now - t->key_wait_first_ms), log_kv_u64("seq", t->key_token)};
        log_event(LOG_INFO, "audio_tx_key_waited", kv, 2);
        t->key_wait_from_ms = t->key_wait_first_ms = 0;
        // Keyed only now: the radio is given its lead from the key on, as from an early key, and
        // the transmission's wall-clock limit counts from here.
        t->ramp_left = t->key_lead_samples;
        wall_limit_begin(t, t->wall_priority);
        if (t->ramp_left == 0) return false;
        write_block(t, block, n + ramp_fill(t, block + n, t->block - n));
        return true;
    }
    if (!t->key_wait_first_ms) t->key_wait_first_ms = now ? now : 1;
    if (!t->key_wait_from_ms || rig_key_state(t).keyup_unwritten) t->key_wait_from_ms = now ? now : 1;
    t->ramp_left = t->block - n;
    write_block(t, block, n + ramp_fill(t, block + n, t->block - n));
    if (now - t->key_wait_from_ms < kKeyWaitMs && now - t->key_wait_first_ms < kKeyWaitMaxMs) return true;
    const log_kv kv[] = {log_kv_u64("waited_ms", now - t->key_wait_first_ms), log_kv_u64("seq", t->key_token),
                         log_kv_str("why", "the rig thread did not write the key in time, so no audio went")};
    log_event(LOG_WARN, "audio_tx_key_not_written_abort", kv, 3);
    t->key_wait_from_ms = t->key_wait_first_ms = 0;
    tx_end_unaired(t);
    return true;
}

// While the burst plays: keying lost, or the key-up refused.
bool key_lost_while_active(audio_thread *t) {
    if (!t->rig) return false;
    if (rig_keying_lost(t)) {
        const log_kv kv[] = {log_kv_i32("state", t->tx_state), log_kv_u64("burst_tx", t->burst_tx)};
        log_event(LOG_WARN, "audio_tx_ended_keying_lost", kv, 2);
        tx_end_unaired(t);
        return true;
    }
    if (!rig_key_refused(t, t->key_token)) return false;
    tx_key_failed(t, true);
    return true;
}

void tx_step(audio_thread *t) {
    std::lock_guard<std::mutex> hold(t->rig_lock);
    float *block = t->tx_block.data();
    bool done = false;
    if (t->tx_state != TX_RECEIVE && past_wall_limit(t)) return;
    switch (t->tx_state) {
        case TX_RECEIVE:
            tx_decide(t);
            return;
        case TX_RAMP_UP: {
            size_t n = ramp_fill(t, block, t->block);
            // No audio leaves before the key is written.
            if (t->ramp_left == 0 && key_held_at_lead_end(t, block, n)) return;
            if (t->ramp_left == 0 && key_failed_at_lead_end(t)) {
                write_block(t, block, n);
                tx_key_failed(t, false);
                return;
            }
            if (t->ramp_left == 0) {
                notice_clear(t, "tx_keying_failed", "rig keyed normally");
                t->tx_state = TX_ACTIVE;
                log_event(LOG_DEBUG, "audio_tx_rampup_to_active", nullptr, 0);
                if (n < t->block) {
                    n = tx_pull(t, n, true, &done);
                    if (done) {
                        write_block(t, block, n);
                        tx_burst_done(t);
                        return;
                    }
                }
            }
            write_block(t, block, n);
            return;
        }
        case TX_ACTIVE: {
            if (key_lost_while_active(t)) return;
            const size_t n = tx_pull(t, 0, false, &done);
            write_block(t, block, n);
            if (done) tx_burst_done(t);
            return;
        }
        case TX_RAMP_DOWN:
            if (t->ramp_left > 0) {
                write_block(t, block, ramp_fill(t, block, t->block));
                // The rig thread holds its polls until the expected end of the tail.
                const uint64_t now = platform_time_ms();
                rig_key_intent(t,
                               rig_time(t, now + t->ramp_left * 1000 / static_cast<uint64_t>(t->rate), now));
                if (t->ramp_left > 0) return;
            }
            tx_unkey(t);  // no playback queue to watch on these backends
            return;
    }
}

// ---- Device loss and reopen ----

void device_lost(audio_thread *t) {
    log_audio_device(t, "lost", "device_error", "");
    audio_diag_device_lost(t->diag);
    audio_health_fault(audio_health_get(), FAULT_AUDIO_DEVICE_LOST, 0);
    audio_health_device_open(audio_health_get(), false, "the sound device was lost");
    hotplug_publish(HOTPLUG_KIND_SOUND, 0, t->capture.empty() ? "default" : t->capture.c_str(), 0, "");
    if (t->tx_state != TX_RECEIVE) {
        std::lock_guard<std::mutex> hold(t->rig_lock);
        const log_kv kv[] = {log_kv_i32("state", t->tx_state), log_kv_u64("burst_tx", t->burst_tx),
                             log_kv_bool("route_changed", false)};
        log_event(LOG_WARN, "audio_tx_ended_device_lost", kv, 3);
        tx_end_unaired(t);
    }
    notice_raise(t, "audio_device_lost", kLostNotice);
    audio_close(t->dev);
    t->dev = nullptr;
    capture_zeros_reset(&t->zeros);
    t->zeros_flagged = false;
    publish_open(false, false);
    g_audio_gone.store(true);
    t->reopen_wait = kReopenBlocks;
}

void squelch_reseed(audio_thread *t) {
    if (t->rx.ctx && t->rx.fm_squelch_reseed) t->rx.fm_squelch_reseed(t->rx.ctx);
}

void reopen_wait(audio_thread *t) {
    if (t->reopen_wait > 0) {
        t->reopen_wait--;
        return;
    }
    t->open_error[0] = '\0';
    if (!try_open(t)) {
        t->reopen_wait = kReopenBlocks;
        return;
    }
    capture_zeros_reset(&t->zeros);
    publish_open(true, true);
    audio_health_fault(audio_health_get(), FAULT_AUDIO_REOPENED, 0);
    audio_health_device_open(audio_health_get(), true, nullptr);
    g_audio_gone.store(false);
    audio_diag_device_reopened(t->diag);
    log_audio_device(t, "back", "reopened", "");
    g_hw_reapply_req.store(true);
    squelch_reseed(t);
    hotplug_publish(HOTPLUG_KIND_SOUND, 1, t->capture.empty() ? "default" : t->capture.c_str(), 0,
                    t->capture.empty() ? "default" : t->capture.c_str());
    notice_clear(t, "audio_device_lost", "audio device reopened");
}

// ---- Sample-clock pacing ----

// Where the pipeline stands: nullptr when settled, else the reason it is not.
const char *unsettled_reason(audio_thread *t) {
    const bool idle = t->tx_state == TX_RECEIVE;
    if (idle && !tx_ready(t) && t->tx.render_pending && t->tx.render_pending(t->tx.ctx)) return "render";
    if (t->tx.sim_hold_due && t->tx.sim_hold_due(t->tx.ctx)) return "render";
    if (!loop_pipeline_idle(t)) return "pipeline";
    {
        // The radio is keyed in real time: the sample clock waits for the rig thread's outcome.
        std::lock_guard<std::mutex> hold(t->rig_lock);
        if (rig_key_pending(t)) return "rig";
    }
    return nullptr;
}

// Waits while the pipeline is busy; gives up after kSettleBailMs of real time. The reason that held it.
const char *wait_settled(audio_thread *t, const std::atomic<bool> &keep) {
    const uint64_t start = platform_raw_ms();
    uint32_t seen = loop_settle_generation(t);
    const char *why = unsettled_reason(t);
    while (why && keep.load() && !platform_sample_clock_halted()) {
        if (platform_raw_ms() - start > kSettleBailMs) return why;
        loop_settle_wait(t, seen, kSettlePollUs);
        seen = loop_settle_generation(t);
        why = unsettled_reason(t);
    }
    return nullptr;
}

void settle_before_advance(void *ctx) {
    auto *t = static_cast<audio_thread *>(ctx);
    if (const char *why = wait_settled(t, t->running)) {
        const log_kv kv[] = {log_kv_i32("total", ++g_settle_bails), log_kv_str("on", why)};
        log_event(LOG_WARN, "sclk_settle_bail", kv, 2);
    }
}

void sample_clock_gate(audio_thread *t) {
    loop_note_audio_gate(t, platform_time_ms());
    if (const char *why = wait_settled(t, t->running)) {
        const log_kv kv[] = {log_kv_i32("total", ++g_gate_bails), log_kv_str("on", why),
                             log_kv_bool("rx_inflight", loop_rx_inflight(t))};
        log_event(LOG_WARN, "sclk_gate_bail", kv, 3);
    }
    if (t->tx_state == TX_RECEIVE && !tx_ready(t) && t->tx.render_pending && t->tx.render_pending(t->tx.ctx))
        t->silence_rounds++;
}

// ---- The thread ----

void first_open(audio_thread *t) {
    const char *reason = t->open_reason.empty() ? "start" : t->open_reason.c_str();
    if (try_open(t)) {
        log_audio_device(t, "opened", reason, "");
        g_hw_reapply_req.store(true);
        squelch_reseed(t);
        g_audio_gone.store(false);
        publish_open(true, false);
        t->open_state.store(1);
        audio_health_device_open(audio_health_get(), true, nullptr);
        return;
    }
    log_audio_device(t, "open_failed", reason, t->open_error);
    audio_health_device_open(audio_health_get(), false, t->open_error);
    g_audio_gone.store(true);
    publish_open(false, false);
    t->reopen_wait = kReopenBlocks;
    t->open_state.store(-1);
}

void read_block(audio_thread *t, float *block, bool *got_block) {
    *got_block = false;
    if (!t->dev) {
        std::fill(block, block + t->block, 0.0f);
        // The silence fed is the audio delivered: on the sample clock the station's time goes on
        // without a device (its timers run, its holds are seen), at a millisecond of real time a
        // block, as an air hub's free pacing would; else the block's own time.
        if (platform_sample_clock_enabled() && !platform_sample_clock_halted()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            platform_sample_clock_advance_us(t->block * 1000000u / static_cast<uint64_t>(t->rate));
        } else {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(t->block * 1000 / static_cast<uint64_t>(t->rate)));
        }
        t->read_total += t->block;
        *got_block = true;
        return;
    }
    const int got = audio_read(t->dev, block, static_cast<int>(t->block), kReadTimeoutMs);
    if (got < 0) {
        audio_diag_read_error(t->diag);
        log_write(LOG_WARN, LOG_CAT_AUDIO, "Audio thread: read error %d", got);
        audio_health_fault(audio_health_get(), FAULT_AUDIO_READ_ERROR, static_cast<uint32_t>(-got));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    if (static_cast<size_t>(got) < t->block) {
        audio_diag_short_io(t->diag, false);
        audio_health_fault(audio_health_get(), FAULT_AUDIO_SHORT_READ, static_cast<uint32_t>(got));
        std::fill(block + got, block + t->block, 0.0f);
        if (t->wwv.lost) t->wwv.lost();
    }
    if (audio_has_xrun(t->dev)) {
        audio_diag_xrun(t->diag);
        audio_health_fault(audio_health_get(), FAULT_AUDIO_XRUN, 0);
        if (t->wwv.lost) t->wwv.lost();
    }
    t->read_total += static_cast<uint64_t>(got);
    *got_block = true;
}

void channel_request(audio_thread *t) {
    const int32_t side = t->channel_request.exchange(0);
    if (side != 1 && side != 2) return;
    t->capture_channel = side;
    const int was = t->dev ? audio_capture_channel_applied(t->dev) : 0;
    const bool ok = t->dev && audio_capture_channel_switch(t->dev, side) == 0;
    {
        std::lock_guard<std::mutex> hold(g_astat_lock);
        g_astat.channel_applied = t->dev ? audio_capture_channel_applied(t->dev) : 0;
    }
    const char *names[] = {"mix", "left", "right"};
    const char *why = !t->dev ? "no device open: the next open keeps that side"
                      : ok    ? "switched between two blocks, nothing reopened"
                              : "the stream keeps no side (one channel): it stays as it is";
    const log_kv kv[] = {
        log_kv_str("channel", names[side]), log_kv_str("was", names[was >= 0 && was <= 2 ? was : 0]),
        log_kv_bool("open", t->dev != nullptr), log_kv_bool("ok", ok), log_kv_str("why", why)};
    log_event(t->dev && !ok ? LOG_WARN : LOG_INFO, "audio_capture_channel_switched", kv, 5);
}

void feed_receiver(audio_thread *t, const float *block, uint32_t frame_count, const air_frame *frames,
                   uint64_t word_a, uint32_t word_b) {
    if (!t->rx.ctx) return;
    if (t->tx_state != TX_RECEIVE || t->wwv_away) {
        fill_noise(t, t->noise_block.data(), t->block);
        if (t->rx.feed_gap) t->rx.feed_gap(t->rx.ctx, t->noise_block.data(), t->block);
    } else if (t->air == AIR_FRAMES) {
        if (t->rx.feed_frames) t->rx.feed_frames(t->rx.ctx, word_a, word_b, frames, frame_count);
    } else if (t->rx.feed) {
        t->rx.feed(t->rx.ctx, block, t->block);
    }
    if (t->tx_state == TX_RECEIVE && !t->wwv_away && t->rx.fm_squelch_open) {
        const bool open = t->rx.fm_squelch_open(t->rx.ctx);
        if (open != t->squelch_told) {
            t->squelch_told = open;
            audio_health_squelch_open(audio_health_get(), open);
        }
    }
}

// Whether the radio is away on a WWV check; the receiver hears noise meanwhile.
void note_wwv_away(audio_thread *t) {
    const bool away = t->wwv.off_band && t->wwv.off_band();
    if (away == t->wwv_away) return;
    t->wwv_away = away;
    log_write_kv(LOG_INFO, LOG_CAT_AUDIO, away ? "rx_paused_wwv_check" : "rx_resumed_wwv_check", nullptr, 0);
}

// Fetches the installed diagnostic tap and tells it about a newly opened device's stream.
void note_diag(audio_thread *t) {
    audio_diag *d = audio_diag_get();
    if (d != t->diag) t->diag_told = false;
    t->diag = d;
    if (!d || !t->dev || t->diag_told) return;
    audio_diag_stream_info(d, audio_backend_name(t->backend), audio_get_sample_rate(t->dev),
                           audio_get_latency_ms(t->dev), static_cast<int32_t>(t->block));
    t->diag_told = true;
}

// A decode clip the health monitor asked for is cut from the receiver's history between bursts.
void serve_clip(audio_thread *t) {
    if (t->tx_state != TX_RECEIVE || t->wwv_away || !t->rx.capture_head_abs || !t->rx.copy_span) return;
    const audio_health_clip_source src{
        .ctx = t->rx.ctx, .capture_head_abs = t->rx.capture_head_abs, .copy_span = t->rx.copy_span};
    audio_health_serve_clip(audio_health_get(), &src);
}

void audio_thread_func(void *arg) {
    auto *t = static_cast<audio_thread *>(arg);
    const bool raised = platform_thread_set_current_priority(1) == 0;
    const log_kv kv[] = {log_kv_bool("raised", raised)};
    log_event(LOG_DEBUG, "audio_thread_priority", kv, 1);
    if (t->backend < 0) t->backend = audio_detect_backend();
    {
        std::lock_guard<std::mutex> hold(g_astat_lock);
        std::snprintf(g_astat.backend_name, sizeof g_astat.backend_name, "%s",
                      audio_backend_name(t->backend));
    }
    first_open(t);

    t->noise_state = platform_addr_entropy(t) ^ 0x9e3779b97f4a7c15ull;
    if (t->noise_state == 0) t->noise_state = 0x9e3779b97f4a7c15ull;
    t->zeros.rate = static_cast<uint32_t>(t->rate);
    audio_tx_level_begin(&t->level, 0.0f);
    const bool sample_clock = platform_sample_clock_enabled();
    if (sample_clock) audio_null_set_clock_settle(settle_before_advance, t);
    bool stop_asked = false;

    while (t->running.load()) {
        if (sample_clock && !stop_asked && t->backend == AUDIO_BACKEND_NULL && audio_null_hub_gone()) {
            stop_asked = true;  // the device said why; the daemon's stop ends this thread
            loop_stop(t);
        }
        note_diag(t);
        if (t->backend == AUDIO_BACKEND_NULL &&
            (t->gone_check_samples += t->block) * 4 >= uint64_t(t->rate)) {
            t->gone_check_samples = 0;
            audio_null_gone_file_check();
        }
        if (t->dev && audio_has_error(t->dev)) {
            device_lost(t);
            continue;
        }
        channel_request(t);
        if (!t->dev) reopen_wait(t);
        if (sample_clock) sample_clock_gate(t);
        float *block = t->capture_block.data();
        bool got_block = false;
        read_block(t, block, &got_block);
        if (!got_block) continue;
        note_air(t);
        uint64_t word_a = 0;
        uint32_t word_b = 0;
        const air_frame *frames = nullptr;
        const uint32_t frame_count =
            t->air == AIR_FRAMES ? audio_null_frames_take(&word_a, &word_b, &frames) : 0;
        note_wwv_away(t);
        if (!t->wwv_away) {
            audio_diag_rx(t->diag, block, t->block, t->tx_state != TX_RECEIVE);
            if (t->dev) audio_health_rx(audio_health_get(), block, t->block, t->tx_state != TX_RECEIVE);
        }
        capture_levels(t, block, t->block, t->tx_state != TX_RECEIVE);
        phone_situation(t, t->block);
        if (stream_pump_wants_rx_samples(t->pump)) stream_pump_push_audio_rx(t->pump, block, t->block);
        if (t->wwv.rx) t->wwv.rx(block, t->block, t->tx_state != TX_RECEIVE);
        feed_receiver(t, block, frame_count, frames, word_a, word_b);
        serve_clip(t);
        tx_step(t);
    }

    {
        std::lock_guard<std::mutex> hold(t->rig_lock);
        if (t->tx_state != TX_RECEIVE) rig_post_key(t, false);
    }
    if (t->tx_state != TX_RECEIVE && t->dev && audio_ptt_set(t->dev, 0) != 1) {
        const log_kv off[] = {log_kv_bool("tx", false)};
        log_event(LOG_ERROR, "audio_ptt_set_failed", off, 1);
    }
    audio_close(t->dev);
    t->dev = nullptr;
    g_audio_gone.store(false);
    if (sample_clock) audio_null_clock_settle_clear(t);
    log_write(LOG_INFO, LOG_CAT_AUDIO, "Audio thread stopped: read=%llu, written=%llu, overruns=%llu",
              static_cast<unsigned long long>(t->read_total.load()),
              static_cast<unsigned long long>(t->written_total.load()),
              static_cast<unsigned long long>(t->overruns.load()));
}

void reset_records(const audio_thread *t) {
    {
        std::lock_guard<std::mutex> hold(g_alev_lock);
        g_alev = audio_levels{};
        g_alev.tx_db = t->tx_db.load();
        g_alev.rx_db = t->rx_db.load();
        g_alev.rx_peak_dbfs = g_alev.rx_rms_dbfs = -120.0f;
        g_alev.tx_peak_dbfs = g_alev.tx_rms_dbfs = -120.0f;
        g_alev.last_peak_dbfs = g_alev.last_rms_dbfs = -120.0f;
        g_alev.rx_rms_hold = g_alev.rx_peak_hold = -120.0f;
    }
    std::lock_guard<std::mutex> hold(g_astat_lock);
    g_astat = audio_status{};
    set_name(g_astat.capture_name, sizeof g_astat.capture_name, t->capture);
    set_name(g_astat.playback_name, sizeof g_astat.playback_name, t->playback);
}

}  // namespace

audio_thread *audio_thread_create(event_loop *loop, const audio_thread_config *config) {
    if (!loop || !config) {
        log_write(LOG_ERROR, LOG_CAT_AUDIO, "Invalid audio thread parameters");
        return nullptr;
    }
    auto *t = new (std::nothrow) audio_thread;
    if (!t) {
        log_write(LOG_ERROR, LOG_CAT_AUDIO, "Failed to allocate audio thread");
        return nullptr;
    }
    t->loop = loop;
    t->capture = config->capture_device ? config->capture_device : "";
    t->playback = config->playback_device ? config->playback_device : "";
    t->loopback = config->loopback ? config->loopback : "";
    t->open_reason = config->open_reason ? config->open_reason : "";
    t->rate = config->sample_rate > 0 ? config->sample_rate : kDefaultRate;
    t->channels = config->channels > 0 ? config->channels : 1;
    t->capture_channel = config->capture_channel;
    t->block = config->block_frames > 0 ? config->block_frames : kDefaultBlock;
    t->backend = config->backend;
    t->rx = config->receiver;
    t->wwv = config->wwv;
    t->tx = config->transmitter;
    t->notices = config->notices;
    t->pump = config->pump;
    t->tx_db.store(audio_level_clamp_tx_db(config->tx_db));
    t->rx_db.store(audio_level_clamp_rx_db(config->rx_db));
    t->capture_block.assign(t->block, 0.0f);
    t->tx_block.assign(t->block, 0.0f);
    t->noise_block.assign(t->block, 0.0f);
    reset_records(t);
    t->running.store(true);
    t->thread = platform_thread_create(audio_thread_func, t);
    if (!t->thread) {
        log_write(LOG_ERROR, LOG_CAT_AUDIO, "Failed to create audio thread");
        delete t;
        return nullptr;
    }
    while (t->open_state.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return t;
}

const char *audio_thread_open_error(const audio_thread *t) {
    if (!t) return "no audio thread";
    return t->open_state.load() == -1 ? t->open_error : nullptr;
}

bool audio_thread_install_loop_ops(const audio_loop_ops *ops) { return g_loop_ops.install(ops); }
bool audio_thread_install_rig_ops(const audio_rig_ops *ops) { return g_rig_ops.install(ops); }

void audio_thread_set_rig(audio_thread *t, rig_thread *rig) {
    if (!t) return;
    std::lock_guard<std::mutex> hold(t->rig_lock);
    t->rig = rig;
}

void audio_thread_destroy(audio_thread *t) {
    if (!t) return;
    t->running.store(false);
    platform_thread_join(t->thread);
    delete t;
}

void audio_thread_set_levels(audio_thread *t, float tx_db, float rx_db) {
    const float tx = audio_level_clamp_tx_db(tx_db), rx = audio_level_clamp_rx_db(rx_db);
    if (t) {
        t->tx_db.store(tx);
        t->rx_db.store(rx);
    }
    std::lock_guard<std::mutex> hold(g_alev_lock);
    g_alev.tx_db = tx;
    g_alev.rx_db = rx;
}

void audio_thread_capture_channel_switch(audio_thread *t, int channel) {
    if (t && (channel == 1 || channel == 2)) t->channel_request.store(channel);
}

void audio_thread_status(audio_status *out) {
    if (!out) return;
    std::lock_guard<std::mutex> hold(g_astat_lock);
    *out = g_astat;
}

void audio_thread_levels(audio_levels *out) {
    if (!out) return;
    std::lock_guard<std::mutex> hold(g_alev_lock);
    *out = g_alev;
}

void audio_thread_levels_reset_hold(void) {
    std::lock_guard<std::mutex> hold(g_alev_lock);
    g_alev.rx_rms_hold = g_alev.rx_peak_hold = -120.0f;
    g_alev.rx_clip_total = 0;
    g_alev.tx_over_total = 0;
}

bool audio_thread_hw_reapply_take(void) { return g_hw_reapply_req.exchange(false); }

bool audio_thread_device_gone(void) { return g_audio_gone.load(); }

void audio_thread_get_stats(const audio_thread *t, uint64_t *out_read, uint64_t *out_overruns) {
    if (out_read) *out_read = t ? t->read_total.load() : 0;
    if (out_overruns) *out_overruns = t ? t->overruns.load() : 0;
}
