// The emergency receiver: frequency and timing search on a decimated baseband, tone metrics,
// LLRs and the polar decode.
#include "daemon/receiver/emergency_rx.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "common/log.h"
#include "daemon/dsp/fft.h"
#include "daemon/dsp/polar.h"
#include "daemon/dsp/rs.h"
#include "daemon/dsp/rs_soft.h"

namespace {

using cd = std::complex<double>;

constexpr double k_two_pi = 6.283185307179586;
constexpr int k_list_size = 8;
// Copies read together decode with a longer list: they are few (copies that failed alone, each
// with a repetition to join), while every detection, noise too, is decoded alone, and each path
// of the list is one more chance for the CRC to pass by accident.
constexpr int k_joint_list_size = 32;
// Symbols either side of each symbol that read its carrier's phase when copies are read together.
constexpr int32_t k_joint_phase_window = 15;
// Times copies read together read their phases again through the tones their coherent sum picks.
constexpr int k_joint_rereads = 3;
// Offsets the copies' joint frequency search reads and decodes, its likeliest coarse trials at
// least k_joint_spread_hz apart: a tone spacing off, 7 of the 8 tones still catch the symbols'
// energy, so below one copy's threshold the likeliest trial is often a neighbour's alias.
constexpr int k_joint_offsets = 3;
constexpr double k_joint_spread_hz = 2.0;
constexpr float k_default_half_width = 24.0f;
// The 6-symbol sync before each frame rises 50 Hz in 0.96 s: a detection moves by 0.96 / 50 s
// (230.4 samples at 12000 per second) for each Hz of frequency error.
constexpr double k_coupling_s_per_hz = 0.96 / 50.0;
constexpr int k_decimation = 32;
constexpr double k_band_hz = 80.0;          // baseband kept either side of the centre bin
constexpr double k_coarse_step_hz = 0.5;
constexpr double k_noise_floor_below = 6.2e-29;  // N below this is taken as 1e-30
constexpr double k_noise_floor = 1e-30;
// Fine search: time shifts (full-rate samples) and frequency corrections (Hz) tried coherently.
constexpr int k_fine_shift_max = 96, k_fine_shift_step = 8;
constexpr int k_fine_freq_steps = 50;  // -0.50 .. +0.50 in 0.01 Hz
constexpr int k_block_symbols = 8;
// Ratio LLRs: 30 per natural-log unit, clamped to +-127 beyond 127/30.
constexpr double k_ratio_sat = 4.233333;
constexpr double k_ratio_scale = 30.0;

// Noise N (mean of the seven weaker tone energies), signal S per symbol and their floors (4d).
void noise_and_signal(const double *energy, double *n_out, double *s_out) {
    double noise = 0.0, total = 0.0;
    for (int s = 0; s < EMERG_SYMBOLS; s++) {
        const double *e = energy + s * EMERG_TONES;
        double sum = 0.0, top = e[0];
        for (int k = 0; k < EMERG_TONES; k++) sum += e[k], top = std::max(top, e[k]);
        noise += (sum - top) / 7.0;
        total += sum;
    }
    double n = noise / double(EMERG_SYMBOLS);
    if (!(n >= k_noise_floor_below)) n = k_noise_floor;
    double s = total / double(EMERG_SYMBOLS) - 8.0 * n;
    s = std::max(s, 0.05 * n);
    *n_out = n;
    *s_out = s;
}

// One decode's baseband: the buffer moved to the centre bin and decimated by 32.
struct baseband {
    std::vector<cd> x;
    double rate = 0.0;     // rate / 32
    double centre = 0.0;   // c * w
    int dsps = 0;          // decimated samples per symbol
};

bool make_baseband(const float *samples, size_t count, double rate, baseband *bb) {
    size_t n = 1;
    while (n < count) n <<= 1;
    if (n < 2048) return false;
    std::vector<cf32> in, spec;
    try {
        in.assign(n, cf32{0.0f, 0.0f});
        spec.resize(n);
        bb->x.assign(n / k_decimation, cd{});
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (size_t i = 0; i < count; i++) in[i].re = samples[i];
    fft_radix2(in.data(), spec.data(), n, false);
    const double w = rate / (double)n;
    const long c = std::lround(325.0 / w);
    const long m = (long)(n / k_decimation);
    const long half = std::min((long)std::floor(k_band_hz / w), m / 2 - 1);
    std::vector<cf32> narrow((size_t)m, cf32{0.0f, 0.0f}), out((size_t)m);
    for (long k = -half; k <= half; k++) {
        const long src = c + k;
        if (src < 0 || src >= (long)n) continue;
        narrow[(size_t)((k + m) % m)] = spec[(size_t)src];
    }
    fft_radix2(narrow.data(), out.data(), (size_t)m, true);
    for (long j = 0; j < m; j++) bb->x[(size_t)j] = cd(out[(size_t)j].re, out[(size_t)j].im);
    bb->rate = rate / k_decimation;
    bb->centre = (double)c * w;
    return true;
}

double tone_hz(const fsk_params &p, int k) { return p.centre_hz + ((double)k - 3.5) * p.tone_spacing_hz; }

// The 62 x 8 complex tone sums of a trial offset f starting at decimated sample start.
void tone_sums(const baseband &bb, const fsk_params &p, double f, long start, cd *z) {
    const int d = bb.dsps;
    const long len = (long)bb.x.size();
    for (int k = 0; k < EMERG_TONES; k++) {
        const double step = -k_two_pi * (tone_hz(p, k) - bb.centre + f) / bb.rate;
        const cd rot = std::polar(1.0, step);
        for (int s = 0; s < EMERG_SYMBOLS; s++) {
            cd acc = 0.0, ref = 1.0;
            const long base = start + (long)s * d;
            for (int j = 0; j < d; j++, ref *= rot) {
                const long i = base + j;
                if (i >= 0 && i < len) acc += bb.x[(size_t)i] * ref;
            }
            z[s * EMERG_TONES + k] = acc;
        }
    }
}

long trial_start(double f, double hint, double coupling, double nominal) {
    return std::lround(((f - hint) * coupling + nominal) / k_decimation);
}

void energies(const cd *z, double *e) {
    for (int i = 0; i < EMERG_METRICS; i++) e[i] = std::norm(z[i]);
}

double peak_score(const double *e) {
    double score = 0.0;
    for (int s = 0; s < EMERG_SYMBOLS; s++)
        score += *std::max_element(e + s * EMERG_TONES, e + (s + 1) * EMERG_TONES);
    return score;
}

double likelihood_score(const double *e, double a) {
    double score = 0.0;
    for (int s = 0; s < EMERG_SYMBOLS; s++) {
        double l[EMERG_TONES], top = -1e300;
        for (int k = 0; k < EMERG_TONES; k++) {
            l[k] = emsoft_log_i0(std::sqrt(e[s * EMERG_TONES + k]) * a);
            top = std::max(top, l[k]);
        }
        double sum = 0.0;
        for (int k = 0; k < EMERG_TONES; k++) sum += std::exp(l[k] - top);
        score += top + std::log(sum);
    }
    return score;
}

struct search_result {
    double offset_hz;
    long time_offset;
};

// Step 4 of the decode: the offset and time shift of the frame in the buffer.
bool search(const emergency_rx *rx, const float *samples, size_t count, double hint, double half_width,
            double coupling, double nominal, search_result *out, emergency_baseband *keep) {
    const fsk_params &p = rx->params;
    baseband bb;
    if (!make_baseband(samples, count, rx->sample_rate, &bb)) return false;
    bb.dsps = (int)(p.samples_per_symbol / k_decimation);
    if (keep && bb.x.size() <= size_t(EMERG_BASEBAND_MAX)) {
        keep->len = int32_t(bb.x.size());
        keep->rate = bb.rate, keep->centre = bb.centre, keep->dsps = bb.dsps;
        keep->hint = hint, keep->half_width = half_width, keep->coupling = coupling, keep->nominal = nominal;
        for (size_t i = 0; i < bb.x.size(); i++) keep->x[i] = {float(bb.x[i].real()), float(bb.x[i].imag())};
    }
    std::vector<cd> z(EMERG_METRICS);
    std::vector<double> e(EMERG_METRICS);
    const long steps = (emergency_rx_coarse_trials((float)half_width) - 1) / 2;
    const size_t trials = (size_t)(2 * steps + 1);
    std::vector<double> all(trials * EMERG_METRICS);
    // c. coarse pass by the strongest tones.
    size_t best = 0;
    double best_score = -1.0;
    for (long j = -steps; j <= steps; j++) {
        const double f = hint + k_coarse_step_hz * (double)j;
        tone_sums(bb, p, f, trial_start(f, hint, coupling, nominal), z.data());
        double *ej = all.data() + (size_t)(j + steps) * EMERG_METRICS;
        energies(z.data(), ej);
        const double score = peak_score(ej);
        if (score > best_score) best_score = score, best = (size_t)(j + steps);
    }
    // d. the scale from the strongest trial; e. the likelihood pass.
    double n = 0.0, s = 0.0;
    noise_and_signal(all.data() + best * EMERG_METRICS, &n, &s);
    const double a = 2.0 * std::sqrt(s) / n;
    double winner = hint, winner_score = -1e300;
    for (long j = -steps; j <= steps; j++) {
        const double score = likelihood_score(all.data() + (size_t)(j + steps) * EMERG_METRICS, a);
        if (score > winner_score) winner_score = score, winner = hint + k_coarse_step_hz * (double)j;
    }
    // f. refinement in tenths of a Hz within the half-width.
    const double h = winner;
    for (double d : {-0.4, -0.3, -0.2, -0.1, 0.1, 0.2, 0.3, 0.4}) {
        const double f = h + d;
        if (std::fabs(f - hint) > half_width) continue;
        tone_sums(bb, p, f, trial_start(f, hint, coupling, nominal), z.data());
        energies(z.data(), e.data());
        const double score = likelihood_score(e.data(), a);
        if (score > winner_score) winner_score = score, winner = f;
    }
    const double F = winner;
    // g. decision-directed phase reference at F.
    tone_sums(bb, p, F, trial_start(F, hint, coupling, nominal), z.data());
    const double sym_s = 1.0 / p.symbol_rate;
    std::vector<cd> y(EMERG_SYMBOLS);
    std::vector<double> d_s(EMERG_SYMBOLS);
    double phi = 0.0;
    for (int q = 0; q < EMERG_SYMBOLS; q++) {
        int k = 0;
        for (int t = 1; t < EMERG_TONES; t++)
            if (std::abs(z[q * EMERG_TONES + t]) > std::abs(z[q * EMERG_TONES + k])) k = t;
        y[q] = z[q * EMERG_TONES + k] * std::polar(1.0, -phi);
        phi += k_two_pi * sym_s * (tone_hz(p, k) + F - bb.centre);
        phi = std::fmod(phi, k_two_pi);
        d_s[q] = ((double)k - 3.5) * p.tone_spacing_hz;
    }
    // h. fine search of time shift R (outer) and frequency correction v (inner), coherent over
    // blocks of 8 symbols.
    int best_r = 0;
    double best_v = 0.0, best_fine = -1.0;
    std::vector<cd> shifted(EMERG_SYMBOLS);
    for (int r = -k_fine_shift_max; r <= k_fine_shift_max; r += k_fine_shift_step) {
        for (int q = 0; q < EMERG_SYMBOLS; q++)
            shifted[q] = y[q] * std::polar(1.0, -k_two_pi * (double)r * d_s[q] / rx->sample_rate);
        for (int vi = -k_fine_freq_steps; vi <= k_fine_freq_steps; vi++) {
            const double v = 0.01 * vi;
            const cd step = std::polar(1.0, -k_two_pi * sym_s * v);
            cd rot = 1.0, block = 0.0;
            double score = 0.0;
            for (int q = 0; q < EMERG_SYMBOLS; q++, rot *= step) {
                block += shifted[q] * rot;
                if ((q + 1) % k_block_symbols == 0 || q + 1 == EMERG_SYMBOLS) score += std::norm(block), block = 0.0;
            }
            if (score > best_fine) best_fine = score, best_r = r, best_v = v;
        }
    }
    out->time_offset = std::lround((F - hint) * coupling) - best_r;
    out->offset_hz = F + best_v;
    return true;
}

double ratio_llr(double num, double den) {
    const double v = std::log((num + 1e-8) / (den + 1e-8));
    if (std::isnan(v)) return 0.0;
    if (v > k_ratio_sat) return 127.0;
    if (v < -k_ratio_sat) return -127.0;
    return k_ratio_scale * v;
}

// A tone known not sent lies this far under its symbol's likeliest allowed tone.
constexpr double k_known_below = 30.0;

template <typename T>
void known_apply(const emsoft_known *known, T *metrics) {
    if (!known || !known->any) return;
    for (int s = 0; s < EMERG_SYMBOLS; s++) {
        T *m = metrics + s * EMERG_TONES;
        const bool *allowed = known->allowed + s * EMERG_TONES;
        T top = std::numeric_limits<T>::lowest();
        for (int t = 0; t < EMERG_TONES; t++)
            if (allowed[t]) top = std::max(top, m[t]);
        for (int t = 0; t < EMERG_TONES; t++)
            if (!allowed[t]) m[t] = std::min(m[t], top - T(k_known_below));
    }
}

// The tone each symbol's carrier phase is read through: the likeliest by the summed
// log-likelihoods (symbol-major, 8 a symbol), weight 1, the others 0.
void weights_of(const double *metric, float *weight) {
    for (int s = 0; s < EMERG_SYMBOLS; s++) {
        const double *m = metric + s * EMERG_TONES;
        float *w = weight + s * EMERG_TONES;
        std::fill(w, w + EMERG_TONES, 0.0f);
        w[std::max_element(m, m + EMERG_TONES) - m] = 1.0f;
    }
}

// Adds the copies' coherent log-likelihoods read through tones and decodes them.
bool decode_coherent_sum(const emergency_coherent *const *copies, int n, const float *tones, int32_t window,
                         const emsoft_known *known, double *total, uint8_t *out, float *llr_used) {
    std::fill(total, total + EMERG_METRICS, 0.0);
    double m[EMERG_METRICS];
    int read = 0;
    for (int i = 0; i < n; i++) {
        if (!fsk8_coherent_metrics(copies[i]->corr, copies[i]->noise, &copies[i]->at, EMERG_SYMBOLS, tones,
                                   m, window))
            continue;
        for (int k = 0; k < EMERG_METRICS; k++) total[k] += m[k];
        read++;
    }
    if (read == 0) return false;
    known_apply(known, total);
    float llr[EMERG_BITS];
    for (int s = 0; s < EMERG_SYMBOLS; s++) fsk8_tone_loglik_to_llrs(total + s * EMERG_TONES, llr + s * 3);
    llr[EMERG_BITS - 2] = llr[EMERG_BITS - 1] = 0.0f;
    if (!(n > 1 ? emsoft_decode_polar_joint(llr, out) : emsoft_decode_polar(llr, out))) return false;
    if (llr_used) std::memcpy(llr_used, llr, sizeof llr);
    return true;
}

// The copies' joint coherent reading: each symbol's tone chosen from the summed tone metrics, each
// copy's phase read through those tones, the coherent log-likelihoods added and decoded, and read
// once more through the tones the coherent sum picks. deep: copies read together at their common
// offset (a decimated baseband, cheap to read again): once the short phase window fails, each
// phase is read over a longer stretch too (below one copy's threshold most of a short window's
// tones are wrong, and the carrier of a steady channel holds its phase, its drift taken out, well
// beyond it; a fading one does not, hence the short window first), and the phases are read again
// while the coherent sum's tones change, up to k_joint_rereads times.
bool coherent_joint(const float *metrics_sum, const emergency_coherent *const *copies, int n, bool deep,
                    const emsoft_known *known, uint8_t *out, float *llr_used) {
    if (!metrics_sum || !copies || n <= 0 || !out) return false;
    double chosen[EMERG_METRICS], total[EMERG_METRICS];
    for (int i = 0; i < EMERG_METRICS; i++) chosen[i] = metrics_sum[i];
    known_apply(known, chosen);
    float weight[EMERG_METRICS];
    weights_of(chosen, weight);
    try {
        for (int32_t window : {int32_t(FSK8_PHASE_WINDOW), k_joint_phase_window}) {
            if (window != FSK8_PHASE_WINDOW && !deep) break;
            if (decode_coherent_sum(copies, n, weight, window, known, total, out, llr_used)) return true;
            float tones[EMERG_METRICS], again[EMERG_METRICS];
            std::copy(weight, weight + EMERG_METRICS, tones);
            for (int k = 0; k < (deep ? k_joint_rereads : 1); k++) {
                weights_of(total, again);
                if (std::equal(tones, tones + EMERG_METRICS, again)) break;
                if (decode_coherent_sum(copies, n, again, window, known, total, out, llr_used)) return true;
                std::copy(again, again + EMERG_METRICS, tones);
            }
        }
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Where a copy's frame starts at trial offset f, as its own search placed it (decimated samples).
long copy_start(const emergency_coherent *copy, double f) {
    return trial_start(f, copy->bb.hint, copy->bb.coupling, copy->bb.nominal);
}

// Reads copies of one frame at a coarse trial offset of their joint search (its summed likelihood
// winner_score), refined in tenths of a Hz: each copy's start nudged to its likeliest within +-3
// decimated samples, their summed tone metrics decoded, then their joint coherent reading.
bool joint_read_at(const emergency_coherent *const *copies, int n, const std::vector<baseband> &bbs,
                   const fsk_params &p, const std::vector<double> &scale, double coarse, double winner_score,
                   const emsoft_known *known, uint8_t *out) {
    const size_t copies_n = size_t(n);
    std::vector<cd> z(EMERG_METRICS);
    std::vector<double> e(EMERG_METRICS);
    double winner = coarse;
    for (double d : {-0.4, -0.3, -0.2, -0.1, 0.1, 0.2, 0.3, 0.4}) {
        const double f = coarse + d;
        double score = 0.0;
        for (int i = 0; i < n; i++) {
            tone_sums(bbs[size_t(i)], p, f, copy_start(copies[i], f), z.data());
            energies(z.data(), e.data());
            score += likelihood_score(e.data(), scale[size_t(i)]);
        }
        if (score > winner_score) winner_score = score, winner = f;
    }
    // Every copy read at the common offset, its start nudged to its likeliest within +-3 decimated samples.
    std::vector<emergency_coherent> read(copies_n);
    std::vector<const emergency_coherent *> ptrs(copies_n);
    float sum[EMERG_METRICS] = {};
    float mags[EMERG_METRICS], metrics[EMERG_METRICS];
    for (int i = 0; i < n; i++) {
        const baseband &b = bbs[size_t(i)];
        long start = copy_start(copies[i], winner);
        double best = -1e300;
        long at = start;
        for (long r = -3; r <= 3; r++) {
            tone_sums(b, p, winner, start + r, z.data());
            energies(z.data(), e.data());
            const double score = likelihood_score(e.data(), scale[size_t(i)]);
            if (score > best) best = score, at = start + r;
        }
        tone_sums(b, p, winner, at, z.data());
        emergency_coherent &c = read[size_t(i)];
        double noise = 0.0;
        for (int s = 0; s < EMERG_SYMBOLS; s++) {
            double top = 0.0;
            for (int t = 0; t < EMERG_TONES; t++) {
                const cd v = z[size_t(s * EMERG_TONES + t)];
                c.corr[s * EMERG_TONES + t] = {float(v.real()), float(v.imag())};
                mags[s * EMERG_TONES + t] = float(std::abs(v));
                noise += std::norm(v);
                top = std::max(top, std::norm(v));
            }
            noise -= top;
        }
        c.noise = noise / (double(EMERG_SYMBOLS) * 7.0);
        c.at = p;
        c.at.sample_rate = float(b.rate);
        c.at.samples_per_symbol = uint64_t(b.dsps);
        c.at.centre_hz = float(double(p.centre_hz) - b.centre + winner);
        c.bb.len = 0;
        ptrs[size_t(i)] = &c;
        emsoft_metrics(mags, metrics, nullptr);
        emsoft_metrics_add(sum, metrics);
    }
    known_apply(known, sum);
    float llr[EMERG_BITS];
    emsoft_llr_from_metrics(sum, llr);
    if (emsoft_decode_polar_joint(llr, out)) return true;
    return coherent_joint(sum, ptrs.data(), n, n > 1, known, out, nullptr);
}

}  // namespace

emergency_rx *emergency_rx_create(float sample_rate) {
    emergency_rx *rx = new (std::nothrow) emergency_rx{};
    if (!rx) {
        log_write(LOG_ERROR, LOG_CAT_MODEM, "Failed to allocate emergency receiver");
        return nullptr;
    }
    rx->sample_rate = sample_rate;
    nb8fsk_params_init(&rx->params, sample_rate, nullptr, 0);
    log_write(LOG_INFO, LOG_CAT_MODEM, "Emergency receiver created (NB8FSK 325Hz, 6.25 baud)");
    return rx;
}

void emergency_rx_destroy(emergency_rx *rx) {
    if (!rx) return;
    log_write(LOG_INFO, LOG_CAT_MODEM, "Emergency receiver destroyed (decoded=%llu, failures=%llu)",
              (unsigned long long)rx->decoded.load(), (unsigned long long)rx->failures.load());
    delete rx;
}

int emergency_rx_decode_soft(emergency_rx *rx, const float *samples, size_t count, float hint_hz, float half_width_hz,
                             bool pinned, uint8_t *out, size_t *out_len, emergency_rx_report *report,
                             emergency_soft_frame *soft) {
    if (soft) soft->valid = soft->coherent = false;
    if (report) *report = emergency_rx_report{};
    if (!rx || !samples || !out || !out_len || count == 0) return 0;
    *out_len = 0;
    const fsk_params &p = rx->params;
    const size_t sps = p.samples_per_symbol;
    const size_t frame_len = (size_t)EMERG_SYMBOLS * sps;
    if (count < frame_len) {
        log_write(LOG_WARN, LOG_CAT_MODEM, "Emergency RX: %zu samples < one %zu-sample frame", count, frame_len);
        rx->failures++;
        return 0;
    }
    const double nominal = (double)((count - frame_len) / 2);
    const double coupling = pinned ? 0.0 : k_coupling_s_per_hz * rx->sample_rate;
    const double half_width = half_width_hz > 0.0f ? half_width_hz : k_default_half_width;
    emergency_baseband *kept = soft ? &soft->coh.bb : nullptr;
    if (kept) kept->len = 0;
    search_result found{.offset_hz = hint_hz, .time_offset = 0};
    if (sps % k_decimation == 0) {
        try {
            if (!search(rx, samples, count, hint_hz, half_width, coupling, nominal, &found, kept))
                found = search_result{.offset_hz = hint_hz, .time_offset = 0};
        } catch (const std::bad_alloc &) {
            found = search_result{.offset_hz = hint_hz, .time_offset = 0};
        }
    }
    // 5. one frame at the found start, demodulated at the found centre.
    float *frame = new (std::nothrow) float[frame_len];
    if (!frame) {
        log_write(LOG_ERROR, LOG_CAT_MODEM, "Emergency RX: malloc failed");
        return 0;
    }
    const long start = (long)nominal + found.time_offset;
    for (size_t i = 0; i < frame_len; i++) {
        const long j = start + (long)i;
        frame[i] = j >= 0 && j < (long)count && std::isfinite(samples[j]) ? samples[j] : 0.0f;
    }
    fsk_params at = p;
    at.centre_hz = p.centre_hz + (float)found.offset_hz;
    // 6..9. metrics, LLRs, the quality figure, the polar decode and its bit errors.
    uint8_t data[EMERG_FRAME_BYTES];
    float llr[EMERG_BITS], llr_mean = 0.0f;
    const int read = emergency_rx_read_frame(frame, &at, data, llr, &llr_mean, soft);
    delete[] frame;
    if (read < 0) {
        rx->failures++;
        return 0;
    }
    const bool ok = read == 1;
    emergency_rx_report r{.bit_errors = 184,
                          .llr_mean = llr_mean,
                          .offset_hz = (float)found.offset_hz,
                          .time_offset = (int32_t)found.time_offset};
    if (ok) {
        uint8_t bits[EMERG_BITS];
        emsoft_encode_polar(data, bits);
        uint32_t errors = 0;
        for (int i = 0; i < EMERG_CODED_BITS; i++) errors += (uint32_t)((llr[i] < 0.0f ? 1 : 0) != bits[i]);
        r.bit_errors = errors;
        std::memcpy(out, data, EMERG_FRAME_BYTES);
        rx->decoded++;
    } else {
        std::memset(out, 0, EMERG_FRAME_BYTES);
        rx->failures++;
    }
    *out_len = EMERG_FRAME_BYTES;
    if (report) *report = r;
    return ok ? 1 : 0;
}

int emergency_rx_read_frame(const float *x, const fsk_params *at, uint8_t *out, float *llr_used,
                            float *llr_mean, emergency_soft_frame *soft) {
    if (soft) soft->valid = soft->coherent = false;
    if (!x || !at || !out || !llr_used) return -1;
    const size_t frame_len = (size_t)EMERG_SYMBOLS * at->samples_per_symbol;
    std::vector<cf32> frame;
    std::vector<float> mags(EMERG_METRICS);
    try {
        frame.resize(frame_len);
    } catch (const std::bad_alloc &) {
        log_write(LOG_ERROR, LOG_CAT_MODEM, "Emergency RX: frame malloc failed");
        return -1;
    }
    for (size_t i = 0; i < frame_len; i++) frame[i] = {x[i], 0.0f};
    size_t nsym = 0;
    fsk_demodulate_tones(frame.data(), frame_len, mags.data(), EMERG_METRICS, &nsym, at);
    if (nsym != (size_t)EMERG_SYMBOLS) {
        log_write(LOG_WARN, LOG_CAT_MODEM, "Emergency RX: %zu symbols, want %d", nsym, (int)EMERG_SYMBOLS);
        return -1;
    }
    float own[EMERG_METRICS], ratio[EMERG_BITS];
    float *metrics = soft ? soft->metrics : own;
    float snr = 0.0f;
    emsoft_metrics(mags.data(), metrics, &snr);
    if (soft) soft->valid = true, soft->snr = snr;
    emsoft_llr_from_metrics(metrics, llr_used);
    emsoft_llr_today(mags.data(), ratio);
    if (llr_mean) *llr_mean = emsoft_mean_abs(ratio);
    if (emsoft_decode_polar(llr_used, out)) return 1;
    // The coherent reading gains about 1.5 dB on a steady channel; a fading one turns the phase
    // faster than it follows, which the tone magnitudes above do not mind.
    std::unique_ptr<emergency_coherent> scratch;
    emergency_coherent *coh = soft ? &soft->coh : nullptr;
    if (!coh) {
        scratch.reset(new (std::nothrow) emergency_coherent);
        coh = scratch.get();
    }
    if (!coh || !fsk8_tone_correlations(x, frame_len, at, EMERG_SYMBOLS, coh->corr, &coh->noise)) return 0;
    coh->at = *at;
    coh->at.arena = nullptr, coh->at.fft_len = 0, coh->at.work_a = coh->at.work_b = nullptr;
    // Kept for the combiner, which reads copies of a frame together.
    if (soft) soft->coherent = true;
    const emergency_coherent *one[1] = {coh};
    return emsoft_decode_coherent_joint(metrics, one, 1, out, llr_used) ? 1 : 0;
}

int emergency_rx_decode_ex(emergency_rx *rx, const float *samples, size_t count, float hint_hz, float half_width_hz,
                           bool pinned, uint8_t *out, size_t *out_len, emergency_rx_report *report) {
    return emergency_rx_decode_soft(rx, samples, count, hint_hz, half_width_hz, pinned, out, out_len, report, nullptr);
}

int emergency_rx_decode_hint(emergency_rx *rx, const float *samples, size_t count, float hint_hz, uint8_t *out,
                             size_t *out_len, emergency_rx_report *report) {
    return emergency_rx_decode_ex(rx, samples, count, hint_hz, k_default_half_width, false, out, out_len, report);
}

int emergency_rx_decode(emergency_rx *rx, const float *samples, size_t count, uint8_t *out, size_t *out_len) {
    return emergency_rx_decode_hint(rx, samples, count, 0.0f, out, out_len, nullptr);
}

void emergency_rx_get_stats(const emergency_rx *rx, uint64_t *decoded, uint64_t *failures) {
    if (decoded) *decoded = rx ? rx->decoded.load(std::memory_order_relaxed) : 0;
    if (failures) *failures = rx ? rx->failures.load(std::memory_order_relaxed) : 0;
}

void emergency_rx_count(emergency_rx *rx, bool decoded) {
    if (rx) (decoded ? rx->decoded : rx->failures).fetch_add(1, std::memory_order_relaxed);
}

int emergency_rx_coarse_trials(float half_width_hz) {
    const double hw = half_width_hz > 0.0f ? half_width_hz : k_default_half_width;
    return 2 * (int)std::lround(2.0 * hw) + 1;
}

void emsoft_metrics(const float *mags, float *metrics, float *snr) {
    double e[EMERG_METRICS];
    for (int i = 0; i < EMERG_METRICS; i++) e[i] = (double)mags[i] * mags[i];
    double n = 0.0, s = 0.0;
    noise_and_signal(e, &n, &s);
    const double y = 2.0 * std::sqrt(s) / n;
    for (int i = 0; i < EMERG_METRICS; i++) {
        const double m = emsoft_log_i0((double)mags[i] * y);
        metrics[i] = std::isfinite(m) ? (float)std::min(m, 3.0e38) : 0.0f;
    }
    if (snr) *snr = (float)(s / n);
}

void emsoft_llr_from_metrics(const float *metrics, float *llr) {
    static constexpr uint8_t k_zero_sets[3][4] = {{0, 2, 4, 6}, {0, 1, 4, 5}, {0, 1, 2, 3}};
    for (int s = 0; s < EMERG_SYMBOLS; s++) {
        const float *m = metrics + s * EMERG_TONES;
        const double top = *std::max_element(m, m + EMERG_TONES);
        for (int b = 0; b < 3; b++) {
            double zero = 0.0, one = 0.0;
            for (int t = 0; t < EMERG_TONES; t++) {
                const double x = std::exp((double)m[t] - top);
                bool in_zero = false;
                for (uint8_t z : k_zero_sets[b]) in_zero |= z == t;
                (in_zero ? zero : one) += x;
            }
            const double v = std::log(zero) - std::log(one);
            llr[s * 3 + b] = std::isfinite(v) ? (float)v : (v > 0 ? 1e30f : v < 0 ? -1e30f : 0.0f);
        }
    }
}

void emsoft_llr_from_mags(const float *mags, float *llr) {
    float metrics[EMERG_METRICS];
    emsoft_metrics(mags, metrics, nullptr);
    emsoft_llr_from_metrics(metrics, llr);
}

void emsoft_llr_today(const float *mags, float *llr) {
    for (int s = 0; s < EMERG_SYMBOLS; s++) {
        double g[EMERG_TONES];
        for (int t = 0; t < EMERG_TONES; t++) g[t] = (double)mags[s * EMERG_TONES + t] * mags[s * EMERG_TONES + t];
        llr[s * 3 + 0] = (float)ratio_llr(g[0] + g[2] + g[4] + g[6], g[1] + g[3] + g[5] + g[7]);
        llr[s * 3 + 1] = (float)ratio_llr(g[0] + g[1] + g[4] + g[5], g[2] + g[3] + g[6] + g[7]);
        llr[s * 3 + 2] = (float)ratio_llr(g[0] + g[1] + g[2] + g[3], g[4] + g[5] + g[6] + g[7]);
    }
}

double emsoft_log_i0(double x) {
    x = std::fabs(x);
    if (x <= 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::log(1.0 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 +
                                                          t * (0.0360768 + t * 0.0045813))))));
    }
    const double u = 3.75 / x;
    return x - 0.5 * std::log(x) +
           std::log(0.39894228 + u * (0.01328592 + u * (0.00225319 + u * (-0.00157565 + u * (0.00916281 +
                    u * (-0.02057706 + u * (0.02635537 + u * (-0.01647633 + u * 0.00392377))))))));
}

void emsoft_metrics_add(float *a, const float *b) {
    for (int i = 0; i < EMERG_METRICS; i++) a[i] += b[i];
}

void emsoft_llr_add(float *a, const float *b) {
    for (int i = 0; i < EMERG_BITS; i++) a[i] += b[i];
}

float emsoft_mean_abs(const float *llr) {
    double sum = 0.0;
    for (int i = 0; i < EMERG_CODED_BITS; i++) sum += std::fabs((double)llr[i]);
    return (float)(sum / double(EMERG_CODED_BITS));
}

bool emsoft_decode_joint_search(const emergency_coherent *const *copies, int n, uint8_t *out,
                                const emsoft_known *known) {
    if (!copies || n <= 0 || !out) return false;
    for (int i = 0; i < n; i++)
        if (!copies[i] || copies[i]->bb.len <= 0 || copies[i]->bb.dsps <= 0) return false;
    try {
        const size_t copies_n = size_t(n);
        fsk_params p;
        nb8fsk_params_init(&p, copies[0]->at.sample_rate, nullptr, 0);
        std::vector<baseband> bbs(copies_n);
        for (int i = 0; i < n; i++) {
            const emergency_baseband &k = copies[i]->bb;
            baseband &b = bbs[size_t(i)];
            b.x.resize(size_t(k.len));
            for (int32_t j = 0; j < k.len; j++) b.x[size_t(j)] = cd(k.x[j].re, k.x[j].im);
            b.rate = k.rate, b.centre = k.centre, b.dsps = k.dsps;
        }
        const emergency_baseband &first = copies[0]->bb;
        const long steps = (emergency_rx_coarse_trials((float)first.half_width) - 1) / 2;
        const size_t trials = size_t(2 * steps + 1);
        std::vector<cd> z(EMERG_METRICS);
        std::vector<double> all(copies_n * trials * EMERG_METRICS), scale(copies_n);
        // Each copy's energies over the common trials, and its scale from its strongest trial.
        for (int i = 0; i < n; i++) {
            size_t best = 0;
            double best_score = -1.0;
            for (size_t j = 0; j < trials; j++) {
                const double f = first.hint + k_coarse_step_hz * (double(j) - double(steps));
                tone_sums(bbs[size_t(i)], p, f, copy_start(copies[i], f), z.data());
                double *e = all.data() + (size_t(i) * trials + j) * EMERG_METRICS;
                energies(z.data(), e);
                const double score = peak_score(e);
                if (score > best_score) best_score = score, best = j;
            }
            double noise = 0.0, sig = 0.0;
            noise_and_signal(all.data() + (size_t(i) * trials + best) * EMERG_METRICS, &noise, &sig);
            scale[size_t(i)] = 2.0 * std::sqrt(sig) / noise;
        }
        // The likeliest offsets by the summed likelihood, each refined in tenths of a Hz, read and
        // decoded in turn.
        std::vector<double> summed(trials, 0.0);
        for (size_t j = 0; j < trials; j++)
            for (int i = 0; i < n; i++)
                summed[j] += likelihood_score(all.data() + (size_t(i) * trials + j) * EMERG_METRICS, scale[size_t(i)]);
        auto trial_hz = [&](size_t j) { return first.hint + k_coarse_step_hz * (double(j) - double(steps)); };
        std::vector<double> tried;
        for (int c = 0; c < k_joint_offsets; c++) {
            long pick = -1;
            for (size_t j = 0; j < trials; j++) {
                bool near = false;
                for (double f : tried) near |= std::fabs(trial_hz(j) - f) < k_joint_spread_hz;
                if (!near && (pick < 0 || summed[j] > summed[size_t(pick)])) pick = long(j);
            }
            if (pick < 0) break;
            tried.push_back(trial_hz(size_t(pick)));
            if (joint_read_at(copies, n, bbs, p, scale, trial_hz(size_t(pick)), summed[size_t(pick)], known, out))
                return true;
        }
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool emsoft_decode_coherent_joint(const float *metrics_sum, const emergency_coherent *const *copies, int n,
                                  uint8_t *out, float *llr_used, const emsoft_known *known) {
    return coherent_joint(metrics_sum, copies, n, false, known, out, llr_used);
}

void emsoft_known_header(uint8_t byte0, uint8_t byte1, emsoft_known *known) {
    if (!known) return;
    std::fill(known->allowed, known->allowed + EMERG_METRICS, true);
    known->any = true;
    const polar_short_code *code = polar_short_emergency();
    const uint8_t header[2] = {byte0, byte1};
    // Air bit a carries systematic bit air_perm[a]; the first 88 are the data bits, MSB first.
    for (int a = 0; a < EMERG_CODED_BITS; a++) {
        const int d = code->air_perm ? int(code->air_perm[a]) : a;
        if (d >= 16) continue;
        const int bit = (header[d / 8] >> (7 - d % 8)) & 1, s = a / 3, k = a % 3;
        for (int t = 0; t < EMERG_TONES; t++)
            if (((t >> k) & 1) != bit) known->allowed[s * EMERG_TONES + t] = false;
    }
}

void emsoft_known_apply(const emsoft_known *known, float *metrics) { known_apply(known, metrics); }

void emsoft_encode_polar(const uint8_t *data, uint8_t *bits) {
    polar_short_encode(polar_short_emergency(), data, bits);
    bits[EMERG_BITS - 2] = bits[EMERG_BITS - 1] = 0;
}

void emsoft_encode_rs(const uint8_t *data, uint8_t *bits) {
    uint8_t block[23] = {};
    rs_ensure_initialized();
    rs_23_11_encode(data, block);
    for (int i = 0; i < EMERG_CODED_BITS; i++) bits[i] = (uint8_t)(block[i / 8] >> (7 - i % 8) & 1);
    bits[EMERG_BITS - 2] = bits[EMERG_BITS - 1] = 0;
}

bool emsoft_decode_polar(const float *llr, uint8_t *out) {
    return polar_short_decode(polar_short_emergency(), llr, k_list_size, out);
}

bool emsoft_decode_polar_joint(const float *llr, uint8_t *out) {
    return polar_short_decode(polar_short_emergency(), llr, k_joint_list_size, out);
}

bool emsoft_decode_hard(const float *llr, uint8_t *out) {
    uint8_t block[23] = {};
    for (int i = 0; i < EMERG_CODED_BITS; i++)
        if (llr[i] < 0.0f) block[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    rs_ensure_initialized();
    if (rs_correct(block, 23, 12, 0) < 0) return false;
    std::memcpy(out, block, EMERG_FRAME_BYTES);
    return true;
}

bool emsoft_decode_chase(const float *llr, int chase_bits, uint8_t *out) {
    rs_soft_config config{.chase_bits = chase_bits, .max_erasures = 0, .max_distance_ratio = 0.0f,
                          .max_false_accept = 1e-6};
    uint8_t block[23];
    if (!rs_soft_decode_23_11(llr, &config, block, nullptr)) return false;
    std::memcpy(out, block, EMERG_FRAME_BYTES);
    return true;
}
