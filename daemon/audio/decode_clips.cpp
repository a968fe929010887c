// Decode-failure notes and decode clips of the audio health monitor. Decoder workers hand in
// outcomes (queued for the worker as notes, or recorded as the one pending clip request); the
// audio thread fills a requested clip from the receiver's capture history; the worker writes the
// clip file and the notes, which only it and the setters touch.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/audio/audio_health_internal.h"
#include "daemon/audio/capture_file.h"
#include "daemon/audio/clip_policy.h"
#include "daemon/audio/clip_store.h"
#include "daemon/audio/report_json.h"

namespace {

constexpr uint64_t kMarginSamples = 6000;   // 0.5 s of audio on either side of the frame
constexpr uint64_t kClipMaxSamples = AUDIO_HEALTH_CLIP_SAMPLES;
constexpr uint64_t kAheadLimit = 720001;    // a window further ahead than 60 s is missed
constexpr size_t kPieceSamples = AUDIO_HEALTH_CLIP_PIECE;
constexpr int64_t kNotesRotateBytes = 262144;
constexpr int64_t kLocalBytesPerDay = 67108864;
constexpr double kLocalBurst = 10.0;
constexpr double kLocalMsPerToken = 120000.0;
constexpr uint64_t kFlushEveryMs = 9999;
constexpr float kNoSnr = -126.0f;

uint64_t wall_now() { return static_cast<uint64_t>(platform_wall_ms()); }

bool snr_present(float snr) { return std::isfinite(snr) && snr > kNoSnr; }

// A note: "t", channel, mode, stage, snr, score, offset, audio, why, file.
struct note_fields {
    uint64_t t;
    const char *channel, *mode, *stage;
    float snr, score, offset;
    bool kept;
    const char *why;
    const char *file;
};

void notes_open(audio_health *h) {
    char path[760];
    std::snprintf(path, sizeof path, "%s/failures.jsonl", h->clip_dir);
    h->notes = std::fopen(path, "a");
    h->notes_size = 0;
    h->notes_dirty = false;
    if (!h->notes) return;
    setvbuf(h->notes, nullptr, _IOFBF, 16384);
    struct stat st;
    if (stat(path, &st) == 0) h->notes_size = st.st_size;
}

void notes_close(audio_health *h) {
    if (h->notes) std::fclose(h->notes);
    h->notes = nullptr;
    h->notes_dirty = false;
}

// Appends a line to the notes file and rotates it past its size limit. Mutex held.
void notes_write(audio_health *h, const char *line) {
    if (!h->notes) return;
    std::fputs(line, h->notes);
    std::fputc('\n', h->notes);
    h->notes_dirty = true;
    h->notes_size += static_cast<int64_t>(std::strlen(line)) + 1;
    if (h->notes_size <= kNotesRotateBytes) return;
    notes_close(h);
    char cur[760], old[760];
    std::snprintf(cur, sizeof cur, "%s/failures.jsonl", h->clip_dir);
    std::snprintf(old, sizeof old, "%s/failures.1.jsonl", h->clip_dir);
    std::remove(old);
    std::rename(cur, old);
    notes_open(h);
}

// Builds a note line and writes it, or queues it for the worker when it comes from a decoder
// worker (only the worker and the setters write files). Mutex held.
void note_line(audio_health *h, const note_fields &f, bool queue = false) {
    json_builder b;
    json_builder_create(&b, 1024);
    json_builder_object_start(&b);
    rj_int(&b, "t", static_cast<long long>(f.t));
    rj_str(&b, "channel", f.channel);
    rj_str(&b, "mode", f.mode);
    rj_str(&b, "stage", f.stage);
    rj_f3(&b, "snr_db", snr_present(f.snr) ? f.snr : NAN);
    rj_f3(&b, "score", f.score);
    rj_f3(&b, "offset_hz", f.offset);
    rj_str(&b, "audio", f.kept ? "kept" : "not_kept");
    rj_str(&b, "why", f.why);
    rj_str(&b, "file", f.file);
    json_builder_object_end(&b);
    if (const char *text = json_builder_finish(&b)) {
        if (!queue) notes_write(h, text);
        else if (h->queued_count < AUDIO_HEALTH_QUEUED_NOTES && std::strlen(text) < sizeof h->queued_notes[0])
            text_copy(h->queued_notes[h->queued_count++], sizeof h->queued_notes[0], text);
    }
    json_builder_free(&b);
}

// The channel's entry in the table; a channel that does not fit uses the last entry.
clip_channel *channel_entry(audio_health *h, const char *name) {
    for (int i = 0; i < h->channel_count; i++)
        if (std::strcmp(h->channels[i].name, name) == 0) return &h->channels[i];
    if (h->channel_count < AUDIO_HEALTH_CLIP_CHANNELS) {
        clip_channel *c = &h->channels[h->channel_count++];
        *c = clip_channel{};
        text_copy(c->name, sizeof c->name, name);
        return c;
    }
    return &h->channels[AUDIO_HEALTH_CLIP_CHANNELS - 1];
}

float outcome_offset(const decode_outcome &o) { return o.measured ? o.measured_offset_hz : o.detector_offset_hz; }

// A "not kept" note, within the channel's note budget. Mutex held.
void note_unkept(audio_health *h, const decode_outcome &o, const char *why, uint64_t t) {
    const char *channel = o.channel ? o.channel : "";
    if (!cl_meta_take(&channel_entry(h, channel)->notes, static_cast<int64_t>(t), o.snr_db)) return;
    note_line(h, {.t = t,
                  .channel = channel,
                  .mode = o.mode ? o.mode : "",
                  .stage = o.stage ? o.stage : "",
                  .snr = o.snr_db,
                  .score = o.detector_score,
                  .offset = outcome_offset(o),
                  .kept = false,
                  .why = why,
                  .file = ""},
              true);
}

// The pending clip's outcome, with its texts pointing into the pending record.
decode_outcome pending_outcome(const pending_clip &p) {
    decode_outcome o = p.outcome;
    o.channel = p.channel;
    o.mode = p.mode;
    o.stage = p.stage;
    return o;
}

// The note of the pending clip's failed frame: kept with its file, or not kept and why. Mutex held.
void note_pending(audio_health *h, const char *why, const char *file) {
    const pending_clip &p = h->pending;
    const decode_outcome o = pending_outcome(p);
    note_line(h, {.t = p.decided_wall_ms,
                  .channel = p.channel,
                  .mode = p.mode,
                  .stage = p.stage,
                  .snr = o.snr_db,
                  .score = o.detector_score,
                  .offset = outcome_offset(o),
                  .kept = file[0] != '\0',
                  .why = why,
                  .file = file});
}

void render_meta(const pending_clip &p, uint64_t start_wall, uint64_t end_wall, uint64_t dial, json_builder *b) {
    const decode_outcome &o = p.outcome;
    rj_str(b, "kind", "decode_clip");
    rj_str(b, "outcome", o.decoded ? "decoded_near_floor" : "failed");
    rj_str(b, "channel", p.channel);
    rj_str(b, "mode", p.mode);
    rj_str(b, "family", cl_family_name(o.family));
    rj_str(b, "stage", o.decoded ? "" : p.stage);
    rj_f3(b, "snr_db_3k", snr_present(o.snr_db) ? o.snr_db : NAN);
    rj_f3(b, "detector_score", o.detector_score);
    rj_f3(b, "detector_coherence", o.detector_coherence);
    rj_f3(b, "detector_offset_hz", o.detector_offset_hz);
    rj_f3(b, "measured_offset_hz", o.measured ? o.measured_offset_hz : NAN);
    rj_int(b, "fec_rate", o.fec_rate);
    rj_int(b, "ldpc_iters", o.ldpc_iters);
    rj_f3(b, "llr_mean", o.llr_mean);
    rj_int(b, "sync_abs", static_cast<long long>(o.sync_abs));
    rj_int(b, "frame_start_abs", static_cast<long long>(p.frame_start));
    rj_int(b, "frame_samples", static_cast<long long>(p.frame_samples));
    rj_int(b, "clip_start_abs", static_cast<long long>(p.clip_start));
    rj_int(b, "margin_before", static_cast<long long>(p.frame_start - p.clip_start));
    rj_int(b, "margin_after", static_cast<long long>(p.clip_start + p.clip_samples - p.frame_start - p.frame_samples));
    rj_int(b, "start_wall_ms", static_cast<long long>(start_wall));
    rj_int(b, "end_wall_ms", static_cast<long long>(end_wall));
    rj_int(b, "decided_wall_ms", static_cast<long long>(p.decided_wall_ms));
    rj_int(b, "dial_hz", static_cast<long long>(dial));
    rj_str(b, "band", ft_band_of_hz(dial));
}

// Ends a pending clip that was not written: refunds an admitted one and notes a failure. Mutex held.
void clip_missed(audio_health *h, const char *why) {
    const pending_clip &p = h->pending;
    if (p.admitted) {
        cl_refund(&h->policy, static_cast<int64_t>(p.decided_wall_ms), p.outcome.family, p.outcome.decoded ? 1 : 0);
        h->clips_missed++;
    }
    if (p.note) note_pending(h, why, "");
}

void write_clip(audio_health *h) {
    pending_clip &p = h->pending;
    if (!h->recording.load()) {
        platform_lock lock(h->mu);
        clip_missed(h, "write_failed");
        return;
    }
    const uint64_t end_wall = p.filled_wall_ms - (p.filled_head - p.clip_start - p.clip_samples) * 1000 / AA_RATE;
    const uint64_t start_wall = end_wall - p.clip_samples * 1000 / AA_RATE;
    const uint64_t dial = h->config.dial_hz ? h->config.dial_hz(h->config.user) : 0;
    uint32_t seq;
    char dir[700];
    {
        platform_lock lock(h->mu);
        seq = h->clip_seq++;
        text_copy(dir, sizeof dir, h->clip_dir);
    }
    char name[48], path[800];
    std::snprintf(name, sizeof name, "clip_%08u.zvac.zst", seq);
    std::snprintf(path, sizeof path, "%s/%s", dir, name);

    json_builder hb, mb;
    json_builder_create(&hb, 4096);
    json_builder_create(&mb, 2048);
    render_meta(p, start_wall, end_wall, dial, &mb);
    json_builder_object_start(&hb);
    rj_int(&hb, "fmt", 2);
    rj_int(&hb, "rate", AA_RATE);
    rj_str(&hb, "format", "s16le");
    rj_printf(&hb, "%s", json_builder_finish(&mb) ? mb.text : "");
    rj_int(&hb, "rx_samples", static_cast<long long>(p.clip_samples));
    rj_int(&hb, "tx_samples", 0);
    rj_printf(&hb, "\"rx\":{\"start_idx\":%llu,\"samples\":%llu,\"start_wall_ms\":%llu,\"end_wall_ms\":%llu,"
                   "\"anchors\":[[%llu,%llu]]},",
              static_cast<unsigned long long>(p.clip_start), static_cast<unsigned long long>(p.clip_samples),
              static_cast<unsigned long long>(start_wall), static_cast<unsigned long long>(end_wall),
              static_cast<unsigned long long>(p.clip_start + p.clip_samples), static_cast<unsigned long long>(end_wall));
    json_builder_object_end(&hb);
    const char *header = json_builder_finish(&hb);

    clip_store store{};
    text_copy(store.clips_dir, sizeof store.clips_dir, dir);
    std::snprintf(store.frozen_dir, sizeof store.frozen_dir, "%s/frozen", dir);
    clip_store_prune(&store, static_cast<int64_t>(wall_now() / 1000), static_cast<int64_t>(p.clip_samples * 2));
    int64_t bytes = -1;
    bool ok = false;
    if (header && json_builder_finish(&mb)) {
        if (ac_writer *w = ac_writer_open(path, header, p.clip_samples, 0)) {
            if (ac_writer_put(w, h->clip_s16, p.clip_samples)) ok = ac_writer_close(w, &bytes);
            else ac_writer_abort(w);
        }
    }

    char policy_line[512] = "", local_line[64] = "";
    {
        platform_lock lock(h->mu);
        if (ok) {
            if (p.local) h->local_bytes += bytes;
            if (p.admitted && h->upload_on.load() && h->waiting_count < AUDIO_HEALTH_WAITING) {
                waiting_clip &wc = h->waiting[h->waiting_count++];
                text_copy(wc.path, sizeof wc.path, path);
                wc.bytes = bytes;
                json_builder wb;
                json_builder_create(&wb, 2048);
                json_builder_object_start(&wb);
                rj_str(&wb, "file", name);
                rj_int(&wb, "bytes", bytes);
                rj_int(&wb, "rx_samples", static_cast<long long>(p.clip_samples));
                rj_printf(&wb, "%s", mb.text);
                json_builder_object_end(&wb);
                const char *meta = json_builder_finish(&wb);
                text_copy(wc.meta, sizeof wc.meta, meta && std::strlen(meta) < sizeof wc.meta ? meta : "{}");
                json_builder_free(&wb);
            }
            if (p.admitted) {
                cl_charge_bytes(&h->policy, static_cast<int64_t>(p.decided_wall_ms), bytes);
                h->clips_kept++;
                cl_policy_save(&h->policy, policy_line, sizeof policy_line);
            }
            h->local_written++;
            std::snprintf(local_line, sizeof local_line, "%d %lld", h->local_day, static_cast<long long>(h->local_bytes));
            if (p.note) {
                char file[24];
                std::snprintf(file, sizeof file, "clip_%08u", seq);
                note_pending(h, "", file);
            }
        } else {
            clip_missed(h, "write_failed");
        }
    }
    if (policy_line[0] && h->config.policy_saved) h->config.policy_saved(h->config.user, policy_line);
    if (local_line[0] && h->config.local_saved) h->config.local_saved(h->config.user, local_line);
    if (ok) {
        const log_kv kv[] = {
            log_kv_str("channel", p.channel),
            log_kv_str("outcome", p.outcome.decoded ? "decoded_near_floor" : "failed"),
            log_kv_str("stage", p.outcome.decoded ? "" : p.stage),
            log_kv_f3("snr_db", p.outcome.snr_db),
            log_kv_u64("sync_abs", p.outcome.sync_abs),
            log_kv_u64("samples", p.clip_samples),
            log_kv_i64("bytes", bytes),
            log_kv_str("file", name),
            log_kv_bool("upload", p.admitted),
        };
        log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_clip_kept", kv, sizeof kv / sizeof kv[0]);
    }
    json_builder_free(&hb);
    json_builder_free(&mb);
}

int16_t to_s16(float x) {
    const float v = x * 32768.0f;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lround(v));
}

}  // namespace

bool audio_health_clip_window(const decode_outcome *o, uint64_t *clip_start, uint64_t *clip_samples,
                              uint64_t *frame_start, uint64_t *frame_samples) {
    if (!o) return false;
    const uint64_t start = o->sync_abs < o->frame_start_abs ? o->sync_abs : o->frame_start_abs;
    const uint64_t end = o->frame_start_abs + o->frame_samples;
    if (start >= end) return false;
    *clip_start = start > kMarginSamples ? start - kMarginSamples : 0;
    const uint64_t want = end - *clip_start + kMarginSamples;
    *clip_samples = want < kClipMaxSamples ? want : kClipMaxSamples;
    *frame_start = start;
    *frame_samples = end - start;
    return true;
}

void audio_health_set_clip_dir(audio_health *h, const char *dir, const char *policy_line, int64_t next_seq) {
    if (!h) return;
    bool on = dir && dir[0];
    if (on && (!h->clip_s16 || !h->clip_f32)) {
        h->clip_s16 = static_cast<int16_t *>(std::malloc(kClipMaxSamples * sizeof(int16_t)));
        h->clip_f32 = static_cast<float *>(std::malloc(kPieceSamples * sizeof(float)));
        if (!h->clip_s16 || !h->clip_f32) {
            std::free(h->clip_s16);
            std::free(h->clip_f32);
            h->clip_s16 = nullptr;
            h->clip_f32 = nullptr;
            log_write(LOG_WARN, LOG_CAT_AUDIO, "Decode clips are off: no memory for their buffers.");
            on = false;
        }
    }
    if (on) {
        mkdir(dir, 0755);
        clip_store store{};
        text_copy(store.clips_dir, sizeof store.clips_dir, dir);
        std::snprintf(store.frozen_dir, sizeof store.frozen_dir, "%s/frozen", dir);
        clip_store_prune(&store, static_cast<int64_t>(wall_now() / 1000), 0);
    }
    platform_lock lock(h->mu);
    notes_close(h);
    if (on) {
        text_copy(h->clip_dir, sizeof h->clip_dir, dir);
        notes_open(h);
    } else {
        h->clip_dir[0] = '\0';
    }
    if (policy_line) {
        const int32_t refused = h->policy.refused;
        if (!cl_policy_load(&h->policy, policy_line)) h->policy = cl_policy{};
        h->policy.refused = refused;
    }
    if (next_seq >= 0 && static_cast<uint64_t>(next_seq) > h->clip_seq) h->clip_seq = static_cast<uint32_t>(next_seq);
    h->recording.store(on);
}

void audio_health_set_clip_local(audio_health *h, const char *line) {
    if (!h || !line) return;
    int day = 0;
    long long bytes = 0;
    if (std::sscanf(line, "%d %lld", &day, &bytes) != 2 || bytes < 0) return;
    platform_lock lock(h->mu);
    h->local_day = day;
    h->local_bytes = bytes;
}

void audio_health_set_clip_upload(audio_health *h, bool on) {
    if (h) h->upload_on.store(on);
}

void audio_health_clear_notes(audio_health *h) {
    if (!h) return;
    platform_lock lock(h->mu);
    if (!h->clip_dir[0]) return;
    notes_close(h);
    char path[760];
    std::snprintf(path, sizeof path, "%s/failures.jsonl", h->clip_dir);
    std::remove(path);
    std::snprintf(path, sizeof path, "%s/failures.1.jsonl", h->clip_dir);
    std::remove(path);
    notes_open(h);
}

void audio_health_flush_notes(audio_health *h) {
    if (!h) return;
    platform_lock lock(h->mu);
    if (h->notes && h->notes_dirty) std::fflush(h->notes);
    h->notes_dirty = false;
}

void audio_health_decode_outcome(audio_health *h, const decode_outcome *o) {
    if (!h || !o || !h->recording.load()) return;
    if (o->decoded && !(o->snr_db > kNoSnr && o->snr_db <= cl_floor_db(o->family) + 3.0)) return;
    const uint64_t now = wall_now();
    platform_lock lock(h->mu);
    if (o->frame_samples == 0) {
        if (!o->decoded) note_unkept(h, *o, "no_samples", now);
        return;
    }
    uint64_t clip_start, clip_samples, frame_start, frame_samples;
    if (!audio_health_clip_window(o, &clip_start, &clip_samples, &frame_start, &frame_samples)) return;
    if (!h->recording.load() || h->clip_state.load() != CLIP_IDLE) {
        h->refused_busy++;
        if (!o->decoded && h->recording.load()) note_unkept(h, *o, "busy", now);
        return;
    }
    bool admitted = false;
    if (h->upload_on.load()) {
        if (h->waiting_count >= AUDIO_HEALTH_WAITING) h->refused_busy++;
        else admitted = cl_admit(&h->policy, static_cast<int64_t>(now), o->family, o->decoded ? 1 : 0);
    }
    bool local = false;
    const int32_t today = ac_day_of(static_cast<int64_t>(now));
    if (h->local_day != today) {
        h->local_day = today;
        h->local_bytes = 0;
    }
    if (h->local_bytes <= kLocalBytesPerDay - 1)
        local = cl_tokens_take(&channel_entry(h, o->channel ? o->channel : "")->bucket, static_cast<int64_t>(now),
                               kLocalBurst, kLocalMsPerToken);
    if (!local && !admitted) {
        if (!o->decoded) note_unkept(h, *o, "caps", now);
        return;
    }
    pending_clip &p = h->pending;
    p = pending_clip{};
    p.outcome = *o;
    text_copy(p.channel, sizeof p.channel, o->channel ? o->channel : "");
    text_copy(p.mode, sizeof p.mode, o->mode ? o->mode : "");
    text_copy(p.stage, sizeof p.stage, o->stage ? o->stage : "");
    p.outcome.channel = p.outcome.mode = p.outcome.stage = nullptr;
    p.clip_start = clip_start;
    p.clip_samples = clip_samples;
    p.frame_start = frame_start;
    p.frame_samples = frame_samples;
    p.decided_wall_ms = now;
    p.note = !o->decoded;
    p.admitted = admitted;
    p.local = local;
    h->clip_state.store(CLIP_REQUESTED);
}

void audio_health_serve_clip(audio_health *h, const audio_health_clip_source *src) {
    if (!h || !src || !src->capture_head_abs || !src->copy_span || h->clip_state.load() != CLIP_REQUESTED) return;
    pending_clip &p = h->pending;
    const uint64_t head = src->capture_head_abs(src->ctx);
    const uint64_t end = p.clip_start + p.clip_samples;
    if (head < end) {
        if (end - head >= kAheadLimit) h->clip_state.store(CLIP_FAILED);
        return;
    }
    for (uint64_t done = 0; done < p.clip_samples;) {
        const size_t n = static_cast<size_t>(p.clip_samples - done < kPieceSamples ? p.clip_samples - done : kPieceSamples);
        if (!src->copy_span(src->ctx, p.clip_start + done, n, h->clip_f32)) {
            h->clip_state.store(CLIP_FAILED);
            return;
        }
        for (size_t i = 0; i < n; i++) h->clip_s16[done + i] = to_s16(h->clip_f32[i]);
        done += n;
    }
    p.filled_head = head;
    p.filled_wall_ms = wall_now();
    h->clip_state.store(CLIP_FILLED);
}

int audio_health_clips_waiting(audio_health *h) {
    if (!h) return 0;
    platform_lock lock(h->mu);
    return h->waiting_count;
}

int audio_health_take_clips(audio_health *h, waiting_clip *out, int capacity) {
    if (!h || !out || capacity < 1) return 0;
    platform_lock lock(h->mu);
    const int n = h->waiting_count < capacity ? h->waiting_count : capacity;
    for (int i = 0; i < n; i++) out[i] = h->waiting[i];
    for (int i = n; i < h->waiting_count; i++) h->waiting[i - n] = h->waiting[i];
    h->waiting_count -= n;
    return n;
}

uint32_t audio_health_clip_seq(audio_health *h) {
    if (!h) return 0;
    platform_lock lock(h->mu);
    return h->clip_seq;
}

void audio_health_clip_policy(audio_health *h, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!h) return;
    platform_lock lock(h->mu);
    cl_policy_save(&h->policy, buf, size);
}

void audio_health_clips_step(audio_health *h) {
    if (h->recording.load()) {
        const uint64_t now = wall_now();
        platform_lock lock(h->mu);
        for (int i = 0; i < h->queued_count; i++) notes_write(h, h->queued_notes[i]);
        h->queued_count = 0;
        for (int i = 0; i < h->channel_count; i++) {
            int32_t count = 0;
            float best = 0.0f;
            if (!cl_meta_summary_due(&h->channels[i].notes, static_cast<int64_t>(now), &count, &best)) continue;
            json_builder b;
            json_builder_create(&b, 512);
            json_builder_object_start(&b);
            rj_int(&b, "t", static_cast<long long>(now));
            rj_str(&b, "channel", h->channels[i].name);
            rj_int(&b, "summary", count);
            rj_f3(&b, "best_snr_db", snr_present(best) ? best : NAN);
            json_builder_object_end(&b);
            if (const char *text = json_builder_finish(&b)) notes_write(h, text);
            json_builder_free(&b);
        }
        const uint64_t raw = platform_raw_ms();
        if (h->notes && h->notes_dirty && raw - h->last_flush_ms > kFlushEveryMs) {
            std::fflush(h->notes);
            h->notes_dirty = false;
            h->last_flush_ms = raw;
        }
    }
    const int state = h->clip_state.load();
    if (state == CLIP_FILLED) {
        write_clip(h);
        h->clip_state.store(CLIP_IDLE);
    } else if (state == CLIP_FAILED) {
        {
            platform_lock lock(h->mu);
            clip_missed(h, "missed");
        }
        h->clip_state.store(CLIP_IDLE);
    }
}

void audio_health_clips_free(audio_health *h) {
    notes_close(h);
    std::free(h->clip_s16);
    std::free(h->clip_f32);
    h->clip_s16 = nullptr;
    h->clip_f32 = nullptr;
}

void audio_health_render_clips(audio_health *h, json_builder *b) {
    const int32_t today = ac_day_of(static_cast<int64_t>(wall_now()));
    const bool policy_today = h->policy.day == today;
    rj_open(b, "clips", '{');
    rj_bool(b, "recording", h->recording.load());
    rj_int(b, "today", policy_today ? h->policy.clips_today : 0);
    rj_int(b, "today_bytes", policy_today ? h->policy.bytes_today : 0);
    rj_int(b, "today_near_floor", policy_today ? h->policy.kind1_today : 0);
    rj_int(b, "kept", h->clips_kept);
    rj_int(b, "missed", h->clips_missed);
    rj_int(b, "refused_by_caps", h->policy.refused);
    rj_int(b, "refused_busy", h->refused_busy);
    rj_int(b, "waiting", h->waiting_count);
    rj_printf(b,
              "\"caps\":{\"per_day\":%d,\"bytes_per_day\":%lld,\"per_kind_per_hour\":%d,\"min_gap_s\":%d,"
              "\"per_kind_per_day\":%d,\"near_floor_per_day\":%d,\"max_seconds\":%d},",
              24, 6291456LL, 2, 600, 8, 6, 14);
    rj_printf(b,
              "\"local\":{\"kept\":%u,\"today_bytes\":%lld,\"bytes_per_day\":%lld,\"per_channel_burst\":%d,"
              "\"per_channel_refill_s\":%d},",
              h->local_written, static_cast<long long>(h->local_day == today ? h->local_bytes : 0),
              static_cast<long long>(kLocalBytesPerDay), static_cast<int>(kLocalBurst),
              static_cast<int>(kLocalMsPerToken / 1000));
    rj_close(b, '}');
}
