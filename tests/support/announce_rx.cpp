#include "tests/support/announce_rx.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/frames/announce.h"
#include "daemon/modem/psk.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx.h"
#include "tests/support/channel_sim.h"

namespace {

constexpr size_t k_arena_bytes = size_t(4) << 20;

// Each calling thread decodes on an arena of its own.
arena *thread_arena() {
    struct holder {
        arena *a = arena_create(k_arena_bytes);
        ~holder() { arena_destroy(a); }
    };
    static thread_local holder h;
    return h.a;
}

std::vector<cf32> sync_template(float carrier) {
    std::vector<cf32> t(PSK_SYNC_TEMPLATE_SAMPLES);
    psk_sync_generate(carrier, t.data(), t.size());
    return t;
}

// Analytic, band-limited copy of audio[from, from + len).
std::vector<cf32> analytic_of(const float *audio, size_t n, size_t from, size_t len, float carrier) {
    if (from > n) from = n;
    if (len > n - from) len = n - from;
    std::vector<cf32> x(len);
    for (size_t i = 0; i < len; i++) x[i] = {audio[from + i], 0.0f};
    fft_filter_bandpass_analytic(x.data(), len, 12000.0f, carrier - 189.0f, carrier + 189.0f, nullptr);
    return x;
}

// Carrier phase and offset at a burst start, measured on the sync as the receiver's detector does.
cf32 sync_at(const float *audio, size_t n, size_t start, float carrier, float *offset_hz) {
    const std::vector<cf32> t = sync_template(carrier);
    const std::vector<cf32> x = analytic_of(audio, n, start, PSK_SYNC_TEMPLATE_SAMPLES + 600, carrier);
    *offset_hz = 0.0f;
    if (x.size() < (size_t)PSK_SYNC_TEMPLATE_SAMPLES) return {0.0f, 0.0f};
    return psk_sync_correlate(x.data(), t.data(), t.size(), 12000.0f, offset_hz);
}

}  // namespace

float ann_rx_fit(const cf32 *symbols, size_t count, int mode, float best, void *ctx) {
    return announce_code_fit_masked(symbols, count, mode, best, ctx);
}

void ann_rx_params(psk_params *p, float carrier_hz, float phase0) {
    psk_params_init(p, PSK_TYPE_QPSK, nullptr, 0);
    p->carrier_hz = carrier_hz;
    p->phase0 = phase0;
    announce_rx_setup(p);
}

int ann_rx_render(const uint8_t *frame, float carrier_hz, float *out) {
    uint8_t air[ANNOUNCE_AIR_LEN];
    if (!frame || !out || announce_air_encode(frame, air) != 0) return -1;
    uint8_t bits[ANN_DATA_BITS];
    for (int i = 0; i < ANN_DATA_BITS; i++) bits[i] = (uint8_t)((air[i / 8] >> (7 - i % 8)) & 1);
    std::vector<cf32> burst(ANN_MODULATED_SAMPLES);
    if (ann_frame_generate(bits, carrier_hz, burst.data(), burst.size()) != (size_t)ANN_BURST_SAMPLES)
        return -1;
    for (int i = 0; i < ANN_BURST_SAMPLES; i++) out[i] = burst[i].re;
    return 0;
}

bool ann_rx_decode_at(const float *audio, size_t n, float carrier_hz, long start, ann_rx_result *r) {
    ann_rx_result local;
    if (!r) r = &local;
    *r = ann_rx_result();
    if (!audio || start < 0 || (size_t)start >= n) return false;
    r->start = start;
    float f = 0.0f;
    const cf32 c = sync_at(audio, n, (size_t)start, carrier_hz, &f);
    r->sync_hz = f;
    r->sync_phase = std::atan2(c.im, c.re);
    psk_params p;
    ann_rx_params(&p, carrier_hz, 0.0f);
    announce_rx_report rep;
    r->ok = announce_rx_decode(&p, thread_arena(), audio, (int64_t)n, start, 0, std::atan2(c.im, c.re), f, r->frame,
                               &rep);
    r->hunt_hz = rep.offset_hz;
    if (r->ok) {
        r->recovery = rep.outcome == ANN_RX_PLAIN ? 0 : rep.outcome;
        r->soft_count = ANNOUNCE_SOFT_VALUES;
        if (rep.start != start) {
            // Decoded at a start the demodulator found again: measure the sync there.
            r->start = (long)rep.start;
            sync_at(audio, n, (size_t)rep.start, carrier_hz, &r->sync_hz);
        }
    }
    return r->ok;
}

bool ann_rx_decode(const float *audio, size_t n, float carrier_hz, ann_rx_result *r) {
    ann_rx_result local;
    if (!r) r = &local;
    *r = ann_rx_result();
    if (!audio || n < (size_t)ANN_BURST_SAMPLES) return false;
    // A sync search for plain buffers (the station finds syncs with its receiver's detector, which
    // needs the whole receive front end). Non-coherent: the template in 8 pieces, so that +-25 Hz costs little, normalised by the
    // signal energy under it; coarse lags in steps of 4, then every lag around the best.
    std::vector<cf32> t = sync_template(carrier_hz);
    std::vector<cf32> x = analytic_of(audio, n, 0, n, carrier_hz);
    const size_t L = t.size(), pieces = 8, seg = L / pieces;
    // Energy of the analytic signal under the template at every lag, so that the metric is a
    // coherence: strong data in a fading peak does not outscore a weaker sync.
    std::vector<double> pre(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); i++) pre[i + 1] = pre[i] + (double)cf32_norm(x[i]);
    double floor_e = pre[x.size()] / (double)x.size() * (double)L * 1e-3 + 1e-30;
    auto metric = [&](size_t k) {
        double e = pre[k + L] - pre[k] + floor_e;
        double m = 0;
        for (size_t s = 0; s < pieces; s++) {
            double re = 0, im = 0;
            for (size_t j = s * seg; j < (s + 1) * seg; j++) {
                const cf32 &a = x[k + j], &b = t[j];
                re += (double)a.re * b.re + (double)a.im * b.im;
                im += (double)a.im * b.re - (double)a.re * b.im;
            }
            m += std::hypot(re, im);
        }
        return m / std::sqrt(e);
    };
    size_t last = n - L;
    std::vector<double> m((last / 4) + 1);
    for (size_t k = 0, i = 0; k <= last; k += 4, i++) m[i] = metric(k);
    // The strongest coarse peak, refined lag by lag, goes to the station's demodulator, whose own
    // re-search looks again around it when the first steps fail.
    const int kCandidates = 1;
    std::vector<size_t> taken;
    for (int c = 0; c < kCandidates; c++) {
        double best = -1;
        size_t best_i = 0;
        for (size_t i = 0; i < m.size(); i++) {
            bool near = false;
            for (size_t lag : taken) near |= (i * 4 > lag ? i * 4 - lag : lag - i * 4) < 120;
            if (!near && m[i] > best) best = m[i], best_i = i;
        }
        if (best < 0) break;
        size_t k0 = best_i * 4;
        taken.push_back(k0);
        size_t lo = k0 >= 3 ? k0 - 3 : 0, hi = k0 + 3 <= last ? k0 + 3 : last;
        size_t best_k = k0;
        for (size_t k = lo; k <= hi; k++) {
            double v = metric(k);
            if (v > best) best = v, best_k = k;
        }
        if (ann_rx_decode_at(audio, n, carrier_hz, (long)best_k, r)) return true;
    }
    return false;
}

bool ann_rx_trial(const ann_rx_trial_params *t, uint64_t seed, double *decode_seconds) {
    if (decode_seconds) *decode_seconds = 0;
    if (!t) return false;
    constexpr size_t kMargin = 3600;  // 0.3 s of noise before and after the burst
    std::mt19937_64 rng(seed);
    uint8_t frame[11];
    for (auto &b : frame) b = (uint8_t)rng();
    const float carriers[3] = {FDM_SLOTS[1].center_hz, FDM_SLOTS[2].center_hz, FDM_SLOTS[3].center_hz};
    float carrier = carriers[rng() % 3];
    std::vector<float> burst(ANN_BURST_SAMPLES);
    if (ann_rx_render(frame, carrier, burst.data()) != 0) return false;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    chansim_params p;
    p.seed = rng();
    p.snr_db = t->snr_db;
    p.fading = t->fading;
    p.freq_offset_hz = (u(rng) * 2 - 1) * 10.0;
    p.phase_rad = u(rng) * 2 * M_PI;
    p.delay_samples = (double)kMargin + u(rng);
    p.tail_samples = kMargin;
    if (t->noise_only) {
        p.signal_power = chansim_burst_power(burst.data(), burst.size(), 0, burst.size());
        std::fill(burst.begin(), burst.end(), 0.0f);
    }
    std::vector<float> rx(chansim_output_len(&p, burst.size()));
    if (rx.empty() || chansim_apply(&p, burst.data(), burst.size(), rx.data(), rx.size()) == 0) return false;
    ann_rx_result r;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = t->at_start ? ann_rx_decode_at(rx.data(), rx.size(), carrier, (long)kMargin, &r)
                          : ann_rx_decode(rx.data(), rx.size(), carrier, &r);
    if (decode_seconds)
        *decode_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok && (t->noise_only || std::memcmp(r.frame, frame, sizeof frame) == 0);
}
