// Interference tracking and lane health, run inside every announce pass: steady carriers on the
// announce lanes (cancelled from later windows), narrow lines in the bulk band (notched before the
// bulk floor and bulk detection), saturated announce lanes and the per-minute false-start report.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "common/log.h"
#include "daemon/dsp/nb_excise.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

// Keeps two smoothed power spectra in the receiver and turns announce results into lane flags and
// log reports. Each finder updates its own spectrum, looks for peaks and replaces the list the
// receiver holds; both use half_spectrum and fft_work as scratch, so they must run one after the
// other. rx_lane_health needs no samples and counts recent failures and successes by stream
// position. Time is measured in samples of rx->head throughout.
constexpr double k_n = double(RX_FFT);  // transform length of the finders
constexpr uint32_t k_every = 8;               // the finders run on every eighth pass
// Each run moves the spectrum 3.5 % of the way, so about 28 runs cover 63 % of a change and a
// short burst leaves little trace.
constexpr float k_smooth = 0.035f;
constexpr float k_band_widen_hz = 50.0f;
// Also the size of the sort buffer on the stack; a wider band is searched only in its first 512
// bins.
constexpr size_t k_band_bins_max = 512;
constexpr size_t k_band_bins_min = 8;
constexpr float k_peak_ratio = 31.622776f;    // 15 dB over the band median
constexpr double k_hold_bins = 1.5;           // a carrier moving less than this keeps its frequency
constexpr double k_carrier_log_s = 10.0;
constexpr float k_bulk_lo_hz = 1500.0f, k_bulk_hi_hz = 2900.0f;
constexpr uint32_t k_sat_min_fails = 4;
constexpr uint32_t k_sat_percent = 80;
constexpr double k_window_s = 60.0;

int cmp_float(const void *a, const void *b) {
    const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
    return (x > y) - (x < y);
}

// Moves the smoothed power spectrum s towards the Hann-windowed power of the window.
void smooth_spectrum(receiver *rx, const float *window, float *s, bool *set) {
    float buf[RX_FFT];
    for (size_t b = 0; b < RX_FFT; b++) buf[b] = window[b] * rx->hann[b];
    fft_rfft(buf, RX_FFT, rx->half_spectrum, rx->fft_work);
    for (size_t k = 0; k < RX_HALF_BINS; k++) {
        const float p = cf32_norm(rx->half_spectrum[k]);
        s[k] = *set ? s[k] + k_smooth * (p - s[k]) : p;
    }
    *set = true;
}

struct peak {
    double hz;
    float strength;
};

void find_carriers(receiver *rx, const float *window) {
    smooth_spectrum(rx, window, rx->carrier_spectrum, &rx->carrier_spectrum_set);
    const float *S = rx->carrier_spectrum;
    const float fs = rx->config.sample_rate;
    peak kept[RX_CARRIERS];
    int n = 0;
    for (const rx_band &b : RX_ANN_LANE_BANDS) {
        const size_t first = size_t(std::ceil(double(b.lo - k_band_widen_hz) * k_n / fs));
        // Stopping at RX_FFT / 2 - 1 keeps the later read of S[k + 1] inside the half spectrum.
        size_t last = std::min<size_t>(size_t(std::floor(double(b.hi + k_band_widen_hz) * k_n / fs)), RX_FFT / 2 - 1);
        last = std::min(last, first + k_band_bins_max - 1);
        if (last < first || last - first + 1 < k_band_bins_min) continue;
        float sorted[k_band_bins_max];
        const size_t count = last - first + 1;
        std::copy(S + first, S + last + 1, sorted);
        std::qsort(sorted, count, sizeof(float), cmp_float);
        // A few strong bins hardly move the median, so it serves as the band's noise level. For an
        // even count it is the upper middle, sorted[4] of 8.
        const float median = sorted[count / 2];
        if (!(median > 0.0f)) continue;
        for (size_t k = std::max<size_t>(first, 1); k <= last; k++) {
            if (!(S[k] >= k_peak_ratio * median) || S[k - 1] > S[k] || S[k] < S[k + 1]) continue;
            const double lm = std::log(double(S[k - 1]) + 1e-30), l0 = std::log(double(S[k]) + 1e-30),
                         lp = std::log(double(S[k + 1]) + 1e-30);
            const double den = lm + lp - 2.0 * l0;
            // Vertex of the parabola through the three log powers: 2, 5 and 4 give 0.5 * (2 - 4) /
            // (2 + 4 - 10) = 0.25 bins above k. A flat top gives 0.
            const double d = std::fabs(den) > 1e-12 ? std::clamp(0.5 * (lm - lp) / den, -0.5, 0.5) : 0.0;
            const peak pk = {(double(k) + d) * fs / k_n, S[k] / median};
            if (n < int(RX_CARRIERS)) {
                kept[n++] = pk;
                continue;
            }
            int weakest = 0;
            for (int i = 1; i < n; i++)
                if (kept[i].strength < kept[weakest].strength) weakest = i;
            // Once the list is full, a peak from any band displaces the weakest one only if it is
            // stronger.
            if (pk.strength > kept[weakest].strength) kept[weakest] = pk;
        }
    }
    // A carrier that moved by less than 1.5 bins keeps its frequency, so the canceller stays locked.
    for (int i = 0; i < n; i++)
        for (int c = 0; c < rx->carrier_count; c++)
            if (std::fabs(kept[i].hz - rx->carrier_hz[c]) < k_hold_bins * fs / k_n) kept[i].hz = rx->carrier_hz[c];
    // With nothing found but carriers still held, the code goes on and empties the list.
    if (n == 0 && rx->carrier_count == 0) return;
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    if (n != rx->carrier_count && head - rx->carrier_log_pos >= uint64_t(k_carrier_log_s * fs)) {
        const log_kv kv[] = {log_kv_i32("n", n), log_kv_f3("hz0", n > 0 ? kept[0].hz : 0.0),
                             log_kv_f3("hz1", n > 1 ? kept[1].hz : 0.0)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_carriers", kv, std::size(kv));
        rx->carrier_log_pos = head;
    }
    // The held frequency is the reference for the next run, so slow drift adds up: at 0.5 bins a
    // run, the third run lies 1.5 bins away and takes the new value.
    for (int i = 0; i < n; i++) rx->carrier_hz[i] = kept[i].hz;
    rx->carrier_count = n;
}

void find_bulk_lines(receiver *rx, const float *window) {
    smooth_spectrum(rx, window, rx->bulk_spectrum, &rx->bulk_spectrum_set);
    const float fs = rx->config.sample_rate;
    const uint64_t lo = uint64_t(std::ceil(double(k_bulk_lo_hz) * k_n / fs));
    const uint64_t hi = std::min<uint64_t>(uint64_t(std::floor(double(k_bulk_hi_hz) * k_n / fs)), RX_FFT / 2 - 1);
    // A sample rate too low for the band ends here, with the old lines kept.
    if (lo >= hi) return;
    float scratch[RX_HALF_BINS];
    nb_line lines[RX_BULK_LINES];
    const size_t n = nb_find_lines(rx->bulk_spectrum, lo, hi, float(fs / k_n), scratch, lines, RX_BULK_LINES);
    if (int32_t(n) != rx->bulk_line_count) {
        const log_kv kv[] = {log_kv_i32("n", int32_t(n)), log_kv_f3("lo0_hz", n > 0 ? lines[0].low_hz : 0.0f),
                             log_kv_f3("hi0_hz", n > 0 ? lines[0].high_hz : 0.0f)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_bulk_lines", kv, std::size(kv));
        // More lines: the floor measured with them in was too high; start it again.
        if (int32_t(n) > rx->bulk_line_count) rx->bulk_floor_set = false;
    }
    for (size_t i = 0; i < n; i++) {
        rx->bulk_lines[i][0] = lines[i].low_hz;
        rx->bulk_lines[i][1] = lines[i].high_hz;
    }
    rx->bulk_line_count = int32_t(n);
}

// Counts ring positions younger than window; 0 marks an empty slot. Adding window to the position
// avoids head - window, which would wrap early in the stream. With head 250 and window 100,
// position 151 counts and 150 does not.
uint32_t recent(const std::atomic<uint64_t> *ring, uint64_t head, uint64_t window) {
    uint32_t n = 0;
    for (size_t i = 0; i < RX_HIST; i++) {
        const uint64_t at = ring[i].load(std::memory_order_relaxed);
        if (at != 0 && head < at + window) n++;
    }
    return n;
}

}  // namespace

void rx_track_interference(receiver *rx, const float *window, bool busy) {
    if (!rx || !window || rx->head.load(std::memory_order_relaxed) < RX_FFT) return;
    // The busy test comes first, so busy passes do not advance the carrier finder's count, while
    // the line finder below counts them too.
    if (!busy && rx->carrier_pass++ % k_every == 0) find_carriers(rx, window);
    if (rx->line_pass++ % k_every == 0) find_bulk_lines(rx, window);
}

void rx_lane_health(receiver *rx) {
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    const uint64_t window = uint64_t(k_window_s * double(rx->config.sample_rate));
    for (int32_t k = 0; k < int32_t(RX_ANN_DETECTORS); k++) {
        const uint32_t fails = recent(rx->ann_fail[k], head, window), oks = recent(rx->ann_ok[k], head, window);
        rx->sat_fails[k].store(fails, std::memory_order_relaxed);
        // With 4 fails, 1 ok gives 400 >= 400 and saturates, while 2 oks give 400 < 480 and do
        // not. Failures that age out of the window also end the saturation.
        const bool sat = fails >= k_sat_min_fails && 100 * fails >= k_sat_percent * (fails + oks);
        const bool flagged = rx->saturated[k].load(std::memory_order_relaxed);
        const char *ch = rx_lane_name(ANN_SLOT_CH[k]);
        // While the lane stays saturated, the warning repeats about once per window.
        if (sat && (!flagged || head - rx->sat_log_pos[k] >= window)) {
            rx->saturated[k].store(true, std::memory_order_relaxed);
            const log_kv kv[] = {log_kv_str("ch", ch), log_kv_u32("fails", fails), log_kv_u32("oks", oks),
                                 log_kv_i32("window_s", int32_t(k_window_s)), log_kv_bool("first", !flagged)};
            log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "rx_lane_saturated", kv, std::size(kv));
            rx->sat_log_pos[k] = head;
        } else if (!sat && flagged) {
            rx->saturated[k].store(false, std::memory_order_relaxed);
            const log_kv kv[] = {log_kv_str("ch", ch), log_kv_u32("fails", fails)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_lane_saturation_cleared", kv, std::size(kv));
        }
    }

    if (rx->false_start_report_pos == 0) {
        // 0 means that no period has begun, so a start at head 0 is stored as 1.
        rx->false_start_report_pos = head == 0 ? 1 : head;
        return;
    }
    if (head - rx->false_start_report_pos < window) return;
    rx->false_start_report_pos = head;
    for (int32_t lane = 0; lane < int32_t(RX_LANES); lane++) {
        // Each counter is read and cleared in one atomic step, so counts added meanwhile fall into
        // the next period. Both are cleared before the skip below, so they go on covering the same
        // time.
        const uint64_t fs_count = rx->false_starts[lane].exchange(0);
        const uint64_t ok = rx->decoded[lane].exchange(0);
        if (fs_count == 0) continue;
        const log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane)), log_kv_u64("false_starts", fs_count),
                             log_kv_u64("decoded", ok), log_kv_i32("window_s", int32_t(k_window_s))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_false_starts", kv, std::size(kv));
    }
}
