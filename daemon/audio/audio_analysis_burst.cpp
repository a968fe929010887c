// Transmitted bursts (level, clipping, no audio, receive level while keyed), self-hear by
// cross-correlating the played audio with the keyed receive audio, the after-transmit watch, and
// the sound-card clock regressions against the oscillator clock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_analysis_internal.h"

namespace {

// Judges keyed bursts and estimates how far the sound card's sample clocks run from the
// oscillator. aa_key_down clears the burst state and stores the quiet receive level; aa_tx and
// aa_burst_rx then gather the played and the received audio until aa_key_up turns them into one
// record and its verdict histories. With a known quiet level the record also starts a watch, which
// aa_watch_frame feeds and which writes its result back into that record. Played and received
// audio are matched by sample position, so both must be counted in the same stream.
constexpr float kFrameMs = 1024.0f * 1000.0f / AA_RATE;
constexpr int kWatchFrames = 24;
constexpr uint64_t kRefSkip = 3599;          // the reference starts after the first 300 ms played
constexpr uint64_t kTxClockSkip = 6000;      // the first half second of a burst is not timed
constexpr double kRxSpanMs = 120000.0;       // a receive-clock estimate spans at least 120 s
// At 12 samples per ms, 500 ppm is 6 samples a second, or 720 over a 120 s span.
constexpr double kClockOffPpm = 500.0;
constexpr double kRateMismatchPpm = 5000.0;

// Peaks at or below 1e-10 give -200, the value the formula reaches there, so silence yields a
// finite level.
float db20_or(float peak) { return peak > 1e-10f ? 20.0f * std::log10(peak) : -200.0f; }

// Level of a sine-referenced mean square (0 dBFS = full-scale sine).
float sine_db_or(double sum2, uint32_t n) {
    if (n == 0) return -200.0f;
    // A full-scale sine has a mean square of 0.5, so the factor 2 puts it at 0 dB; a full-scale
    // square wave reads about +3 dB.
    const double m = 2.0 * sum2 / n;
    return m > 1e-20 ? static_cast<float>(10.0 * std::log10(m)) : -200.0f;
}

// Five running sums replace the stored points and are enough for the slope: (sxy - sx*sy/n) / (sxx
// - sx*sx/n).
void reg_add(aa_regression *r, double x, double y) {
    r->n += 1.0;
    r->sx += x;
    r->sy += y;
    r->sxx += x * x;
    r->sxy += x * y;
}

// Drops the unfinished span; the next aa_rx_clock call then takes its own sample as the new
// origin.
void rx_clock_restart(audio_analysis *a) {
    a->rx_started = 0;
    a->rx_reg = {};
}

// Correlates the keyed capture against the played reference over lags 0 to 3000 (1/6 ms each).
void self_hear(audio_analysis *a, audio_analysis_burst *rec) {
    aa_burst_state *b = &a->burst;
    double e_ref = 0.0;
    for (int i = 0; i < AA_REF_VALUES; i++) e_ref += static_cast<double>(b->ref[i]) * b->ref[i];
    // A near-silent reference leaves self_hear_measured at 0, so the burst counts as not measured
    // rather than not heard.
    if (e_ref < 1e-12) return;
    // Zero padding to 8192 keeps the circular correlation from wrapping: the highest capture index
    // used is 2999 + 3000 = 5999.
    std::fill(a->xc_scratch, a->xc_scratch + AA_XCORR, 0.0f);
    std::copy(b->cap, b->cap + AA_CAP_VALUES, a->xc_scratch);
    fft_rfft(a->xc_scratch, AA_XCORR, a->xc_cap, a->xc_work);
    std::fill(a->xc_scratch, a->xc_scratch + AA_XCORR, 0.0f);
    std::copy(b->ref, b->ref + AA_REF_VALUES, a->xc_scratch);
    fft_rfft(a->xc_scratch, AA_XCORR, a->xc_ref, a->xc_work);
    // Multiplying by the conjugate of the reference turns convolution into correlation, so a
    // positive lag means the capture is later than the reference.
    for (int k = 0; k <= AA_XCORR / 2; k++) a->xc_cap[k] = cf32_mul_conj(a->xc_cap[k], a->xc_ref[k]);
    fft_irfft(a->xc_cap, AA_XCORR, a->xc_scratch, a->xc_work);

    double e = 0.0;
    for (int i = 0; i < AA_REF_VALUES; i++) e += static_cast<double>(b->cap[i]) * b->cap[i];
    double best_rho = -1.0, best_c = 0.0;
    int best_tau = 0;
    for (int tau = 0; tau <= AA_CAP_VALUES - AA_REF_VALUES; tau++) {
        if (tau > 0) {
            // Slides the 3000-value energy window by one: the value entering at the end is added,
            // the one leaving at the start subtracted. Rounding can push the sum just below zero,
            // hence the clamp.
            e += static_cast<double>(b->cap[tau + AA_REF_VALUES - 1]) * b->cap[tau + AA_REF_VALUES - 1] -
                 static_cast<double>(b->cap[tau - 1]) * b->cap[tau - 1];
            if (e < 0.0) e = 0.0;
        }
        // The absolute value lets a receive path with inverted polarity match as well.
        const double c = std::fabs(a->xc_scratch[tau]);
        // Dividing by both energies makes rho independent of level, so faint self-hear can still
        // score near 1. The 1e-15 floor avoids a division by zero on a silent capture.
        const double rho = c / std::sqrt(std::max(e, 1e-15) * e_ref);
        if (rho > best_rho) {
            best_rho = rho;
            best_c = c;
            best_tau = tau;
        }
    }
    rec->self_hear_measured = 1;
    rec->self_hear_rho = static_cast<float>(std::min(best_rho, 1.0));
    // best_c / e_ref is the gain from played to received audio; the added 1e-12 holds a zero
    // correlation at -240 dB.
    rec->self_hear_db = static_cast<float>(20.0 * std::log10(best_c / e_ref + 1e-12));
    // A lag step is two samples at 12 samples per ms, so lag 300 is 50 ms.
    rec->self_hear_delay_ms = 2.0f * best_tau / 12.0f;
}

// Works on a copy because aa_median sorts in place, and s->rx_ppm has to stay in time order for
// dropping the oldest.
float median_rx_ppm(const audio_analysis_summary *s) {
    float v[AA_MAX_RX_PPM];
    for (int i = 0; i < s->rx_ppm_count; i++) v[i] = static_cast<float>(s->rx_ppm[i]);
    return aa_median(v, s->rx_ppm_count);
}

void tx_clock_end(audio_analysis *a, uint64_t key_wall_ms) {
    if (!a->real_device) return;
    const aa_regression &r = a->tx_reg;
    if (r.n >= 10) {
        // Each burst is centred on its own means before the sums are pooled, so the pauses and
        // differing origins between bursts do not affect the slope.
        const double sxx = r.sxx - r.sx * r.sx / r.n;
        if (sxx > 0.0) {
            a->tx_total_sxx += sxx;
            a->tx_total_sxy += r.sxy - r.sx * r.sy / r.n;
            // For evenly spaced points sxx is about n * span * span / 12, so this recovers the
            // timed span in ms. The 5000 below is therefore 5 s summed over bursts.
            a->tx_keyed_ms += std::sqrt(12.0 * sxx / r.n);
            a->sum.tx_measured = a->tx_keyed_ms >= 5000.0;
            // The slope is in samples per ms; 12.0012 gives (1.0001 - 1) * 1e6 = 100 ppm.
            a->sum.tx_ppm = (a->tx_total_sxy / a->tx_total_sxx / 12.0 - 1.0) * 1e6;
            a->sum.tx_keyed_s = a->tx_keyed_ms / 1000.0;
        }
    }
    audio_analysis_summary *s = &a->sum;
    if (s->tx_measured && s->tx_keyed_s >= 60.0 && s->rx_ppm_count > 0) {
        const bool apart = std::fabs(median_rx_ppm(s) - s->tx_ppm) >= kRateMismatchPpm;
        aa_history_push(&s->history[AA_V_RATE_MISMATCH], apart, key_wall_ms);
    }
}

// Builds the record from the sums, pushes the verdicts, stores the record and starts the watch.
// b->rec brings in just the key time; the rest is filled here.
void end_burst(audio_analysis *a, bool no_audio) {
    aa_burst_state *b = &a->burst;
    audio_analysis_burst rec = b->rec;
    rec.valid = 1;
    rec.seconds = static_cast<float>(b->tx_count / static_cast<double>(AA_RATE));
    rec.tx_peak_dbfs = db20_or(b->tx_peak);
    rec.tx_rms_dbfs = sine_db_or(b->tx_sum2, b->tx_count);
    rec.tx_clipped = b->tx_clipped;
    rec.tx_empty = no_audio || b->tx_count == 0;
    rec.keyed_rx_dbfs = sine_db_or(b->rx_sum2, b->rx_count);
    const bool rx_judged = b->quiet_valid && b->rx_count > 0;
    rec.keyed_rx_over_floor_db = rx_judged ? rec.keyed_rx_dbfs - b->quiet_ref : 0.0f;
    // Needs both buffers full, so a burst with less than 1 s of capture after the reference start
    // gets no self-hear figures.
    if (b->ref_count == AA_REF_VALUES && b->cap_count == AA_CAP_VALUES) self_hear(a, &rec);

    rec.clipped = rec.tx_clipped > 0;
    rec.empty = rec.tx_empty;
    rec.heard = rec.self_hear_measured && rec.self_hear_rho >= 0.3f;
    // Loud keyed receive audio that does not resemble the played audio. A rho from 0.15 up to 0.3
    // is neither heard nor disturbed.
    rec.disturbed =
        rx_judged && rec.keyed_rx_over_floor_db >= 20.0f && (rec.self_hear_measured ? rec.self_hear_rho < 0.15f : true);

    audio_analysis_summary *s = &a->sum;
    const uint64_t t = rec.key_wall_ms;
    aa_history_push(&s->history[AA_V_TX_CLIPPING], rec.clipped, t);
    aa_history_push(&s->history[AA_V_TX_NO_AUDIO], rec.empty, t);
    // Pushed just when measured; otherwise a short burst would enter the history as a "not heard".
    if (rec.self_hear_measured) aa_history_push(&s->history[AA_V_TX_HEARD], rec.heard, t);
    if (rx_judged) aa_history_push(&s->history[AA_V_RX_DISTURBED], rec.disturbed, t);
    a->changed = 1;

    // The list stays oldest first, which aa_watch_frame relies on when it finds a record by its
    // age.
    if (s->burst_count == AA_MAX_BURSTS) {
        std::memmove(s->bursts, s->bursts + 1, sizeof(s->bursts[0]) * (AA_MAX_BURSTS - 1));
        s->burst_count--;
    }
    s->bursts[s->burst_count++] = rec;
    s->bursts_total++;
    if (b->quiet_valid)
        a->watch = {.active = 1, .frames = 0, .recovery_ms = -1, .lowest = 1000.0f, .seq = s->bursts_total - 1};
    tx_clock_end(a, t);
}

}  // namespace

// Starts a burst from zero; one still active is dropped without a record. The ref and cap arrays
// keep old values, as their counts tell what is valid.
void aa_key_down(audio_analysis *a, uint64_t wall_ms, uint64_t osc_ms) {
    if (!a) return;
    aa_burst_state *b = &a->burst;
    b->active = 1;
    b->rec = {};
    b->rec.key_wall_ms = wall_ms;
    b->tx_sum2 = 0.0;
    b->tx_peak = 0.0f;
    b->tx_count = b->tx_clipped = 0;
    b->played = 0;
    b->rx_sum2 = 0.0;
    b->rx_count = 0;
    b->ref_count = b->ref_pair_n = b->cap_count = b->cap_pair_n = 0;
    b->ref_pair = b->cap_pair = 0.0f;
    b->ref_started = 0;
    b->ref_start = b->cap_next = 0;
    // A watch or AGC event cut short by keying is abandoned, since its remaining frames would hold
    // keyed audio.
    a->watch.active = 0;
    a->agc.active = 0;
    a->strong_run = 0;
    a->countdown = 0;
    // Freezes the quiet level from before the burst; the keyed level and the watch afterwards are
    // both compared with it.
    b->quiet_valid = aa_local_ref(a, &b->quiet_ref);
    // Drops the partial frame and second, so that neither mixes audio from before and after
    // key-down.
    a->frame_fill = 0;
    aa_detect_restart_second(a);
    a->tx_key_osc = osc_ms;
    a->tx_played = 0;
    a->tx_reg = {};
}

void aa_tx(audio_analysis *a, const float *x, size_t n, bool pad, uint64_t position, uint64_t osc_ms) {
    if (!a || !x || n == 0 || pad || !a->burst.active) return;
    aa_burst_state *b = &a->burst;
    for (size_t i = 0; i < n; i++) {
        const float ax = std::fabs(x[i]);
        if (ax > b->tx_peak) b->tx_peak = ax;
        if (ax >= 0.999f) b->tx_clipped++;
        b->tx_sum2 += static_cast<double>(x[i]) * x[i];
        // Index 3600 of the burst is the first one taken.
        if (b->played + i > kRefSkip && b->ref_count < AA_REF_VALUES) {
            if (!b->ref_started) {
                b->ref_started = 1;
                b->ref_start = position + i;
                b->cap_next = b->ref_start;
            }
            b->ref_pair += x[i];
            // Averages two samples into one value at 6000 per second; a half-filled pair carries
            // over to the next block.
            if (++b->ref_pair_n == 2) {
                b->ref[b->ref_count++] = b->ref_pair * 0.5f;
                b->ref_pair = 0.0f;
                b->ref_pair_n = 0;
            }
        }
    }
    b->tx_count += static_cast<uint32_t>(n);
    b->played += n;
    a->tx_played += n;
    if (a->real_device && a->tx_played > kTxClockSkip)
        reg_add(&a->tx_reg, static_cast<double>(osc_ms - a->tx_key_osc), static_cast<double>(a->tx_played));
}

// A burst that was not aired ends without a record, history entry or watch.
void aa_key_up(audio_analysis *a, bool aired, bool no_audio) {
    if (!a || !a->burst.active) return;
    a->burst.active = 0;
    if (aired) end_burst(a, no_audio);
}

void aa_burst_rx(audio_analysis *a, const float *x, size_t n, uint64_t sample_total) {
    aa_burst_state *b = &a->burst;
    for (size_t j = 0; j < n; j++) b->rx_sum2 += static_cast<double>(x[j]) * x[j];
    b->rx_count += static_cast<uint32_t>(n);
    if (!b->ref_started || b->cap_count >= AA_CAP_VALUES) return;
    // sample_total counts through the end of this block, so the subtraction gives the position of
    // x[0].
    const uint64_t first = sample_total - n;
    for (size_t j = 0; j < n && b->cap_count < AA_CAP_VALUES; j++) {
        const uint64_t pos = first + j;
        // Skips samples before the reference start and positions already taken. With ref_start
        // 10000, a block of 1024 ending at 10512 begins at 9488, so its first 512 samples are
        // skipped.
        if (pos < b->cap_next) continue;
        b->cap_next = pos + 1;
        b->cap_pair += x[j];
        if (++b->cap_pair_n == 2) {
            b->cap[b->cap_count++] = b->cap_pair * 0.5f;
            b->cap_pair = 0.0f;
            b->cap_pair_n = 0;
        }
    }
}

bool aa_watch_frame(audio_analysis *a, float level) {
    aa_watch *w = &a->watch;
    if (!w->active) return false;
    const float ref = a->burst.quiet_ref;
    if (level >= ref + 15.0f) {
        w->active = 0;  // a strong signal arrived: no result
        return true;
    }
    w->lowest = std::min(w->lowest, level);
    // Set once, at the first frame within 3 dB of the quiet level: frame 5 gives 426 ms, frame 6
    // gives 512 ms and so passes the 499 ms limit below.
    if (w->recovery_ms < 0 && level >= ref - 3.0f) w->recovery_ms = static_cast<int32_t>(w->frames * kFrameMs);
    if (++w->frames < kWatchFrames) return true;
    w->active = 0;
    audio_analysis_summary *s = &a->sum;
    // Turns the running burst number into a distance from the newest record, which stays right
    // when the list has shifted.
    const int age = s->bursts_total - 1 - w->seq;
    if (age < 0 || age >= s->burst_count) return true;
    audio_analysis_burst *rec = &s->bursts[s->burst_count - 1 - age];
    rec->after_tx_measured = 1;
    rec->after_tx_recovery_ms = w->recovery_ms < 0 ? 2048 : w->recovery_ms;
    rec->after_tx_dip_db = w->lowest - ref;
    rec->after_tx_slow = rec->after_tx_dip_db <= -10.0f && (w->recovery_ms < 0 || w->recovery_ms > 499);
    aa_history_push(&s->history[AA_V_RX_SLOW_AFTER_TX], rec->after_tx_slow, rec->key_wall_ms);
    a->changed = 1;
    return true;
}

void aa_rx_clock(audio_analysis *a, uint64_t sample_total, uint64_t osc_ms, uint64_t wall_ms) {
    if (!a->rx_started) {
        a->rx_started = 1;
        a->rx_first_osc = osc_ms;
        a->rx_first_total = sample_total;
        a->rx_reg = {};
        reg_add(&a->rx_reg, 0.0, 0.0);
        return;
    }
    const double x = static_cast<double>(osc_ms - a->rx_first_osc);
    const double y = static_cast<double>(sample_total - a->rx_first_total);
    // Read before the new point is added, so an estimate rests on at least 100 points.
    const bool enough = a->rx_reg.n >= 99;
    reg_add(&a->rx_reg, x, y);
    if (!enough || x < kRxSpanMs) return;
    const aa_regression &r = a->rx_reg;
    const double sxx = r.sxx - r.sx * r.sx / r.n;
    if (sxx > 0.0) {
        const double ppm = ((r.sxy - r.sy * r.sx / r.n) / sxx / 12.0 - 1.0) * 1e6;
        audio_analysis_summary *s = &a->sum;
        if (s->rx_ppm_count == AA_MAX_RX_PPM) {
            std::memmove(s->rx_ppm, s->rx_ppm + 1, sizeof(s->rx_ppm[0]) * (AA_MAX_RX_PPM - 1));
            s->rx_ppm_count--;
        }
        s->rx_ppm[s->rx_ppm_count++] = ppm;
        // Filed under the wall time at which the span began.
        aa_history_push(&s->history[AA_V_CLOCK_OFF], std::fabs(ppm) >= kClockOffPpm,
                        wall_ms - static_cast<uint64_t>(x));
        a->changed = 1;
    }
    // The closing sample becomes the next origin, so spans adjoin without a gap.
    a->rx_started = 1;
    a->rx_first_osc = osc_ms;
    a->rx_first_total = sample_total;
    a->rx_reg = {};
    reg_add(&a->rx_reg, 0.0, 0.0);
}

void aa_set_real_device(audio_analysis *a, bool on) {
    if (!a) return;
    a->real_device = on;
    a->sum.clocks_measured = on;
    rx_clock_restart(a);
    a->changed = 1;
}

// Lost or repeated samples would bend the fitted line, so the running span is discarded; finished
// estimates stay.
void aa_discontinuity(audio_analysis *a) {
    if (!a) return;
    a->sum.discontinuities++;
    rx_clock_restart(a);
    a->changed = 1;
}
