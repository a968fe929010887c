/*
 * Turns payloads into a burst of OFDM audio, and one received frame back into its payload.
 * Rendering sizes the whole burst first, writes the lead-in tone, passes each payload through FEC
 * encoding, bit unpacking and modulation, then clips and low-passes the frames together. Decoding
 * goes the other way: it demodulates to soft bits, quantises them and tries one or two code rates.
 * Lengths come from the rung table and the record, so sender and receiver must use the same prefix
 * and sample rate. Arena space taken here is not handed back, so the caller has to reclaim it.
 */
#include "daemon/modem/fzevra_ofdm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/arena.h"
#include "common/byte_array.h"
#include "daemon/dsp/fec_chain.h"
#include "daemon/dsp/interleaver.h"
#include "daemon/dsp/ldpc.h"
#include "daemon/modem/ofdm.h"

namespace {

struct rung_row {
    int32_t rung;
    const char *name;
    int32_t rate_index;  // LDPC rate of the FEC chain
    bool psk8;           // 8PSK on every carrier, else QPSK
    // The smallest count that holds a 9720-bit codeword on the 21 carriers left by the 3 pilots.
    // QPSK carries 42 bits a symbol, 9720 / 42 = 231.4, so 232; 8PSK carries 63, 9720 / 63 =
    // 154.3, so 155.
    size_t payload_symbols;
};

// Lookups index this table by rung number, so row i must describe rung i.
constexpr rung_row kRungs[FZEVRA_OFDM_RUNGS] = {
    {.rung = 0, .name = "qpsk_1_2", .rate_index = LDPC_RATE_1_2, .psk8 = false, .payload_symbols = 232},
    {.rung = 1, .name = "qpsk_5_6", .rate_index = LDPC_RATE_5_6, .psk8 = false, .payload_symbols = 232},
    {.rung = 2, .name = "8psk_5_6", .rate_index = LDPC_RATE_5_6, .psk8 = true, .payload_symbols = 155},
};

constexpr float kCentreHz = 1600.0f;  // carrier band centre and lead-in tone
constexpr int32_t kPilots = 3;
constexpr float kMaxLeadMs = 2000.0f;
constexpr float kLeadRampS = 0.005f;  // the lead-in fades in over at most 5 ms
constexpr size_t kCodedBytesRoom = 2048;
constexpr size_t kSpare = 64;          // bytes past every buffer the modulator writes
constexpr size_t kSoftSpare = 1024;    // bytes past the soft-bit room
constexpr double kLowpassHz = 3000.0;  // smoothing after the clip
// Sixth-order Butterworth as three biquads, in the order they run.
constexpr double kButterworthQ[3] = {0.51763809, 0.70710678, 1.93185165};
constexpr long double kTwoPiL = 6.283185307179586476925286766559L;

// The comparison is false for NaN too, so a NaN rate is refused along with zero and negative ones.
bool record_ok(const fzevra_ofdm_params *p) { return p && p->sample_rate > 0.0f; }

// A negative prefix also becomes 16, which keeps the unsigned cast from producing a huge length.
uint64_t prefix_of(const fzevra_ofdm_params *p) {
    return p->cp_len > 0 ? (uint64_t)p->cp_len : (uint64_t)FZEVRA_OFDM_DEFAULT_CP;
}

// Rounds to the nearest sample: 250 ms at 12000 Hz gives 3000. Sizing and rendering both call
// this, so the first frame starts exactly where the length calculation put it.
size_t lead_in_samples(const fzevra_ofdm_params *p) {
    const float ms = std::clamp(p->lead_in_ms, 0.0f, kMaxLeadMs);
    return (size_t)std::floor(p->sample_rate * 0.001f * ms + 0.5f);
}

// The OFDM record of a rung's modulation class; false when a buffer is missing or the pilots did
// not come out scattered.
bool build_ofdm(ofdm_params *o, const fzevra_ofdm_params *c, int32_t rung, arena *a) {
    *o = ofdm_params_init_fzevra_geom(c->sample_rate, FZEVRA_OFDM_CARRIERS, prefix_of(c), kCentreHz, true, a);
    if (!o->sym_in || !o->sym_out) return false;
    ofdm_set_pilot_count(o, kPilots, true);
    if (!o->scattered) return false;
    o->rx_flags = c->rx_flags;
    if (fzevra_ofdm_rung_is_8psk(rung)) {
        for (int32_t k = 0; k < FZEVRA_OFDM_CARRIERS; k++) ofdm_set_carrier_modulation(o, k, OFDM_MOD_8PSK);
    }
    // Comes last because the block follows from the pilots and modulation set above.
    ofdm_enable_bit_interleaver(o, FEC_CODEWORD_BITS);
    return o->burst_a && o->burst_b && o->block_bits_buf && o->block_interleaved;
}

// Quantised soft bits through an FEC chain of the rate index; true with a converged, padded payload
// that fits out.
bool decode_soft(const int8_t *q, size_t count, int32_t rate_index, uint8_t *out, size_t capacity,
                 size_t *out_len, arena *a) {
    fec_chain *chain = fec_chain_create(rate_index, a);
    if (!chain) return false;
    byte_array payload{};
    if (!byte_array_create(&payload, a, kCodedBytesRoom) || payload.capacity == 0) return false;
    fec_decode_result r{};
    if (!fec_chain_decode_q(chain, q, count, &payload, &r) || !r.converged || !r.padding_found) return false;
    // Checked before the copy, so a payload too long for the caller leaves out untouched. A length
    // of 0 is a valid result.
    if (payload.length > capacity) return false;
    if (payload.length) std::memcpy(out, payload.data, payload.length);
    *out_len = payload.length;
    return true;
}

// Zero-phase 3 kHz low-pass: each section over the whole signal, forwards, then all again backwards.
void lowpass_zero_phase(float *x, size_t n, double rate) {
    // At 12000 Hz the cutoff is a quarter of the rate, so w is pi / 2 and cw practically 0.
    // Running both directions cancels the phase shift and squares the magnitude response, which
    // puts 3 kHz at 6 dB down instead of 3.
    const double w = 2.0 * M_PI * kLowpassHz / rate, cw = std::cos(w);
    for (int pass = 0; pass < 2; pass++) {
        for (double q : kButterworthQ) {
            const double alpha = std::sin(w) / (2.0 * q), norm = 1.0 + alpha;
            const double b0 = (1.0 - cw) / 2.0 / norm, b1 = (1.0 - cw) / norm, b2 = b0;
            const double a1 = -2.0 * cw / norm, a2 = (1.0 - alpha) / norm;
            // Each section starts from silence in each direction. Past inputs are kept in x1 and
            // x2 because x is overwritten in place.
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (size_t k = 0; k < n; k++) {
                const size_t i = pass == 0 ? k : n - 1 - k;
                const double in = x[i], y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1, x1 = in, y2 = y1, y1 = y;
                x[i] = (float)y;
            }
        }
    }
}

// NaN samples are passed over, since std::max keeps m when the comparison fails.
float peak_of(const float *x, size_t n) {
    float m = 0.0f;
    for (size_t i = 0; i < n; i++) m = std::max(m, std::fabs(x[i]));
    return m;
}

// The lead-in: a tone at the band centre, faded in.
void render_lead_in(float *out, size_t d, float rate) {
    // 60 samples at 12000 Hz, or half of a lead-in shorter than 120. With d below 2 this is 0, and
    // the division by r is then never reached.
    const size_t r = std::min<size_t>(d / 2, (size_t)std::floor(rate * kLeadRampS));
    for (size_t i = 0; i < d; i++) {
        // Reduced to one turn in long double before the cosine, so rounding stays small over a
        // long lead-in.
        long double th = std::fmod((long double)i * kTwoPiL * (long double)kCentreHz / (long double)rate, kTwoPiL);
        double v = std::cos((double)th);
        if (i < r) v *= 0.5 * (1.0 - std::cos(M_PI * (double)i / (double)r));
        out[i] = (float)v;
    }
}

// Per-burst state of a render: the two OFDM records (built when first needed) and one FEC chain.
struct burst_render {
    const fzevra_ofdm_params *p;
    arena *a;
    // Entry 0 is QPSK, entry 1 is 8PSK. Rungs 0 and 1 share entry 0 because their code rates
    // differ only in the FEC chain.
    ofdm_params rec[2];
    bool built[2] = {false, false};
    fec_chain *chain = nullptr;
    cf32 *pre = nullptr, *data = nullptr;
    size_t pre_len = 0;
    uint8_t *coded = nullptr, *bits = nullptr, *bytes = nullptr;
};

// One frame at out (its stride long); false on any failure.
bool render_frame(burst_render *b, const uint8_t *payload, size_t len, int32_t rung, float *out) {
    // An invalid rung has capacity 0, so an empty payload would pass this test; the burst length
    // check in fzevra_ofdm_render has refused such rungs before.
    if (len > fzevra_ofdm_rung_capacity(rung) || (len > 0 && !payload)) return false;
    const int cls = fzevra_ofdm_rung_is_8psk(rung) ? 1 : 0;
    if (!b->built[cls]) {
        if (!build_ofdm(&b->rec[cls], b->p, rung, b->a)) return false;
        b->built[cls] = true;
    }
    const int32_t rate = fzevra_ofdm_rung_code_rate(rung);
    // The chain is created at the first frame's rate and only switched afterwards, so mixed rungs
    // do not take a new chain from the arena for each frame.
    if (!b->chain) {
        b->chain = fec_chain_create(rate, b->a);
        if (!b->chain) return false;
    } else if ((int32_t)b->chain->rate != rate && !fec_chain_set_rate(b->chain, rate)) {
        return false;
    }
    if (len) std::memcpy(b->bytes, payload, len);
    byte_array in{b->bytes, len, len}, coded{b->coded, 0, kCodedBytesRoom};
    if (!fec_chain_encode(b->chain, &in, &coded)) return false;
    const size_t nbits = (size_t)coded.length * 8;
    unpack_bits(coded.data, b->bits, nbits);
    ofdm_params *o = &b->rec[cls];
    const size_t stride = fzevra_ofdm_frame_stride_rung(b->p, rung);
    if (ofdm_preamble_generate(o, b->pre, b->pre_len) != b->pre_len) return false;
    const size_t data_len = stride - b->pre_len;
    // A short count would leave a gap before the next frame, so only the full length is accepted:
    // at rung 0 with prefix 16, 144 preamble and 33408 data samples.
    if (ofdm_modulate(b->bits, nbits, b->data, data_len, o) != data_len) return false;
    for (size_t i = 0; i < b->pre_len; i++) out[i] = b->pre[i].re;
    for (size_t i = 0; i < data_len; i++) out[b->pre_len + i] = b->data[i].re;
    return true;
}

}  // namespace

fzevra_ofdm_params *fzevra_ofdm_params_default(fzevra_ofdm_params *p, float lead_in_ms) {
    if (!p) return p;
    *p = fzevra_ofdm_params{.sample_rate = 12000.0f,
                            .cp_len = FZEVRA_OFDM_DEFAULT_CP,
                            .lead_in_ms = lead_in_ms,
                            .clip_db = 6.0f,
                            .rx_flags = OFDM_RX_NOISE_WEIGHTS};
    return p;
}

bool fzevra_ofdm_rung_valid(int32_t rung) { return rung >= 0 && rung < FZEVRA_OFDM_RUNGS; }

// An invalid rung gets the 5/6 rate and no error, so validity has to be tested separately.
int32_t fzevra_ofdm_rung_code_rate(int32_t rung) {
    return fzevra_ofdm_rung_valid(rung) ? kRungs[rung].rate_index : LDPC_RATE_5_6;
}

bool fzevra_ofdm_rung_is_8psk(int32_t rung) { return fzevra_ofdm_rung_valid(rung) && kRungs[rung].psk8; }

size_t fzevra_ofdm_rung_capacity(int32_t rung) {
    if (!fzevra_ofdm_rung_valid(rung)) return 0;
    const int k = ldpc_get_k(kRungs[rung].rate_index);
    // Four bytes of the information block are withheld from the payload: k = 8100 gives 1012 - 4 =
    // 1008. The max keeps the unsigned result from wrapping when k is below 32.
    return (size_t)std::max(k / 8, 4) - 4;
}

const char *fzevra_ofdm_rung_name(int32_t rung) {
    return fzevra_ofdm_rung_valid(rung) ? kRungs[rung].name : "?";
}

size_t fzevra_ofdm_preamble_samples(const fzevra_ofdm_params *p) {
    return record_ok(p) ? FZEVRA_OFDM_FFT_LEN + prefix_of(p) : 0;
}

size_t fzevra_ofdm_payload_symbols_rung(const fzevra_ofdm_params *p, int32_t rung) {
    return record_ok(p) && fzevra_ofdm_rung_valid(rung) ? kRungs[rung].payload_symbols : 0;
}

size_t fzevra_ofdm_frame_stride_rung(const fzevra_ofdm_params *p, int32_t rung) {
    const size_t symbols = fzevra_ofdm_payload_symbols_rung(p, rung);
    // The extra symbol is the preamble. With prefix 16 a symbol is 144 samples, so rungs 0 and 1
    // take 233 * 144 = 33552 and rung 2 takes 156 * 144 = 22464.
    return symbols ? (symbols + 1) * fzevra_ofdm_preamble_samples(p) : 0;
}

size_t fzevra_ofdm_frame_stride(const fzevra_ofdm_params *p) { return fzevra_ofdm_frame_stride_rung(p, 0); }

size_t fzevra_ofdm_render_samples(const int32_t *rungs, size_t count, const fzevra_ofdm_params *p) {
    if (!record_ok(p) || count < 1 || count > FZEVRA_OFDM_MAX_FRAMES) return 0;
    size_t total = lead_in_samples(p);
    for (size_t i = 0; i < count; i++) {
        const size_t s = fzevra_ofdm_frame_stride_rung(p, rungs ? rungs[i] : 0);
        // One bad rung voids the whole length. A 250 ms lead-in with rungs 1 and 2 gives 3000 +
        // 33552 + 22464 = 59016 samples, 4918 ms at 12000 Hz.
        if (s == 0) return 0;
        total += s;
    }
    return total;
}

float fzevra_ofdm_air_ms(const int32_t *rungs, size_t count, const fzevra_ofdm_params *p) {
    const size_t n = fzevra_ofdm_render_samples(rungs, count, p);
    return n ? (float)n * 1000.0f / p->sample_rate : 0.0f;
}

size_t fzevra_ofdm_render(const uint8_t *const *payloads, const size_t *lengths, const int32_t *rungs,
                          size_t count, const fzevra_ofdm_params *p, float *out, size_t capacity, arena *a) {
    if (!payloads || !lengths || !rungs || !out || !a || !record_ok(p) || count < 1 ||
        count > FZEVRA_OFDM_MAX_FRAMES)
        return 0;
    const size_t total = fzevra_ofdm_render_samples(rungs, count, p);
    // The whole burst must fit before the first sample is written, since the later steps index out
    // without further bounds checks.
    if (total == 0 || total > capacity) return 0;
    const size_t d = lead_in_samples(p);
    render_lead_in(out, d, p->sample_rate);

    burst_render b{};
    b.p = p;
    b.a = a;
    b.pre_len = fzevra_ofdm_preamble_samples(p);
    // Row 0 has the largest symbol count, so one buffer serves frames of every rung.
    const size_t data_room = kRungs[0].payload_symbols * b.pre_len;
    b.pre = static_cast<cf32 *>(arena_alloc(a, b.pre_len * sizeof(cf32) + kSpare));
    b.data = static_cast<cf32 *>(arena_alloc(a, data_room * sizeof(cf32) + kSpare));
    b.coded = static_cast<uint8_t *>(arena_alloc(a, kCodedBytesRoom));
    // One byte per coded bit, so eight times the packed room.
    b.bits = static_cast<uint8_t *>(arena_alloc(a, kCodedBytesRoom * 8));
    b.bytes = static_cast<uint8_t *>(arena_alloc(a, kCodedBytesRoom));
    if (!b.pre || !b.data || !b.coded || !b.bits || !b.bytes) return 0;
    size_t at = d;
    for (size_t i = 0; i < count; i++) {
        if (!render_frame(&b, payloads[i], lengths[i], rungs[i], out + at)) return 0;
        at += fzevra_ofdm_frame_stride_rung(p, rungs[i]);
    }
    // One call covers all frames, so they share one gain. The lead-in is left out because it
    // already has amplitude 1, the peak asked for here.
    if (!fzevra_ofdm_modem_clip(out + d, total - d, p->sample_rate, p->clip_db, 1.0f)) return 0;
    return total;
}

bool fzevra_ofdm_modem_clip(float *samples, size_t count, float sample_rate, float clip_db, float peak) {
    if (!samples || count == 0 || !(sample_rate > 0.0f) || !(peak > 0.0f)) return false;
    const float m0 = peak_of(samples, count);
    if (m0 == 0.0f) return true;
    const bool clipped = clip_db > 0.0f;
    if (clipped) {
        // The clip level lies clip_db below the peak. 6 dB gives a factor of 1.995, so with m0 = 2
        // a sample of 2 scales to 1.995 and is cut to 1, while 0.5 becomes 0.499 and passes.
        const float g = (float)(std::exp((double)clip_db * 0.05 * std::log(10.0)) / (double)m0);
        for (size_t i = 0; i < count; i++) samples[i] = std::clamp(samples[i] * g, -1.0f, 1.0f);
    }
    // Has to follow the clip, because flattened peaks create energy above the band. Filtering
    // changes the peak again, hence the second measurement.
    lowpass_zero_phase(samples, count, sample_rate);
    const float m1 = peak_of(samples, count);
    if (m1 == 0.0f) return true;
    // Without clipping the gain comes from the peak before the filter, so the output peak is peak
    // * m1 / m0.
    const float g = clipped ? peak / m1 : peak / m0;
    for (size_t i = 0; i < count; i++) samples[i] *= g;
    return true;
}

size_t fzevra_ofdm_preamble_generate(const fzevra_ofdm_params *p, cf32 *out, size_t capacity, arena *a) {
    if (!record_ok(p) || !out || !a) return 0;
    const size_t len = fzevra_ofdm_preamble_samples(p);
    // Tested before the record is built, so a short buffer costs no arena space.
    if (capacity < len) return 0;
    ofdm_params o;
    if (!build_ofdm(&o, p, 0, a)) return 0;
    return ofdm_preamble_generate(&o, out, capacity);
}

bool fzevra_ofdm_decode_frame(const cf32 *in, size_t count, int32_t rung, int32_t alt_rung,
                              const fzevra_ofdm_params *p, uint8_t *out, size_t capacity, size_t *out_len,
                              int32_t *decoded_rung, arena *a) {
    if (out_len) *out_len = 0;
    if (decoded_rung) *decoded_rung = -1;
    if (!out || !a || !in || !record_ok(p) || !fzevra_ofdm_rung_valid(rung)) return false;
    int32_t alt = -1;
    // The second attempt reuses the same soft bits, which requires equal modulation. In the
    // present table only rungs 0 and 1 can stand in for each other; rung 2 has no partner.
    if (alt_rung >= 0 && fzevra_ofdm_rung_valid(alt_rung) && alt_rung != rung &&
        fzevra_ofdm_rung_is_8psk(alt_rung) == fzevra_ofdm_rung_is_8psk(rung))
        alt = alt_rung;
    const size_t stride = fzevra_ofdm_frame_stride_rung(p, rung);
    if (count < stride) return false;
    ofdm_params o;
    if (!build_ofdm(&o, p, rung, a)) return false;
    o.noise_ema_valid = 0;
    // Room for a whole interleaver block: 9744 bits (QPSK) or 9765 (8PSK).
    auto *soft = static_cast<float *>(arena_alloc(a, o.block_bits * sizeof(float) + kSoftSpare));
    auto *q = static_cast<int8_t *>(arena_alloc(a, o.block_bits));
    if (!soft || !q) return false;
    size_t n = 0;
    ofdm_demodulate(in, stride, fzevra_ofdm_preamble_samples(p), soft, o.block_bits, &n, &o);
    if (n < FEC_CODEWORD_BITS) return false;
    for (size_t i = 0; i < n; i++) {
        const float v = soft[i];
        // NaN becomes 0, no opinion on the bit, and must be caught before the cast. The rest is
        // limited and cut towards zero: 3.9 gives 3, -200 gives -127.
        q[i] = (int8_t)(!(v == v) ? 0 : v > 127.0f ? 127 : v < -127.0f ? -127 : (int)v);
    }
    // A frame never carries more than its rung's capacity. Silence (all soft values 0) converges on the
    // all-zero codeword, whose padding check passes a few bytes past the capacity: refused here.
    size_t len = 0;
    int32_t got = rung;
    bool ok = decode_soft(q, n, fzevra_ofdm_rung_code_rate(rung), out, capacity, &len, a) &&
              len <= fzevra_ofdm_rung_capacity(rung);
    // An attempt refused only for exceeding its rung's capacity has already written to out, so
    // after a false return out may hold leftover bytes.
    if (!ok && alt >= 0) {
        ok = decode_soft(q, n, fzevra_ofdm_rung_code_rate(alt), out, capacity, &len, a) &&
             len <= fzevra_ofdm_rung_capacity(alt);
        got = alt;
    }
    if (!ok) return false;
    if (out_len) *out_len = len;
    if (decoded_rung) *decoded_rung = got;
    return true;
}
