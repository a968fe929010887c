// Receive-audio analysis windows: the object, the received sample path, band-level frames and the
// close of each 60 s window (levels, clipping, percentiles, noise floor, passband edges, flags).
#include "daemon/audio/audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "daemon/audio/audio_analysis_internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDeadPeak = 1.0f / 8192.0f;  // 2^-13, about -78.3 dBFS
constexpr float kClip = 0.999f;
constexpr uint32_t kClippedPerSecond = 15;  // more clipped samples than this make a clipped second

// Means at or below floor_mean become -200, the "not computable" level, so the logarithm never
// sees zero.
float db10_or(double mean, double floor_mean) {
    return mean > floor_mean ? static_cast<float>(10.0 * std::log10(mean)) : -200.0f;
}

// The third-highest (or highest) of a small set, as the contrast rule takes it.
float top_of(float *v, int n) {
    // Sorts the caller's array in place. With five or more values, the third highest is taken so
    // that one or two outstanding bands, such as a strong carrier, cannot set the level by
    // themselves.
    if (n <= 0) return 0.0f;
    std::sort(v, v + n, [](float x, float y) { return x > y; });
    return n >= 5 ? v[2] : v[0];
}

float band_centre(int b) { return (aa_band_lo_hz(b) + aa_band_hi_hz(b)) * 0.5f; }

// Runs once per full frame. Each frame adds exactly one count to every band's histogram, so a
// window's percentiles are taken over frames in time, not over frequency bins.
void process_frame(audio_analysis *a, uint64_t t) {
    double e = 0.0;
    for (int i = 0; i < AA_FRAME; i++) {
        e += static_cast<double>(a->frame[i]) * a->frame[i];
        a->frame_windowed[i] = a->frame[i] * a->hann[i];
    }
    // The frame's squares are summed before windowing. A full-scale sine over 1024 samples sums to
    // 512, so it reads 0 dB.
    const float level = e > 1.024e-17 ? static_cast<float>(10.0 * std::log10(e / 512.0)) : -200.0f;
    fft_rfft(a->frame_windowed, AA_FRAME, a->frame_spec, a->frame_work);
    double power[AA_BANDS] = {};
    // Starts at bin 1, which keeps a DC offset out of band 0.
    for (int j = 1; j <= AA_FRAME / 2; j++) power[a->bin_band[j]] += cf32_norm(a->frame_spec[j]);
    const double scale = std::ldexp(1.0, -9) / a->hann_s;
    for (int b = 0; b < AA_BANDS; b++) {
        const double eb = power[b] * scale;
        int bin = 0;
        if (eb > 1e-20) {
            // Histogram bins are 1 dB wide and start at -150 dB: -100.3 dB gives 49.7, hence bin
            // 49, which band_percentile reads back as its centre, -100.5. Near-silent bands stay
            // in bin 0 and are still counted.
            const float db = 10.0f * std::log10(static_cast<float>(2.0 * eb)) + 150.0f;
            bin = std::clamp(static_cast<int>(std::floor(db)), 0, AA_HIST_BINS - 1);
        }
        a->hist[b][bin]++;
    }
    aa_detect_frame(a, level, t);
}

// The q-percentile of one band's histogram in dBFS.
float band_percentile(const uint16_t *hist, double q) {
    uint32_t total = 0;
    for (int k = 0; k < AA_HIST_BINS; k++) total += hist[k];
    if (total == 0) return -150.0f;
    // Finds the first bin whose running count reaches q of the total. For 703 frames and q = 0.1
    // the target is 70.3, so the 71st quietest frame decides. An empty histogram has already
    // returned -150.
    const double need = q * total;
    uint32_t run = 0;
    for (int k = 0; k < AA_HIST_BINS; k++) {
        run += hist[k];
        if (run >= need) return static_cast<float>(k) - 149.5f;
    }
    return 10.0f;
}

// Noise density per band: the 10th percentile corrected towards the mean of D averaged noise bins.
float band_density(const audio_analysis *a, int b, float p10) {
    const int d = a->band_bins[b];
    double v;
    if (d > 1) {
        // Wilson-Hilferty style cube approximation, with -1.2816 as the normal 10 % point. For d =
        // 8, w is about -0.206 and v about -3.0 dB, so subtracting v lifts the percentile by 3 dB
        // towards the mean.
        const double w = -1.2816 * std::sqrt(1.0 / (6.0 * d)) - 1.0 / (6.0 * d);
        // -39.0309 is 30·log10(0.05), the value the formula reaches at w = -0.95, so the two arms
        // meet there and the logarithm stays away from zero.
        v = w < -0.95 ? -39.0309 : 10.0 * std::log10(std::pow(1.0 + w, 3));
    } else {
        v = -10.069517;
    }
    // Dividing by the width gives a level per Hz, which makes the 25, 100 and 500 Hz bands
    // comparable in find_edges.
    const double width = aa_band_hi_hz(b) - aa_band_lo_hz(b);
    return static_cast<float>(p10 - 10.0 * std::log10(width) - v);
}

// Works on the densities d and expects w already zeroed: on an early return only contrast_db is
// set, while edges_seen and the outside fractions stay 0.
void find_edges(audio_analysis *a, audio_analysis_window *w, const float *d) {
    // The contrast between the passband and the bands outside it.
    float in[AA_BANDS];
    int nin = 0;
    int peak = -1;
    for (int b = 0; b < AA_BANDS; b++) {
        const float sum = aa_band_lo_hz(b) + aa_band_hi_hz(b);
        // sum is twice the band centre, so these limits mean centres of 200 to 3500 Hz for the top
        // level and 300 to 3000 Hz for the peak where the edge search starts.
        if (sum >= 400.0f && sum <= 7000.0f) in[nin++] = d[b];
        if (sum >= 600.0f && sum <= 6000.0f && (peak < 0 || d[b] > d[peak])) peak = b;
    }
    const float top = top_of(in, nin);
    float all[AA_BANDS];
    std::copy(d, d + AA_BANDS, all);
    std::sort(all, all + AA_BANDS);
    // The third-lowest band serves as the bottom, so two unusually empty bands cannot create
    // contrast alone.
    w->contrast_db = top - all[2];
    if (w->contrast_db < 10.0f || peak < 0 || a->win_peak < kDeadPeak) return;

    const float t = top - 6.0f;
    // Walks outward from the peak while the neighbour is within 6 dB of the top, so a separate
    // hump beyond a gap does not widen the passband.
    int k = peak;
    while (k > 0 && d[k - 1] >= t) k--;
    if (k == 0) {
        w->lo_hz = 0.0f;
    } else {
        const float c0 = band_centre(k - 1), c1 = band_centre(k);
        // Interpolates between band centres where the density crosses t. With -60 dB at 550 Hz,
        // -50 dB at 650 Hz and t = -54, the edge is 550 + 100 · 0.6 = 610 Hz. The comparison keeps
        // the divisor positive.
        w->lo_hz = d[k - 1] < d[k] ? c0 + (c1 - c0) * (t - d[k - 1]) / (d[k] - d[k - 1]) : c1;
    }
    k = peak;
    while (k < AA_BANDS - 1 && d[k + 1] >= t) k++;
    if (k == AA_BANDS - 1) {
        w->hi_hz = 6000.0f;
    } else {
        const float c0 = band_centre(k), c1 = band_centre(k + 1);
        w->hi_hz = d[k] > d[k + 1] ? c0 + (c1 - c0) * (d[k] - t) / (d[k] - d[k + 1]) : c0;
    }
    w->edges_seen = 1;
    for (int r = 0; r < a->sum.range_count; r++) {
        const float lo = a->sum.ranges[r].lo_hz, hi = a->sum.ranges[r].hi_hz;
        // Empty or reversed ranges keep a fraction of 0 and never reach the division below.
        if (!(lo < hi)) continue;
        const float below = w->lo_hz > lo ? std::min(w->lo_hz, hi) - lo : 0.0f;
        const float above = w->hi_hz < hi ? hi - std::max(w->hi_hz, lo) : 0.0f;
        // For a range of 300 to 2700 Hz and edges at 500 and 2500 Hz, 200 + 200 of 2400 Hz lie
        // outside, about 0.17. A range wholly beyond the passband gives 1.
        w->outside[r] = std::min(hi - lo, below + above) / (hi - lo);
    }
}

// Order matters: the measurements are taken first, the flags are derived from them, the flags
// enter the history, and only then are the accumulators cleared.
void close_window(audio_analysis *a, uint64_t t) {
    audio_analysis_window *w = &a->sum.window;
    std::memset(w, 0, sizeof *w);
    const double n = a->win_n ? a->win_n : 1;
    w->valid = 1;
    w->start_wall_ms = a->win_start_ms;
    w->end_wall_ms = t;
    w->seconds = static_cast<float>(a->win_n / static_cast<double>(AA_RATE));
    w->dc = static_cast<float>(a->win_sx / n);
    w->rms_dbfs = db10_or(a->win_sxx / n, 1e-20);
    w->peak_dbfs = a->win_peak > 1e-10f ? 20.0f * std::log10(a->win_peak) : -200.0f;
    w->zero_fraction = static_cast<float>(a->zeros / n);
    w->clipped_samples = a->clipped;
    w->clipped_seconds = a->clipped_seconds;
    w->seconds_counted = a->seconds_counted;
    w->plateaus = a->plateaus;

    float d[AA_BANDS];
    double floor_sum = 0.0;
    for (int b = 0; b < AA_BANDS; b++) {
        w->p10_dbfs[b] = band_percentile(a->hist[b], 0.1);
        w->p50_dbfs[b] = band_percentile(a->hist[b], 0.5);
        w->p90_dbfs[b] = band_percentile(a->hist[b], 0.9);
        d[b] = band_density(a, b, w->p10_dbfs[b]);
        const float lo = aa_band_lo_hz(b), hi = aa_band_hi_hz(b);
        // Adds the width back to get band power and sums linearly, since decibels cannot be added.
        // Band limits fall exactly on 300 and 2700 Hz, so the selected bands tile the range
        // without gaps.
        if (lo >= 300.0f && hi <= 2700.0f) floor_sum += std::pow(10.0, (d[b] + 10.0 * std::log10(hi - lo)) / 10.0);
    }
    w->floor_dbfs_300_2700 = floor_sum > 0.0 ? static_cast<float>(10.0 * std::log10(floor_sum)) : -200.0f;
    find_edges(a, w, d);
    // Must precede the flags below, which read hum_hz, and the reset of the hum and impulse
    // counters at the end.
    aa_detect_close(a, w, t);

    w->dead_quiet = a->win_peak < kDeadPeak;
    w->very_low = !w->dead_quiet && w->floor_dbfs_300_2700 < -80.0f;
    // With 60 counted seconds, three clipped ones are the least that raise the flag. The fixed
    // minimum matters when fewer seconds were counted.
    w->clipping = w->clipped_seconds > 2 && w->clipped_seconds >= 0.05 * w->seconds_counted;
    w->flat_topped = w->seconds_counted > 0 && w->plateaus >= 5ull * w->seconds_counted;
    w->dc_offset = std::fabs(w->dc) >= 0.05f;
    w->hum = !w->dead_quiet && w->hum_hz != 0;
    w->filter_cuts = 0;
    if (w->edges_seen)
        for (int r = 0; r < a->sum.range_count; r++)
            if (w->outside[r] >= 0.1f) w->filter_cuts = 1;
    if (w->dead_quiet) w->impulse = 0;  // the detector's present flag was set by aa_detect_close
    // The position in this array is the verdict index used for history, so it has to follow
    // aa_verdict_index.
    const uint8_t flags[9] = {w->dead_quiet, w->very_low, w->clipping, w->flat_topped, w->dc_offset,
                              w->hum,        w->filter_cuts, w->agc_slow, w->impulse};
    for (int i = 0; i < 9; i++) aa_history_push(&a->sum.history[i], flags[i], w->start_wall_ms);
    a->changed = 1;
    a->sum.windows++;

    // A zero win_n makes aa_rx stamp a new start time at the next sample. The partly filled frame
    // and the run of equal samples are not cleared and carry over into the next window.
    a->win_n = 0;
    a->win_start_ms = 0;
    a->win_sx = a->win_sxx = 0.0;
    a->win_peak = 0.0f;
    a->zeros = a->clipped = a->clipped_seconds = a->seconds_counted = a->plateaus = 0;
    std::memset(a->hist, 0, sizeof a->hist);
    a->hum_seconds = 0;
    a->hum_count[0] = a->hum_count[1] = 0;
    a->imp_count = 0;
}

void rx_sample(audio_analysis *a, float x, uint64_t wall_ms) {
    a->win_sx += x;
    a->win_sxx += static_cast<double>(x) * x;
    const float ax = std::fabs(x);
    if (ax > a->win_peak) a->win_peak = ax;
    // Exact zeros and clipped samples restart the run, so plateaus count only repeated values from
    // 0.25 up to the clipping level.
    if (x == 0.0f) {
        a->zeros++;
        a->run_len = 1;
        a->run_value = x;
    } else if (ax >= kClip) {
        a->clipped++;
        a->sec_clipped++;
        a->run_len = 1;
        a->run_value = x;
    } else if (ax >= 0.25f && x == a->run_value) {
        // Testing for exactly 4 counts a run once, however long it lasts.
        if (++a->run_len == 4) a->plateaus++;
    } else {
        a->run_len = 1;
        a->run_value = x;
    }
    aa_detect_sample(a, x);
    if (++a->sec_index >= AA_RATE) {
        if (a->sec_clipped > kClippedPerSecond) a->clipped_seconds++;
        a->seconds_counted++;
        // The finished second is judged before its state is restarted.
        aa_detect_second(a);
        aa_detect_restart_second(a);
    }
    a->frame[a->frame_fill++] = x;
    if (a->frame_fill == AA_FRAME) {
        process_frame(a, wall_ms);
        a->frame_fill = 0;
    }
    // Comes last so that the sample completing the window has already entered its second and
    // frame: 720000 samples are exactly 60 seconds.
    if (++a->win_n >= AA_WINDOW_SAMPLES) close_window(a, wall_ms);
}

}  // namespace

// Bands 0 to 19 are 25 Hz wide up to 500 Hz, 20 to 54 are 100 Hz wide up to 4000 Hz, and 55 to 58
// are 500 Hz wide. Indexes outside clamp to 0 or 6000 Hz.
float aa_band_lo_hz(int band) {
    if (band <= 0) return 0.0f;
    if (band < 20) return 25.0f * band;
    if (band < 55) return 500.0f + 100.0f * (band - 20);
    if (band < AA_BANDS) return 4000.0f + 500.0f * (band - 55);
    return 6000.0f;
}

float aa_band_hi_hz(int band) { return band >= AA_BANDS - 1 ? 6000.0f : aa_band_lo_hz(band + 1); }

void aa_history_push(verdict_history *h, bool observed, uint64_t t) {
    const bool newest_was_set = h->bits & 1;
    // since moves only when a set observation follows a clear one or is the first, and it is not
    // cleared afterwards, so it is meaningful only while bit 0 is set.
    if (observed && (h->count == 0 || !newest_was_set)) h->since = t;
    h->bits = static_cast<uint8_t>((h->bits << 1) | (observed ? 1 : 0));
    if (h->count < 8) h->count++;
}

// Reorders the caller's array; an empty one gives 0.
float aa_median(float *v, int n) {
    if (n < 1) return 0.0f;
    std::sort(v, v + n);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5f;
}

bool aa_local_ref(const audio_analysis *a, float *out) {
    if (a->quiet_count < 8) return false;
    float v[AA_QUIET_RING];
    // Sorts a copy, because aa_median would otherwise destroy the order of the ring. With fewer
    // than 8 entries out is left untouched; at -110 or below it is written although the answer is
    // false.
    std::copy(a->quiet, a->quiet + a->quiet_count, v);
    const float m = aa_median(v, a->quiet_count);
    *out = m;
    return m > -110.0f;
}

audio_analysis *aa_create(bool real_device) {
    auto *a = static_cast<audio_analysis *>(std::calloc(1, sizeof(audio_analysis)));
    if (!a) return nullptr;
    a->hann_s = 0.0;
    for (int i = 0; i < AA_FRAME; i++) {
        a->hann[i] = static_cast<float>((1.0 - std::cos(2.0 * kPi * i / AA_FRAME)) / 2.0);
        // The window's energy, by which process_frame divides to undo the loss from windowing.
        a->hann_s += static_cast<double>(a->hann[i]) * a->hann[i];
    }
    int band = 0;
    for (int j = 0; j <= AA_FRAME / 2; j++) {
        // 11.71875 Hz is 12000 / 1024, the bin spacing. A bin on a boundary belongs to the upper
        // band; bin 43, at 503.9 Hz, goes to band 20. Bin 0 gets a band but is not counted in
        // band_bins, matching process_frame.
        const double hz = j * 11.71875;
        while (band < AA_BANDS - 1 && aa_band_lo_hz(band + 1) <= hz) band++;
        a->bin_band[j] = static_cast<uint8_t>(band);
        if (j > 0) a->band_bins[band]++;
    }
    for (int k = 0; k < AA_RATE; k++) a->hann_second[k] = (1.0 - std::cos(2.0 * kPi * k / AA_RATE)) / 2.0;
    aa_hum_init(a);
    a->real_device = real_device;
    a->sum.clocks_measured = real_device;
    return a;
}

void aa_destroy(audio_analysis *a) { std::free(a); }

size_t aa_memory(const audio_analysis *a) { return a ? sizeof(audio_analysis) : 0; }

void aa_rx(audio_analysis *a, const float *x, size_t n, bool keyed, uint64_t sample_total, uint64_t osc_ms,
           uint64_t wall_ms) {
    if (!a || !x || n == 0) return;
    // Runs before the keyed test, so the clock measurement also sees blocks received while
    // transmitting.
    if (a->real_device) aa_rx_clock(a, sample_total, osc_ms, wall_ms);
    // Keyed audio never enters a window, so 60 s of window samples can span a longer wall time.
    if (keyed) {
        if (a->burst.active) aa_burst_rx(a, x, n, sample_total);
        return;
    }
    // A window that opens inside a block (the last one closed there) takes the block's start too.
    for (size_t i = 0; i < n; i++) {
        // wall_ms belongs to the end of the block, so its duration is subtracted: 1200 samples
        // move the start back 100 ms.
        if (a->win_n == 0) a->win_start_ms = wall_ms - (n * 1000 / AA_RATE);
        rx_sample(a, x[i], wall_ms);
    }
}

void aa_set_ranges(audio_analysis *a, const audio_analysis_range *ranges, int count) {
    if (!a) return;
    if (!ranges || count <= 0) {
        a->sum.range_count = 0;
        return;
    }
    count = std::min(count, AA_MAX_RANGES);
    std::memcpy(a->sum.ranges, ranges, sizeof(audio_analysis_range) * count);
    // Names are copied as raw bytes, so the terminator is forced here. New ranges take effect when
    // the next window closes.
    for (int i = 0; i < count; i++) a->sum.ranges[i].name[sizeof a->sum.ranges[i].name - 1] = '\0';
    a->sum.range_count = count;
}

void aa_set_rig_passband(audio_analysis *a, const rig_passband_info *info) {
    if (!a) return;
    rig_passband_info rec{};
    if (info) rec = *info;
    // An identical record leaves changed alone, so repeating the same passband does not signal
    // news.
    if (std::memcmp(&rec, &a->sum.rig, sizeof rec) == 0) return;
    a->sum.rig = rec;
    a->changed = 1;
}

// Reading clears the flag, so one change is reported to one caller only.
bool aa_take_changed(audio_analysis *a) {
    if (!a) return false;
    const bool was = a->changed;
    a->changed = 0;
    return was;
}

void aa_summary(const audio_analysis *a, audio_analysis_summary *out) {
    if (a && out) *out = a->sum;
}
