// Streaming of long bursts through a ring of frame slots, pre-rendering ahead of a grant, the render
// speed rings and the simulated render hold of sample-clock mode.
#include "daemon/tx/tx_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/arena.h"
#include "common/env_settings.h"
#include "common/log.h"
#include "common/mqueue.h"
#include "daemon/dsp/polar.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/preamble.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/tx/transmitter_internal.h"

namespace {

// Renders long bursts a frame at a time into a small ring while playback reads from it. A setup
// call fills the burst's front samples and the first ring frames, then tx_stream_produce renders
// the rest and tx_stream_read drains them; frames_rendered and frames_consumed, with the
// transmitter's mutex and condvar, keep the two apart. A pre-render slot, keyed by a token, can
// supply the front before the burst is requested. Scratch memory and the stream pointers in the
// transmitter serve one stream at a time, so they must stay untouched until the producer ends.
constexpr uint32_t kBulkSlots = 3;
constexpr uint32_t kShortBurstSlots = 4;
constexpr uint32_t kEmergencySlots = 2;
constexpr uint32_t kBulkInitial = 3;
constexpr uint32_t kEmergencyInitial = 2;
// Longest single wait on the condvar. The wait loops test their conditions again after each
// timeout, so a missed wake-up costs at most this long.
constexpr uint32_t kStreamWaitMs = 200;
constexpr uint32_t kShortBurstAirMs = 681;
constexpr uint64_t kFskBits = 186;  // 184 coded bits and 2 zero bits: 62 symbols
constexpr uint64_t kFskSymbols = 62;
constexpr size_t kPreambleCapacity = 11520;
constexpr size_t kFrameBytes = 11;
constexpr uint8_t kPrerenderShortBurst = 1;
constexpr uint8_t kPrerenderTransmission = 2;

uint64_t sim_render_ms() { return env_settings_get().sample_clock_render_ms; }

// Zero outside sample-clock mode, which turns tx_sim_hold into a no-op there.
uint64_t sim_per_frame_ms() { return platform_sample_clock_enabled() ? sim_render_ms() : 0; }

// True only for a cut request that comes straight after the last completed one: with completed_seq
// at 7, that is sequence 8. Under the mutex.
bool cut_and_next_locked(transmitter *t, uint64_t seq) {
    return tx_is_cut_locked(t, seq) && seq == t->completed_seq.load() + 1;
}

bool stop_asked(const tx_stop_check *stop) { return stop && stop->fn && stop->fn(stop->user); }

// ---- Frame renders ----

int render_emergency_frame(transmitter *t, uint32_t i, float *target) {
    // Turns the 11 bytes of frame i into a preamble followed by 62 modulated symbols. It reads the
    // fsk fields of the transmitter, so tx_stream_emergency must have set them first.
    uint8_t air[TX_AIR_LEN];
    polar_short_encode_bytes(polar_short_emergency(), t->fsk_bytes + size_t(i) * kFrameBytes, air);
    uint8_t bits[kFskBits] = {};
    // Unpacks the coded bytes most significant bit first. The array starts zeroed, so the tail
    // bits past the coded ones stay zero.
    for (size_t k = 0; k < TX_AIR_LEN * 8; k++) bits[k] = (air[k / 8] >> (7 - k % 8)) & 1;
    auto *mod = static_cast<cf32 *>(t->fsk_mod);
    const size_t want = kFskSymbols * t->fsk_symbol_samples;
    const size_t got = fsk_modulate(bits, kFskBits, mod, want + 64, t->fsk);
    // The slot has room for exactly this many samples after the preamble, so any other count fails
    // the frame before target is written.
    if (got != want) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX,
                  "encode_emergency: fsk_modulate produced %zu samples (want %zu)", got, want);
        return -1;
    }
    std::memcpy(target, t->fsk_preamble, t->fsk_preamble_len * sizeof(float));
    for (size_t k = 0; k < want; k++) target[t->fsk_preamble_len + k] = mod[k].re;
    const tx_render_kin *kin = tx_render_kin_get();
    // Shaping index 0 is plain peak normalisation, so the band limits are not used and may be
    // zero. Preamble and symbols are scaled together.
    if (kin->shape_frame) kin->shape_frame(0, 0.0f, 0.0f, target, t->fsk_preamble_len + want, nullptr);
    return 0;
}

int render_stream_frame(transmitter *t, tx_burst *b, uint32_t i) {
    // Frames reuse the slots in turn: with 3 slots, frame 4 lands in slot 1 and overwrites frame
    // 1. The caller must know that the old frame has been played.
    float *target = b->ring + size_t(i % b->slots) * b->frame_samples;
    const uint64_t start = platform_raw_ms();
    switch (b->stream_kind) {
        case TX_STREAM_EMERGENCY:
            return render_emergency_frame(t, i, target);
        case TX_STREAM_SHORTBURST: {
            // Frame 0 of a short burst lives in the front samples, so ring frame i is burst frame
            // i + 1.
            const int rc =
                tx_render_shortburst_frame(t->stream_sb, t->stream_sb_channel, i + 1, t->scratch, target);
            if (rc == 0) tx_speed_add(&t->speed_sb, platform_raw_ms() - start);
            return rc;
        }
        default: {
            const tx_render_kin *kin = tx_render_kin_get();
            // A table without a bulk renderer gives -2, which callers treat like any other failed
            // frame.
            const int rc = kin->bulk_frame ? kin->bulk_frame(t->stream_bulk, i, target) : -2;
            if (rc != 0) return rc;
            // Only the last bulk frame gets the closing ramp. The pointer passed is one past the
            // end of the frame.
            if (i + 1 == b->stream_frames) tx_render_burst_ramp_end(target + TX_BULK_FRAME_SAMPLES);
            // Only successful renders are timed, so failures do not distort the speed figure.
            // Emergency frames are not timed at all.
            tx_speed_add(&t->speed_bulk, platform_raw_ms() - start);
            return 0;
        }
    }
}

// Sets up a burst's ring and renders its first frames; false when it cannot (stop_asked set when
// the stop check asked).
bool stream_begin(transmitter *t, tx_burst *b, uint32_t frames, uint64_t frame_samples, uint32_t slots,
                  uint8_t kind, uint32_t initial, const tx_stop_check *stop) {
    // The caller must set front_samples beforehand, as total_samples is computed from it at the
    // end. On failure the ring stays attached to the burst and is not freed here.
    b->slots = slots;
    b->stream_kind = kind;
    b->frame_samples = frame_samples;
    b->ring_owner = -1;
    const uint64_t ring = frame_samples * slots;
    // A ring too big for the shared buffers gets its own allocation. Otherwise one of the two
    // shared rings is claimed under the mutex, with the heap as fallback when both are in use.
    // ring_owner keeps the index of the shared ring, or -1 for heap memory, so that the release
    // can tell them apart.
    if (ring > TX_RING_SAMPLES) {
        b->ring = static_cast<float *>(std::calloc(ring, sizeof(float)));
    } else {
        platform_lock hold(t->mutex);
        for (int k = 0; k < 2 && !b->ring; k++) {
            if (t->shared_ring_used[k]) continue;
            t->shared_ring_used[k] = true;
            b->ring = t->shared_ring[k];
            b->ring_owner = k;
        }
        if (!b->ring) b->ring = static_cast<float *>(std::calloc(ring, sizeof(float)));
    }
    if (!b->ring) return false;
    b->stream_frames = frames;
    // No more frames than the ring has slots may be rendered here, since nothing is being played
    // yet. With initial 3, 5 frames and 3 slots, 3 are rendered and the burst stays streaming for
    // the other 2.
    const uint32_t count = std::min({initial, frames, slots});
    b->streaming = count < frames;
    for (uint32_t i = 0; i < count; i++) {
        if (stop_asked(stop)) {
            b->stop_asked = true;
            return false;
        }
        if (render_stream_frame(t, b, i) != 0) return false;
    }
    b->frames_rendered.store(count);
    b->frames_consumed.store(0);
    b->total_samples = frame_samples * frames + b->front_samples;
    return true;
}

// Whether the pre-render slot matches a request. Under the mutex.
bool prerender_matches_locked(transmitter *t, const tx_request *r, uint8_t kind, const uint8_t *air0,
                              const uint8_t *air1) {
    // Token, kind, channel and the first two air frames must all agree, so a pre-render made for
    // other content is refused even under the right token. Token 0 means no pre-render and matches
    // nothing. For short bursts the stored length must also be one announce frame.
    return r->prerender_token != 0 && r->prerender_token == t->prerender_token && t->prerender_ready &&
           t->prerender_kind == kind && t->prerender_channel == r->render_channel &&
           std::memcmp(t->prerender_air[0], air0, TX_AIR_LEN) == 0 &&
           std::memcmp(t->prerender_air[1], air1, TX_AIR_LEN) == 0 &&
           (kind != kPrerenderShortBurst || t->prerender_count == TX_ANN_FRAME_SAMPLES);
}

// The first two air frames of a record, as the pre-render slot keeps them.
void first_two_transmission(const tx_transmission *tx, const uint8_t **a0, const uint8_t **a1) {
    *a0 = tx->identity_air;
    *a1 = tx->extra.hello_count         ? tx->extra.hello_air[0]
          : tx->extra.relay_for_present ? tx->extra.relay_for_air
          : tx->extra.geo_present       ? tx->extra.geo_air
                                        : tx->opener_air;
}

// Picks the second frame by the first part present: hello, relay, manifest, geo, else the opener.
// Unlike a transmission, a short burst may have a manifest here. Storing and matching both go
// through this function, so a change in the order applies to both.
void first_two_shortburst(const tx_shortburst *sb, const uint8_t **a0, const uint8_t **a1) {
    *a0 = sb->identity_air;
    *a1 = sb->extra.hello_count         ? sb->extra.hello_air[0]
          : sb->extra.relay_for_present ? sb->extra.relay_for_air
          : sb->manifest_present        ? sb->manifest_air
          : sb->extra.geo_present       ? sb->extra.geo_air
                                        : sb->opener_air;
}

bool open_bulk(transmitter *t, const tx_transmission *tx) {
    const tx_render_kin *kin = tx_render_kin_get();
    // Cleared first so that a failed open leaves no pointer to an earlier encoder. The encoder is
    // opened with the scratch arena, which must not be reset while frames are still to come.
    t->stream_bulk = nullptr;
    if (!kin->bulk_open ||
        kin->bulk_open(&tx->plan, tx->payload, tx->payload_len, t->scratch, &t->stream_bulk) != 0)
        return false;
    if (kin->bulk_set_shaping) kin->bulk_set_shaping(t->stream_bulk, 1);
    return true;
}

// Re-stop end of the held request (see tx_sim_restop_locked); 0 when it is not cut.
uint64_t restop_end_locked(transmitter *t) {
    const uint64_t seq = t->sim_hold_seq;
    // The 0 returned here means "not cut". The later returns are raised to at least 1 so that a
    // real end time cannot be mistaken for it.
    if (seq == 0 || !cut_and_next_locked(t, seq)) return 0;
    bool recorded = false;
    uint64_t cut_ms = UINT64_MAX;
    // Takes the earliest recorded cut. A withdrawal counts only for its own sequence number, while
    // an abort covers every sequence up to the one it names.
    for (const tx_seq_time &w : t->withdrawn)
        if (w.seq.load() == seq) recorded = true, cut_ms = std::min(cut_ms, w.ms.load());
    for (const tx_seq_time &a : t->abort_ring)
        if (a.seq.load() != 0 && a.seq.load() >= seq) recorded = true, cut_ms = std::min(cut_ms, a.ms.load());
    // The cut takes effect no earlier than the completion of the previous request. With no
    // recorded time, the current time stands in.
    const uint64_t base = std::max(t->last_complete_ms, recorded ? cut_ms : platform_time_ms());
    const uint64_t start = t->sim_hold_start, pf = t->per_frame_ms;
    if (start >= base || pf == 0) return std::max<uint64_t>(start, 1);
    const uint64_t full = start + uint64_t(t->sim_hold_frames) * pf;
    // Rounds the cut up to the end of the frame being rendered, capped at the full hold. With
    // start 1000, 100 ms per frame, 5 frames and base 1250, the boundary is 1000 + 3 * 100 = 1300
    // and the full end 1500, so the result is 1300. A base of exactly 1200 gives 1200.
    const uint64_t boundary = start + ((base - start + pf - 1) / pf) * pf;
    return std::max<uint64_t>(std::min(full, boundary), 1);
}

tx_request *prerender_request(const char *kind, int32_t channel) {
    auto *r = new (std::nothrow) tx_request;
    if (!r) return nullptr;
    r->kind = kind;
    // Only channels 1, 2, 3 and 5 are kept; any other value, such as 4, becomes channel 1.
    r->render_channel = uint32_t(channel == 1 || channel == 2 || channel == 3 || channel == 5 ? channel : 1);
    return r;
}

// Queues a pre-render request for the slot (kind, first two frames); takes r.
int queue_prerender(transmitter *t, tx_request *r, uint64_t token, uint8_t kind, const uint8_t *air0,
                    const uint8_t *air1, uint32_t frames) {
    r->priority = 0;
    r->prerender_token = token;
    r->is_prerender = 1;
    r->submit_ms = platform_time_ms();
    {
        // The slot is claimed before the request is queued, so the renderer finds its token in
        // place. This also replaces an earlier pre-render: its token no longer matches and its
        // samples are no longer ready.
        platform_lock hold(t->mutex);
        t->prerender_kind = kind;
        t->prerender_token = token;
        t->prerender_ready = false;
        t->prerender_channel = r->render_channel;
        std::memcpy(t->prerender_air[0], air0, TX_AIR_LEN);
        std::memcpy(t->prerender_air[1], air1, TX_AIR_LEN);
    }
    // Counted before sending, so the renderer cannot lower the counter before it was raised. A
    // failed send takes the count back and frees the request; after a successful one r belongs to
    // the receiver and must not be touched, which is why the log uses the arguments.
    t->render_pending.fetch_add(1);
    const tx_queue_msg m{TX_QUEUE_REQUEST, r, sizeof(tx_request), r->submit_ms};
    if (mqueue_try_send(t->requests, &m) != 0) {
        t->render_pending.fetch_sub(1);
        tx_request_free(r);
        return -1;
    }
    const log_kv kv[] = {log_kv_u64("token", token), log_kv_u32("frames", frames)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_prerender_started", kv, 2);
    return 0;
}

}  // namespace

// ---- Buffers -----------------------------------------------------------------------------------------

bool tx_stream_alloc(transmitter *t) {
    // On failure the buffers that were obtained stay in place for tx_stream_free, which copes with
    // null pointers.
    for (float *&ring : t->shared_ring)
        ring = static_cast<float *>(std::calloc(TX_RING_SAMPLES, sizeof(float)));
    t->prerender = static_cast<float *>(std::calloc(TX_PRERENDER_SAMPLES, sizeof(float)));
    t->prerender_bulk = static_cast<float *>(std::calloc(TX_BULK_FRAME_SAMPLES, sizeof(float)));
    return t->shared_ring[0] && t->shared_ring[1] && t->prerender && t->prerender_bulk;
}

void tx_stream_free(transmitter *t) {
    for (float *&ring : t->shared_ring) {
        std::free(ring);
        ring = nullptr;
    }
    std::free(t->prerender);
    std::free(t->prerender_bulk);
    t->prerender = t->prerender_bulk = nullptr;
}

// ---- Streamed renders ----------------------------------------------------------------------------------

int tx_stream_transmission(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop) {
    const tx_transmission *tx = r->transmission;
    const int32_t ch = int32_t(r->render_channel);
    const uint32_t bulk = tx->plan.frame_count;
    const uint8_t *a0, *a1;
    first_two_transmission(tx, &a0, &a1);
    bool matched = false;
    uint64_t count = 0;
    {
        platform_lock hold(t->mutex);
        // Match and copy happen under one lock, so the slot cannot be replaced in between. If the
        // allocation fails, samples stays null and the burst fails below instead of falling back
        // to a fresh render.
        matched = prerender_matches_locked(t, r, kPrerenderTransmission, a0, a1);
        count = t->prerender_count;
        if (matched) {
            b->samples = static_cast<float *>(std::malloc(count * sizeof(float)));
            if (b->samples) std::memcpy(b->samples, t->prerender, count * sizeof(float));
        }
    }
    bool ok = false;
    if (matched) {
        b->front_samples = count;
        // Even with a match a new encoder is needed for frames 1 onwards, as the pre-render
        // dropped its own. An initial count of 0 only sets up the ring, because frame 0 is copied
        // in next.
        ok = b->samples && open_bulk(t, tx) &&
             stream_begin(t, b, bulk, TX_BULK_FRAME_SAMPLES, kBulkSlots, TX_STREAM_BULK, 0, stop);
        if (ok) {
            std::memcpy(b->ring, t->prerender_bulk, TX_BULK_FRAME_SAMPLES * sizeof(float));
            b->frames_rendered.store(1);
            // Corrects the flag from stream_begin, which counted no frames as rendered: a burst
            // with a single bulk frame is already complete after the copy.
            b->streaming = bulk > 1;
            tx_render_transmission_narrate(tx, ch, count);
            b->from_prerender = 1;
            // The simulated render time was already charged when the pre-render was made, so
            // nothing is charged again.
            b->hold_frames = 0;
        }
    } else {
        // A request that carries a token but missed the slot renders one bulk frame before
        // hand-over; one without a token renders up to three.
        const uint32_t initial = r->prerender_token ? 1 : kBulkInitial;
        b->sim_hold_eligible = true;
        // Charges the frames before the bulk part plus the bulk frames rendered up front. With 10
        // frames, 6 of them bulk, and initial 3, that is 4 + 3 = 7.
        b->hold_frames = int32_t(b->frames - bulk + std::min(initial, bulk));
        float *front = nullptr;
        size_t n = 0;
        const int rc = tx_render_transmission_front_stop(tx, ch, t->scratch, stop, &front, &n);
        if (rc == TX_RENDER_STOPPED) {
            b->stop_asked = true;
            return TX_RENDER_STOPPED;
        }
        b->samples = front;
        b->front_samples = n;
        ok = rc == 0 && open_bulk(t, tx) &&
             stream_begin(t, b, bulk, TX_BULK_FRAME_SAMPLES, kBulkSlots, TX_STREAM_BULK, initial, stop);
        if (ok) {
            b->hold_frames = int32_t(b->frames - bulk + b->frames_rendered.load());
            const tx_render_kin *kin = tx_render_kin_get();
            // The lead-in overwrites the tail of the front, just before the first bulk frame. Here
            // and in tx_prerender_render it is asked for after frame 0 has been rendered, so keep
            // that order.
            ok = kin->bulk_lead_in &&
                 kin->bulk_lead_in(t->stream_bulk, front + n - TX_BULK_LEAD_IN_SAMPLES) == 0;
        }
    }
    if (!ok) {
        b->streaming = false;
        if (b->stop_asked) return TX_RENDER_STOPPED;
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "encode_transmission: streamed render failed");
        return -1;
    }
    return 0;
}

int tx_stream_shortburst(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop) {
    const tx_shortburst *sb = r->shortburst;
    const int32_t ch = int32_t(r->render_channel);
    b->sim_hold_eligible = true;
    b->hold_frames = 1;
    const size_t first = tx_render_shortburst_slot_samples(false);
    b->samples = static_cast<float *>(std::malloc(first * sizeof(float)));
    if (!b->samples) return -1;
    const uint8_t *a0, *a1;
    first_two_shortburst(sb, &a0, &a1);
    {
        platform_lock hold(t->mutex);
        // The lock covers the copy as well as the match, because a later pre-render writes into
        // the same buffer.
        if (prerender_matches_locked(t, r, kPrerenderShortBurst, a0, a1)) {
            std::memcpy(b->samples, t->prerender, first * sizeof(float));
            b->from_prerender = 1;
        }
    }
    if (!b->from_prerender) {
        const uint64_t start = platform_raw_ms();
        if (tx_render_shortburst_frame(sb, ch, 0, t->scratch, b->samples) != 0) return -1;
        tx_speed_add(&t->speed_sb, platform_raw_ms() - start);
    }
    b->front_samples = first;
    tx_render_shortburst_narrate(sb, ch);
    // Borrowed from the request, which must therefore outlive tx_stream_produce. Both fields have
    // to be set before stream_begin, which may already render a frame from them.
    t->stream_sb = sb;
    t->stream_sb_channel = ch;
    const uint32_t frames = tx_render_shortburst_nframes(sb);
    // The ring holds the frames after the first. from_prerender doubles as the initial count: 1
    // renders the second frame up front when the first came from the slot, 0 leaves it to the
    // producer when the first was just rendered.
    if (!stream_begin(t, b, frames - 1, tx_render_shortburst_slot_samples(true), kShortBurstSlots,
                      TX_STREAM_SHORTBURST, b->from_prerender, stop)) {
        b->streaming = false;
        return b->stop_asked ? TX_RENDER_STOPPED : -1;
    }
    return 0;
}

int tx_stream_emergency(transmitter *t, tx_request *r, tx_burst *b, const tx_stop_check *stop) {
    // Whole 11-byte frames only: 25 bytes give 2 frames and the last 3 bytes are ignored.
    const uint32_t n = uint32_t(r->byte_count / kFrameBytes);
    t->fsk = static_cast<fsk_params *>(arena_alloc(t->scratch, sizeof(fsk_params)));
    if (!t->fsk) return -1;
    nb8fsk_params_init(t->fsk, 12000.0f, t->scratch, kFskBits);
    t->fsk_symbol_samples = t->fsk->samples_per_symbol;
    auto *preamble = static_cast<cf32 *>(arena_alloc(t->scratch, kPreambleCapacity * sizeof(cf32)));
    // The 64 spare samples match the capacity that render_emergency_frame passes to the modulator.
    t->fsk_mod = arena_alloc(t->scratch, (kFskSymbols * t->fsk_symbol_samples + 64) * sizeof(cf32));
    const size_t plen =
        preamble && t->fsk_mod ? preamble_generate_complete(0, preamble, kPreambleCapacity) : 0;
    if (plen == 0) {
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "encode_emergency: preamble gen failed");
        return -1;
    }
    t->fsk_preamble = static_cast<float *>(arena_alloc(t->scratch, plen * sizeof(float)));
    if (!t->fsk_preamble) return -1;
    for (size_t i = 0; i < plen; i++) t->fsk_preamble[i] = preamble[i].re;
    t->fsk_preamble_len = plen;
    t->fsk_bytes = r->bytes;
    // The front is empty, so tx_stream_read takes every sample from the ring and never reads this
    // one-sample block.
    b->samples = static_cast<float *>(std::calloc(1, sizeof(float)));
    b->front_samples = 0;
    b->sim_hold_eligible = true;
    // Each emergency frame repeats the preamble, so every ring slot is the preamble plus 62
    // symbols long.
    const uint64_t frame_samples = plen + kFskSymbols * t->fsk_symbol_samples;
    if (!b->samples || !stream_begin(t, b, n, frame_samples, kEmergencySlots, TX_STREAM_EMERGENCY,
                                     kEmergencyInitial, stop)) {
        b->streaming = false;
        if (b->stop_asked) return TX_RENDER_STOPPED;
        log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "encode_emergency: stream setup failed");
        return -1;
    }
    // Tapped only once the setup has succeeded, with each frame's sample offset counted from the
    // start of the burst.
    for (uint32_t j = 0; j < n; j++)
        lair_tap_add(j, 0, "EMERG", uint32_t(j * frame_samples), uint32_t(frame_samples),
                     r->bytes + j * kFrameBytes, kFrameBytes, -1);
    return 0;
}

bool tx_stream_shortburst_allowed(transmitter *t) {
    // The cast keeps the low 32 bits of the figure, which in sample-clock mode hold the render
    // time in ms, to be weighed against the air time of a frame.
    return render_streams(uint32_t(transmitter_render_figure(t, false)), kShortBurstAirMs);
}

void tx_stream_produce(transmitter *t, tx_burst *b) {
    for (uint32_t i = b->frames_rendered.load(); i < b->stream_frames; i++) {
        {
            platform_lock hold(t->mutex);
            // Waits while the ring is full. With 3 slots and nothing consumed, frames 0 to 2 pass
            // and frame 3 waits until frame 0 has been played, since both use slot 0.
            while (t->running.load() && !b->abandoned && t->abort_through.load() < b->seq &&
                   i >= b->frames_consumed.load() + b->slots)
                platform_condvar_wait_timeout(t->cond, t->mutex, kStreamWaitMs);
            if (!t->running.load() || b->abandoned || t->abort_through.load() >= b->seq) break;
        }
        // Rendering runs without the mutex. The reader does not touch this slot until
        // frames_rendered has passed i.
        if (render_stream_frame(t, b, i) != 0) {
            log_write(LOG_ERROR, LOG_CAT_PROTO_TX, "Transmitter: frame %u failed to render mid-burst", i);
            // Lets a waiting reader give up on the frame. The broadcast at the end of the function
            // wakes it.
            b->stream_failed.store(true);
            break;
        }
        platform_lock hold(t->mutex);
        b->frames_rendered.store(i + 1);
        platform_condvar_broadcast(t->cond);
    }
    platform_lock hold(t->mutex);
    b->streaming = false;
    // If the burst was abandoned during rendering, it is released here, after the producer's last
    // use of b. Nothing below may touch it.
    if (b->abandoned) tx_burst_release_locked(t, b);
    platform_condvar_broadcast(t->cond);
    t->stream_bulk = nullptr;
    t->stream_sb = nullptr;
}

size_t tx_stream_read(transmitter *t, tx_burst *b, float *out, size_t n) {
    size_t got = 0;
    // Returns fewer than n samples when the burst ends, is aborted or fails. Position carries over
    // between calls, so reads may be of any size.
    while (got < n && b->position < b->total_samples) {
        if (b->position < b->front_samples) {
            const uint64_t k = std::min<uint64_t>(n - got, b->front_samples - b->position);
            std::memcpy(out + got, b->samples + b->position, k * sizeof(float));
            b->position += k;
            got += k;
        } else {
            const uint64_t rel = b->position - b->front_samples;
            // Maps the position to a frame and an offset in it. With 1000 front samples, frames of
            // 500 and position 2100, rel is 1100, giving frame 2 at offset 100.
            const uint32_t f = uint32_t(rel / b->frame_samples);
            const uint64_t within = rel % b->frame_samples;
            if (f >= b->frames_rendered.load()) {
                const uint64_t start = platform_raw_ms();
                {
                    platform_lock hold(t->mutex);
                    while (f >= b->frames_rendered.load() && !b->stream_failed.load() && t->running.load() &&
                           t->abort_through.load() < b->seq)
                        platform_condvar_wait_timeout(t->cond, t->mutex, kStreamWaitMs);
                }
                if (!platform_sample_clock_enabled()) {
                    const log_kv kv[] = {log_kv_u64("burst", b->seq), log_kv_u32("frame", f),
                                         log_kv_u64("waited_ms", platform_raw_ms() - start)};
                    log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "tx_stream_underrun", kv, 3);
                }
                if (f >= b->frames_rendered.load()) {
                    // An abort returns what was read so far and leaves the position alone. It is
                    // looked at only when a frame is missing; frames already rendered are still
                    // copied out.
                    if (t->abort_through.load() >= b->seq) return got;
                    const log_kv kv[] = {log_kv_u64("aired", b->position),
                                         log_kv_u64("total", b->total_samples), log_kv_u64("burst", b->seq)};
                    log_write_kv(LOG_ERROR, LOG_CAT_PROTO_TX, "tx_burst_truncated", kv, 3);
                    // Moves to the end so that later reads return 0 at once instead of waiting
                    // again for a frame that will not come.
                    b->position = b->total_samples;
                    break;
                }
            }
            const float *slot = b->ring + size_t(f % b->slots) * b->frame_samples;
            const uint64_t k = std::min<uint64_t>(n - got, b->frame_samples - within);
            std::memcpy(out + got, slot + within, k * sizeof(float));
            b->position += k;
            got += k;
        }
        if (b->position > b->front_samples) {
            // Counts only frames read to their last sample, so a slot is handed back to the
            // producer once no part of it is still needed. The mutex is taken only when that count
            // rises.
            const uint32_t played = uint32_t((b->position - b->front_samples) / b->frame_samples);
            if (played > b->frames_consumed.load()) {
                platform_lock hold(t->mutex);
                b->frames_consumed.store(played);
                platform_condvar_broadcast(t->cond);
            }
        }
    }
    return got;
}

// ---- Pre-render ---------------------------------------------------------------------------------------

int transmitter_prerender_shortburst(transmitter *t, const tx_shortburst *sb, int32_t channel,
                                     uint64_t token) {
    // Returns 0 when the request was queued, not when it is rendered; transmitter_prerender_state
    // tells when the samples are ready. Token 0 is refused because it marks an empty slot.
    if (!t || !sb || token == 0 || !t->prerender || !tx_render_shortburst_streamable(sb) ||
        !t->running.load())
        return -1;
    tx_request *r = prerender_request("shortburst", channel);
    if (!r) return -1;
    r->lane = r->render_channel;
    r->shortburst = static_cast<tx_shortburst *>(std::malloc(sizeof(tx_shortburst)));
    if (!r->shortburst) {
        tx_request_free(r);
        return -1;
    }
    *r->shortburst = *sb;
    const uint8_t *a0, *a1;
    first_two_shortburst(sb, &a0, &a1);
    return queue_prerender(t, r, token, kPrerenderShortBurst, a0, a1, sb->frame_count);
}

int transmitter_prerender_transmission(transmitter *t, const tx_transmission *tx, int32_t channel,
                                       uint64_t token) {
    if (!t || !tx || !tx->payload || tx->payload_len == 0 || tx->plan.frame_count == 0 || token == 0 ||
        !t->prerender || !tx_render_transmission_streamable() || !t->running.load())
        return -1;
    tx_request *r = prerender_request("transmission", channel);
    if (!r) return -1;
    r->lane = 4;
    // Zeroed first, so that fields a failed copy did not reach are zero when tx_request_free sees
    // them.
    r->transmission = static_cast<tx_transmission *>(std::calloc(1, sizeof(tx_transmission)));
    if (!r->transmission || tx_transmission_plan_copy(tx, r->transmission) != 0) {
        tx_request_free(r);
        return -1;
    }
    const uint8_t *a0, *a1;
    first_two_transmission(tx, &a0, &a1);
    return queue_prerender(t, r, token, kPrerenderTransmission, a0, a1, tx->plan.frame_count);
}

void transmitter_prerender_drop(transmitter *t, uint64_t token) {
    if (!t) return;
    platform_lock hold(t->mutex);
    // Token 0 drops whatever the slot holds; any other token drops only its own pre-render. A
    // render already under way runs on, but finds the token changed and discards its samples.
    if (t->prerender_token != 0 && (token == 0 || token == t->prerender_token)) {
        t->prerender_token = 0;
        t->prerender_ready = false;
    }
}

int transmitter_prerender_state(transmitter *t, uint64_t token) {
    if (!t || token == 0) return 0;
    platform_lock hold(t->mutex);
    // 0 means the slot does not hold this token, 1 that it does without a finished render, 2 that
    // the samples can be used.
    if (t->prerender_token != token) return 0;
    return t->prerender_ready ? 2 : 1;
}

void tx_prerender_render(transmitter *t, tx_request *r) {
    // Empties the scratch arena, so this must not run while a stream still renders from it.
    arena_reset(t->scratch);
    bool same = false;
    {
        platform_lock hold(t->mutex);
        // If the token was dropped or replaced while the request sat in the queue, rendering is
        // skipped, but the request is still freed and uncounted at the end.
        same = r->prerender_token == t->prerender_token;
    }
    float *front = nullptr;
    uint64_t count = 0;
    uint32_t charged = 0;
    const uint64_t start = platform_raw_ms();
    const int32_t ch = int32_t(r->render_channel);
    bool ok = false;
    if (same && r->transmission) {
        const tx_transmission *tx = r->transmission;
        size_t n = 0;
        // The front must be long enough to take the lead-in at its tail and short enough for the
        // pre-render buffer.
        ok = tx_render_transmission_front_quiet(tx, ch, t->scratch, &front, &n) == 0 &&
             n >= TX_BULK_LEAD_IN_SAMPLES && n <= TX_PRERENDER_SAMPLES;
        if (ok) {
            {
                platform_lock hold(t->mutex);
                // The bulk frame is rendered straight into the slot's own buffer, so the slot must
                // stop matching before that buffer is overwritten.
                t->prerender_ready = false;
            }
            const tx_render_kin *kin = tx_render_kin_get();
            const uint64_t bulk_start = platform_raw_ms();
            ok = open_bulk(t, tx) && kin->bulk_frame &&
                 kin->bulk_frame(t->stream_bulk, 0, t->prerender_bulk) == 0;
            if (ok) {
                tx_speed_add(&t->speed_bulk, platform_raw_ms() - bulk_start);
                if (tx->plan.frame_count == 1)
                    tx_render_burst_ramp_end(t->prerender_bulk + TX_BULK_FRAME_SAMPLES);
                ok = kin->bulk_lead_in &&
                     kin->bulk_lead_in(t->stream_bulk, front + n - TX_BULK_LEAD_IN_SAMPLES) == 0;
            }
            t->stream_bulk = nullptr;
            count = n;
            // Charges the front frames plus the one bulk frame: 10 frames with 6 of them bulk give
            // 10 - 6 + 1 = 5.
            charged = tx_render_transmission_nframes(tx) - tx->plan.frame_count + 1;
        }
    } else if (same && r->shortburst) {
        front = static_cast<float *>(std::malloc(TX_ANN_FRAME_SAMPLES * sizeof(float)));
        ok = front && tx_render_shortburst_frame(r->shortburst, ch, 0, t->scratch, front) == 0;
        if (ok) tx_speed_add(&t->speed_sb, platform_raw_ms() - start);
        count = TX_ANN_FRAME_SAMPLES;
        charged = 1;
    }
    if (ok) {
        const bool waited = tx_sim_hold(t, r->submit_ms, charged, 0, false);
        // A hold that waited has already lowered the counter, so it is raised again to balance the
        // decrement at the end of this function.
        if (waited) t->render_pending.fetch_add(1);
        t->sim_hold_until.store(0);
        platform_lock hold(t->mutex);
        // The token may have changed during the render or the hold, so it is checked again under
        // the lock before the samples are published.
        if (t->prerender_token == r->prerender_token) {
            std::memcpy(t->prerender, front, count * sizeof(float));
            t->prerender_count = count;
            t->prerender_render_ms = platform_raw_ms() - start;
            t->prerender_ready = true;
        }
    }
    std::free(front);
    t->render_pending.fetch_sub(1);
    tx_request_free(r);
}

// ---- Render speed -------------------------------------------------------------------------------------

void tx_speed_add(tx_speed_ring *ring, uint64_t ms) {
    // The atomic increment gives each caller its own entry until the ring wraps.
    const uint32_t i = ring->counter.fetch_add(1) % TX_SPEED_RING;
    ring->at[i].store(platform_raw_ms());
    // A render quicker than 1 ms is stored as 1, and an oversized time is capped instead of
    // wrapping.
    ring->ms[i].store(uint32_t(std::clamp<uint64_t>(ms, 1, UINT32_MAX)));
}

uint64_t transmitter_render_figure(transmitter *t, bool bulk) {
    if (!t) return 0;
    // In sample-clock mode the configured time is packed as if measured: 300 ms gives 4 in the
    // upper 32 bits and 300 in the lower. With no time configured the figure is 0.
    if (platform_sample_clock_enabled()) return sim_render_ms() ? (uint64_t(4) << 32) + sim_render_ms() : 0;
    const tx_speed_ring &ring = bulk ? t->speed_bulk : t->speed_sb;
    uint32_t ms[TX_SPEED_RING];
    uint64_t at[TX_SPEED_RING];
    for (int i = 0; i < TX_SPEED_RING; i++) {
        at[i] = ring.at[i].load();
        ms[i] = ring.ms[i].load();
    }
    return render_figure(ms, at, TX_SPEED_RING, platform_raw_ms());
}

uint64_t transmitter_render_ms_per_frame(transmitter *t, bool bulk) {
    // Hands on the figure unchanged, so in sample-clock mode the upper half is set too and the
    // result is not a bare number of milliseconds.
    return transmitter_render_figure(t, bulk);
}

// ---- Simulated hold -------------------------------------------------------------------------------------

bool transmitter_render_pending(transmitter *t) {
    if (!t) return false;
    const uint64_t until = t->sim_hold_until.load();
    // While a hold end is set it alone decides, and the counter is ignored: false before the end,
    // true from then on. It goes back to the counter only when the end is cleared.
    if (until != 0) return platform_time_ms() >= until;
    return t->render_pending.load() > 0;
}

bool transmitter_sim_hold_due(transmitter *t) {
    if (!t) return false;
    const uint64_t until = t->sim_hold_until.load();
    return until != 0 && platform_time_ms() >= until;
}

bool tx_sim_hold(transmitter *t, uint64_t from_ms, uint32_t frames, uint64_t seq, bool eligible) {
    const uint64_t pf = sim_per_frame_ms();
    if (frames == 0 || pf == 0) return false;
    // Simulated renders queue one behind another. With from_ms 1000, the clock at 1200 and 3
    // frames of 100 ms, the hold runs from 1200 to 1500 and the clock moves to 1500, even if a cut
    // then shortens the wait.
    const uint64_t start = std::max(from_ms, t->sim_clock);
    uint64_t end = start + uint64_t(frames) * pf;
    t->sim_clock = end;
    platform_mutex_lock(t->mutex);
    // Only a numbered, eligible request records its hold for a later cut. A pre-render passes
    // sequence 0 and always waits its full time while the transmitter runs.
    if (seq != 0 && eligible) {
        t->sim_hold_seq = seq;
        t->sim_hold_start = start;
        t->per_frame_ms = pf;
        t->sim_hold_frames = frames;
        const uint64_t restop = restop_end_locked(t);
        if (restop != 0) end = std::min(end, restop);
    }
    if (platform_time_ms() >= end) {
        t->sim_hold_seq = 0;
        platform_mutex_unlock(t->mutex);
        return false;
    }
    t->sim_hold_until.store(end);
    platform_mutex_unlock(t->mutex);
    // Returning true means the counter was lowered here and sim_hold_until is still set; the
    // caller has to settle both.
    t->render_pending.fetch_sub(1);
    platform_lock hold(t->mutex);
    // The end is read afresh on each pass, as tx_sim_restop_locked may bring it forward during the
    // wait.
    while (t->running.load() && platform_time_ms() < t->sim_hold_until.load())
        platform_condvar_wait_timeout(t->cond, t->mutex, 1);
    t->sim_hold_seq = 0;
    return true;
}

void tx_sim_restop_locked(transmitter *t) {
    if (t->sim_hold_seq == 0) return;
    const uint64_t end = restop_end_locked(t);
    // A cut may only shorten the hold, never extend it. The broadcast wakes tx_sim_hold to read
    // the new end.
    if (end != 0 && end < t->sim_hold_until.load()) {
        t->sim_hold_until.store(end);
        platform_condvar_broadcast(t->cond);
    }
}

// Puts transmitter_render_pending back on its counter once a hold has been dealt with.
void tx_sim_hold_clear(transmitter *t) { t->sim_hold_until.store(0); }

// End of the last charged render in simulated time; the next hold starts no earlier.
uint64_t tx_sim_clock(transmitter *t) { return t->sim_clock; }

void tx_sim_clock_set(transmitter *t, uint64_t v) { t->sim_clock = v; }
