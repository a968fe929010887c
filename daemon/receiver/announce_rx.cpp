// The announce demodulator's driver: the plain step, the wide-offset retry, the second stage
// (equaliser, then tracker) and the start re-search, with the burst baseband and matched filter
// those stages share.
#include "daemon/receiver/announce_rx.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/arena.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/phasor.h"
#include "daemon/frames/announce.h"
#include "daemon/modem/psk.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx_internal.h"

namespace {

constexpr float k_fs = 12000.0f;
constexpr double k_two_pi = 6.283185307179586;
constexpr int64_t k_wide_window = 8192;
constexpr int64_t k_wide_min_window = 2000;
constexpr float k_wide_half_band = 261.0f;
constexpr float k_bb_half_band = 189.0f;
// A line ratio of 10 is enough to report an offset. Past k_wide_max_hz a retry is entered only at
// k_wide_sure_ratio or more, which is also the least ratio announce_rx_notice_hz accepts.
constexpr float k_wide_accept_ratio = 10.0f;
constexpr float k_wide_min_hz = 18.0f;
constexpr float k_wide_max_hz = 100.0f;
constexpr float k_wide_sure_ratio = 16.0f;
constexpr float k_min_quality = 2.2f;
constexpr float k_notice_inf_hz = 90.0f;
constexpr int64_t k_search_back = 8120;  // a re-searched start lies at most this far before the detected one
constexpr int64_t k_search_ahead = 300;
constexpr int64_t k_wide_take = 8040;
constexpr int64_t k_bb_before = 800;
// With 800 samples ahead of the start this leaves 9082 from it on, 1162 more than the 7920 of a
// burst, so the band-pass has margin on both sides.
constexpr int64_t k_bb_len = 9882;
constexpr int k_max_starts = 3;

// The tables are static because psk_params keeps pointers to them after the call that set it up
// has returned.
std::once_flag g_once;
uint8_t g_known[ANN_HUNT_SYMBOLS];
cf32 g_ksym[ANN_HUNT_SYMBOLS];

std::once_flag g_rrc_once;
float g_rrc[ANN_RX_RRC_TAPS];

// call_once makes concurrent callers wait until the tables are filled, so a thread that returns
// from here can use them at once.
void tables_init() {
    std::call_once(g_once, [] { ann_known_layout(g_known, g_ksym); });
}

// Root-raised-cosine pulse with roll-off 0.35, t counted in symbols from the centre tap. The
// general formula is 0/0 at t = 0 and at |t| = 1 / (4 beta), about 0.714, so both points take
// their limit values instead.
void rrc_init() {
    constexpr double beta = 0.35, pi = 3.14159265358979323846;
    double energy = 0.0;
    for (int i = 0; i < ANN_RX_RRC_TAPS; i++) {
        const double t = double(i - ANN_RX_HALF_PULSE) / double(ANN_RX_SPS);
        double h;
        if (t == 0.0)
            h = 1.0 - beta + 4.0 * beta / pi;
        else if (std::fabs(std::fabs(t) - 1.0 / (4.0 * beta)) < 1e-6)
            h = 0.2606034;
        else
            h = (std::sin(pi * (1.0 - beta) * t) + 4.0 * beta * t * std::cos(pi * (1.0 + beta) * t)) /
                (pi * t * (1.0 - (4.0 * beta * t) * (4.0 * beta * t)));
        g_rrc[i] = float(h);
        energy += h * h;
    }
    // Makes the squares of the taps sum to 1, so the matched filter's gain does not depend on the
    // number of taps. The fallback of 1 avoids dividing by a zero energy.
    const double scale = energy > 0.0 ? 1.0 / std::sqrt(energy) : 1.0;
    for (float &g : g_rrc) g = float(double(g) * scale);
}

// Runs before every plain demodulation as well as in announce_rx_setup, so these fields are put
// back even if the caller changed them in between. One mask serves both as known_flags and as the
// context of the fit callback, so the two agree on which symbols are known.
void set_announce_fields(psk_params *p) {
    tables_init();
    p->skip_samples = ANN_SYNC_SKIP_SAMPLES;
    p->hunt_symbols = ANN_HUNT_SYMBOLS;
    p->ref_offset_symbols = 10.5f;
    p->known_flags = g_known;
    p->known_count = ANN_HUNT_SYMBOLS;
    p->known_symbols = g_ksym;
    p->fit_fn = announce_code_fit_masked;
    p->fit_ctx = g_known;
}

void report_init(announce_rx_report *r) {
    *r = announce_rx_report{};
    // NaN stands for "not measured", since 0 Hz is a valid offset. announce_rx_notice_hz relies on
    // this through its isfinite test.
    r->offset_hz = NAN;
    r->wide_offset_hz = NAN;
}

bool plain_decode(psk_params *p, arena *a, const float *samples, int64_t n, uint8_t *frame_out, float *freq_out,
                  float *llr_mean_out) {
    set_announce_fields(p);
    *freq_out = NAN;
    *llr_mean_out = 0.0f;
    // Leaves before freq_out is stored in the parameters, so no exit from this function leaves
    // that pointer set.
    if (n <= 0) return false;
    p->freq_out = freq_out;
    const arena_position mark = arena_mark(a);
    // Two soft values per symbol, and 8 spare for rounding and edge symbols.
    const size_t soft_cap = 2 * size_t(n) / ANN_RX_SPS + 8;
    auto *copy = static_cast<cf32 *>(arena_alloc(a, size_t(n) * sizeof(cf32)));
    auto *soft = static_cast<float *>(arena_alloc(a, soft_cap * sizeof(float)));
    bool ok = false;
    if (copy && soft) {
        for (int64_t i = 0; i < n; i++) copy[i] = {samples[i], 0.0f};
        size_t got = 0;
        psk_demodulate(copy, size_t(n), soft, soft_cap, &got, p);
        // The decoder and the mean below read ANN_RX_SOFT values, so a shorter output counts as no
        // frame. The mean is taken even when decoding fails, which lets the report show how strong
        // the soft values were.
        if (got >= size_t(ANN_RX_SOFT)) {
            ok = announce_air_decode_soft(soft, frame_out, nullptr);
            double sum = 0.0;
            for (int i = 0; i < ANN_RX_SOFT; i++) sum += std::fabs(double(soft[i]));
            *llr_mean_out = float(sum / double(ANN_RX_SOFT));
        }
    }
    // The callers pass the address of a local variable; a pointer left here would dangle once they
    // return.
    p->freq_out = nullptr;
    arena_reset_to(a, mark);
    return ok;
}

// Complex baseband around carrier + offset, 0 Hz and zero phase reference at start; base is the
// index of its first sample in samples.
cf32 *ann_baseband(arena *a, const float *samples, int64_t count, int64_t start, float carrier, float offset,
                   int64_t *base_out, int64_t *n_out) {
    // The returned samples live in the arena, so the caller marks it before the call and resets it
    // when done with them. The burst begins at index start - base: start 5000 gives base 4200 and
    // index 800, while start 300 gives base 0 and index 300.
    const int64_t base = std::max<int64_t>(start - k_bb_before, 0);
    if (base >= count) return nullptr;
    const int64_t n = std::min(count - base, k_bb_len);
    auto *x = static_cast<cf32 *>(arena_alloc(a, size_t(n) * sizeof(cf32)));
    if (!x) return nullptr;
    for (int64_t i = 0; i < n; i++) x[i] = {samples[base + i], 0.0f};
    const float f = carrier + offset;
    // Filtering comes before mixing because the real input also has a mirror image at negative
    // frequencies; the analytic band-pass removes it, and mixing then brings just the wanted band
    // to 0 Hz.
    fft_filter_bandpass_analytic(x, size_t(n), k_fs, f - k_bb_half_band, f + k_bb_half_band, a);
    const double w = -k_two_pi * double(f) / double(k_fs);
    // The oscillator begins at base, not at start, so its first phase is w * (base - start); it
    // then passes through zero exactly at the burst's first sample.
    dphasor ph = dphasor_make(w * double(base - start), w);
    for (int64_t i = 0; i < n; i++) {
        x[i] = cf32_mul(x[i], dphasor_value(ph));
        dphasor_step(&ph);
    }
    *base_out = base;
    *n_out = n;
    return x;
}

// Matched-filter output of each symbol of the burst starting at index s0 of x[n].
void matched_filter(const cf32 *x, int64_t n, int64_t s0, cf32 *y) {
    const float *g = announce_rrc_taps();
    for (int i = 0; i < ANN_RX_SYMBOLS; i++) {
        // c is the centre of symbol i, and the taps are even around it, so a plain sum of products
        // is the matched filter. k0 and k1 cut off the taps that would reach before x[0] or past
        // x[n - 1]; a symbol wholly outside gives k1 <= k0 and an output of zero.
        const int64_t c = s0 + ANN_RX_HALF_PULSE + int64_t(ANN_RX_SPS) * i;
        const int64_t k0 = std::max<int64_t>(0, ANN_RX_HALF_PULSE - c);
        const int64_t k1 = std::min<int64_t>(ANN_RX_RRC_TAPS, n - c + ANN_RX_HALF_PULSE);
        float re = 0.0f, im = 0.0f;
        for (int64_t k = k0; k < k1; k++) {
            const cf32 v = x[c - ANN_RX_HALF_PULSE + k];
            re += v.re * g[k];
            im += v.im * g[k];
        }
        y[i] = {re, im};
    }
}

// Second stage: 0 no frame, 1 from the equaliser, 2 from the tracker.
int eq_then_track(arena *a, const float *samples, int64_t count, int64_t start, float carrier, float offset,
                  uint8_t *frame_out, announce_rx_report *r) {
    const arena_position mark = arena_mark(a);
    // Counted before the baseband is built, so an attempt that fails for lack of samples or memory
    // counts too. track_tries rises only once the equaliser has failed.
    r->eq_tries++;
    int64_t base = 0, n = 0;
    const cf32 *x = ann_baseband(a, samples, count, start, carrier, offset, &base, &n);
    if (!x) {
        arena_reset_to(a, mark);
        return 0;
    }
    cf32 y[ANN_RX_SYMBOLS];
    // Taken while x is still valid: y is on the stack and outlives the arena reset below, which
    // the tracker depends on.
    matched_filter(x, n, start - base, y);
    float soft[ANN_RX_SOFT];
    eq_on_bb(a, x, size_t(n), start - base, soft);
    arena_reset_to(a, mark);
    if (announce_air_decode_soft(soft, frame_out, nullptr)) return 1;
    r->track_tries++;
    return track_decode(y, frame_out) ? 2 : 0;
}

// Carrier phase at s of a burst offset by w_hz, from the two sync halves of the templates.
float wide_phase(const cf32 *r, int64_t n, float carrier, float w_hz) {
    const announce_template_set *set = announce_templates(carrier);
    // Without both sync halves there is nothing to measure against, and the demodulator starts
    // from phase 0.
    if (!set || set->segment_count < 2) return 0.0f;
    double re = 0.0, im = 0.0;
    const double w = -k_two_pi * double(w_hz) / double(k_fs);
    for (int s = 0; s < 2; s++) {
        const int64_t o = set->offset[s], len = set->length[s];
        if (len <= 0 || o + len > n) continue;
        // Each half starts its oscillator at its own offset, so both refer to the same time zero,
        // r[0]. Their products then add in phase and the stronger half weighs more. A half that
        // runs past n is left out; if neither fits, atan2(0, 0) gives 0.
        dphasor ph = dphasor_make(w * double(o), w);
        for (int64_t t = 0; t < len; t++, dphasor_step(&ph)) {
            const int64_t k = o + t;
            const cf32 v = cf32_mul_conj(cf32_mul(r[k], dphasor_value(ph)), set->waveform[s][t]);
            re += v.re;
            im += v.im;
        }
    }
    return float(std::atan2(im, re));
}

// The wide check over one window: a better (higher ratio) success replaces the held one.
void wide_window(arena *a, const float *samples, int64_t from, int64_t len, float carrier, bool *have, float *hz,
                 float *ratio) {
    // Also covers the window before a burst near the beginning of the buffer: a detected start of
    // 1500 leaves just 1500 samples there, and the check is skipped.
    if (len < k_wide_min_window) return;
    const arena_position mark = arena_mark(a);
    auto *x = static_cast<cf32 *>(arena_alloc(a, size_t(len) * sizeof(cf32)));
    if (x) {
        for (int64_t i = 0; i < len; i++) x[i] = {samples[from + i], 0.0f};
        fft_filter_bandpass_analytic(x, size_t(len), k_fs, carrier - k_wide_half_band, carrier + k_wide_half_band,
                                     a);
        float f = 0.0f, q = 0.0f;
        // With a held ratio of 8, a second window at 12 takes over and one at 6 changes nothing.
        if (wide_offset(a, x, size_t(len), carrier, &f, &q) && (!*have || q > *ratio)) {
            *have = true;
            *hz = f;
            *ratio = q;
        }
    }
    arena_reset_to(a, mark);
}

// The wide-offset retry at the found starts; true with a frame.
bool wide_retry(psk_params *p, arena *a, const float *samples, int64_t count, int64_t start, int64_t lower,
                float w_hz, uint8_t *frame_out, announce_rx_report *r) {
    const float carrier = p->carrier_hz;
    int64_t starts[k_max_starts];
    float q = 0.0f;
    const int found = search_starts(a, samples, count, std::max(start - k_search_back, lower), start + k_search_ahead,
                                    k_max_starts, carrier, w_hz, starts, &q);
    // Stored before the tests below, because announce_rx_notice_hz needs the quality even when no
    // retry follows.
    r->start_quality = q;
    // Written as a negated comparison so that a NaN quality is refused too. An offset above 100 Hz
    // gets this far for the sake of its start quality and is not demodulated.
    if (!(q >= k_min_quality) || std::fabs(w_hz) > k_wide_max_hz) return false;
    r->wide_tries++;
    for (int i = 0; i < found; i++) {
        const int64_t s = starts[i];
        if (s >= count || count - s < ANN_RX_SPAN) continue;
        const int64_t n = std::min(count - s, k_wide_take);
        const arena_position mark = arena_mark(a);
        auto *x = static_cast<cf32 *>(arena_alloc(a, size_t(n) * sizeof(cf32)));
        float phase = 0.0f;
        if (x) {
            for (int64_t k = 0; k < n; k++) x[k] = {samples[s + k], 0.0f};
            fft_filter_bandpass_analytic(x, size_t(n), k_fs, carrier - k_wide_half_band, carrier + k_wide_half_band,
                                         a);
            phase = wide_phase(x, n, carrier, w_hz);
        }
        // Only the phase is needed from here on; plain_decode filters nothing from x and takes its
        // own copy of the samples, so the space is given back first.
        arena_reset_to(a, mark);
        const float saved_phase = p->phase0;
        // The parameters belong to the caller and serve the later stages, so phase and carrier are
        // moved for this one demodulation and restored whether or not it succeeds.
        p->phase0 = phase;
        p->carrier_hz = carrier + w_hz;
        float f = NAN, m = 0.0f;
        const bool ok = plain_decode(p, a, samples + s, n, frame_out, &f, &m);
        p->phase0 = saved_phase;
        p->carrier_hz = carrier;
        if (ok) {
            // The demodulator measures against the shifted carrier, so the two add up: 30 Hz found
            // here and -1.5 Hz left over report 28.5 Hz.
            r->offset_hz = std::isnan(f) ? w_hz : w_hz + f;
            r->start = s;
            r->outcome = ANN_RX_WIDE_OFFSET;
            return true;
        }
    }
    return false;
}

}  // namespace

// The mask marks the mid-amble symbols, which carry no code bits.
float announce_code_fit_masked(const cf32 *symbols, size_t count, int mode, float bar, void *ctx) {
    const auto *mask = static_cast<const uint8_t *>(ctx);
    float soft[ANNOUNCE_SOFT_VALUES];
    int pairs = 0;
    // Packs the unmasked symbols together: with mask 0, 1, 0 symbols 0 and 2 become pairs 0 and 1.
    // The bound on pairs keeps soft from overflowing. The mask must hold at least as many entries
    // as symbols are read; a null mask takes them all.
    for (size_t j = 0; j < count && pairs < ANNOUNCE_SOFT_PAIRS; j++) {
        if (mask && mask[j]) continue;
        soft[2 * pairs] = symbols[j].re;
        soft[2 * pairs + 1] = symbols[j].im;
        pairs++;
    }
    return announce_code_fit(soft, pairs, mode != 0, bar);
}

const float *announce_rrc_taps() {
    std::call_once(g_rrc_once, rrc_init);
    return g_rrc;
}

void announce_layout_build(announce_layout *layout) {
    layout->count = ANN_RX_SYMBOLS;
    for (int32_t i = 0; i < ANN_RX_SYMBOLS; i++) {
        int32_t idx = 0;
        // idx has two meanings: the position among the data symbols for a data symbol, the
        // position among the known ones otherwise. Hence it goes to data_index in one case and to
        // ann_known_symbol in the other.
        const int kind = ann_stream_kind(i, &idx);
        layout->position[i] = ANN_RX_HALF_PULSE + ANN_RX_SPS * i;
        layout->kind[i] = kind;
        layout->data_index[i] = kind == ANN_KIND_DATA ? idx : 0;
        layout->known[i] = kind == ANN_KIND_DATA ? cf32{0.0f, 0.0f} : ann_known_symbol(idx);
    }
}

void announce_rx_setup(psk_params *params) {
    if (params) set_announce_fields(params);
}

// Tries the stages from the plain one to the start search and stops at the first frame. offset is
// used just by the equaliser and tracker at the detected start; lower limits how far back either
// search may go.
bool announce_rx_decode(psk_params *params, arena *a, const float *samples, int64_t count, int64_t start,
                        int64_t lower, float phase, float offset, uint8_t *frame_out,
                        announce_rx_report *report) {
    announce_rx_report local;
    announce_rx_report *r = report ? report : &local;
    // Comes before the argument check so that a refused call also leaves a defined report.
    report_init(r);
    if (!params || !a || !samples || !frame_out || start < 0 || count < start) return false;
    const float carrier = params->carrier_hz;

    // 1. Plain demodulation at the detected start.
    params->phase0 = phase;
    float f = NAN, m = 0.0f;
    // A burst takes 7920 samples; what follows it is only more to band-pass.
    const bool plain =
        plain_decode(params, a, samples + start, std::min(count - start, k_wide_take), frame_out, &f, &m);
    r->llr_mean = m;
    if (plain) {
        r->outcome = ANN_RX_PLAIN;
        r->start = start;
        r->offset_hz = f;
        return true;
    }

    // 2. Wide offset: the window from the start, then the one before it unless the first convinced.
    bool have = false;
    float w_hz = 0.0f, ratio = 0.0f;
    wide_window(a, samples, start, std::min(count - start, k_wide_window), carrier, &have, &w_hz, &ratio);
    if (!(have && ratio >= k_wide_accept_ratio)) {
        const int64_t len = std::min(start, k_wide_window);
        wide_window(a, samples, start - len, len, carrier, &have, &w_hz, &ratio);
    }
    if (have && ratio >= k_wide_accept_ratio) {
        r->wide_offset_hz = w_hz;
        r->line_ratio = ratio;
        // At ratio 12 an offset of 60 Hz is retried, but 120 Hz is not; at ratio 17 the 120 Hz one
        // enters wide_retry, which records the start quality and then declines. Offsets under 18
        // Hz go straight to the next stage.
        if (std::fabs(w_hz) >= k_wide_min_hz && (ratio >= k_wide_sure_ratio || std::fabs(w_hz) <= k_wide_max_hz) &&
            wide_retry(params, a, samples, count, start, lower, w_hz, frame_out, r))
            return true;
    }

    // 3. Equaliser and tracker at the detected start.
    const int second = eq_then_track(a, samples, count, start, carrier, offset, frame_out, r);
    if (second != 0) {
        r->outcome = second == 1 ? ANN_RX_EQUALIZER : ANN_RX_TRACKER;
        r->start = start;
        return true;
    }

    // 4. Re-search the start around the detected one.
    const int64_t lo = std::max(start - k_search_back, lower);
    if (lo <= start + k_search_ahead) {
        r->search_tries++;
        int64_t starts[k_max_starts];
        const int found =
            search_starts(a, samples, count, lo, start + k_search_ahead, k_max_starts, carrier, 0.0f, starts, nullptr);
        for (int i = 0; i < found; i++) {
            // The candidates were searched for at zero offset and are tried at zero offset, not at
            // the one detected for the original start. The outcome does not tell which of the two
            // stages decoded.
            if (eq_then_track(a, samples, count, starts[i], carrier, 0.0f, frame_out, r) != 0) {
                r->outcome = ANN_RX_START_SEARCH;
                r->start = starts[i];
                return true;
            }
        }
    }
    r->outcome = ANN_RX_NONE;
    return false;
}

// Gives NaN unless both the line ratio and the start quality are convincing; the quality is filled
// in only when the wide retry ran. An offset of -45 Hz is returned as it is, whereas 95 and -95 Hz
// both become INFINITY and lose their sign.
float announce_rx_notice_hz(const announce_rx_report *report) {
    if (!report || !std::isfinite(report->wide_offset_hz) || report->line_ratio < k_wide_sure_ratio ||
        !(report->start_quality >= k_min_quality))
        return NAN;
    return std::fabs(report->wide_offset_hz) >= k_notice_inf_hz ? INFINITY : report->wide_offset_hz;
}

// Moves the detected sync by as much as the start moved: base 10000, given 1024 and found 900 make
// 9876. A result below zero, as from base 500 and found 100, falls back to base.
int64_t announce_rx_frame_sync(int64_t base, int64_t found, int64_t given) {
    const int64_t v = base + found - given;
    return v < 0 ? base : v;
}

// Runs the equaliser alone, without the tracker or a report. count needs no check here, as
// ann_baseband returns null when no samples are left from its base on.
bool announce_eq_try(arena *a, const float *samples, int64_t count, int64_t start, float carrier, float offset,
                     uint8_t *frame_out) {
    if (!a || !samples || !frame_out || start < 0) return false;
    const arena_position mark = arena_mark(a);
    int64_t base = 0, n = 0;
    const cf32 *x = ann_baseband(a, samples, count, start, carrier, offset, &base, &n);
    bool ok = false;
    if (x) {
        float soft[ANN_RX_SOFT];
        eq_on_bb(a, x, size_t(n), start - base, soft);
        ok = announce_air_decode_soft(soft, frame_out, nullptr);
    }
    arena_reset_to(a, mark);
    return ok;
}

// The tracker's counterpart of announce_eq_try; it works from the matched-filter outputs, one per
// symbol, rather than from the baseband itself.
bool announce_track_try(arena *a, const float *samples, int64_t count, int64_t start, float carrier,
                        float offset, uint8_t *frame_out) {
    if (!a || !samples || !frame_out || start < 0) return false;
    const arena_position mark = arena_mark(a);
    int64_t base = 0, n = 0;
    const cf32 *x = ann_baseband(a, samples, count, start, carrier, offset, &base, &n);
    bool ok = false;
    if (x) {
        cf32 y[ANN_RX_SYMBOLS];
        matched_filter(x, n, start - base, y);
        ok = track_decode(y, frame_out);
    }
    arena_reset_to(a, mark);
    return ok;
}
