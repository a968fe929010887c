// Announce copies kept per lane, aligned with a new copy by their cross-correlation and demodulated
// added together.
#include "daemon/receiver/announce_combine.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "common/arena.h"
#include "daemon/dsp/fft.h"
#include "daemon/frames/announce.h"
#include "daemon/modem/psk.h"
#include "daemon/receiver/announce_rx.h"

namespace {

constexpr size_t k_corr_len = 16384;              // transform length: a window and the lags, zero-padded
constexpr float k_comb_rate = 12000.0f;
constexpr float k_comb_half_band_hz = 250.0f;  // the lane's band around its carrier

// The window of a copy: ANNCOMB_WINDOW samples from start - ANNCOMB_BEFORE, zeros where the buffer
// has none.
void window_of(const float *samples, int64_t count, int64_t start, float *w) {
    for (int64_t i = 0; i < ANNCOMB_WINDOW; i++) {
        const int64_t at = start - ANNCOMB_BEFORE + i;
        w[i] = at >= 0 && at < count ? samples[at] : 0.0f;
    }
}

// The spectrum of a window's analytic signal in the lane's band (twice the positive bins, the rest
// zero), k_corr_len bins.
void band_spectrum(const float *w, float carrier, float *pad, cf32 *half, cf32 *scratch, cf32 *spec) {
    std::fill(pad, pad + k_corr_len, 0.0f);
    std::copy(w, w + ANNCOMB_WINDOW, pad);
    fft_rfft(pad, k_corr_len, half, scratch);
    const double bin_hz = double(k_comb_rate) / double(k_corr_len);
    for (size_t k = 0; k < k_corr_len; k++) {
        const double f = double(k) * bin_hz;
        const bool in = k < k_corr_len / 2 && f >= carrier - k_comb_half_band_hz && f <= carrier + k_comb_half_band_hz;
        spec[k] = in ? cf32{2.0f * half[k].re, 2.0f * half[k].im} : cf32{0.0f, 0.0f};
    }
}

// How a kept copy lines up with the new one: the lag and carrier turn of their cross-correlation's
// peak, r[m] = sum over t of new[t] conj(old[t - m]), and its size against the copies' energies
// (near 1 for two clean copies of one frame, small for copies of unrelated frames, though the sync
// every frame begins with correlates a little).
struct alignment {
    int index;  // the kept copy
    long lag;
    cf32 turn;
    float rho;
};

float energy(const cf32 *spec) {
    double e = 0.0;
    for (size_t k = 0; k < k_corr_len; k++) e += double(cf32_norm(spec[k]));
    return float(e);
}

bool align(const cf32 *spec_new, float e_new, const cf32 *spec_old, cf32 *work, cf32 *corr, alignment *out) {
    for (size_t k = 0; k < k_corr_len; k++) work[k] = cf32_mul_conj(spec_new[k], spec_old[k]);
    fft_radix2(work, corr, k_corr_len, true);
    long best = 0;
    float best_norm = -1.0f;
    for (long m = -ANNCOMB_MAX_LAG; m <= ANNCOMB_MAX_LAG; m++) {
        const float v = cf32_norm(corr[size_t((m + long(k_corr_len)) % long(k_corr_len))]);
        if (v > best_norm) best_norm = v, best = m;
    }
    const float e_old = energy(spec_old);
    if (!(best_norm > 0.0f) || !(e_new > 0.0f) || !(e_old > 0.0f)) return false;
    const cf32 r = corr[size_t((best + long(k_corr_len)) % long(k_corr_len))];
    const float mag = std::sqrt(best_norm);
    out->lag = best;
    out->turn = {r.re / mag, r.im / mag};
    // The inverse transform is scaled by 1/n; the energies are of the unscaled spectra.
    out->rho = mag * float(k_corr_len) / std::sqrt(e_new * e_old);
    return true;
}

// Adds the analytic signal of a kept copy, moved by its lag and turned, to acc[ANNCOMB_WINDOW].
void accumulate(const cf32 *spec_old, const alignment &al, cf32 *time_old, cf32 *acc) {
    fft_radix2(spec_old, time_old, k_corr_len, true);
    for (long t = 0; t < ANNCOMB_WINDOW; t++) {
        const long s = t - al.lag;
        if (s < 0 || s >= long(k_corr_len)) continue;
        acc[t] = cf32_add(acc[t], cf32_mul(time_old[size_t(s)], al.turn));
    }
}

}  // namespace

anncomb *anncomb_create() {
    anncomb *c = new (std::nothrow) anncomb;
    if (!c) return nullptr;
    for (auto &lane : c->kept)
        for (anncomb_copy &k : lane) k.used = false;
    c->tries = c->combined = 0;
    return c;
}

void anncomb_destroy(anncomb *c) { delete c; }

bool anncomb_observe(anncomb *c, psk_params *params, arena *a, int32_t lane, uint64_t position, const float *samples,
                     int64_t count, int64_t start, float phase, float offset, uint8_t *frame, anncomb_result *result) {
    anncomb_result scratch_result;
    anncomb_result &r = result ? *result : scratch_result;
    r = anncomb_result{};
    if (!c || !params || !a || lane < 0 || lane >= ANNCOMB_LANES || !samples || !frame || start < 0) return false;
    const arena_position mark = arena_mark(a);
    auto *w = static_cast<float *>(arena_alloc(a, ANNCOMB_WINDOW * sizeof(float)));
    auto *sum = static_cast<float *>(arena_alloc(a, ANNCOMB_WINDOW * sizeof(float)));
    auto *pad = static_cast<float *>(arena_alloc(a, k_corr_len * sizeof(float)));
    auto *half = static_cast<cf32 *>(arena_alloc(a, (k_corr_len / 2 + 1) * sizeof(cf32)));
    cf32 *bufs[5];
    for (cf32 *&b : bufs) b = static_cast<cf32 *>(arena_alloc(a, k_corr_len * sizeof(cf32)));
    const bool room = w && sum && pad && half && std::all_of(bufs, bufs + 5, [](cf32 *b) { return b != nullptr; });
    bool ok = false;
    if (room) {
        cf32 *spec_new = bufs[0], *spec_old = bufs[1], *work = bufs[2], *time = bufs[3], *acc = bufs[4];
        window_of(samples, count, start, w);
        const float carrier = params->carrier_hz;
        band_spectrum(w, carrier, pad, half, work, spec_new);
        const float e_new = energy(spec_new);
        std::lock_guard<std::mutex> hold(c->lock);
        anncomb_copy *kept = c->kept[lane];
        // Every kept copy of the lane lined up with this one, the likeliest repeats first.
        alignment al[ANNCOMB_KEPT];
        int n = 0;
        for (int i = 0; i < ANNCOMB_KEPT; i++) {
            anncomb_copy &k = kept[i];
            if (k.used && k.position + uint64_t(ANNCOMB_AGE_LIMIT) < position) k.used = false;
            if (!k.used || k.position == position) continue;
            band_spectrum(k.samples, carrier, pad, half, work, spec_old);
            al[n].index = i;
            if (align(spec_new, e_new, spec_old, work, time, &al[n])) n++;
        }
        for (int i = 1; i < n; i++)
            for (int j = i; j > 0 && al[j].rho > al[j - 1].rho; j--) std::swap(al[j], al[j - 1]);
        // The tries: all copies that correlate nearly as well as the best together, then each alone.
        int joint = 0;
        while (joint < n && joint < ANNCOMB_MAX_PARTNERS && al[joint].rho >= ANNCOMB_JOINT_SHARE * al[0].rho) joint++;
        const int tries = (joint >= 2 ? 1 : 0) + std::min(n, int(ANNCOMB_PAIR_TRIES));
        for (int t = 0; t < tries && !ok; t++) {
            const int first = joint >= 2 ? (t == 0 ? 0 : t - 1) : t;
            const int last = joint >= 2 && t == 0 ? joint : first + 1;
            fft_radix2(spec_new, time, k_corr_len, true);
            for (long i = 0; i < ANNCOMB_WINDOW; i++) acc[i] = time[size_t(i)];
            for (int p = first; p < last; p++) {
                band_spectrum(kept[al[p].index].samples, carrier, pad, half, work, spec_old);
                accumulate(spec_old, al[p], time, acc);
            }
            for (long i = 0; i < ANNCOMB_WINDOW; i++) sum[i] = acc[i].re;
            r.tries++;
            c->tries++;
            announce_rx_report rep;
            if (!announce_rx_decode(params, a, sum, ANNCOMB_WINDOW, ANNCOMB_BEFORE, 0, phase, offset, frame, &rep))
                continue;
            c->combined++;
            r.partner = kept[al[first].index].position;
            r.lag = int32_t(al[first].lag);
            r.copies = last - first + 1;
            for (int p = first; p < last; p++) kept[al[p].index].used = false;
            ok = true;
        }
        if (!ok) {
            // Kept in place of a free slot, else of the oldest copy.
            int slot = 0;
            for (int i = 0; i < ANNCOMB_KEPT; i++) {
                if (!kept[i].used) {
                    slot = i;
                    break;
                }
                if (kept[i].position < kept[slot].position) slot = i;
            }
            kept[slot].used = true;
            kept[slot].position = position;
            std::copy(w, w + ANNCOMB_WINDOW, kept[slot].samples);
        }
    }
    arena_reset_to(a, mark);
    return ok;
}
