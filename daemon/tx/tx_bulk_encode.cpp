/*
 * Renders a burst plan to audio in three steps: a frame's payload slice is coded and modulated
 * raw, set between the edges of its neighbours, then band-filtered or shaped. Opening checks the
 * plan and makes the lasting parts in the arena; each later render rewinds to that point, so
 * frames do not depend on the order they are asked for. Whatever a caller puts in the same arena
 * after opening is therefore lost at the next render. The whole-burst calls at the end open an
 * encoder and run the frames in turn.
 */
#include "daemon/tx/tx_bulk_encode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/log.h"
#include "daemon/dsp/interleaver.h"
#include "daemon/tx/tx_shape.h"

namespace {

constexpr float kRate = 12000.0f;
constexpr float kSpacingHz = 50.0f;
constexpr int32_t kCarriers = 28;
// Neighbour edges around a frame: the band filter needs 2048 samples of context each side; the
// shaped render filters 2048 more so the envelope clip sees the filtered edges too.
constexpr size_t kPlainPad = 2048;
constexpr size_t kShapedPad = 4096;
constexpr float kShapeLoHz = 1450.0f;
constexpr float kShapeHiHz = 2950.0f;

// Frame i unfiltered into out (71808 samples): the OFDM preamble, then the coded frame's symbols,
// real parts. The arena comes back to where it was.
int raw_frame(bulk_encoder *e, uint32_t i, float *out) {
    const bulk_plan_frame &f = e->plan->frames[i];
    const arena_position mark = arena_mark(e->a);
    int rc = -2;
    byte_array bytes{const_cast<uint8_t *>(e->payload) + f.offset, f.capacity, f.capacity};
    byte_array coded{};
    ofdm_params *o = &e->ofdm;
    if (fec_chain_set_rate(e->chain, f.rung) && fec_chain_encode(e->chain, &bytes, &coded)) {
        const size_t nbits = (size_t)coded.length * 8;
        const size_t pre_cap = o->fft_len + o->cp_len, sym_cap = ofdm_modulated_len(o, nbits);
        auto *bits = static_cast<uint8_t *>(arena_alloc(e->a, nbits));
        auto *pre = static_cast<cf32 *>(arena_alloc(e->a, pre_cap * sizeof(cf32)));
        auto *sym = static_cast<cf32 *>(arena_alloc(e->a, (sym_cap ? sym_cap : 1) * sizeof(cf32)));
        if (bits && pre && sym) {
            unpack_bits(coded.data, bits, nbits);
            // The bulk lane's complete preamble: the OFDM preamble of this very record.
            const size_t np = ofdm_preamble_generate(o, pre, pre_cap);
            const size_t ns = ofdm_modulate(bits, nbits, sym, sym_cap, o);
            // The check comes before the first write to out, so a frame of the wrong length leaves
            // it untouched. Later steps place frames at multiples of 71808 samples, 5.984 s at
            // 12000 Hz, and a short or long one would shift what follows.
            if (np + ns != BULK_FRAME_SAMPLES) {
                log_write(LOG_ERROR, LOG_CAT_GENERAL,
                          "bulk_encode: frame %u stride %zu != %zu (rate %d) — fixed-length invariant broken", i,
                          np + ns, (size_t)BULK_FRAME_SAMPLES, (int)f.rung);
            } else {
                for (size_t k = 0; k < np; k++) out[k] = pre[k].re;
                for (size_t k = 0; k < ns; k++) out[np + k] = sym[k].re;
                rc = 0;
            }
        }
    }
    // Rewinding here, on failure too, lets raw_window render up to three frames while holding the
    // scratch of one at a time.
    arena_reset_to(e->a, mark);
    return rc;
}

// Frame i with its neighbours' edges: pad + 71808 + pad samples; the trailing pad only with_next.
int raw_window(bulk_encoder *e, uint32_t i, bool with_next, float *out, size_t pad) {
    // Zeros stand in for the missing neighbour before the first frame and after the last.
    std::fill(out, out + pad + BULK_FRAME_SAMPLES + pad, 0.0f);
    float *mid = out + pad;
    // Neighbours are rendered in the middle slot, their edge is copied out and the next render
    // overwrites the rest, so frame i has to come last. With a pad of 4096 the previous frame
    // gives its samples from 67712 on.
    if (i > 0) {
        if (raw_frame(e, i - 1, mid) != 0) return -2;
        std::memcpy(out, mid + BULK_FRAME_SAMPLES - pad, pad * sizeof(float));
    }
    if (with_next && i + 1 < e->plan->frame_count) {
        if (raw_frame(e, i + 1, mid) != 0) return -2;
        std::memcpy(mid + BULK_FRAME_SAMPLES, mid, pad * sizeof(float));
    }
    return raw_frame(e, i, mid);
}

// Frame i shaped: the frame with 2048 filtered samples each side, envelope-clipped at its rung's
// shaping index over the frame body, into band (75904 samples, frame at 2048).
int shaped_frame(bulk_encoder *e, uint32_t i, float *band) {
    const size_t wlen = kShapedPad + BULK_FRAME_SAMPLES + kShapedPad;
    const size_t blen = kPlainPad + BULK_FRAME_SAMPLES + kPlainPad;
    auto *win = static_cast<float *>(arena_alloc(e->a, wlen * sizeof(float)));
    if (!win || raw_window(e, i, true, win, kShapedPad) != 0) return -2;
    // The window holds 80000 samples and the filter returns 2048 to 77952, which leaves 2048
    // samples of context at either end.
    ofdm_tx_band_filter(win, wlen, kShapedPad - kPlainPad, kShapedPad - kPlainPad + blen, kPlainPad, band,
                        &e->ofdm);
    const int mode = tx_shape_bulk_mode(e->plan->frames[i].rung);
    if (tx_shape_frame_window(mode, kShapeLoHz, kShapeHiHz, band, blen, kPlainPad, kPlainPad + BULK_FRAME_SAMPLES,
                              nullptr) != 0)
        return -2;
    // Samples 1024 to 2048 of the band run straight into frame 0; keeping them spares
    // bulk_encoder_lead_in a second shaped render.
    if (i == 0) {
        std::memcpy(e->lead_in, band + kPlainPad - BULK_LEAD_IN_SAMPLES, sizeof e->lead_in);
        e->lead_in_ready = 1;
    }
    return 0;
}

bool plan_fits(const bulk_plan *plan, size_t payload_len) {
    if (plan->frame_count == 0 || plan->frame_count > BULK_MAX_FRAMES) return false;
    for (uint32_t i = 0; i < plan->frame_count; i++) {
        const bulk_plan_frame &f = plan->frames[i];
        // The sum is taken in 64 bits: in 32 bits an offset of 4294967290 with a capacity of 10
        // would wrap to 4 and pass.
        if ((uint64_t)f.offset + f.capacity > payload_len) return false;
    }
    return true;
}

}  // namespace

// Plan and payload are kept as pointers, so both must outlive the encoder. On failure out stays
// null, but what was already allocated remains in the arena until the caller rewinds it.
int bulk_encoder_open(const bulk_plan *plan, const uint8_t *payload, size_t payload_len, arena *a,
                      bulk_encoder **out) {
    if (out) *out = nullptr;
    if (!plan || !a || !out || (!payload && payload_len > 0) || !plan_fits(plan, payload_len)) return -1;
    auto *e = static_cast<bulk_encoder *>(arena_calloc(a, 1, sizeof(bulk_encoder)));
    if (!e) return -2;
    e->plan = plan;
    e->payload = payload;
    e->payload_len = payload_len;
    e->a = a;
    e->ofdm = ofdm_params_init(kRate, kSpacingHz, kCarriers, a);
    e->ofdm.tx_filter_off = 1;  // the encoder band-filters whole windows itself
    ofdm_enable_bit_interleaver(&e->ofdm, FEC_CODEWORD_BITS);
    // No status of the setup calls is checked, so a null buffer is the sign that one of them
    // failed.
    if (!e->ofdm.sym_in || !e->ofdm.burst_a || !e->ofdm.block_bits_buf) return -2;
    e->chain = fec_chain_create(plan->frames[0].rung, a);
    if (!e->chain) return -2;
    // Every rung is made now, so the per-frame rewinds never drop a coder the chain keeps.
    for (uint32_t i = 0; i < plan->frame_count; i++) {
        if (!fec_chain_set_rate(e->chain, plan->frames[i].rung)) return -2;
    }
    // Encoder, OFDM buffers and coders lie below this mark and survive the rewinds; anything else
    // that must last has to be allocated before it.
    e->mark = arena_mark(a);
    *out = e;
    return 0;
}

// May be changed between frames, as neighbours are taken raw in both modes. An encoder starts
// unshaped because open zeroes it.
void bulk_encoder_set_shaping(bulk_encoder *enc, int flag) {
    if (enc) enc->shaping = flag ? 1 : 0;
}

int bulk_encoder_frame(bulk_encoder *enc, uint32_t index, float *out) {
    if (!enc || !out || index >= enc->plan->frame_count) return -1;
    arena_reset_to(enc->a, enc->mark);
    const size_t blen = kPlainPad + BULK_FRAME_SAMPLES + kPlainPad;
    auto *band = static_cast<float *>(arena_alloc(enc->a, blen * sizeof(float)));
    int rc = -2;
    if (band && enc->shaping) {
        rc = shaped_frame(enc, index, band);
        if (rc == 0) std::memcpy(out, band + kPlainPad, BULK_FRAME_SAMPLES * sizeof(float));
    } else if (band) {
        rc = raw_window(enc, index, true, band, kPlainPad);
        if (rc == 0) ofdm_tx_band_filter(band, blen, kPlainPad, kPlainPad + BULK_FRAME_SAMPLES, kPlainPad, out,
                                         &enc->ofdm);
    }
    arena_reset_to(enc->a, enc->mark);
    return rc;
}

int bulk_encoder_lead_in(bulk_encoder *enc, float *samples) {
    if (!enc || !samples) return -1;
    arena_reset_to(enc->a, enc->mark);
    const size_t blen = kPlainPad + BULK_FRAME_SAMPLES + kPlainPad;
    auto *band = static_cast<float *>(arena_alloc(enc->a, blen * sizeof(float)));
    int rc = band ? 0 : -2;
    float lead[BULK_LEAD_IN_SAMPLES];
    if (rc == 0 && enc->shaping) {
        // A shaped frame 0 fills lead_in, so it is rendered here just when that frame has not been
        // made yet.
        if (!enc->lead_in_ready) rc = shaped_frame(enc, 0, band);
        if (rc == 0) std::memcpy(lead, enc->lead_in, sizeof lead);
    } else if (rc == 0) {
        auto *cut = static_cast<float *>(arena_alloc(enc->a, BULK_LEAD_IN_SAMPLES * sizeof(float)));
        // The next frame is left out: filtering samples 1024 to 2048 with 2048 of context reaches
        // no further than 4096, well inside frame 0.
        rc = cut ? raw_window(enc, 0, false, band, kPlainPad) : -2;
        if (rc == 0) {
            ofdm_tx_band_filter(band, blen, kPlainPad - BULK_LEAD_IN_SAMPLES, kPlainPad, kPlainPad, cut,
                                &enc->ofdm);
            std::memcpy(lead, cut, sizeof lead);
        }
    }
    if (rc == 0) {
        // The lead-in is added to what is there, so samples must be initialised beforehand; a
        // failed render leaves them as they were.
        for (size_t i = 0; i < BULK_LEAD_IN_SAMPLES; i++) samples[i] += lead[i];
    }
    arena_reset_to(enc->a, enc->mark);
    return rc;
}

int bulk_encode_into(const bulk_plan *plan, const uint8_t *payload, size_t payload_len, arena *a, float *out,
                     size_t capacity) {
    if (!out || !plan) return -1;
    if (capacity < (size_t)plan->frame_count * BULK_FRAME_SAMPLES) return -1;
    const arena_position start = a ? arena_mark(a) : arena_position{};
    bulk_encoder *e = nullptr;
    int rc = bulk_encoder_open(plan, payload, payload_len, a, &e);
    // A failure ends the loop with the earlier frames already written to out.
    for (uint32_t i = 0; rc == 0 && i < plan->frame_count; i++) {
        rc = bulk_encoder_frame(e, i, out + (size_t)i * BULK_FRAME_SAMPLES);
    }
    if (a) arena_reset_to(a, start);
    return rc;
}

// The result overwrites out without freeing it, so a burst already held there must be released
// first.
int bulk_encode_burst(const bulk_plan *plan, const uint8_t *payload, size_t payload_len, arena *a,
                      bulk_burst *out) {
    if (!out) return -1;
    *out = bulk_burst{};
    // Checking the count before the allocation caps it at 64 x 71808 = 4595712 floats.
    if (!plan || !a || plan->frame_count == 0 || plan->frame_count > BULK_MAX_FRAMES) return -1;
    const size_t n = (size_t)plan->frame_count * BULK_FRAME_SAMPLES;
    auto *samples = static_cast<float *>(std::malloc(n * sizeof(float)));
    if (!samples) return -2;
    int rc = bulk_encode_into(plan, payload, payload_len, a, samples, n);
    if (rc != 0) {
        std::free(samples);
        return rc;
    }
    *out = bulk_burst{.samples = samples, .count = n, .stride = BULK_FRAME_SAMPLES};
    return 0;
}

void bulk_burst_free(bulk_burst *burst) {
    if (!burst) return;
    // The struct is emptied afterwards, so a second call frees a null pointer and does nothing.
    std::free(burst->samples);
    *burst = bulk_burst{};
}
