// The audio health monitor: creation, the process-wide slot, the feed ring filled by the audio
// thread, hardware faults with log folding, the sound-device inputs, the announce lanes and the
// worker pass that feeds the analysis, the fault timeline's context and the USB watch.
#include "daemon/audio/audio_health.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/env_settings.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/audio/audio_health_internal.h"
#include "daemon/audio/report_json.h"

namespace {

// The installed pointer is not owned and carries no reference count, so a monitor fetched through
// audio_health_get must not be used once its owner destroys it.
std::atomic<audio_health *> g_installed{nullptr};

constexpr uint64_t kFoldMs = 10000;        // a soft fault kind logs at most once in this time
constexpr uint64_t kPassbandEveryMs = 999;  // periodic tasks run when more than this has passed
constexpr uint64_t kContextEveryMs = 999;
constexpr uint64_t kUsbEveryMs = 1999;
// Compared with a strict greater-than, so the ring counts as behind from four waiting blocks, at
// most 2048 samples.
constexpr uint32_t kBehindBlocks = 3;
// Lane readings come once a second, so sixty of them make one minute in audio_health_lane.
constexpr int kMinuteReadings = 60;

uint64_t wall_now() { return static_cast<uint64_t>(platform_wall_ms()); }

// One slot of the ring, filled before the write count moves; false (and a counted drop) when full.
bool queue(audio_health *h, uint8_t type, uint8_t flag, uint8_t a, uint8_t b, const float *samples, size_t count) {
    // Both counts run freely and are reduced only when a slot is picked. With w at 130 and r at 2
    // the difference is 128, so the ring is full; once r moves to 3, the block goes into slot 130
    // % 128 = 2. Unsigned subtraction and a ring size that divides 2^32 keep this right when the
    // counts wrap.
    const uint32_t w = h->ring_write.load(std::memory_order_relaxed);
    // The acquire pairs with the release store in drain, so a slot is refilled only after the
    // worker has finished with its samples.
    const uint32_t r = h->ring_read.load(std::memory_order_acquire);
    if (w - r >= AUDIO_HEALTH_RING) {
        h->drops.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    health_feed_block *slot = &h->ring[w % AUDIO_HEALTH_RING];
    slot->type = type;
    slot->flag = flag;
    slot->a = a;
    slot->b = b;
    slot->count = static_cast<uint16_t>(count);
    // Transmit and key blocks carry the capture position too, which puts both directions on one
    // sample timeline.
    slot->position = h->rx_total;
    slot->osc_ms = platform_osc_ms();
    slot->wall_ms = wall_now();
    // Callers must pass at most AUDIO_HEALTH_BLOCK samples; audio_health_rx and audio_health_tx
    // cut longer buffers to that size before they get here.
    if (samples && count) std::memcpy(slot->samples, samples, count * sizeof(float));
    h->ring_write.store(w + 1, std::memory_order_release);
    return true;
}

// These kinds mean the capture stream has a gap or a restart. The marker travels through the ring,
// so the analysis meets the break at its place among the samples and not ahead of blocks still
// waiting.
bool queues_discontinuity(int kind) {
    return kind == FAULT_AUDIO_DEVICE_LOST || kind == FAULT_AUDIO_REOPENED || kind == FAULT_AUDIO_READ_ERROR ||
           kind == FAULT_AUDIO_SHORT_READ || kind == FAULT_AUDIO_XRUN;
}

void usb_fault(void *ctx, int kind, uint32_t detail) { audio_health_fault(static_cast<audio_health *>(ctx), kind, detail); }

// A task that has never run is due whatever its last time says. The comparison is strict, so an
// interval of 999 fires at a difference of 1000 ms.
bool due(bool force, bool done, uint64_t now, uint64_t last, uint64_t every) {
    return force || !done || now - last > every;
}

void drain(audio_health *h) {
    // The write count is read once, so a pass handles only what was queued when it began and a
    // busy producer cannot hold the worker here. The acquire makes the slot contents visible along
    // with the count.
    const uint32_t w = h->ring_write.load(std::memory_order_acquire);
    uint32_t r = h->ring_read.load(std::memory_order_relaxed);
    for (int n = 0; n < AUDIO_HEALTH_RING && r != w; n++, r++) {
        const health_feed_block &blk = h->ring[r % AUDIO_HEALTH_RING];
        switch (blk.type) {
        case FEED_RX:
            aa_rx(h->analysis, blk.samples, blk.count, blk.flag, blk.position, blk.osc_ms, blk.wall_ms);
            break;
        case FEED_TX:
        case FEED_TX_PAD:
            aa_tx(h->analysis, blk.samples, blk.count, blk.type == FEED_TX_PAD, blk.position, blk.osc_ms);
            break;
        case FEED_KEY_DOWN:
            aa_key_down(h->analysis, blk.wall_ms, blk.osc_ms);
            // Remembered so that step can close a transmission whose key-up block was lost to a
            // full ring.
            h->key_down_seen = true;
            break;
        case FEED_KEY_UP:
            // For a key-up block, a holds whether the transmission aired and b whether it had no
            // audio, as packed by audio_health_key_up.
            aa_key_up(h->analysis, blk.a, blk.b);
            h->key_down_seen = false;
            break;
        case FEED_DISCONTINUITY:
            aa_discontinuity(h->analysis);
            break;
        default:
            break;
        }
        // Given back one block at a time, and only after the analysis has used it, because the
        // producer may overwrite the slot as soon as this store is seen.
        h->ring_read.store(r + 1, std::memory_order_release);
    }
}

void refresh_usb(audio_health *h) {
    char rig[256] = "";
    // The callback runs before the mutex is taken, as the configuration promises for callbacks.
    // Without one, the watch gets an empty rig device.
    if (h->config.rig_device) h->config.rig_device(h->config.user, rig, sizeof rig);
    rig[sizeof rig - 1] = '\0';
    usbw_set_rig_device(h->usb, rig);
    usbw_poll(h->usb, usb_fault, h);
    json_builder b;
    json_builder_create(&b, 2048);
    usbw_render(h->usb, &b);
    const char *text = json_builder_finish(&b);
    // The watch is polled and rendered outside the lock, so threads that feed faults or set
    // conditions wait only for the text copy. The copy must come before the builder is freed.
    platform_lock lock(h->mu);
    text_copy(h->usb_text, sizeof h->usb_text, text ? text : "");
    json_builder_free(&b);
}

// One pass runs in a fixed order: new settings go to the analysis first, then the queued blocks,
// then the summary is refreshed, and the fault context and the verdicts are worked out from that
// summary. The analysis itself is used without the mutex, so only one thread may run passes: the
// worker, or the owner when there is none.
void step(audio_health *h, bool force) {
    const uint64_t now = platform_time_ms();
    {
        platform_lock lock(h->mu);
        // Other threads only store the plan and raise this flag; the analysis receives it here, on
        // the thread that runs it.
        if (h->ranges_changed) {
            aa_set_ranges(h->analysis, h->ranges, h->range_count);
            h->ranges_changed = false;
        }
    }
    if (h->config.rig_passband && due(force, h->passband_done, now, h->last_passband_ms, kPassbandEveryMs)) {
        rig_passband_info rec{};
        // A failed callback may have filled part of the record, so it is cleared and the analysis
        // is told that nothing is known.
        if (!h->config.rig_passband(h->config.user, &rec)) rec = {};
        aa_set_rig_passband(h->analysis, &rec);
        h->last_passband_ms = now;
        h->passband_done = true;
    }
    const bool real = h->real_device.load();
    // The atomic can be set from another thread, while real_device_handed belongs to the pass, so
    // the analysis hears of a change once.
    if (real != h->real_device_handed) {
        aa_set_real_device(h->analysis, real);
        h->real_device_handed = real;
    }
    const uint32_t drops = h->drops.load(std::memory_order_relaxed);
    // Lost blocks leave a hole in the stream, and one of them may have been a key-up. The analysis
    // is therefore told of a break, and a transmission it still holds open is closed as not aired.
    if (drops != h->drops_seen) {
        h->drops_seen = drops;
        aa_discontinuity(h->analysis);
        if (h->key_down_seen) {
            aa_key_up(h->analysis, false, false);
            h->key_down_seen = false;
        }
    }
    drain(h);
    if (aa_take_changed(h->analysis)) {
        platform_lock lock(h->mu);
        aa_summary(h->analysis, &h->summary);
    }
    if (due(force, h->context_done, now, h->last_context_ms, kContextEveryMs)) {
        // Fetched before the lock because callbacks must not run with the mutex held; the result
        // is then used under it.
        const uint64_t dial = h->config.dial_hz ? h->config.dial_hz(h->config.user) : 0;
        platform_lock lock(h->mu);
        const audio_analysis_summary &s = h->summary;
        // The newest burst gives the transmit level. With no burst the level is -200, which fails
        // the -150 test below, so the context says there is no transmit audio; a burst at -18 dBFS
        // passes it.
        const float level = s.burst_count > 0 ? s.bursts[s.burst_count - 1].tx_rms_dbfs : -200.0f;
        ft_set_context(h->faults, dial, level > -150.0f, level);
        h->last_context_ms = now;
        h->context_done = true;
    }
    // The USB interval is kept on the raw clock, so last_usb_ms must not be compared with the time
    // used by the other tasks.
    const uint64_t raw = platform_raw_ms();
    if (due(force, h->usb_done, raw, h->last_usb_ms, kUsbEveryMs)) {
        refresh_usb(h);
        h->last_usb_ms = raw;
        h->usb_done = true;
    }
    audio_health_clips_step(h);
    if (due(force, h->decide_done, now, h->last_decide_ms, env_settings_get().audio_decide_ms)) {
        h->last_decide_ms = now;
        h->decide_done = true;
        // Called with the mutex released, since a decision can lead to the owner's callbacks. The
        // setters below close their lock scope first for the same reason.
        audio_health_decide(h);
    }
}

void worker_main(void *arg) {
    auto *h = static_cast<audio_health *>(arg);
    while (h->running.load()) {
        step(h, false);
        if (platform_sample_clock_enabled() && !platform_sample_clock_halted()) {
            // On the simulated sample clock, keep pace with the audio rather than real time.
            const uint64_t start = platform_time_ms();
            // Waits for up to 50 ms in 1 ms naps, and ends early when more than three blocks are
            // waiting, the clock halts or the monitor is being stopped.
            while (h->running.load() && !platform_sample_clock_halted() && platform_time_ms() - start < 50 &&
                   !audio_health_behind(h))
                platform_sleep_us(1000);
        } else {
            platform_sleep_us(50000);
        }
    }
}

// Also used for a monitor that was only partly made, so any of these parts may be null. The worker
// must have ended or never started, because it uses all of them without a check.
void free_parts(audio_health *h) {
    audio_health_clips_free(h);
    aa_destroy(h->analysis);
    ft_destroy(h->faults);
    usbw_destroy(h->usb);
    platform_mutex_destroy(h->mu);
    std::free(h->ring);
    delete h;
}

}  // namespace

audio_health *audio_health_create(const audio_health_config *config) {
    if (!config) return nullptr;
    auto *h = new (std::nothrow) audio_health();
    if (!h) return nullptr;
    // The callbacks and the user pointer are kept and called later, so they must stay valid until
    // the monitor is destroyed.
    h->config = *config;
    h->config.usb_sys_root = nullptr;  // handed to the watch below; the texts need not outlive the call
    h->config.usb_kmsg_path = nullptr;
    h->ring = static_cast<health_feed_block *>(std::calloc(AUDIO_HEALTH_RING, sizeof(health_feed_block)));
    h->mu = platform_mutex_create();
    h->analysis = aa_create(config->real_device);
    h->faults = ft_create(platform_time_ms());
    h->usb = usbw_create(config->usb_sys_root, config->usb_kmsg_path);
    if (!h->ring || !h->mu || !h->analysis || !h->faults || !h->usb) {
        log_write(LOG_ERROR, LOG_CAT_AUDIO, "The audio health monitor could not be made: out of memory.");
        free_parts(h);
        return nullptr;
    }
    h->real_device.store(config->real_device);
    h->device_chosen.store(config->device_chosen);
    h->real_device_handed = config->real_device;
    h->created_wall_ms = wall_now();
    // The first decision comes one period after creation, once the sound device had its first try.
    h->last_decide_ms = platform_time_ms();
    h->decide_done = true;
    aa_summary(h->analysis, &h->summary);
    if (!config->no_worker) {
        // Set before the thread starts, because worker_main tests it at once and would otherwise
        // leave straight away. The thread is made last, when every field it reads has its first
        // value.
        h->running.store(true);
        h->worker = platform_thread_create(worker_main, h);
        if (!h->worker) {
            log_write(LOG_ERROR, LOG_CAT_AUDIO, "The audio health monitor's worker thread could not be started.");
            free_parts(h);
            return nullptr;
        }
    }
    return h;
}

void audio_health_destroy(audio_health *h) {
    if (!h) return;
    audio_health *expected = h;
    // Clears the slot only when it holds this monitor, so destroying an older one leaves a newer
    // installed one in place.
    g_installed.compare_exchange_strong(expected, nullptr);
    if (h->worker) {
        h->running.store(false);
        // Joining before free_parts matters: a pass may still be under way when running turns
        // false. A monitor without a worker has nothing to join.
        platform_thread_join(h->worker);
    }
    free_parts(h);
}

void audio_health_install(audio_health *h) { g_installed.store(h); }
audio_health *audio_health_get(void) { return g_installed.load(); }

void audio_health_step(audio_health *h, bool force) {
    if (h) step(h, force);
}

bool audio_health_behind(audio_health *h) {
    if (!h) return false;
    return h->ring_write.load(std::memory_order_acquire) - h->ring_read.load(std::memory_order_acquire) > kBehindBlocks;
}

size_t audio_health_memory(audio_health *h) {
    if (!h) return 0;
    size_t bytes = sizeof(audio_health) + AUDIO_HEALTH_RING * sizeof(health_feed_block) + aa_memory(h->analysis);
    if (h->clip_s16) bytes += AUDIO_HEALTH_CLIP_SAMPLES * sizeof(int16_t);
    if (h->clip_f32) bytes += AUDIO_HEALTH_CLIP_PIECE * sizeof(float);
    return bytes;
}

uint32_t audio_health_feed_drops(audio_health *h) { return h ? h->drops.load() : 0; }

void audio_health_rx(audio_health *h, const float *samples, size_t count, bool transmitting) {
    if (!h || !samples || count == 0) return;
    for (size_t off = 0; off < count; off += AUDIO_HEALTH_BLOCK) {
        const size_t k = count - off < AUDIO_HEALTH_BLOCK ? count - off : AUDIO_HEALTH_BLOCK;
        // The position is the end of the block. From zero, a buffer of 1200 samples gives blocks
        // of 512, 512 and 176 at positions 512, 1024 and 1200.
        h->rx_total += k;  // positions stay true to the capture even when the block is dropped
        queue(h, FEED_RX, transmitting ? 1 : 0, 0, 0, samples + off, k);
    }
}

void audio_health_tx(audio_health *h, const float *samples, size_t count, bool pad) {
    if (!h || !samples || count == 0) return;
    for (size_t off = 0; off < count; off += AUDIO_HEALTH_BLOCK) {
        const size_t k = count - off < AUDIO_HEALTH_BLOCK ? count - off : AUDIO_HEALTH_BLOCK;
        queue(h, pad ? FEED_TX_PAD : FEED_TX, 1, 0, 0, samples + off, k);
    }
}

void audio_health_key_down(audio_health *h) {
    if (!h) return;
    // The analysis learns of the key through the ring, in order with the audio, while the fault
    // timeline is told directly so that a fault noted right afterwards is judged against the new
    // key state.
    queue(h, FEED_KEY_DOWN, 0, 0, 0, nullptr, 0);
    platform_lock lock(h->mu);
    ft_key(h->faults, true, platform_time_ms());
}

void audio_health_key_up(audio_health *h, bool aired, bool no_audio) {
    if (!h) return;
    queue(h, FEED_KEY_UP, 0, aired, no_audio, nullptr, 0);
    {
        platform_lock lock(h->mu);
        ft_key(h->faults, false, platform_time_ms());
    }
    // Raised after the timeline has the key-up, so this fault is recorded as coming after the
    // transmission. One that never aired raises nothing.
    if (aired && no_audio) audio_health_fault(h, FAULT_TX_NO_AUDIO, 0);
}

void audio_health_fault(audio_health *h, int kind, uint32_t detail) {
    // The kind indexes the folding arrays below, so the range check must stay ahead of them.
    if (!h || kind < 0 || kind >= FAULT_KINDS) return;
    if (queues_discontinuity(kind)) queue(h, FEED_DISCONTINUITY, 0, 0, 0, nullptr, 0);
    const uint64_t wall = wall_now();
    const bool hard = ft_kind_hard(kind);
    fault_event ev;
    uint64_t folded = 0;
    {
        platform_lock lock(h->mu);
        // Noted before the folding test, so the timeline holds every event, including those that
        // are kept out of the log.
        ev = ft_note(h->faults, kind, detail, platform_time_ms(), wall);
        if (!hard) {
            // With a first event logged at 100000 ms, events at 103000 and 107000 are only
            // counted, and one at 110000 is logged with folded = 2 and opens a new window. Hard
            // kinds skip this and are logged each time with folded = 0.
            if (wall < h->fold_until[kind]) {
                h->folded[kind]++;
                return;
            }
            folded = h->folded[kind];
            h->folded[kind] = 0;
            h->fold_until[kind] = wall + kFoldMs;
        }
    }
    char detail_text[16];
    if (kind == FAULT_CAT_KEY_FAILED) std::snprintf(detail_text, sizeof detail_text, "%s", detail ? "key_down" : "key_up");
    else std::snprintf(detail_text, sizeof detail_text, "%u", detail);
    const log_kv kv[] = {
        log_kv_str("kind", ft_kind_name(kind)),
        log_kv_bool("keyed", ev.keyed),
        log_kv_bool("tx", ev.tx),
        log_kv_i32(ev.keyed ? "since_key_ms" : "since_unkey_ms", ev.since_key_ms),
        log_kv_u64("freq_hz", ev.freq_hz),
        log_kv_str("detail", detail_text),
        log_kv_u64("folded", folded),
    };
    log_write_kv(hard ? LOG_WARN : LOG_INFO, LOG_CAT_AUDIO, "hw_fault_event", kv, sizeof kv / sizeof kv[0]);
}

void audio_health_device_open(audio_health *h, bool ok, const char *message) {
    if (!h) return;
    platform_lock lock(h->mu);
    if (ok) {
        h->open_failed = false;
        h->open_message[0] = '\0';
        return;
    }
    // The time marks the first failure of a run; retries that fail again replace the message but
    // keep the start. No decision is made here, so the change shows at the next one.
    if (!h->open_failed) h->open_since = wall_now();
    h->open_failed = true;
    text_copy(h->open_message, sizeof h->open_message, message ? message : "");
}

void audio_health_device_choice(audio_health *h, const char *name, const char *error) {
    if (!h) return;
    {
        platform_lock lock(h->mu);
        // A null or empty error means the choice is in order and clears the condition. While an
        // error stands, a new one replaces the texts and keeps the time of the first.
        if (error && error[0]) {
            if (!h->chosen_error[0]) h->chosen_since = wall_now();
            text_copy(h->chosen_name, sizeof h->chosen_name, name && name[0] ? name : "?");
            text_copy(h->chosen_error, sizeof h->chosen_error, error);
        } else {
            h->chosen_name[0] = '\0';
            h->chosen_error[0] = '\0';
        }
    }
    audio_health_decide(h);
}

void audio_health_capture_zeros(audio_health *h, uint32_t zero_ms, bool on) {
    if (!h) return;
    {
        platform_lock lock(h->mu);
        if (on) {
            // While the condition lasts only its duration is updated, without a new decision; just
            // the start and the end of a run of zeros decide at once.
            if (h->zeros_on) {
                h->zeros_ms = zero_ms;
                return;
            }
            h->zeros_on = true;
            h->zeros_since = wall_now();
            h->zeros_ms = zero_ms;
        } else {
            if (!h->zeros_on) return;
            h->zeros_on = false;
        }
    }
    audio_health_decide(h);
}

void audio_health_squelch_open(audio_health *h, bool on) {
    if (!h) return;
    {
        platform_lock lock(h->mu);
        if (on == h->squelch_on) return;
        h->squelch_on = on;
        if (on) h->squelch_since = wall_now();
    }
    audio_health_decide(h);
}

void audio_health_isolation(audio_health *h, int bits, int players, const char *iso, const char *phone, bool keyed) {
    if (!h) return;
    {
        platform_lock lock(h->mu);
        iso = iso ? iso : "";
        phone = phone ? phone : "";
        // The old texts must be tested before they are overwritten below: a start time is set only
        // when a text goes from empty to filled, so rewording keeps it.
        if (iso[0] && !h->iso_text[0]) h->iso_since = wall_now();
        if (phone[0] && !h->phone_text[0]) h->phone_since = wall_now();
        h->iso_bits = bits;
        h->iso_players = players;
        h->iso_keyed = keyed;
        text_copy(h->iso_text, sizeof h->iso_text, iso);
        text_copy(h->phone_text, sizeof h->phone_text, phone);
    }
    audio_health_decide(h);
}

void audio_health_set_real_device(audio_health *h, bool on) {
    if (h) h->real_device.store(on);
}

void audio_health_set_device_chosen(audio_health *h, bool on) {
    if (h) h->device_chosen.store(on);
}

void audio_health_set_plan(audio_health *h, const audio_analysis_range *ranges, int count) {
    if (!h) return;
    platform_lock lock(h->mu);
    // A missing list or a negative count empties the plan; a list that is too long is cut to its
    // first AA_MAX_RANGES entries.
    if (!ranges || count < 0) count = 0;
    if (count > AA_MAX_RANGES) count = AA_MAX_RANGES;
    for (int i = 0; i < count; i++) {
        h->ranges[i] = ranges[i];
        h->ranges[i].name[sizeof h->ranges[i].name - 1] = '\0';
    }
    h->range_count = count;
    h->ranges_changed = true;
}

// Readings are gathered into minutes of sixty, each judged busy or not and shifted into an
// eight-bit history whose lowest bit is the newest minute. The latest frequency, fail count and
// saturation are stored at every reading.
void audio_health_lane(audio_health *h, int lane, float hz, bool saturated, int fails) {
    if (!h || lane < 0 || lane >= AUDIO_HEALTH_LANES) return;
    const uint64_t now = wall_now();
    platform_lock lock(h->mu);
    health_lane &l = h->lanes[lane];
    l.hz = hz;
    l.fails = fails;
    l.saturated = saturated;
    if (l.minute_start == 0) {
        // Zero marks a lane that has had no reading yet, so a clock reading of zero is stored as
        // 1.
        l.minute_start = now ? now : 1;
        l.samples = 1;
        l.saturated_samples = saturated ? 1 : 0;
        return;
    }
    l.samples++;
    if (saturated) l.saturated_samples++;
    if (l.samples < kMinuteReadings) return;
    // Half is enough: 30 saturated readings of 60 make the minute busy, 29 do not.
    const bool busy = l.saturated_samples * 2 >= l.samples;
    const bool had_history = l.minutes > 0;
    const bool previous_busy = l.history & 1;
    l.history = static_cast<uint8_t>((l.history << 1) | (busy ? 1 : 0));
    bool onset;
    if (had_history) {
        // Only a change from quiet to busy is an onset, so a history of 1, 1, 0, 1 has onsets at
        // its first and last minute. A lane without history counts its first busy minute as one.
        onset = busy && !previous_busy;
        // Stops at 8, the number of minutes the history byte can hold; older bits have been
        // shifted out.
        if (l.minutes < 8) l.minutes++;
    } else {
        l.minutes = 1;
        onset = busy;
    }
    // Dated to the start of the busy minute, not to its end, when it could first be judged.
    if (onset) l.since = l.minute_start;
    l.samples = 0;
    l.saturated_samples = 0;
    l.minute_start = now ? now : 1;
}

int audio_health_verdicts(audio_health *h, audio_health_verdict *out, int capacity) {
    if (!h || !out || capacity < 1) return 0;
    platform_lock lock(h->mu);
    const int n = h->verdict_count < capacity ? h->verdict_count : capacity;
    for (int i = 0; i < n; i++) out[i] = h->verdicts[i];
    return n;
}

char *audio_iso_bits_name(int bits, char *buf, size_t size) {
    // The order is binding, because bit i selects entry i: bits 0 and 2 together, the value 5,
    // give "call,foreign". Bits above the seventh are ignored, so 128 alone gives "none".
    static const char *const kNames[] = {"call", "ringing", "foreign", "unknown_player", "capture_silenced",
                                         "route_lost", "unpinned"};
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    size_t len = 0;
    for (int i = 0; i < 7; i++) {
        if (!(bits & (1 << i))) continue;
        const int n = std::snprintf(buf + len, size - len, "%s%s", len ? "," : "", kNames[i]);
        if (n < 0 || static_cast<size_t>(n) >= size - len) break;
        len += static_cast<size_t>(n);
    }
    if (len == 0) std::snprintf(buf, size, "none");
    return buf;
}
