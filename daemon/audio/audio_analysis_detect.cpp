// Detectors inside the received sample path: mains hum (a Goertzel bank per second), impulse noise
// (1 ms powers judged per second) and strong signals with the AGC recovery that follows them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_analysis_internal.h"

namespace {

// Looks for mains hum, impulse noise and slow AGC recovery in the received audio. aa_detect_sample
// feeds the hum filters and the 1 ms powers, aa_detect_second judges them once a second is
// complete, and aa_detect_restart_second must follow to clear them for the next. Frame levels take
// a separate path through aa_detect_frame, which learns the quiet level and follows the level
// after strong signals. aa_detect_close condenses the stored seconds and recent AGC events into
// the window's figures. aa_hum_init has to run first, as it sets the filter coefficients.
constexpr double kPi = 3.14159265358979323846;
constexpr int kHumFamily[2] = {50, 60};
// With these offsets each neighbour stays at least 3 Hz from the harmonics of both families, so 60
// Hz hum does not raise the surroundings of 50 Hz.
constexpr int kNeighbourOffset[5] = {0, -13, -7, 7, 13};  // centre first, then its four neighbours
constexpr float kStrongDb = 15.0f;                        // a frame this far over the quiet level is strong
constexpr float kFrameMs = 1024.0f * 1000.0f / AA_RATE;   // 85.333 ms
constexpr int kEventFrames = 24;                          // an AGC event is followed for about 2 s
constexpr int kMinImpulsePowers = 500;

// Squared magnitude from the last two filter states; the phase is not needed.
double goertzel_power(const aa_goertzel &g) { return g.s1 * g.s1 + g.s2 * g.s2 - g.c * g.s1 * g.s2; }

// Flat index into the 50 filters: family 1, harmonic 2, filter 3 is (5 + 2) * 5 + 3 = 38.
int hum_filter(int family, int harmonic, int k) { return (family * 5 + harmonic) * 5 + k; }

float float_of_bits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bits_of_float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A bin is a float's 8 exponent bits and top 4 mantissa bits, so there are 16 bins per doubling.
// Bin 2032 covers 1.0 to 1.0625, and its middle is 1.03125.
float bin_middle(int bin) { return float_of_bits((static_cast<uint32_t>(bin) << 19) + (1u << 18)); }

// Stores the event with the oldest dropped when full. 2048 ms, the length of 24 frames, stands for
// a level that did not come back.
void record_agc_event(audio_analysis *a) {
    audio_analysis_summary *s = &a->sum;
    const audio_analysis_agc_event ev = {
        .wall_ms = a->agc.start_ms,
        .dip_db = a->agc.lowest - a->agc.reference,
        .recovery_ms = a->agc.recovery_ms < 0 ? 2048 : a->agc.recovery_ms,
    };
    if (s->agc_count == AA_MAX_AGC_EVENTS) {
        std::memmove(s->agc, s->agc + 1, sizeof(s->agc[0]) * (AA_MAX_AGC_EVENTS - 1));
        s->agc_count--;
    }
    s->agc[s->agc_count++] = ev;
    a->changed = 1;
}

}  // namespace

void aa_hum_init(audio_analysis *a) {
    for (int f = 0; f < 2; f++)
        for (int h = 0; h < 5; h++)
            for (int k = 0; k < 5; k++) {
                const double hz = (h + 1) * kHumFamily[f] + kNeighbourOffset[k];
                a->hum[hum_filter(f, h, k)].c = 2.0 * std::cos(2.0 * kPi * hz / AA_RATE);
            }
}

void aa_detect_sample(audio_analysis *a, float x) {
    // sec_index is read but not advanced here; the caller has to keep it inside the second.
    const double xw = x * a->hann_second[a->sec_index];
    for (aa_goertzel &g : a->hum) {
        const double s0 = g.c * g.s1 - g.s2 + xw;
        g.s2 = g.s1;
        g.s1 = s0;
    }
    // The powers use the unwindowed sample, since the Hann taper would make the edges of each
    // second look quiet.
    a->ms_acc += x * x;
    if (++a->ms_n == 12) {
        if (a->power_count < AA_POWERS_MAX) a->powers[a->power_count++] = a->ms_acc * 0.0833333f;
        a->ms_acc = 0.0f;
        a->ms_n = 0;
    }
}

void aa_detect_second(audio_analysis *a) {
    if (a->hum_seconds < AA_SECONDS_MAX) {
        const int s = a->hum_seconds;
        for (int f = 0; f < 2; f++) {
            float best = -100.0f;
            float level_at_best = -200.0f;
            for (int h = 0; h < 5; h++) {
                const double p = goertzel_power(a->hum[hum_filter(f, h, 0)]);
                float level;
                double p4;
                // Both branches meet at 1e-30: the fixed level is 10 * log10(1e-30 / 9000000),
                // which avoids the logarithm of zero.
                if (p < 1e-30) {
                    level = -369.54242f;
                    p4 = 4e-30;
                } else {
                    level = static_cast<float>(10.0 * std::log10(p / 9000000.0));
                    p4 = 4.0 * p;
                }
                double around = 0.0;
                for (int k = 1; k < 5; k++) around += std::max(goertzel_power(a->hum[hum_filter(f, h, k)]), 1e-30);
                // The factor 4 in p4 turns the sum of four neighbours into their mean. A centre
                // 100 times that mean gives 20 dB, which is enough to count the second.
                const float ratio = static_cast<float>(10.0 * std::log10(p4 / around));
                a->hum_ratio[f][h][s] = ratio;
                // The harmonic that stands out most speaks for the family, so hum with a weak
                // fundamental is still found.
                if (ratio > best) {
                    best = ratio;
                    level_at_best = level;
                }
            }
            a->hum_level[f][s] = level_at_best;
            if (best >= 20.0f) a->hum_count[f]++;
        }
        a->hum_seconds++;
    }
    // A second that cannot be judged is stored too, with valid at 0, and aa_impulse_window passes
    // over it.
    if (a->imp_count < AA_SECONDS_MAX) aa_impulse_second(a->powers, a->power_count, &a->imp[a->imp_count++]);
}

// Clears the filter states but keeps their coefficients. aa_key_down calls it as well, to drop a
// second that keying cut short.
void aa_detect_restart_second(audio_analysis *a) {
    a->sec_index = 0;
    a->sec_clipped = 0;
    for (aa_goertzel &g : a->hum) g.s1 = g.s2 = 0.0;
    a->ms_acc = 0.0f;
    a->ms_n = 0;
    a->power_count = 0;
}

// Compares the mean and the 99th percentile of the powers with their median, which short clicks
// barely move. With 950 powers of 1 and 50 of 100, the excess is about 7.6 dB and the percentile
// lies about 20 dB up, so the second is impulsive.
void aa_impulse_second(const float *v, int n, impulse_second *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!v || n < kMinImpulsePowers) return;
    n = std::min(n, AA_POWERS_MAX);
    uint32_t hist[4096] = {};
    double total = 0.0;
    for (int i = 0; i < n; i++) {
        if (v[i] > 0.0f) {
            hist[(bits_of_float(v[i]) >> 19) & 4095]++;
            total += v[i];
        } else {
            hist[0]++;
        }
    }
    const uint32_t half = static_cast<uint32_t>(n / 2);
    // With more than half the powers at zero the median would be zero and the ratios meaningless.
    if (hist[0] > half) return;
    const uint32_t p99_rank = static_cast<uint32_t>(n * 99 / 100);
    float m = 0.0f, p99 = 0.0f;
    bool have_m = false;
    uint32_t run = 0;
    for (int b = 0; b < 4096; b++) {
        run += hist[b];
        // For n = 1000 this picks the 501st smallest power, and the test below the 991st.
        if (!have_m && run > half) {
            m = bin_middle(b);
            have_m = true;
        }
        if (run > p99_rank) {
            p99 = bin_middle(b);
            break;
        }
    }
    if (m <= 5e-12f) return;
    out->valid = 1;
    out->excess_db = static_cast<float>(10.0 * std::log10(total / (static_cast<double>(m) * n)));
    out->p99_db = static_cast<float>(10.0 * std::log10(p99 / m));
    // Both must hold: the percentile at least 12 dB over the median (a factor of 15.8) and the
    // mean at least 6 dB over it.
    if (p99 / m < std::pow(10.0f, 1.2f) || out->excess_db < 6.0f) return;
    out->impulsive = 1;

    // The rhythm: autocorrelation of the powers over lags of 4 to 40 ms.
    const double mu = total / n;
    double var = 0.0;
    for (int i = 0; i < n; i++) var += (v[i] - mu) * (v[i] - mu);
    double r[42] = {};
    // Lags 3 and 41 are computed so that 4 and 40 have neighbours for the peak test below.
    for (int tau = 3; tau <= 41; tau++) {
        double acc = 0.0;
        for (int i = 0; i + tau < n; i++) acc += (v[i] - mu) * (v[i + tau] - mu);
        r[tau] = var > 0.0 ? acc / var : 0.0;
    }
    double rhythm = 0.0;
    for (int tau = 4; tau <= 40; tau++) rhythm = std::max(rhythm, r[tau]);
    out->rhythm = static_cast<float>(rhythm);
    for (int tau = 4; tau <= 40; tau++) {
        // Takes the first local peak within 80 % of the strongest. Clicks every 10 ms also peak at
        // 20, 30 and 40 ms, and the shortest is the true period. With no such peak the period
        // stays 0.
        if (r[tau] >= 0.8 * rhythm && r[tau] >= r[tau - 1] && r[tau] >= r[tau + 1]) {
            out->period = tau;
            break;
        }
    }
}

void aa_impulse_window(const impulse_second *sec, int count, impulse_window_result *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!sec || count <= 0) return;
    count = std::min(count, AA_SECONDS_MAX);
    float excess[AA_SECONDS_MAX], rhythm[AA_SECONDS_MAX], period[AA_SECONDS_MAX];
    int valid = 0, impulsive = 0;
    for (int i = 0; i < count; i++) {
        if (!sec[i].valid) continue;
        valid++;
        if (!sec[i].impulsive) continue;
        excess[impulsive] = sec[i].excess_db;
        rhythm[impulsive] = sec[i].rhythm;
        period[impulsive] = static_cast<float>(sec[i].period);
        impulsive++;
    }
    if (valid == 0) return;
    // The share is taken of the valid seconds, not of all: 12 impulsive out of 30 valid gives 0.4.
    out->seconds_fraction = static_cast<float>(impulsive) / valid;
    if (impulsive > 0) {
        out->excess_db = aa_median(excess, impulsive);
        out->rhythm = aa_median(rhythm, impulsive);
        out->period_ms = static_cast<int32_t>(aa_median(period, impulsive) + 0.5f);
        out->regular = out->rhythm >= 0.3f;
    }
    out->present = valid >= 30 && out->seconds_fraction >= 0.4f;
}

void aa_detect_frame(audio_analysis *a, float level, uint64_t t) {
    // The after-transmit watch comes first; a frame it takes reaches neither the AGC logic nor the
    // quiet ring.
    if (aa_watch_frame(a, level)) return;
    aa_agc_progress *ev = &a->agc;
    if (ev->active) {
        // An abandoned event falls through, so this same frame can start a new strong run.
        if (level >= ev->reference + kStrongDb) {
            ev->active = 0;  // a new strong signal: the event is abandoned
        } else {
            ev->lowest = std::min(ev->lowest, level);
            if (ev->recovery_ms < 0 && level >= ev->reference - 3.0f)
                ev->recovery_ms = static_cast<int32_t>(ev->frames * kFrameMs);
            if (++ev->frames >= kEventFrames) {
                ev->active = 0;
                record_agc_event(a);
            }
            return;
        }
    }
    float ref;
    if (aa_local_ref(a, &ref) && level >= ref + kStrongDb) {
        // The quiet level is fixed at the first strong frame and later serves as the event's
        // reference.
        if (a->strong_run++ == 0) a->strong_ref = ref;
        a->countdown = 0;
        return;
    }
    // At least three strong frames, 256 ms, are needed. The level then has three frames to fall
    // below the reference + 6 dB, or no event starts.
    if (a->strong_run >= 3) a->countdown = 3;
    a->strong_run = 0;
    if (a->countdown > 0) {
        if (level < a->strong_ref + 6.0f) {
            *ev = {.active = 1,
                   .frames = 1,
                   .recovery_ms = level >= a->strong_ref - 3.0f ? 0 : -1,
                   .lowest = level,
                   .reference = a->strong_ref,
                   .start_ms = t};
            a->countdown = 0;
        } else {
            a->countdown--;
        }
        return;
    }
    // What gets here is neither strong nor recovering, so the ring holds quiet frames; near-silent
    // ones are left out.
    if (level > -110.0f) {
        a->quiet[a->quiet_write] = level;
        a->quiet_write = (a->quiet_write + 1) % AA_QUIET_RING;
        if (a->quiet_count < AA_QUIET_RING) a->quiet_count++;
    }
}

void aa_detect_close(audio_analysis *a, audio_analysis_window *w, uint64_t t_end) {
    const int h = a->hum_seconds;
    if (h > 0) {
        // On a tie the 50 Hz family is taken.
        const int f = a->hum_count[1] > a->hum_count[0] ? 1 : 0;
        w->hum_seconds_fraction = static_cast<float>(a->hum_count[f]) / h;
        // Below half the seconds the other hum fields are left as they came in, so w should arrive
        // cleared.
        if (w->hum_seconds_fraction >= 0.5f) {
            w->hum_hz = kHumFamily[f];
            float v[AA_SECONDS_MAX];
            for (int k = 0; k < 5; k++) {
                std::copy(a->hum_ratio[f][k], a->hum_ratio[f][k] + h, v);
                w->hum_ratio_db[k] = aa_median(v, h);
            }
            std::copy(a->hum_level[f], a->hum_level[f] + h, v);
            w->hum_dbfs = aa_median(v, h);
        }
    }

    impulse_window_result imp;
    aa_impulse_window(a->imp, a->imp_count, &imp);
    w->impulse_seconds_fraction = imp.seconds_fraction;
    w->impulse_excess_db = imp.excess_db;
    w->impulse_rhythm = imp.rhythm;
    w->impulse_period_ms = imp.period_ms;
    w->impulse_regular = imp.regular;
    w->impulse = imp.present;

    float dips[AA_MAX_AGC_EVENTS], recoveries[AA_MAX_AGC_EVENTS];
    int n = 0;
    for (int i = 0; i < a->sum.agc_count; i++) {
        const audio_analysis_agc_event &ev = a->sum.agc[i];
        // Keeps events from the last 30 minutes. Adding to the event time avoids an unsigned
        // subtraction that would wrap for a small t_end.
        if (ev.wall_ms + 1800000ull < t_end) continue;
        dips[n] = ev.dip_db;
        recoveries[n] = static_cast<float>(ev.recovery_ms);
        n++;
    }
    // Medians over at least five events keep a single odd recovery from setting the verdict.
    w->agc_slow = n >= 5 && aa_median(dips, n) <= -6.0f && aa_median(recoveries, n) >= 400.0f;
}
