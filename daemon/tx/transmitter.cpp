// The transmitter: requests with sequence numbers, the encoder thread that renders them, the cut
// marks, and the two reports to the event loop.
#include "daemon/tx/transmitter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "common/arena.h"
#include "common/lent_table.h"
#include "common/log.h"
#include "common/mqueue.h"
#include "common/thread_start.h"
#include "daemon/frames/callsign.h"
#include "common/cpu_meter.h"
#include "daemon/modem/rx_lane.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/transmitter_internal.h"

namespace {

// Filled by transmitter_install_loop_ops. While it is empty, tx_post_done drops its report and
// tx_post_refusal frees the refusal itself.
constinit lent_table<tx_loop_ops> g_loop_ops{.name = "tx_loop_ops"};

constexpr uint32_t kKeyTestMaxMs = 30000;
// Matches the 12000 samples per second used in sweep_request, so the longest key test is 30000 *
// 12 = 360000 samples.
constexpr uint32_t kSamplesPerMs = 12;
constexpr size_t kFrameBytes = 11;
constexpr int kEmergencyMaxFrames = 15;
constexpr uint32_t kThreadStartWaitMs = 5000;

// A byte copy made with malloc, because tx_request_free gives these records back with std::free.
// It is shallow: a pointer inside T would be shared with the source, which is why a transmission
// goes through tx_transmission_plan_copy instead.
template <typename T>
T *copy_of(const T *src) {
    auto *p = static_cast<T *>(std::malloc(sizeof(T)));
    if (p) std::memcpy(p, src, sizeof(T));
    return p;
}

// Any channel outside the four announce lanes falls back to RX_LANE_ANNOUNCE_0 rather than failing
// the submission.
int32_t clamp_channel(int32_t channel) {
    return channel == RX_LANE_ANNOUNCE_0 || channel == RX_LANE_ANNOUNCE_1 || channel == RX_LANE_ANNOUNCE_2 ||
                   channel == RX_LANE_BULK_ANN
               ? channel
               : RX_LANE_ANNOUNCE_0;
}

// The kind pointer is kept, not copied, so it must outlive the request; the names in k_submit_rows
// do.
tx_request *request_new(const char *kind) {
    auto *r = new (std::nothrow) tx_request;
    if (r) r->kind = kind;
    return r;
}

// A request on an announce channel (lane and render channel both the clamped channel).
tx_request *channel_request(const char *kind, int32_t channel) {
    tx_request *r = request_new(kind);
    if (r) r->lane = r->render_channel = static_cast<uint32_t>(clamp_channel(channel));
    return r;
}

// Fills in the peer class only where the caller left it 0, and never for a reserved callsign. It
// writes into the request's own copy, so the caller's record stays as it was.
void ask_slow_hearer(transmitter *t, uint8_t *peer_class, const uint8_t *addressee) {
    if (*peer_class || !t->config.slow_hearer || callsign_is_reserved(addressee)) return;
    *peer_class = t->config.slow_hearer(t->config.slow_hearer_user, addressee);
}

// Wider than the urgent test in enqueue: a chain counts here whatever its priority, so its number
// is kept for transmitter_emergency_pending.
bool is_emergency_request(const tx_request *r) {
    return r->priority == TX_PRIORITY_EMERGENCY || r->lane == RX_LANE_EMERGENCY || r->chain;
}

// Steps of every submission after its request is built; takes the request.
int enqueue(transmitter *t, tx_request *r) {
    if (!r) return -1;
    if (!t->running.load()) {
        tx_request_free(r);
        return -1;
    }
    // The number is stored in submit_seq only after the queue has accepted the request. A refused
    // one therefore leaves no gap, which matters because cuts are carried out only on the number
    // right after completed_seq. The load and the later store are not one atomic step, so
    // submissions must come from one thread at a time.
    const uint64_t seq = t->submit_seq.load() + 1;
    r->seq = seq;
    const bool urgent = r->priority == TX_PRIORITY_EMERGENCY || r->lane == RX_LANE_EMERGENCY;
    // Only ordinary traffic may be held for listening. Emergency, reply, distress and turn
    // requests are excluded, and their numbers go to last_priority_seq below.
    r->listen_hold_eligible = !urgent && r->priority == TX_PRIORITY_ORDINARY && !r->distress && !r->turn;
    const bool emergency = is_emergency_request(r);
    r->submit_ms = platform_time_ms();
    if (t->submit_observer) t->submit_observer(t->submit_observer_user, seq, r->sweep);
    // These are copied out before the send because the encoder thread owns the request from then
    // on and may already have freed it.
    const char *kind = r->kind;
    const uint32_t sense = r->sense_mode;
    const bool eligible = r->listen_hold_eligible;
    // Raised before the push so that the encoder's decrement cannot come first and take the count
    // below zero; a full queue undoes it.
    t->render_pending.fetch_add(1);
    const tx_queue_msg m{TX_QUEUE_REQUEST, r, sizeof(tx_request), r->submit_ms};
    if (mqueue_try_send(t->requests, &m) != 0) {
        t->render_pending.fetch_sub(1);
        const log_kv kv[] = {log_kv_str("kind", kind)};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "tx_request_queue_full", kv, 1);
        tx_request_free(r);
        return -1;
    }
    t->submit_seq.store(seq);
    if (sense == TX_SENSE_SEND || sense == TX_SENSE_GRANT) t->refusable_seq = seq;
    if (!eligible) t->last_priority_seq.store(seq);
    if (emergency) {
        const uint64_t done = t->completed_seq.load();
        int32_t kept = 0;
        // Squeezes out the completed numbers in place, keeping the order. With 5, 7 and 9 listed
        // and 7 completed, only 9 stays and the new number goes after it. If the list is still
        // full, the oldest entry makes room.
        for (int32_t i = 0; i < t->emergency_count; i++)
            if (t->emergency_pending[i] > done) t->emergency_pending[kept++] = t->emergency_pending[i];
        if (kept == TX_EMERGENCY_KEEP) {
            std::memmove(t->emergency_pending, t->emergency_pending + 1, (kept - 1) * sizeof(uint64_t));
            kept--;
        }
        t->emergency_pending[kept++] = seq;
        t->emergency_count = kept;
    }
    return 0;
}

// ---- Encoder thread --------------------------------------------------------------------------

enum render_outcome { RENDERED, FAILED, STOPPED };

// Polled by the renderers while they work. A cut alone is not enough: the request must also be the
// next to complete, so that completions stay in number order. With 4 completed, a cut of 6 does
// not stop its render until 5 is done.
bool encoder_stop_asked(void *user) {
    auto *t = static_cast<transmitter *>(user);
    const uint64_t seq = t->rendering_seq.load();
    platform_lock hold(t->mutex);
    return seq != 0 && tx_is_cut_locked(t, seq) && seq == t->completed_seq.load() + 1;
}

// The key only decides whether the extra field is written; the field's logged name comes from
// extra itself.
void log_encoded(const char *event, uint64_t samples, const char *key, const log_kv &extra) {
    const log_kv kv[] = {log_kv_u64("samples", samples), extra};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, event, kv, key ? 2 : 1);
}

void log_render_error(int rc, const char *fmt) { log_write(LOG_ERROR, LOG_CAT_PROTO_TX, fmt, rc); }

render_outcome fail(const char *line) {
    log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "%s", line);
    return FAILED;
}

// Takes a whole render's result into the burst.
render_outcome take_whole(tx_burst *b, int rc, float *samples, size_t count, const char *error_fmt) {
    // A stop is a normal end and logs no error here; drop_request writes the line for it.
    if (rc == TX_RENDER_STOPPED) return STOPPED;
    if (rc != TX_RENDER_OK) {
        log_render_error(rc, error_fmt);
        return FAILED;
    }
    // The burst now owns the samples, and tx_burst_release_locked frees them.
    b->samples = samples;
    b->total_samples = count;
    return RENDERED;
}

// Every profile except 1 takes this path, including any added later.
bool fdm_plan() { return channel_plan_profile() != 1; }

render_outcome render_transmission(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop) {
    const tx_transmission *tx = r->transmission;
    b->frames = tx_render_transmission_nframes(tx);
    // The streaming path fills in the burst itself and may return before all samples exist,
    // leaving b->streaming set. The other path has the whole render in hand when it returns.
    if (tx_render_transmission_streamable()) {
        const int rc = tx_stream_transmission(t, r, b, stop);
        if (rc == TX_RENDER_STOPPED) return STOPPED;
        if (rc != 0) return FAILED;
    } else {
        float *s = nullptr;
        size_t n = 0;
        const int rc = tx_render_transmission(tx, int32_t(r->render_channel), t->scratch, &s, &n);
        const render_outcome o = take_whole(b, rc, s, n, "encode_transmission: tx_render failed (%d)");
        if (o != RENDERED) return o;
    }
    // Counted from the frames that come on top of the planned ones: with 12 frames in all and 10
    // planned, it is 2 * 8176 - 256 = 16096 samples. The total must exceed the planned count,
    // since the unsigned subtraction would wrap.
    if (fdm_plan()) b->cut_end = uint64_t(b->frames - tx->plan.frame_count) * 8176 - 256;
    log_encoded("tx_transmission_encoded", b->total_samples, "bulk_frames",
                log_kv_u32("bulk_frames", tx->plan.frame_count));
    return RENDERED;
}

render_outcome render_shortburst(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop,
                                 bool *whole) {
    const tx_shortburst *sb = r->shortburst;
    b->frames = tx_render_shortburst_nframes(sb);
    b->sim_hold_eligible = fdm_plan();
    // Only the else branch sets *whole, so encode_one measures render speed from one-piece renders
    // and not from streams, whose work is not finished at this point.
    if (tx_render_shortburst_streamable(sb) && tx_stream_shortburst_allowed(t)) {
        const int rc = tx_stream_shortburst(t, r, b, stop);
        if (rc == TX_RENDER_STOPPED) return STOPPED;
        if (rc != 0) return FAILED;
    } else {
        *whole = true;
        float *s = nullptr;
        size_t n = 0;
        const int rc = tx_render_shortburst_stop(sb, int32_t(r->render_channel), t->scratch, stop, &s, &n);
        const render_outcome o = take_whole(b, rc, s, n, "encode_shortburst: tx_render failed (%d)");
        if (o != RENDERED) return o;
    }
    // A short burst has its cut_end at the end of all its samples, unlike a transmission, where it
    // comes before the planned frames.
    if (fdm_plan()) b->cut_end = b->total_samples;
    log_encoded("tx_shortburst_encoded", b->total_samples, "frames", log_kv_u32("frames", sb->frame_count));
    return RENDERED;
}

// Two paths by channel plan: under profile 1 the fm_emergency hook renders everything in one
// piece, otherwise the frames are streamed. Both need a payload of whole 11-byte frames.
render_outcome render_emergency(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop) {
    const uint64_t n = r->byte_count;
    if (!fdm_plan()) {
        const tx_render_kin *k = tx_render_kin_get();
        const bool whole_frames = n > 0 && n % kFrameBytes == 0;
        // Stays -1 when the payload is empty or not whole frames, or when no fm_emergency hook is
        // set, so all of these end in the one error line below. 22 bytes give 2 frames; 23 bytes
        // give status -1 and a logged frame count of 0.
        int rc = -1;
        float *s = nullptr;
        size_t count = 0;
        if (whole_frames && !t->scratch)
            rc = -2;
        else if (whole_frames && k->fm_emergency)
            rc = k->fm_emergency(r->bytes, n / kFrameBytes, t->scratch, &s, &count);
        if (rc != 0) {
            const log_kv kv[] = {log_kv_u32("frames", whole_frames ? uint32_t(n / kFrameBytes) : 0),
                                 log_kv_i32("status", rc)};
            log_write_kv(LOG_ERROR, LOG_CAT_PROTO_TX, "tx_emergency_fm_render_failed", kv, 2);
            std::free(s);
            return FAILED;
        }
        b->samples = s;
        b->total_samples = count;
        b->frames = uint32_t(n / kFrameBytes);
        return RENDERED;
    }
    if (n == 0 || n % kFrameBytes != 0) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "encode_emergency: payload must be a multiple of %d (got %zu)",
                  int(kFrameBytes), size_t(n));
        return FAILED;
    }
    // At most 15 * 11 = 165 bytes pass on this path.
    if (n / kFrameBytes > kEmergencyMaxFrames) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "encode_emergency: %zu frames exceeds max %d",
                  size_t(n / kFrameBytes), kEmergencyMaxFrames);
        return FAILED;
    }
    b->frames = uint32_t(n / kFrameBytes);
    const int rc = tx_stream_emergency(t, r, b, stop);
    if (rc == TX_RENDER_STOPPED) return STOPPED;
    return rc == 0 ? RENDERED : FAILED;
}

// Renders a request into b by its kind. *whole: a short-class render done in one piece.
render_outcome render_request(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop,
                              bool *whole) {
    const int32_t ch = int32_t(r->render_channel);
    arena *a = t->scratch;
    float *s = nullptr;
    size_t n = 0;
    // The order of these tests matters. A request is told apart first by which record it holds and
    // only at the end by its lane: a transmission has lane RX_LANE_BULK and must be caught here
    // before the bulk branch refuses it, and a tune holds a beacon record too, so it is tested
    // before the plain beacon.
    if (r->transmission) {
        if (!a) return fail("encode_transmission: arena alloc failed");
        return render_transmission(t, r, b, stop);
    }
    if (r->shortburst) {
        if (!a) return fail("encode_shortburst: arena alloc failed");
        return render_shortburst(t, r, b, stop, whole);
    }
    if (r->announce) {
        if (!a) return fail("encode_reply: arena alloc failed");
        *whole = true;
        const int rc = tx_render_reply(r->announce, ch, a, &s, &n);
        const render_outcome o = take_whole(b, rc, s, n, "encode_reply: tx_render failed (%d)");
        if (o != RENDERED) return o;
        b->frames = tx_render_reply_nframes(r->announce);
        char kind[32];
        tx_render_reply_kind(r->announce, kind, sizeof kind);
        log_encoded("tx_reply_encoded", n, "kind", log_kv_str("kind", kind));
        return RENDERED;
    }
    // The key test is silence from calloc, so it needs no arena. 1000 ms become 12000 zero
    // samples.
    if (r->key_test_ms > 0) {
        const uint64_t count = uint64_t(r->key_test_ms) * kSamplesPerMs;
        b->samples = static_cast<float *>(std::calloc(count, sizeof(float)));
        if (!b->samples) return fail("encode_key_test: alloc failed");
        b->total_samples = count;
        b->tune_like = b->keyed_silence = 1;
        log_encoded("tx_key_test_encoded", count, "ms", log_kv_u32("ms", r->key_test_ms));
        return RENDERED;
    }
    if (r->beacon && r->tune_seconds > 0) {
        if (!a) return fail("encode_tune: arena alloc failed");
        const tx_render_kin *k = tx_render_kin_get();
        tx_tune_layout layout{};
        // Remains the result when the hook for this sort of tune is not set, so a missing hook
        // ends as a failed render.
        int rc = TX_RENDER_BAD_ARG;
        if (r->sweep && k->tune_sweep)
            rc = k->tune_sweep(r->beacon, ch, &r->sweep_params, a, &s, &n, &layout);
        else if (!r->sweep && k->tune)
            rc = k->tune(r->beacon, ch, r->tune_seconds, a, &s, &n, &layout);
        const render_outcome o = take_whole(b, rc, s, n, "encode_tune: tx_render failed (%d)");
        if (o != RENDERED) return o;
        b->tune_like = 1;
        b->sweep = r->sweep;
        b->sweep_params = r->sweep_params;
        // The marks from the layout let later steps find the tone inside the samples: where the
        // lead ends and where the tone begins.
        b->tone_early_end = layout.lead_end;
        b->tone_start = layout.tone_start;
        b->frames = 2;
        b->tone_hz = k->tune_tone_hz ? k->tune_tone_hz() : 0.0f;
        const log_kv kv[] = {log_kv_u64("samples", n), log_kv_u64("tone_lo", layout.tone_start),
                             log_kv_u64("tone_n", layout.tone_samples), log_kv_f3("hz", b->tone_hz)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_tune_encoded", kv, 4);
        return RENDERED;
    }
    if (r->beacon) {
        if (!a) return fail("encode_beacon: arena alloc failed");
        *whole = true;
        const int rc = tx_render_beacon(r->beacon->air, ch, a, &s, &n);
        const render_outcome o = take_whole(b, rc, s, n, "encode_beacon: tx_render failed (%d)");
        if (o != RENDERED) return o;
        b->frames = 1;
        log_encoded("tx_beacon_encoded", n, "subtype", log_kv_u32("subtype", r->beacon->kind));
        return RENDERED;
    }
    if (r->chain) {
        if (!a) return fail("encode_emerg_chain: arena alloc failed");
        const int rc = tx_render_emerg_chain(r->chain, ch, a, &s, &n);
        const render_outcome o = take_whole(b, rc, s, n, "encode_emerg_chain: tx_render failed (%d)");
        if (o != RENDERED) return o;
        b->frames = tx_render_emerg_chain_nframes(r->chain);
        log_encoded("tx_emerg_chain_encoded", n, "frames", log_kv_u32("frames", b->frames));
        return RENDERED;
    }
    // Reached by single blocks, which carry raw bytes and no record.
    if (r->lane == RX_LANE_EMERGENCY) {
        if (!a) return fail("encode_emergency: arena alloc failed");
        return render_emergency(t, r, b, stop);
    }
    if (r->lane == RX_LANE_BULK) {
        log_write(LOG_WARN, LOG_CAT_PROTO_TX, "Transmitter: bulk encoder not yet implemented");
        return FAILED;
    }
    log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "Transmitter: unknown channel %s", rx_lane_name(int32_t(r->lane)));
    return FAILED;
}

// Completes seq without a burst: completed_seq raised, type 11 posted.
void complete(transmitter *t, uint64_t seq, int32_t kind_tag, int status) {
    // Held over both steps, so that reports made under this lock reach the loop in the order the
    // numbers completed. The state mutex is let go before posting, so the loop's callback does not
    // run under it.
    platform_lock order(t->report_order);
    {
        platform_lock hold(t->mutex);
        tx_raise_completed_locked(t, seq);
    }
    tx_post_done(t, kind_tag, status);
}

// Drops a cut or stopped request with its burst (if any).
void drop_request(transmitter *t, tx_request *r, tx_burst *b, bool hold_waited) {
    uint64_t total = 0;
    {
        platform_lock hold(t->mutex);
        if (b) {
            // A render that was stopped midway has no meaningful length, so 0 is logged.
            total = b->stop_asked ? 0 : b->total_samples;
            // No producer is running for this burst yet. With the flag still set, the release
            // would only mark the burst abandoned and nobody would free it.
            b->streaming = false;
            tx_burst_release_locked(t, b);
        }
        t->stream_bulk = nullptr;
        t->stream_sb = nullptr;
    }
    const log_kv kv[] = {log_kv_u32("aired", 0), log_kv_u64("total", total), log_kv_u64("burst", r->seq),
                         log_kv_str("where", "encoder")};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_burst_truncated", kv, 4);
    // Even a dropped request completes its number; otherwise the numbers after it would never
    // become the next one. The request is freed last because its seq and tag are still read here.
    complete(t, r->seq, r->kind_tag, 0);
    // When tx_sim_hold reported a wait, the count is not lowered again here; encode_one follows
    // the same rule on its normal path.
    if (!hold_waited) t->render_pending.fetch_sub(1);
    tx_sim_hold_clear(t);
    tx_request_free(r);
}

// The same condition as encoder_stop_asked, but for a given number. It is asked before a render
// starts and again after it ends.
bool cut_and_next(transmitter *t, uint64_t seq) {
    platform_lock hold(t->mutex);
    return tx_is_cut_locked(t, seq) && seq == t->completed_seq.load() + 1;
}

// Takes one request from the queue to the ready slot: waits for the slot to empty, renders into a
// new burst, then publishes it. Every path frees the request, and every path except shutdown also
// completes its number or hands on a burst that carries it.
void encode_one(transmitter *t, tx_request *r) {
    uint64_t emptied_ms = 0;
    {
        platform_lock hold(t->mutex);
        while (t->ready && t->running.load()) platform_condvar_wait(t->cond, t->mutex);
        // There is one ready slot, so the encoder works at most one burst ahead. The time it was
        // emptied is read under the same lock, so it belongs to the emptying that ended this wait.
        emptied_ms = t->ready_emptied_ms.load();
    }
    // At shutdown the request is dropped without a completion report.
    if (!t->running.load()) {
        tx_request_free(r);
        t->render_pending.fetch_sub(1);
        return;
    }
    if (cut_and_next(t, r->seq)) return drop_request(t, r, nullptr, false);
    // Tells encoder_stop_asked which request is being rendered; it goes back to 0 on every way out
    // of the render.
    t->rendering_seq.store(r->seq);
    const tx_stop_check stop{encoder_stop_asked, t};
    // Logs growth past the reserved size once for each new count, not on every request, and before
    // the reset below.
    const uint64_t grown = arena_grown_after_seal(t->scratch);
    if (grown != t->scratch_growth_seen) {
        t->scratch_growth_seen = grown;
        const log_kv kv[] = {log_kv_u64("reserved", TX_SCRATCH_BYTES),
                             log_kv_u64("now", arena_allocated(t->scratch)), log_kv_u64("times", grown)};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "tx_scratch_grew", kv, 3);
    }
    // The scratch memory is reused for each request, so nothing that outlives the render may point
    // into it.
    arena_reset(t->scratch);
    const uint64_t start_ms = platform_raw_ms();
    const uint64_t start_cpu = cpu_meter_thread_cpu_us();
    auto *b = new (std::nothrow) tx_burst;
    if (!b) {
        t->rendering_seq.store(0);
        // Read before the request is freed. The number still completes, so that a failed
        // allocation does not block those behind it.
        const uint64_t seq = r->seq;
        const int32_t tag = r->kind_tag;
        tx_request_free(r);
        t->render_pending.fetch_sub(1);
        return complete(t, seq, tag, 0);
    }
    b->lane = r->lane;
    b->priority = r->priority;
    b->seq = r->seq;
    lair_tap_begin(&b->tap);
    bool whole = false;
    const render_outcome o = render_request(t, r, b, &stop, &whole);
    // Closed on every outcome, before a failed burst is released together with its tap.
    lair_tap_end();
    t->rendering_seq.store(0);
    if (o == FAILED) {
        {
            platform_lock hold(t->mutex);
            // Cleared so that the release below really frees the burst: after a failed render no
            // producer will come back for it.
            b->streaming = false;
            tx_burst_release_locked(t, b);
        }
        const uint64_t seq = r->seq;
        const int32_t tag = r->kind_tag;
        tx_request_free(r);
        t->render_pending.fetch_sub(1);
        return complete(t, seq, tag, 0);
    }
    b->air_at_ms = r->air_at_ms;
    b->sense_mode = r->sense_mode;
    b->not_after_ms = r->not_after_ms;
    b->sense_after_ms = r->sense_after_ms;
    b->kind_tag = r->kind_tag;
    b->submit_ms = r->submit_ms;
    b->listen_hold_eligible = r->listen_hold_eligible;
    const uint64_t render_ms = platform_raw_ms() - start_ms;
    const int64_t cpu_us = int64_t(cpu_meter_thread_cpu_us()) - int64_t(start_cpu);
    // Rounded to the nearest millisecond: 1499 us give 1 and 1500 us give 2. A meter reading that
    // did not advance gives 0 instead of a huge unsigned value.
    const uint64_t render_cpu_ms = cpu_us > 0 ? uint64_t(cpu_us + 500) / 1000 : 0;
    // Milliseconds per frame, rounded and at least 1: 100 ms for 8 frames is (100 + 4) / 8 = 13,
    // and 3 ms for 10 frames is raised from 0 to 1.
    if (o == RENDERED && whole && b->frames > 0)
        tx_speed_add(&t->speed_sb, std::max<uint64_t>(1, (render_ms + b->frames / 2) / b->frames));
    // Simulated render time (sample-clock mode only).
    const uint64_t clock_before = tx_sim_clock(t);
    // For a streamed or prerendered burst only the frames in hold_frames are charged, with a
    // negative count taken as 0. A one-piece render is charged for all its frames.
    const bool charged_streamed = b->hold_frames > 0 || b->streaming || b->from_prerender;
    const uint32_t hold_frames = charged_streamed ? uint32_t(std::max(0, b->hold_frames)) : b->frames;
    // The simulated render begins at the later of submission and the emptying of the ready slot,
    // since the encoder could not have started before either.
    const bool waited =
        tx_sim_hold(t, std::max(r->submit_ms, emptied_ms), hold_frames, r->seq, b->sim_hold_eligible);
    // Asked again because a cut may have come during the render or the simulated hold. A cut
    // request that is not yet the next to complete goes on to the ready slot. The clock is set
    // back so that a dropped render costs no simulated time.
    if (o == STOPPED || cut_and_next(t, r->seq)) {
        b->stop_asked = b->stop_asked || o == STOPPED;
        tx_sim_clock_set(t, clock_before);
        return drop_request(t, r, b, waited);
    }
    b->ready_ms = platform_time_ms();
    // The log line's figures are read before the burst is handed over: once it is ready the loop
    // thread may refuse it and free it.
    const log_kv kv[] = {log_kv_str("ch", rx_lane_name(int32_t(b->lane))),
                         log_kv_u64("samples", b->total_samples),
                         log_kv_i32("priority", b->priority),
                         log_kv_u64("burst", b->seq),
                         log_kv_u32("frames", b->frames),
                         log_kv_u64("render_ms", render_ms),
                         log_kv_u64("render_cpu_ms", render_cpu_ms),
                         log_kv_bool("prio_raised", t->prio_raised),
                         log_kv_u32("held", b->from_prerender)};
    // Copied for the same reason as the log figures: the flag must not be read from the burst once
    // the loop thread can see it.
    const bool streaming = b->streaming;
    {
        platform_lock hold(t->mutex);
        // From here the loop thread may take, refuse or release the burst. One that is still
        // streaming survives a release, because tx_burst_release_locked then only marks it
        // abandoned.
        t->ready = b;
        t->burst_ready.store(true);
    }
    if (!waited) t->render_pending.fetch_sub(1);
    tx_sim_hold_clear(t);
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_burst_encoded", kv, sizeof kv / sizeof kv[0]);
    // The encoder stays with this burst until its remaining samples are made, and takes no further
    // request meanwhile. The request is kept until that is done.
    if (streaming) tx_stream_produce(t, b);
    tx_request_free(r);
}

// Lives on the stack of transmitter_create, so the encoder must not touch it after it has reported
// its start.
struct encoder_start {
    transmitter *t;
    thread_start started;
};

void encoder_main(void *arg) {
    auto *es = static_cast<encoder_start *>(arg);
    // Copied out first, because the start record may be gone once the report below lets the
    // creator go on.
    transmitter *t = es->t;
    log_write(LOG_INFO, LOG_CAT_PROTO_TX, "Encoder thread started");
    t->prio_raised = platform_thread_set_current_priority(1) == 0;
    const log_kv kv[] = {log_kv_bool("prio_raised", t->prio_raised)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_encoder_priority", kv, 1);
    thread_start_report(&es->started, 1);
    // Requests are handled strictly in queue order, one at a time. The loop ends on a failed
    // receive, on the type 0 message from transmitter_destroy or when running is cleared. A
    // request received at that moment is freed here and counted off, since the drain in
    // transmitter_destroy will not find it.
    while (t->running.load()) {
        tx_queue_msg m{};
        if (mqueue_recv(t->requests, &m) != 0 || m.type == 0 || !t->running.load()) {
            if (m.type == TX_QUEUE_REQUEST && m.payload) {
                tx_request_free(static_cast<tx_request *>(m.payload));
                t->render_pending.fetch_sub(1);
            }
            break;
        }
        if (m.type != TX_QUEUE_REQUEST || !m.payload) continue;
        auto *r = static_cast<tx_request *>(m.payload);
        // tx_prerender_render takes over the request; it does not go through the ready slot
        // handling of encode_one.
        if (r->is_prerender) {
            tx_prerender_render(t, r);
            continue;
        }
        encode_one(t, r);
    }
    log_write(LOG_INFO, LOG_CAT_PROTO_TX, "Encoder thread stopped");
}

// The mark only moves forward: with the mark at 9, a call for 7 changes nothing and leaves no ring
// entry.
void raise_abort_locked(transmitter *t, uint64_t seq) {
    if (seq <= t->abort_through.load()) return;
    t->abort_through.store(seq);
    // The time is stored before the number, so a reader that finds the number also finds its time.
    // The ring overwrites its oldest entry once TX_ABORT_RING marks have been made.
    tx_seq_time &slot = t->abort_ring[t->abort_index];
    slot.ms.store(tx_sample_clock_ms());
    slot.seq.store(seq);
    t->abort_index = (t->abort_index + 1) % TX_ABORT_RING;
    tx_sim_restop_locked(t);
}

}  // namespace

// ---- Shared steps --------------------------------------------------------------------------------

void tx_request_free(tx_request *r) {
    if (!r) return;
    // Builders call this on half-built requests too: std::free accepts null, and the transmission
    // needs its own check because its inner parts are freed before the struct.
    std::free(r->bytes);
    if (r->transmission) {
        tx_transmission_free(r->transmission);
        std::free(r->transmission);
    }
    std::free(r->shortburst);
    std::free(r->announce);
    std::free(r->beacon);
    std::free(r->chain);
    delete r;
}

// Two sorts of cut: the abort mark covers every number up to it, a withdrawal covers just one.
// With the mark at 7 and 9 withdrawn, 6 and 9 are cut but 8 is not. Number 0 means no request and
// is never cut. Call with the mutex held.
bool tx_is_cut_locked(transmitter *t, uint64_t seq) {
    if (seq == 0) return false;
    if (seq <= t->abort_through.load()) return true;
    for (const tx_seq_time &w : t->withdrawn)
        if (w.seq.load() == seq) return true;
    return false;
}

void tx_burst_release_locked(transmitter *t, tx_burst *b) {
    if (!b) return;
    // The encoder is still writing into this burst, so it cannot be freed yet. The broadcast wakes
    // the producer if it is waiting, so that it can notice the mark.
    if (b->streaming) {
        b->abandoned = true;
        platform_condvar_broadcast(t->cond);
        return;
    }
    // A ring_owner of 0 or more names one of the shared rings, which is handed back for reuse; any
    // other ring was allocated for this burst alone.
    if (b->ring_owner >= 0)
        t->shared_ring_used[b->ring_owner] = false;
    else
        std::free(b->ring);
    std::free(b->samples);
    lair_tap_free(&b->tap);
    delete b;
}

// Only empties the slot and does not free the burst, so the caller must take t->ready first. The
// broadcast wakes encode_one, which waits for this before it renders the next request.
void tx_ready_clear_locked(transmitter *t) {
    t->ready = nullptr;
    t->burst_ready.store(false);
    t->ready_emptied_ms.store(tx_sample_clock_ms());
    platform_condvar_broadcast(t->cond);
}

void tx_raise_completed_locked(transmitter *t, uint64_t seq) {
    // Completion never goes backwards, so raising to an older or equal number does nothing and
    // leaves last_complete_ms alone.
    if (t->completed_seq.load() >= seq) return;
    t->completed_seq.store(seq);
    t->last_complete_ms = tx_sample_clock_ms();
    tx_sim_restop_locked(t);
}

// The running flag goes along so that the callback can see whether the transmitter is shutting
// down.
void tx_post_done(transmitter *t, int32_t kind_tag, int status) {
    if (const tx_loop_ops *o = g_loop_ops.get()) o->burst_done(t->loop, kind_tag, status, &t->running);
}

void tx_post_refusal(transmitter *t, tx_refusal *refusal) {
    if (!refusal) return;
    const tx_loop_ops *o = g_loop_ops.get();
    // The refusal belongs to the loop only if refused returns true; in every other case it is
    // freed here, so the caller must not touch it afterwards.
    if (!o || !o->refused(t->loop, refusal, &t->running)) std::free(refusal);
}

bool transmitter_install_loop_ops(const tx_loop_ops *ops) { return g_loop_ops.install(ops); }

// Returns 0 without the sample clock, so the times stored with cuts and emptied slots carry
// meaning only in that mode. In encode_one the later of submission and 0 is then simply the
// submission time.
uint64_t tx_sample_clock_ms() { return platform_sample_clock_enabled() ? platform_time_ms() : 0; }

// ---- Creation and destruction -------------------------------------------------------------------

transmitter *transmitter_create(event_loop *loop, const transmitter_config *config) {
    if (!loop || !config) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "transmitter_create: invalid args");
        return nullptr;
    }
    auto *t = new (std::nothrow) transmitter;
    if (!t) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "transmitter_create: alloc failed");
        return nullptr;
    }
    t->loop = loop;
    t->config = *config;
    // A depth of 0 means the default of 16; negative settle and tail times count as 0.
    if (t->config.queue_depth == 0) t->config.queue_depth = 16;
    t->config.settle_ms = std::max(0, t->config.settle_ms);
    t->config.tail_ms = std::max(0, t->config.tail_ms);
    t->requests = mqueue_create(t->config.queue_depth);
    t->mutex = platform_mutex_create();
    t->report_order = platform_mutex_create();
    t->cond = platform_condvar_create();
    t->scratch = arena_create(TX_SCRATCH_BYTES);
    // The chain stops at the first failure, so tx_stream_alloc runs only when all the rest exists.
    // A partly made transmitter is then handed to transmitter_destroy.
    const bool made = t->requests && t->mutex && t->report_order && t->cond && t->scratch &&
                      arena_reserve(t->scratch, TX_SCRATCH_BYTES) && tx_stream_alloc(t);
    if (!made) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "transmitter_create: alloc failed");
        transmitter_destroy(t);
        return nullptr;
    }
    // Sealed after the reserve, so that arena_grown_after_seal counts just the growth beyond
    // TX_SCRATCH_BYTES.
    arena_seal(t->scratch);
    // Must be set before the thread starts, since encoder_main leaves its loop as soon as it finds
    // this false.
    t->running.store(true);
    encoder_start es{t, {}};
    int state = 0;
    t->encoder = thread_start_and_wait(encoder_main, &es, &es.started, kThreadStartWaitMs, &state);
    // 1 is the value encoder_main reports once it is up; any other state after the wait counts as
    // a failed start.
    if (!t->encoder || state != 1) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "transmitter_create: thread spawn failed");
        t->running.store(false);
        transmitter_destroy(t);
        return nullptr;
    }
    log_write(LOG_INFO, LOG_CAT_PROTO_TX, "Transmitter: started (settle=%d ms, tail=%d ms, queue=%zu)",
              t->config.settle_ms, t->config.tail_ms, size_t(t->config.queue_depth));
    return t;
}

void transmitter_destroy(transmitter *t) {
    if (!t) return;
    // Cleared before the encoder is woken, so that it finds the flag down whichever wait it was
    // in. The stop message ends a wait on the queue, and the broadcast below ends a wait on the
    // condition. If the queue is full the message is lost, but then the encoder has something to
    // receive and checks the flag anyway.
    t->running.store(false);
    if (t->requests) {
        const tx_queue_msg stop{0, nullptr, 0, 0};
        mqueue_try_send(t->requests, &stop);
    }
    {
        // Taking the mutex closes the gap between the encoder's check of running and its wait, in
        // which a broadcast would be missed.
        platform_lock hold(t->mutex);
        platform_condvar_broadcast(t->cond);
    }
    // Everything below relies on the encoder being gone: it drains the queue and frees bursts the
    // encoder might have been filling.
    platform_thread_join(t->encoder);
    t->encoder = nullptr;
    tx_queue_msg m{};
    // Requests still queued are freed without a completion report.
    while (t->requests && !mqueue_is_empty(t->requests) && mqueue_recv_timeout(t->requests, &m, 0) == 0) {
        if (m.type == TX_QUEUE_REQUEST && m.payload) {
            tx_request_free(static_cast<tx_request *>(m.payload));
            t->render_pending.fetch_sub(1);
        }
    }
    if (t->mutex) {
        platform_lock hold(t->mutex);
        if (t->ready) {
            tx_burst *b = t->ready;
            // With the producer joined, a set flag would make the release wait for a thread that
            // no longer exists, and the burst would leak.
            b->streaming = false;
            tx_ready_clear_locked(t);
            tx_burst_release_locked(t, b);
        }
        if (t->active) {
            t->active->streaming = false;
            tx_burst_release_locked(t, t->active);
            t->active = nullptr;
        }
    }
    // Comes after the bursts, because releasing them may still hand shared rings back.
    tx_stream_free(t);
    mqueue_destroy(t->requests);
    platform_condvar_destroy(t->cond);
    platform_mutex_destroy(t->mutex);
    platform_mutex_destroy(t->report_order);
    arena_destroy(t->scratch);
    delete t;
}

// ---- Submission ------------------------------------------------------------------------------------

namespace {

// How each kind of submission becomes a request: the request's kind name (logs), the record it
// copies and the marks it carries. Each builder returns null when the record is missing or bad.
struct submit_row {
    tx_submit_kind kind;
    const char *name;
    // Gets its own row, so that one builder can serve several kinds that differ only in name,
    // priority or marks.
    tx_request *(*build)(transmitter *t, const tx_submit_request *q, const submit_row &row);
    int32_t priority = TX_PRIORITY_ORDINARY;  // of an announce
    uint8_t turn = 0;
    uint8_t distress = 0;
};

// Copies the bytes, so the caller's block is free again after the call. The lane is taken as
// given, without clamping; one that render_request has no encoder for is accepted here and fails
// when rendered.
tx_request *single_request(transmitter *, const tx_submit_request *q, const submit_row &row) {
    const tx_single_block *block = q->single;
    if (!block || !block->bytes || block->byte_count == 0) return nullptr;
    tx_request *r = request_new(row.name);
    if (!r) return nullptr;
    r->bytes = static_cast<uint8_t *>(std::malloc(block->byte_count));
    if (!r->bytes) {
        tx_request_free(r);
        return nullptr;
    }
    std::memcpy(r->bytes, block->bytes, block->byte_count);
    r->byte_count = block->byte_count;
    r->lane = uint32_t(block->lane);
    r->priority = int32_t(block->priority);
    return r;
}

tx_request *transmission_request(transmitter *t, const tx_submit_request *q, const submit_row &row) {
    const tx_transmission *tx = q->transmission;
    if (!tx || !tx->payload || tx->payload_len == 0 || tx->plan.frame_count == 0) return nullptr;
    tx_request *r = request_new(row.name);
    if (!r) return nullptr;
    // Zeroed first, so that tx_request_free finds null pointers in whatever a failed plan copy did
    // not fill.
    r->transmission = static_cast<tx_transmission *>(std::calloc(1, sizeof(tx_transmission)));
    if (!r->transmission || tx_transmission_plan_copy(tx, r->transmission) != 0) {
        tx_request_free(r);
        return nullptr;
    }
    ask_slow_hearer(t, &r->transmission->peer_class, r->transmission->addressee);
    // Lane and render channel differ here, unlike in channel_request: the burst counts as bulk but
    // is rendered for the clamped announce channel.
    r->lane = RX_LANE_BULK;
    r->render_channel = uint32_t(clamp_channel(q->channel));
    return r;
}

// A request on an announce channel holding a copy of one record (field); null when rec is null.
template <typename T>
tx_request *record_request(const submit_row &row, int32_t channel, const T *rec, T *tx_request::*field) {
    if (!rec) return nullptr;
    tx_request *r = channel_request(row.name, channel);
    if (!r) return nullptr;
    // The member pointer picks which record of the request is filled, so every record kind shares
    // the same allocation and cleanup.
    r->*field = copy_of(rec);
    if (!(r->*field)) {
        tx_request_free(r);
        return nullptr;
    }
    return r;
}

tx_request *shortburst_request(transmitter *t, const tx_submit_request *q, const submit_row &row) {
    const tx_shortburst *sb = q->shortburst;
    // The frame count is checked before copying, so the encoder can rely on 1 to TX_SB_MAX_FRAMES.
    if (!sb || sb->frame_count < 1 || sb->frame_count > TX_SB_MAX_FRAMES) return nullptr;
    tx_request *r = record_request(row, q->channel, sb, &tx_request::shortburst);
    if (r) ask_slow_hearer(t, &r->shortburst->peer_class, r->shortburst->addressee);
    return r;
}

tx_request *announce_request(transmitter *, const tx_submit_request *q, const submit_row &row) {
    tx_request *r = record_request(row, q->channel, q->announce, &tx_request::announce);
    if (r) r->priority = row.priority;
    return r;
}

tx_request *beacon_request(transmitter *, const tx_submit_request *q, const submit_row &row) {
    tx_request *r = record_request(row, q->channel, q->beacon, &tx_request::beacon);
    // An answer gets reply priority, which also keeps it out of the listen hold in enqueue.
    if (r && q->answer) r->priority = TX_PRIORITY_REPLY;
    return r;
}

tx_request *tune_request(transmitter *, const tx_submit_request *q, const submit_row &row) {
    // Zero is refused because a nonzero tune_seconds is what tells a tune from a plain beacon in
    // render_request.
    if (q->seconds == 0) return nullptr;
    tx_request *r = record_request(row, q->channel, q->beacon, &tx_request::beacon);
    if (r) r->tune_seconds = q->seconds;
    return r;
}

tx_request *sweep_request(transmitter *, const tx_submit_request *q, const submit_row &row) {
    if (!tx_tune_sweep_valid(q->sweep)) return nullptr;
    tx_request *r = record_request(row, q->channel, q->beacon, &tx_request::beacon);
    if (!r) return nullptr;
    r->sweep = 1;
    r->sweep_params = *q->sweep;
    // Samples rounded up to whole seconds: 12000 give 1 and 12001 give 2. It must come out above
    // 0, or the request would be rendered as a plain beacon; the sweep itself is shaped by
    // sweep_params.
    r->tune_seconds = uint32_t((tx_tune_sweep_samples(q->sweep) + 11999) / 12000);
    return r;
}

tx_request *key_test_request(transmitter *, const tx_submit_request *q, const submit_row &row) {
    // The upper limit also bounds the buffer that render_request allocates for the silence.
    if (q->ms < 1 || q->ms > kKeyTestMaxMs) return nullptr;
    tx_request *r = channel_request(row.name, q->channel);
    if (r) r->key_test_ms = q->ms;
    return r;
}

// Serves the emergency, distress and turn chains alike; their rows differ only in the turn and
// distress marks that transmitter_submit applies.
tx_request *chain_request(transmitter *, const tx_submit_request *q, const submit_row &row) {
    if (!q->chain || q->chain->count < 1 || q->chain->count > TX_CHAIN_MAX) return nullptr;
    return record_request(row, q->channel, q->chain, &tx_request::chain);
}

// transmitter_submit indexes this table by kind, so a new kind needs its row at the matching
// place. Rows without a priority keep TX_PRIORITY_ORDINARY, and just announce_request reads that
// field.
constexpr submit_row k_submit_rows[] = {
    {.kind = TX_SUBMIT_SINGLE, .name = "single", .build = single_request},
    {.kind = TX_SUBMIT_TRANSMISSION, .name = "transmission", .build = transmission_request},
    {.kind = TX_SUBMIT_SHORTBURST, .name = "shortburst", .build = shortburst_request},
    {.kind = TX_SUBMIT_REPLY, .name = "reply", .build = announce_request, .priority = TX_PRIORITY_REPLY},
    {.kind = TX_SUBMIT_SLOT_REPLY,
     .name = "slot_reply",
     .build = announce_request,
     .priority = TX_PRIORITY_REPLY},
    {.kind = TX_SUBMIT_ANNOUNCE,
     .name = "announce",
     .build = announce_request,
     .priority = TX_PRIORITY_ORDINARY},
    {.kind = TX_SUBMIT_TURN_ANNOUNCE,
     .name = "turn_announce",
     .build = announce_request,
     .priority = TX_PRIORITY_ORDINARY,
     .turn = 1},
    {.kind = TX_SUBMIT_BEACON, .name = "beacon", .build = beacon_request},
    {.kind = TX_SUBMIT_TUNE, .name = "tune", .build = tune_request},
    {.kind = TX_SUBMIT_TUNE_SWEEP, .name = "tune_sweep", .build = sweep_request},
    {.kind = TX_SUBMIT_KEY_TEST, .name = "key_test", .build = key_test_request},
    {.kind = TX_SUBMIT_EMERG_CHAIN, .name = "emerg_chain", .build = chain_request},
    {.kind = TX_SUBMIT_DISTRESS_CHAIN, .name = "distress_chain", .build = chain_request, .distress = 1},
    {.kind = TX_SUBMIT_TURN_CHAIN, .name = "turn_chain", .build = chain_request, .turn = 1},
};
// A row's place is its kind.
constexpr bool rows_in_kind_order() {
    for (size_t i = 0; i < std::size(k_submit_rows); i++)
        if (k_submit_rows[i].kind != i) return false;
    // Catches a missing row at the end, which the loop above cannot see.
    return std::size(k_submit_rows) == TX_SUBMIT_KIND_COUNT;
}
static_assert(rows_in_kind_order(), "one row per submission kind, in kind order");

}  // namespace

// Returns 0 once the request is queued and -1 when the input is bad, memory is short, the queue is
// full or the transmitter is stopped. The builder makes the request from the record, then the
// marks and timing common to all kinds are set, before enqueue gives it a number. On success the
// number can be read with transmitter_last_submit_seq.
int transmitter_submit(transmitter *t, const tx_submit_request *q) {
    if (!t || !q || q->kind >= TX_SUBMIT_KIND_COUNT) return -1;
    const submit_row &row = k_submit_rows[q->kind];
    tx_request *r = row.build(t, q, row);
    if (!r) return -1;
    // Either the kind or the caller can mark a turn, while distress comes from the kind alone.
    r->turn = row.turn || q->turn;
    r->distress = row.distress;
    r->air_at_ms = q->at_ms;
    r->sense_mode = q->sense_mode;
    r->not_after_ms = q->by_ms;
    r->sense_after_ms = q->sense_after_ms;
    r->prerender_token = q->prerendered;
    r->kind_tag = q->kind_tag;
    // Takes the request in every case and frees it on failure, so there is nothing to clean up
    // here.
    return enqueue(t, r);
}

// ---- Sequence numbers and marks -------------------------------------------------------------------

void transmitter_set_submit_observer(transmitter *t, transmitter_submit_observer_fn fn, void *user) {
    // The observer runs inside transmitter_submit on the submitting thread, before the request is
    // queued, so it hears a number before submit_seq shows it.
    if (!t) return;
    t->submit_observer = fn;
    t->submit_observer_user = user;
}

uint64_t transmitter_last_submit_seq(transmitter *t) { return t ? t->submit_seq.load() : 0; }

// The latest number submitted with TX_SENSE_SEND or TX_SENSE_GRANT; other sense modes leave it
// alone.
uint64_t transmitter_last_refusable_seq(transmitter *t) { return t ? t->refusable_seq : 0; }

uint64_t transmitter_completed_seq(transmitter *t) { return t ? t->completed_seq.load() : 0; }

// True from the moment a number is given out until it completes, whether the request is queued,
// rendering, ready or on the air.
bool transmitter_tx_pending(transmitter *t) { return t && t->completed_seq.load() < t->submit_seq.load(); }

// Writes the unfinished numbers oldest first, up to cap, and forgets the completed ones on the
// way. With 5, 8 and 9 listed, 5 completed and a cap of 1, it writes 8 and keeps 8 and 9. It edits
// the same unlocked list as enqueue, so it belongs on the submitting thread.
int transmitter_emergency_pending(transmitter *t, uint64_t *out, int cap) {
    if (!t || !out || cap <= 0) return 0;
    const uint64_t done = t->completed_seq.load();
    int32_t kept = 0;
    for (int32_t i = 0; i < t->emergency_count; i++)
        if (t->emergency_pending[i] > done) t->emergency_pending[kept++] = t->emergency_pending[i];
    t->emergency_count = kept;
    const int n = std::min(cap, int(kept));
    std::memcpy(out, t->emergency_pending, size_t(n) * sizeof(uint64_t));
    return n;
}

// Cuts one request and leaves its neighbours alone. Withdrawing the same number twice changes
// nothing.
void transmitter_withdraw(transmitter *t, uint64_t seq) {
    if (!t || seq == 0) return;
    platform_lock hold(t->mutex);
    const uint64_t done = t->completed_seq.load();
    int free_slot = -1, smallest = -1;
    for (int i = 0; i < TX_WITHDRAWN_SLOTS; i++) {
        const uint64_t s = t->withdrawn[i].seq.load();
        if (s == seq) return;
        // A slot whose number has completed is spent and can be reused. With 10 completed and
        // slots holding 12, 9 and 15, the one with 9 is taken. If all are live, the smallest
        // number is overwritten and its withdrawal is forgotten.
        if (s <= done) {
            if (free_slot < 0) free_slot = i;
        } else if (smallest < 0 || s < t->withdrawn[smallest].seq.load()) {
            smallest = i;
        }
    }
    tx_seq_time &slot = t->withdrawn[free_slot >= 0 ? free_slot : smallest];
    // Time before number, as in raise_abort_locked, so that a matching number always has its own
    // time beside it.
    slot.ms.store(tx_sample_clock_ms());
    slot.seq.store(seq);
    tx_sim_restop_locked(t);
    platform_condvar_broadcast(t->cond);
}

void transmitter_abort_active(transmitter *t, bool finish_frame) {
    if (!t) return;
    // Set before the mark is raised, so that whoever sees the new mark also sees how to end the
    // burst.
    t->cut_finish.store(finish_frame);
    platform_lock hold(t->mutex);
    // Cuts everything submitted so far; later submissions get higher numbers and are not touched.
    raise_abort_locked(t, t->submit_seq.load());
    platform_condvar_broadcast(t->cond);
}

void transmitter_abort_through(transmitter *t, uint64_t seq) {
    if (!t || seq == 0) return;
    // Limited to what has been submitted, or the mark would also cut requests still to come: after
    // 20 submissions, a call for 50 cuts through 20.
    seq = std::min(seq, t->submit_seq.load());
    t->cut_finish.store(false);
    platform_lock hold(t->mutex);
    raise_abort_locked(t, seq);
    platform_condvar_broadcast(t->cond);
}

// Cuts just the burst on the air, letting it finish its frame, and returns its number. Requests
// waiting behind it have higher numbers and stay. With nothing on the air it returns 0, leaves the
// tag at 0 and changes no mark.
uint64_t transmitter_cut_on_air(transmitter *t, int32_t *tag_out) {
    if (tag_out) *tag_out = 0;
    if (!t) return 0;
    platform_lock hold(t->mutex);
    if (t->on_air_seq == 0) return 0;
    if (tag_out) *tag_out = t->on_air_tag;
    t->cut_finish.store(true);
    raise_abort_locked(t, t->on_air_seq);
    platform_condvar_broadcast(t->cond);
    return t->on_air_seq;
}

uint64_t transmitter_get_frames_tx(transmitter *t) { return t ? t->frames_tx.load() : 0; }

void transmitter_scratch_stats(transmitter *t, uint64_t *reserved_out, uint64_t *peak_out,
                               uint64_t *grown_out) {
    // Each output is optional, and a null transmitter reads as all zeros.
    if (reserved_out) *reserved_out = t ? TX_SCRATCH_BYTES : 0;
    if (peak_out) *peak_out = t ? arena_peak(t->scratch) : 0;
    if (grown_out) *grown_out = t ? arena_grown_after_seal(t->scratch) : 0;
}
