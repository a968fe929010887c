// The transmitter's playback side: key-up decisions and refusals, pulling, ending, keying state.
#include "daemon/tx/tx_playback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/tx/transmitter_internal.h"

namespace {

constexpr uint32_t kNoChannel = 6;
constexpr uint64_t kSlotSamples = 8176;
constexpr uint64_t kFrameSamples = 7920;
constexpr uint64_t kToneRampSamples = 240;

// Why a ready burst is refused with a report.
enum refusal_reason { BY_SENSING, BY_LATE, BY_INHIBIT, BY_RADIO_TUNE, BY_NO_AUDIO };

template <typename T, typename F>
T ready_field(transmitter *t, T none, F get) {
    if (!t) return none;
    platform_lock hold(t->mutex);
    return t->ready ? get(t->ready) : none;
}

bool dropped_as_cut_locked(transmitter *t, const tx_burst *b) {
    if (tx_is_cut_locked(t, b->seq)) return true;
    return b->tune_like &&
           (b->seq == t->tune_stop_tone_seq.load() || b->seq == t->tune_stop_carrier_seq.load());
}

// Takes the ready burst out of the slot, completes it and frees it. Under the mutex.
void retire_ready_locked(transmitter *t, tx_burst *b) {
    tx_ready_clear_locked(t);
    tx_raise_completed_locked(t, b->seq);
    tx_burst_release_locked(t, b);
}

struct retired {
    uint64_t seq, total;
    uint32_t lane;
    int32_t priority, kind_tag;
    uint8_t tune_like;
};

retired note(const tx_burst *b) {
    return {b->seq, b->total_samples, b->lane, b->priority, b->kind_tag, b->tune_like};
}

// Drops a cut ready burst; the caller holds the mutex and releases it through the guard given.
void log_drop(transmitter *t, const retired &r) {
    const log_kv kv[] = {log_kv_u32("aired", 0), log_kv_u64("total", r.total), log_kv_u64("burst", r.seq)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_burst_truncated", kv, 3);
    tx_post_done(t, r.kind_tag, 0);
}

// Refusal with report, the mutex held on entry and released here.
void refuse_locked(transmitter *t, refusal_reason why, uint32_t late_ms) {
    tx_burst *b = t->ready;
    const uint64_t now = platform_time_ms();
    uint32_t mode = b->sense_mode;
    if (b->priority == TX_PRIORITY_REPLY && b->sense_after_ms != 0 && b->sense_after_ms < now)
        mode = TX_SENSE_REPLY_LATE;
    const bool late = why == BY_LATE;
    const bool late_at_ready = late && b->not_after_ms != 0 && b->not_after_ms < b->ready_ms;
    const retired r = note(b);
    retire_ready_locked(t, b);
    platform_mutex_unlock(t->mutex);
    const char *ch = rx_lane_name(int32_t(r.lane));
    if (why == BY_SENSING || why == BY_LATE) {
        const log_kv kv[] = {log_kv_str("ch", ch), log_kv_u64("samples", r.total), log_kv_u64("burst", r.seq),
                             log_kv_u32("kind", mode)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_burst_refused", kv, 4);
    } else {
        const log_kv kv[] = {log_kv_str("ch", ch), log_kv_u64("burst", r.seq),
                             log_kv_i32("priority", r.priority), log_kv_u32("kind", mode),
                             log_kv_u64("total", r.total)};
        const char *event = why == BY_NO_AUDIO     ? "tx_refused_no_audio"
                            : why == BY_RADIO_TUNE ? "tx_refused_radio_tune"
                                                   : "tx_refused_inhibit";
        log_write_kv(why == BY_NO_AUDIO ? LOG_WARN : LOG_INFO, LOG_CAT_PROTO_TX, event, kv, 5);
    }
    auto *f = static_cast<tx_refusal *>(std::calloc(1, sizeof(tx_refusal)));
    if (!f) return;
    f->seq = r.seq;
    f->lane = r.lane;
    f->mode = mode;
    f->late = late;
    f->late_ms = late_ms;
    f->late_at_ready = late_at_ready;
    f->inhibit = why == BY_INHIBIT;
    f->no_audio = why == BY_NO_AUDIO;
    f->priority = r.priority;
    f->tune = r.tune_like;
    f->kind_tag = uint32_t(r.kind_tag);
    f->radio_tune = why == BY_RADIO_TUNE;
    tx_post_refusal(t, f);
}

// A local refusal (VOX, keying lost): completed unaired, no report of its own. Mutex held on entry.
void refuse_local_locked(transmitter *t, const char *event, int level) {
    const retired r = note(t->ready);
    retire_ready_locked(t, t->ready);
    platform_mutex_unlock(t->mutex);
    const log_kv kv[] = {log_kv_u64("burst", r.seq), log_kv_i32("priority", r.priority),
                         log_kv_u64("total", r.total)};
    log_write_kv(level, LOG_CAT_PROTO_TX, event, kv, 3);
    tx_post_done(t, r.kind_tag, 0);
}

bool refuse_ready_as(transmitter *t, refusal_reason why, uint32_t late_ms) {
    if (!t) return false;
    platform_lock order(t->report_order);
    platform_mutex_lock(t->mutex);
    if (!t->ready) {
        platform_mutex_unlock(t->mutex);
        return false;
    }
    refuse_locked(t, why, late_ms);
    return true;
}

// Copies from a whole burst.
size_t copy_out(tx_burst *b, float *out, size_t n) {
    const uint64_t k = std::min<uint64_t>(n, b->total_samples - b->position);
    std::memcpy(out, b->samples + b->position, k * sizeof(float));
    b->position += k;
    return size_t(k);
}

size_t deliver(transmitter *t, tx_burst *b, float *out, size_t n) {
    if (b->stream_frames > 0 && b->position + n > b->front_samples) return tx_stream_read(t, b, out, n);
    return copy_out(b, out, n);
}

void apply_tune_stop(transmitter *t, tx_burst *b) {
    if (!b->tune_like || b->tune_cut_done || b->seq != t->tune_stop_tone_seq.load()) return;
    b->tune_cut_done = 1;
    uint64_t end = b->position;
    if (b->position < b->tone_early_end) {
        end = b->tone_early_end;
    } else if (b->position >= b->tone_start) {
        const uint64_t k = std::min(kToneRampSamples, b->total_samples - b->position);
        const tx_render_kin *kin = tx_render_kin_get();
        if (kin->tune_ramp_down && b->samples && b->stream_frames == 0)
            kin->tune_ramp_down(b->samples + b->position, size_t(k));
        end = b->position + k;
    }
    if (end < b->total_samples) {
        const log_kv kv[] = {log_kv_u64("aired", b->position), log_kv_u64("end", end),
                             log_kv_u64("total", b->total_samples), log_kv_u64("burst", b->seq)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_tune_cut", kv, 4);
        b->total_samples = end;
    }
}

void tune_readback(transmitter *t, tx_burst *b, uint64_t old_position, size_t delivered) {
    const uint64_t p = b->position;
    if (p < b->tone_start) {
        t->tune_position.store(-1);
        t->tune_hz_now.store(0.0f);
    } else {
        const uint64_t pos = p - b->tone_start;
        t->tune_position.store(int64_t(pos));
        float hz = b->tone_hz;
        if (b->sweep) {
            const uint64_t step = tx_tune_sweep_step_samples(&b->sweep_params);
            const uint64_t k = step ? pos / step : 0;
            hz = k < b->sweep_params.tone_count &&
                         pos - k * step < tx_tune_sweep_tone_samples(&b->sweep_params)
                     ? b->sweep_params.tone_hz[k]
                     : 0.0f;
        }
        t->tune_hz_now.store(hz);
    }
    if (p >= b->total_samples) t->tune_hz_now.store(0.0f);
    if (b->tone_hz > 0 && delivered > 0 && b->tone_start < p)
        t->pull_tone_from = b->tone_start > old_position ? int64_t(b->tone_start - old_position) : 0;
    t->tune_seq_now.store(b->seq);
}

}  // namespace

// ---- Ready burst --------------------------------------------------------------------------------

bool transmitter_burst_ready(transmitter *t) { return t && t->burst_ready.load(); }

int32_t transmitter_burst_priority(transmitter *t) {
    return ready_field<int32_t>(t, 0, [](tx_burst *b) { return b->priority; });
}

uint64_t transmitter_burst_air_at_ms(transmitter *t) {
    return ready_field<uint64_t>(t, 0, [](tx_burst *b) { return b->air_at_ms; });
}

uint32_t transmitter_burst_keyup_sense(transmitter *t) {
    return ready_field<uint32_t>(t, 0, [](tx_burst *b) { return b->sense_mode; });
}

uint64_t transmitter_burst_not_after_ms(transmitter *t) {
    return ready_field<uint64_t>(t, 0, [](tx_burst *b) { return b->not_after_ms; });
}

uint64_t transmitter_burst_sense_after_ms(transmitter *t) {
    return ready_field<uint64_t>(t, 0, [](tx_burst *b) { return b->sense_after_ms; });
}

uint32_t transmitter_burst_channel(transmitter *t) {
    return ready_field<uint32_t>(t, kNoChannel, [](tx_burst *b) { return b->lane; });
}

// ---- Pure helpers ---------------------------------------------------------------------------------

uint64_t transmitter_keyup_effective(int32_t priority, uint32_t mode, uint64_t sense_after_ms,
                                     uint64_t now_ms) {
    if (priority == TX_PRIORITY_REPLY && sense_after_ms != 0 && sense_after_ms < now_ms) {
        priority = TX_PRIORITY_ORDINARY;
        mode = TX_SENSE_REPLY_LATE;
    }
    return uint64_t(uint32_t(priority)) | (uint64_t(mode) << 32);
}

bool transmitter_keyup_late(uint64_t not_after_ms, uint64_t now_ms) {
    return not_after_ms != 0 && not_after_ms < now_ms;
}

bool transmitter_keyup_refuse(uint32_t sense, int32_t priority, bool receiver_present, uint32_t mode,
                              bool busy) {
    return (sense & 0xFF) != 0 && priority == 0 && mode != 0 && receiver_present && busy;
}

// ---- Key-up, playback and end ------------------------------------------------------------------------

bool transmitter_drop_aborted_ready(transmitter *t) {
    if (!t || t->active) return false;
    platform_lock order(t->report_order);
    platform_mutex_lock(t->mutex);
    tx_burst *b = t->ready;
    if (!b || !dropped_as_cut_locked(t, b)) {
        platform_mutex_unlock(t->mutex);
        return false;
    }
    const retired r = note(b);
    retire_ready_locked(t, b);
    platform_mutex_unlock(t->mutex);
    log_drop(t, r);
    return true;
}

bool transmitter_ready_listen_held(transmitter *t, uint64_t now_ms) {
    if (!t || now_ms >= t->listen_hold_until_ms.load()) return false;
    platform_lock hold(t->mutex);
    tx_burst *b = t->ready;
    if (!b || !b->listen_hold_eligible || b->submit_ms >= t->listen_hold_base_ms.load()) return false;
    const uint64_t prio = t->last_priority_seq.load();
    if (!(b->seq >= prio || t->completed_seq.load() >= prio)) return false;
    if (!b->hold_logged) {
        b->hold_logged = 1;
        const uint64_t until = t->listen_hold_until_ms.load();
        const log_kv kv[] = {log_kv_str("ch", rx_lane_name(int32_t(b->lane))), log_kv_u64("burst", b->seq),
                             log_kv_u64("queued_ms", now_ms > b->submit_ms ? now_ms - b->submit_ms : 0),
                             log_kv_u64("for_ms", until - now_ms)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_hold_chain_listen_keyup", kv, 4);
    }
    return true;
}

bool transmitter_refuse_ready(transmitter *t) { return refuse_ready_as(t, BY_SENSING, 0); }

bool transmitter_refuse_ready_late(transmitter *t, uint32_t late_ms) {
    return refuse_ready_as(t, BY_LATE, late_ms);
}

bool transmitter_begin_burst(transmitter *t) {
    if (!t) return false;
    if (t->active) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "transmitter_begin_burst: already active");
        return false;
    }
    platform_lock order(t->report_order);
    platform_mutex_lock(t->mutex);
    tx_burst *b = t->ready;
    if (b && dropped_as_cut_locked(t, b)) {
        const retired r = note(b);
        retire_ready_locked(t, b);
        platform_mutex_unlock(t->mutex);
        log_drop(t, r);
        return false;
    }
    if (!b) {
        platform_mutex_unlock(t->mutex);
        return false;
    }
    const bool essential = b->priority == TX_PRIORITY_EMERGENCY || b->lane == RX_LANE_EMERGENCY;
    const bool vox_refused = t->vox_unsupported.load() && !essential;
    const uint32_t inhibit = t->inhibit.load();
    if (inhibit != 0 && !(inhibit == 2 && b->tune_like)) {
        refuse_locked(t, BY_INHIBIT, 0);
        return false;
    }
    if (t->radio_tune_hold.load() && !b->tune_like && !essential) {
        refuse_locked(t, BY_RADIO_TUNE, 0);
        return false;
    }
    if (vox_refused) {
        refuse_local_locked(t, "tx_refused_vox_keying", LOG_INFO);
        return false;
    }
    if (t->keying_lost.load()) {
        refuse_local_locked(t, "tx_refused_keying_lost", LOG_WARN);
        return false;
    }
    if (!b->keyed_silence && t->audio_lost.load()) {
        refuse_locked(t, BY_NO_AUDIO, 0);
        return false;
    }
    t->active = b;
    tx_ready_clear_locked(t);
    t->frames_tx.fetch_add(b->frames);
    if (b->tune_like) t->keyed_tune_seq.store(b->seq);
    tx_seq_time &k = t->key_ring[t->key_count.load() % TX_KEY_RING];
    k.seq.store(0);
    k.ms.store(platform_time_ms());
    k.seq.store(b->seq);
    t->key_count.fetch_add(1);
    t->on_air_seq = b->seq;
    t->on_air_tag = b->kind_tag;
    platform_mutex_unlock(t->mutex);
    const log_kv kv[] = {log_kv_str("ch", rx_lane_name(int32_t(b->lane))),
                         log_kv_u64("samples", b->total_samples), log_kv_u64("burst", b->seq)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_burst_keyed", kv, 3);
    return true;
}

uint64_t transmitter_active_samples(transmitter *t, bool *tune_like) {
    const tx_burst *b = t ? t->active : nullptr;
    if (tune_like) *tune_like = b && b->tune_like;
    return b ? b->total_samples : 0;
}

size_t transmitter_pull(transmitter *t, float *out, size_t n, bool *done) {
    if (done) *done = false;
    if (!t) return 0;
    t->pull_tone_from = -1;
    tx_burst *b = t->active;
    if (!out || n == 0 || !b) return 0;
    if (t->abort_through.load() < b->seq) {
        apply_tune_stop(t, b);
        const uint64_t old = b->position;
        const size_t got = b->position < b->total_samples ? deliver(t, b, out, n) : 0;
        if (b->tune_like) tune_readback(t, b, old, got);
        if (done && b->position >= b->total_samples) *done = true;
        return got;
    }
    size_t got = 0;
    if (t->cut_finish.load() && b->cut_start < b->position && b->position < b->cut_end) {
        const uint64_t frame_end =
            b->cut_start + ((b->position - b->cut_start) / kSlotSamples) * kSlotSamples + kFrameSamples;
        const uint64_t target = std::max(b->position, std::min(b->total_samples, frame_end));
        if (b->position < target) {
            got = deliver(t, b, out, size_t(std::min<uint64_t>(n, target - b->position)));
            if (b->position < target) return got;
        }
    }
    if (b->position < b->total_samples) {
        const log_kv kv[] = {log_kv_u64("aired", b->position), log_kv_u64("total", b->total_samples),
                             log_kv_u64("burst", b->seq)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_burst_truncated", kv, 3);
        b->position = b->total_samples;
    }
    if (done) *done = true;
    return got;
}

void transmitter_end_burst(transmitter *t) {
    if (!t || !t->active) return;
    tx_burst *b = t->active;
    if (b->tune_like) {
        t->tune_hz_now.store(0.0f);
        t->tune_position.store(-1);
        if (b->position < b->total_samples) {
            // Ended early (the key refused or lost, the radio changed): published before the
            // completion, so whoever sees it completed also sees that it was cut.
            t->tune_cut_played.store(int64_t(b->position));
            t->tune_cut_seq.store(b->seq);
        }
    }
    t->active = nullptr;
    const uint64_t seq = b->seq;
    const int32_t tag = b->kind_tag;
    platform_lock order(t->report_order);
    {
        platform_lock hold(t->mutex);
        t->on_air_seq = 0;
        tx_burst_release_locked(t, b);
        tx_raise_completed_locked(t, seq);
    }
    tx_post_done(t, tag, 1);
}

int transmitter_active_frames(transmitter *t, uint64_t from, uint64_t to, transmitter_frame_fn fn,
                              void *user) {
    if (!t || !fn || !t->active) return 0;
    const tx_burst *b = t->active;
    const uint32_t n = b->tap.count.load();
    int calls = 0;
    for (uint32_t i = 0; i < n; i++) {
        const lair_tap_entry &e = b->tap.entries[i];
        if (e.start >= from && e.start < to) {
            fn(user, &e, e.start - from);
            calls++;
        }
    }
    return calls;
}

int64_t transmitter_pull_tone_from(transmitter *t) { return t ? t->pull_tone_from : -1; }

// ---- Keying state ------------------------------------------------------------------------------------

void transmitter_set_keyed(transmitter *t, bool keyed) {
    if (t) t->keyed.store(keyed);
}

void transmitter_set_keyed_at(transmitter *t, uint64_t rx_abs) {
    if (!t) return;
    t->keyed_rx_abs.store(rx_abs);
    t->keyed.store(true);
}

bool transmitter_is_keyed(transmitter *t) { return t && t->keyed.load(); }

uint64_t transmitter_keyup_rx_abs(transmitter *t) { return t ? t->keyed_rx_abs.load() : 0; }

uint64_t transmitter_keyed_ms(transmitter *t, uint64_t seq) {
    if (!t || seq == 0) return 0;
    for (const tx_seq_time &k : t->key_ring) {
        if (k.seq.load() != seq) continue;
        const uint64_t ms = k.ms.load();
        if (k.seq.load() != seq) continue;
        return ms == 0 ? 1 : ms;
    }
    return 0;
}

// ---- Flags -------------------------------------------------------------------------------------------

void transmitter_set_inhibit(transmitter *t, int level) {
    if (t) t->inhibit.store(uint32_t(std::clamp(level, 0, 2)));
}

void transmitter_set_radio_tune_hold(transmitter *t, bool on) {
    if (t) t->radio_tune_hold.store(on);
}

void transmitter_set_vox_unsupported(transmitter *t, bool on) {
    if (t) t->vox_unsupported.store(on);
}

bool transmitter_vox_unsupported(transmitter *t) { return t && t->vox_unsupported.load(); }

void transmitter_set_keying_lost(transmitter *t, bool on) {
    if (t) t->keying_lost.store(on);
}

bool transmitter_keying_lost(transmitter *t) { return t && t->keying_lost.load(); }

void transmitter_set_audio_lost(transmitter *t, bool on) {
    if (t) t->audio_lost.store(on);
}

void transmitter_set_key_audio(transmitter *t, int32_t lead_in_ms, int32_t hang_ms) {
    if (!t) return;
    t->key_audio_lead_in_ms.store(uint32_t(std::max(0, lead_in_ms)));
    t->key_audio_hang_ms.store(uint32_t(std::max(0, hang_ms)));
}

void transmitter_key_audio(transmitter *t, uint32_t *lead_in_out, uint32_t *hang_out) {
    if (lead_in_out) *lead_in_out = t ? t->key_audio_lead_in_ms.load() : 0;
    if (hang_out) *hang_out = t ? t->key_audio_hang_ms.load() : 0;
}

void transmitter_set_listen_hold(transmitter *t, uint64_t base_ms, uint64_t until_ms) {
    if (!t) return;
    t->listen_hold_base_ms.store(base_ms);
    t->listen_hold_until_ms.store(until_ms);
}

void transmitter_tune_stop(transmitter *t, uint64_t seq, bool carrier) {
    if (!t || seq == 0) return;
    (carrier ? t->tune_stop_carrier_seq : t->tune_stop_tone_seq).store(seq);
}

uint64_t transmitter_tune_keyed_seq(transmitter *t) { return t ? t->keyed_tune_seq.load() : 0; }

bool transmitter_tune_position(transmitter *t, uint64_t *seq_out, int64_t *position_out) {
    if (!t) return false;
    const uint64_t seq = t->tune_seq_now.load();
    if (seq_out) *seq_out = seq;
    if (position_out) *position_out = t->tune_position.load();
    return seq != 0;
}

int64_t transmitter_tune_cut(transmitter *t, uint64_t seq) {
    if (!t || seq == 0 || t->tune_cut_seq.load() != seq) return -1;
    return t->tune_cut_played.load();
}

float transmitter_tune_hz_now(transmitter *t) { return t ? t->tune_hz_now.load() : 0.0f; }
