/*
 * Finds the time in a stretch of WWV or WWVH audio held as 2400 Hz baseband. The ticks are folded
 * into one-second profiles to get the start of a second and the sample clock's error for both
 * stations, and the stronger one is chosen. Each second then gets scores for what it might hold: a
 * 0, a 1, a marker, no pulse, a tick, a minute tone. The search adds these up for each candidate
 * time and keeps the best two, whose distance is the confidence. Whole minutes are also decoded
 * symbol by symbol as a cross-check on the winner.
 */
#include "daemon/calibration/wwv_time.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <vector>

namespace {

using cd = std::complex<double>;

constexpr double RATE = WWV_BB_RATE;  // 2400 samples a second
constexpr size_t MIN_SAMPLES = 7200;  // 3 s
constexpr int TICK_LEN = 12;          // 5 ms
constexpr int TONE20_LEN = 48;        // 20 ms
constexpr int TONE760_LEN = 1824;     // 760 ms
constexpr int MAX_BLOCKS = 128;
constexpr double QUALITY_MIN = 5.0;
constexpr double FIT_TOLERANCE = 6.0;  // samples (2.5 ms) from the fitted line
// The most a single second can count against a symbol, so one burst of noise cannot outweigh the
// rest of the recording.
constexpr double SCORE_FLOOR = -40.0;
constexpr double CONFIDENT_MARGIN = 12.0;
constexpr double STATION_TONE[3] = {0.0, 1000.0, 1200.0};
constexpr double HOUR_TONE = 1500.0;
constexpr double SUBCARRIER = 100.0;

// The four measuring segments of a second (at 2400 Hz): the subcarrier is on in segment 0 for
// every pulse, in 1 for a 1 or a marker, in 2 only for a marker, never in 3 (noise reference).
constexpr int SEG_A[4] = {96, 504, 1224, 1944};
// With the starts above, the segments cover 40 to 190, 210 to 490, 510 to 790 and 810 to 990 ms.
// The 20 ms gaps sit over 200, 500 and 800 ms, where pulses end. The last segment ends 2376
// samples after the tick, the reach fit_station demands of each second it counts.
constexpr int SEG_L[4] = {360, 672, 672, 432};

enum expect : uint8_t { EXPECT_PULSE, EXPECT_MARKER, EXPECT_NONE, EXPECT_IGNORE };

// What each position of a minute is expected to hold, for aligning the minute.
struct minute_pattern {
    uint8_t at[WWV_FRAME_SECONDS];
    minute_pattern() {
        for (int i = 0; i < WWV_FRAME_SECONDS; i++) at[i] = EXPECT_PULSE;
        for (int t : WWV_TB) at[t] = EXPECT_IGNORE;
        for (int m : WWV_MARKERS) at[m] = EXPECT_MARKER;
        // Second 0 carries no subcarrier pulse. The entries written later replace the general
        // ones, so the order of these steps matters.
        at[0] = EXPECT_NONE;
    }
};

// BCD seconds of a field and the weight of each.
struct bcd_field {
    int seconds[10];
    int weights[10];
    int n;
};
// Minute 47, for example, is 40 + 4 + 2 + 1 and has ones in seconds 10, 11, 12 and 17.
constexpr bcd_field F_MINUTE{{10, 11, 12, 13, 15, 16, 17}, {1, 2, 4, 8, 10, 20, 40}, 7};
constexpr bcd_field F_HOUR{{20, 21, 22, 23, 25, 26}, {1, 2, 4, 8, 10, 20}, 6};
constexpr bcd_field F_DOY{{30, 31, 32, 33, 35, 36, 37, 38, 40, 41}, {1, 2, 4, 8, 10, 20, 40, 80, 100, 200}, 10};
constexpr bcd_field F_YEAR{{4, 5, 6, 7, 51, 52, 53, 54}, {1, 2, 4, 8, 10, 20, 40, 80}, 8};

// Whether value has the BCD bit of the given weight.
bool bcd_bit(int value, int weight) {
    // The scale picks the decimal digit the weight belongs to. For value 47 and weight 40 the
    // digit is 4 and the bit is 4, so it is set; weight 20 gives 4 & 2, which is clear.
    const int scale = weight >= 100 ? 100 : weight >= 10 ? 10 : 1;
    return (value / scale % 10) & (weight / scale);
}

double median_of(std::vector<double> v) { return wwv_median(v.data(), v.size()); }

// Median of v over indexes i - r .. i + r that exist.
double local_median(const std::vector<double> &v, int i, int r) {
    std::vector<double> w;
    for (int k = std::max(0, i - r); k <= std::min(int(v.size()) - 1, i + r); k++) w.push_back(v[size_t(k)]);
    return median_of(std::move(w));
}

struct buffer {
    std::vector<std::complex<float>> x;
};

// Sum of x[n] e^(-j 2 pi (f - 1700) n / 2400) over n = i .. i + len - 1, the phase counted from the
// buffer's first sample so that windows are coherent with each other. Zero when out of range.
cd mix_sum(const buffer &b, long i, int len, double f) {
    if (i < 0 || i + len > long(b.x.size())) return {0.0, 0.0};
    const double w = -2.0 * M_PI * (f - WWV_BB_CENTRE_HZ) / RATE;
    // Starts from the absolute index, so the sums of neighbouring windows can be added as complex
    // numbers, which score_seconds does with the subcarrier segments.
    cd ph = std::polar(1.0, w * double(i));
    const cd rot = std::polar(1.0, w);
    cd acc(0.0, 0.0);
    for (int n = 0; n < len; n++) {
        const std::complex<float> s = b.x[size_t(i + n)];
        acc += cd(s.real(), s.imag()) * ph;
        ph *= rot;
    }
    return acc;
}

double power(cd c) { return std::norm(c); }

// A station's tick timing from the per-block profiles.
struct station_fit {
    bool ok = false;
    double quality = 0.0;
    double epoch = 0.0;  // samples to the first tick
    double sps = RATE;   // samples per second
    double ppm = 0.0;
    double jitter_ms = 0.0;
    int used = 0;
    double tick_score = 0.0;
    double median_p5 = 0.0;
    int seconds = 0;
};

// Stage 1 for one station tone: profiles, qualities and the clock fit.
station_fit fit_station(const buffer &b, double carrier_tone, double tick_tone, long block_len, int nblocks) {
    // Returned with ok false when the ticks are too weak or the blocks do not line up; the quality
    // is filled in even then, and the caller reports it.
    station_fit fit;
    const size_t count = b.x.size();
    const double f = tick_tone + carrier_tone - WWV_BB_CENTRE_HZ;  // baseband frequency of the tick
    const double w = -2.0 * M_PI * f / RATE;
    std::vector<std::complex<float>> y(count);
    cd ph(1.0, 0.0);
    const cd rot = std::polar(1.0, w);
    for (size_t n = 0; n < count; n++) {
        // Set afresh every 1024 samples, so the rounding error of the repeated multiplication
        // cannot build up.
        if (n % 1024 == 0) ph = std::polar(1.0, w * double(n));
        const cd v = cd(b.x[n].real(), b.x[n].imag()) * ph;
        y[n] = {float(v.real()), float(v.imag())};
        ph *= rot;
    }
    // Power of the 5 ms moving sum starting at each sample, folded mod one second per block.
    std::vector<float> profile(size_t(nblocks) * 2400, 0.0f);
    cd run(0.0, 0.0);
    for (size_t n = 0; n + TICK_LEN <= count && n < size_t(nblocks) * size_t(block_len); n++) {
        // The moving sum is recomputed at the same interval for the same reason. It also covers n
        // = 0, where the other branch would read before the start.
        if (n % 1024 == 0) {
            run = 0.0;
            for (int k = 0; k < TICK_LEN; k++) run += cd(y[n + size_t(k)].real(), y[n + size_t(k)].imag());
        } else {
            run += cd(y[n + TICK_LEN - 1].real(), y[n + TICK_LEN - 1].imag()) - cd(y[n - 1].real(), y[n - 1].imag());
        }
        // The block length is a whole number of seconds, so n % 2400 keeps the same place in the
        // second across blocks. With 24000-sample blocks, sample 26500 falls in block 1 at place
        // 100, index 2500.
        profile[n / size_t(block_len) * 2400 + n % 2400] += float(std::norm(run));
    }

    const size_t nb = size_t(nblocks);
    std::vector<double> quality(nb), epoch(nb);
    for (int blk = 0; blk < nblocks; blk++) {
        const float *p = &profile[size_t(blk) * 2400];
        std::vector<float> sorted(p, p + 2400);
        std::nth_element(sorted.begin(), sorted.begin() + 240, sorted.end());
        // The value a tenth of the way up the sorted powers stands for the noise, well clear of
        // the few places raised by the tick.
        const double floor = sorted[240];
        // The power 10 ms before and 15 ms after is taken off, so a steady tone scores below zero:
        // power 10 throughout gives 10 - 20 = -10. A short tick keeps its full power. Places wrap
        // round the second.
        auto contrast = [&](int k) {
            auto at = [&](int j) { return double(p[(j % 2400 + 2400) % 2400]); };
            return at(k) - (at(k - 24) + at(k + 36));
        };
        int best = 0;
        double best_c = contrast(0);
        for (int k = 1; k < 2400; k++) {
            const double c = contrast(k);
            if (c > best_c) best_c = c, best = k;
        }
        quality[size_t(blk)] = floor > 0.0 ? best_c / floor : 0.0;
        // A parabola through the peak and its neighbours gives a fraction of a sample. Contrasts
        // 6, 10 and 8 give 0.5 * (6 - 8) / (6 - 20 + 8), a shift of about +0.17 towards the larger
        // neighbour.
        const double cm = contrast(best - 1), cp = contrast(best + 1), den = cm - 2.0 * best_c + cp;
        epoch[size_t(blk)] = best + (den < 0.0 ? 0.5 * (cm - cp) / den : 0.0);
    }
    std::vector<double> q_sorted = quality;
    std::sort(q_sorted.begin(), q_sorted.end(), std::greater<double>());
    // The quality is the mean of the better half of the blocks (2 of 3, for example), so fades in
    // the others do not hide a station.
    const size_t upper = (q_sorted.size() + 1) / 2;
    double q_sum = 0.0;
    for (size_t k = 0; k < upper; k++) q_sum += q_sorted[k];
    fit.quality = upper ? q_sum / double(upper) : 0.0;
    if (fit.quality < QUALITY_MIN) return fit;

    // Keep the good blocks and unwrap their epochs to the best block's second.
    const double q_median = median_of(quality);
    int best_blk = 0;
    for (int blk = 1; blk < nblocks; blk++)
        if (quality[size_t(blk)] > quality[size_t(best_blk)]) best_blk = blk;
    std::vector<double> bx, by;
    for (int blk = 0; blk < nblocks; blk++) {
        const double q = quality[size_t(blk)];
        if (q < QUALITY_MIN || q < 0.4 * q_median) continue;
        const double e = epoch[size_t(blk)];
        // Epochs are known only within a second, so each moves by whole seconds to lie nearest the
        // best block's. With the best at 3, an epoch of 2398 becomes -2; without this a tick near
        // the wrap would look like a jump of almost a second.
        bx.push_back(blk);
        by.push_back(e + 2400.0 * std::round((epoch[size_t(best_blk)] - e) / 2400.0));
    }
    if (bx.empty()) return fit;
    double slope = 0.0, intercept = by[0];
    if (bx.size() > 1) {
        // The median of the slopes between all pairs of blocks gives a first line that a few wrong
        // peaks cannot pull away. Those peaks are then left out of the refit.
        std::vector<double> slopes, inter;
        for (size_t i = 0; i < bx.size(); i++)
            for (size_t j = i + 1; j < bx.size(); j++) slopes.push_back((by[j] - by[i]) / (bx[j] - bx[i]));
        slope = median_of(slopes);
        for (size_t i = 0; i < bx.size(); i++) inter.push_back(by[i] - slope * bx[i]);
        intercept = median_of(inter);
        // Refit over the blocks near that line.
        std::vector<double> nx, ny;
        for (size_t i = 0; i < bx.size(); i++)
            if (std::fabs(by[i] - (intercept + slope * bx[i])) <= FIT_TOLERANCE) nx.push_back(bx[i]), ny.push_back(by[i]);
        if (nx.size() < 2) return fit;
        const double n = double(nx.size());
        // Two blocks keep the median slope and only average the intercept; from three on a
        // least-squares line is fitted.
        if (nx.size() == 2) {
            intercept = (ny[0] - slope * nx[0] + ny[1] - slope * nx[1]) / 2.0;
        } else {
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (size_t i = 0; i < nx.size(); i++) sx += nx[i], sy += ny[i], sxx += nx[i] * nx[i], sxy += nx[i] * ny[i];
            const double den = n * sxx - sx * sx;
            if (std::fabs(den) > 1e-9) slope = (n * sxy - sx * sy) / den;
            intercept = (sy - slope * sx) / n;
        }
        double ss = 0.0;
        for (size_t i = 0; i < nx.size(); i++) {
            const double r = ny[i] - (intercept + slope * nx[i]);
            ss += r * r;
        }
        // The root mean square distance from the line, turned into milliseconds at 2.4 samples
        // each.
        fit.jitter_ms = std::sqrt(ss / n) / 2.4;
        fit.used = int(nx.size());
    } else {
        fit.used = 1;
    }
    // The slope is in samples per block. With 24000-sample blocks a slope of 0.24 means 2400.024
    // samples to a station second, which is 10 ppm.
    fit.sps = RATE + slope * RATE / double(block_len);
    fit.ppm = slope / double(block_len) * 1e6;
    // A block's profile peaks at its ticks' mean place, (seconds a block - 1) / 2 ticks after its
    // first: take the first tick back there.
    const double per_second = fit.sps - RATE, seconds_per_block = double(block_len) / RATE;
    // With 10 s blocks and 0.024 extra samples a second this takes off 0.024 * 4.5 = 0.108
    // samples. The result may fall below zero, and then moves on by whole seconds so that the
    // first tick lies inside the buffer.
    fit.epoch = intercept - per_second * (seconds_per_block - 1.0) / 2.0;
    while (fit.epoch < 0.0) fit.epoch += fit.sps;
    fit.ok = true;

    // Tick score: the 5 ms tick against the 20 ms of tone right after it.
    if (fit.epoch + 2376.0 > double(count)) return fit;
    // Counts the seconds whose last measuring segment still fits. With 7200 samples and an epoch
    // of 100 it is floor(4723 / 2400) + 1 = 2, because a third second would end at sample 7276.
    const int secs = int(std::floor((double(count) - 2377.0 - fit.epoch) / fit.sps)) + 1;
    fit.seconds = secs;
    // The fit stays ok but its tick score stays zero, so the caller reports the timing and does
    // not choose the station.
    if (secs <= 3) return fit;
    // The tone is measured against the same sample clock as the ticks: a second that takes more
    // samples makes it appear lower by the same ratio.
    const double tone = carrier_tone + tick_tone * RATE / fit.sps;
    const size_t ns = size_t(secs);
    std::vector<double> p5(ns), p20(ns), score(ns);
    for (int i = 0; i < secs; i++) {
        const long l = std::lround(fit.epoch + i * fit.sps);
        p5[size_t(i)] = power(mix_sum(b, l, TICK_LEN, tone));
        // Starts 10 ms after the tick's beginning, clear of the 5 ms tick itself.
        p20[size_t(i)] = power(mix_sum(b, l + 24, TONE20_LEN, tone)) / TONE20_LEN;
    }
    const double g20 = median_of(p20);
    // The factor 0.05775 is 0.693 / 12: it divides by the tick window's 12 samples and turns the
    // median noise into a mean, so noise alone averages about 1. The noise comes from the seconds
    // up to 3 either side, and never counts as less than a tenth of the overall median, so a brief
    // quiet spell cannot inflate a score.
    for (int i = 0; i < secs; i++)
        score[size_t(i)] = p5[size_t(i)] * 0.05775 / std::max(0.1 * g20, local_median(p20, i, 3));
    fit.tick_score = median_of(score);
    fit.median_p5 = median_of(p5);
    return fit;
}

// Per-second scores for a chosen station's timing; returns the code SNR (dB).
double score_seconds(const buffer &b, double epoch, double sps, int secs, double carrier_tone, double tick_tone,
                     std::vector<wwv_second_score> &out, double *median_tick) {
    const double scale = RATE / sps;
    const double tick = carrier_tone + tick_tone * scale, hour = carrier_tone + HOUR_TONE * scale;
    // The subcarrier shows as two sidebands round the carrier, 100 Hz above and below; their
    // powers are added throughout.
    const double up = carrier_tone + SUBCARRIER * scale, lo = carrier_tone - SUBCARRIER * scale;
    const size_t n = size_t(secs);
    std::vector<cd> su(n * 4), sl(n * 4);
    std::vector<double> noise(n), p20t(n), p20h(n), p760t(n), p760h(n), score(n), seg1(n), seg4(n), p20x(n);
    for (int i = 0; i < secs; i++) {
        const double l = epoch + i * sps;
        for (int s = 0; s < 4; s++) {
            const long at = std::lround(l + SEG_A[s] * scale);
            su[size_t(i) * 4 + size_t(s)] = mix_sum(b, at, SEG_L[s], up);
            sl[size_t(i) * 4 + size_t(s)] = mix_sum(b, at, SEG_L[s], lo);
        }
        const long li = std::lround(l);
        const long after10 = std::lround(l + 0.010 * sps), after30 = std::lround(l + 0.030 * sps);
        const double p5 = power(mix_sum(b, li, TICK_LEN, tick));
        p20t[size_t(i)] = power(mix_sum(b, after10, TONE20_LEN, tick)) / TONE20_LEN;
        p20h[size_t(i)] = power(mix_sum(b, after10, TONE20_LEN, hour)) / TONE20_LEN;
        p760t[size_t(i)] = power(mix_sum(b, after30, TONE760_LEN, tick));
        p760h[size_t(i)] = power(mix_sum(b, after30, TONE760_LEN, hour));
        const cd *u = &su[size_t(i) * 4], *w = &sl[size_t(i) * 4];
        // Noise power per sample for one sideband: 864 is two sidebands of 432 samples.
        noise[size_t(i)] = (power(u[3]) + power(w[3])) / 864.0;
        seg1[size_t(i)] = power(u[0]) + power(w[0]);
        seg4[size_t(i)] = power(u[3]) + power(w[3]);
        score[size_t(i)] = p5;  // finished below, once the 20 ms medians are known
    }
    const double g_noise = median_of(noise), g20t = median_of(p20t), g20h = median_of(p20h);
    // A second pass, because the noise estimate needs the neighbouring seconds on both sides.
    for (int i = 0; i < secs; i++)
        score[size_t(i)] = score[size_t(i)] * 0.05775 / std::max(0.1 * g20t, local_median(p20t, i, 3));

    out.assign(n, wwv_second_score{});
    for (int i = 0; i < secs; i++) {
        wwv_second_score &sc = out[size_t(i)];
        // Subcarrier: the pulse's energy over 1, 2 or 3 segments against the noise of segment 4
        // (0.839: median over mean of a four-degree chi-square).
        const double v = std::max(0.1 * g_noise, local_median(noise, i, 3)) / 0.839;
        const cd *u = &su[size_t(i) * 4], *w = &sl[size_t(i) * 4];
        const double uu = power(u[0]) + power(w[0]);
        const double gg = power(u[0] + u[1]) + power(w[0] + w[1]);
        const double ff = power(u[0] + u[1] + u[2]) + power(w[0] + w[1] + w[2]);
        // Each sum is divided by its length (360, 1032 or 1704 samples), so silence after a pulse
        // lowers the longer sums. With v = 1 and power 0.02 a sample in each sideband, a 1 gives
        // about 14.4, 41.3 and 25.0 before the 6 is taken off, so the middle one wins. No pulse is
        // fixed at 0, and a pulse must therefore exceed 6 to beat it.
        double raw[4] = {uu / (360.0 * v) - 6.0, gg / (1032.0 * v) - 6.0, ff / (1704.0 * v) - 6.0, 0.0};
        // Written this way round to catch NaN as well as zero. The four symbols then tie and the
        // second has no say.
        if (!(v > 0.0)) raw[0] = raw[1] = raw[2] = 0.0;
        const double top = std::max(std::max(raw[0], raw[1]), std::max(raw[2], raw[3]));
        // The best symbol gets 0 and the others what they lose against it, down to the floor. The
        // example above ends as about -26.9, 0, -16.3 and -35.3.
        for (int k = 0; k < 4; k++) sc.s[k] = std::max(raw[k] - top, SCORE_FLOOR);

        // Tick: a steady tone at the tick frequency lowers its weight (0.693: median over mean of
        // a two-degree chi-square).
        const double uq = std::max(0.1 * g20t, local_median(p20t, i, 3)) / 0.693;
        // The usual tick strength nearby, which tells how much a missing tick means: when ticks
        // are faint, their absence proves little.
        const double big_l = local_median(score, i, 5);
        double tick_i = std::min(uq / std::max(p20t[size_t(i)], 1e-30), 1.0) * score[size_t(i)];
        // Bends weak values below zero without a step at the limit. With big_l = 100, a value of 4
        // stays 4, 1 becomes 0 and 0 becomes -4, which is evidence that there was no tick.
        if (tick_i < 0.04 * big_l) tick_i = 0.4 * std::sqrt(tick_i * big_l) - 0.04 * big_l;
        if (tick_i > 0.0) {
            // Entry 4 is the score for a tick being there, entry 5 for none. One of them is 0 and
            // the other carries the penalty, at most 40.
            sc.s[4] = 0.0;
            sc.s[5] = -std::min(tick_i, 40.0);
        } else {
            sc.s[4] = std::max(tick_i, SCORE_FLOOR);
            sc.s[5] = 0.0;
        }

        // Minute tone, at the tick frequency or 1500 Hz at the hour.
        const double rq = std::max(0.1 * g20h, local_median(p20h, i, 3));
        // The divisor 2632 is 1824 / 0.693, because rq is still a median while uq has already been
        // turned into a mean.
        double o = std::max(p760t[size_t(i)] / (1824.0 * uq), rq > 0.0 ? p760h[size_t(i)] / (2632.0 * rq) : 0.0);
        // A zero noise estimate gives infinity or NaN here, which would spoil every total it is
        // added to.
        if (!std::isfinite(o)) o = 0.0;
        // The tone lasts 1824 samples against the tick's 12, so at equal strength it carries 152
        // times the energy. The next step is the tick's bend again, now crossing zero at 0.0225 of
        // this expected value.
        const double j = 152.0 * big_l;
        if (o < 0.09 * j) o = 0.6 * std::sqrt(o * j) - 0.09 * j;
        if (o > 0.0) {
            // Entries 6 and 7 follow the same scheme, for the minute tone being there and for
            // none.
            sc.s[6] = 0.0;
            sc.s[7] = -std::min(o, 40.0);
        } else {
            sc.s[6] = std::max(o, SCORE_FLOOR);
            sc.s[7] = 0.0;
        }
    }
    if (median_tick) *median_tick = median_of(score);
    std::vector<double> a1(n), b4(n);
    // Divided by the squared window lengths, both become mean squared amplitudes of a sideband and
    // can be compared although the windows differ in length.
    for (size_t i = 0; i < n; i++) a1[i] = seg1[i] / (2.0 * 360.0 * 360.0), b4[i] = seg4[i] / (864.0 * 432.0);
    const double a = median_of(a1), bb = median_of(b4);
    return a > 0.0 && bb > 0.0 ? 10.0 * std::log10(a / bb) : 0.0;
}

// How well the seconds fit the shape of a minute starting at buffer second a.
double struct_score(const std::vector<wwv_second_score> &sc, int a, const minute_pattern &pat) {
    double total = 0.0;
    for (int i = 0; i < int(sc.size()); i++) {
        // The doubled remainder keeps the place positive before the minute starts: with a = 20,
        // buffer second 5 is place 45.
        const int pos = ((i - a) % 60 + 60) % 60;
        const double *s = sc[size_t(i)].s;
        switch (pat.at[pos]) {
        case EXPECT_MARKER: total += s[2]; break;
        case EXPECT_PULSE: total += std::max(s[0], s[1]); break;
        case EXPECT_NONE: total += s[3]; break;
        default: break;
        }
        // Seconds 29 and 59 have no tick, and second 0 has the long minute tone in place of one.
        if (pos == 29 || pos == 59) total += s[5] + s[7];
        else if (pos == 0) total += s[6];
        else total += s[4] + s[7];
    }
    return total;
}

// Score of a field value in the frame starting at buffer second start.
double field_score(const std::vector<wwv_second_score> &sc, int start, const bcd_field &f, int value) {
    double total = 0.0;
    for (int k = 0; k < f.n; k++) {
        const int i = start + f.seconds[k];
        // Frames may begin before the buffer or run past its end. Seconds that were not heard add
        // nothing, so part of a minute still counts.
        if (i < 0 || i >= int(sc.size())) continue;
        total += sc[size_t(i)].s[bcd_bit(value, f.weights[k]) ? 1 : 0];
    }
    return total;
}

// Per-frame tables of every candidate value for one alignment.
struct frame_tables {
    // The day table reaches 367 because the search reads day d + 1 for frames past midnight, with
    // d up to 366.
    double minute[60], hour[24], doy[368], year[100];
};

void fill_tables(const std::vector<wwv_second_score> &sc, int start, frame_tables *t) {
    for (int v = 0; v < 60; v++) t->minute[v] = field_score(sc, start, F_MINUTE, v);
    for (int v = 0; v < 24; v++) t->hour[v] = field_score(sc, start, F_HOUR, v);
    // There is no day 0, so it is priced out of any total.
    t->doy[0] = -1e300;
    for (int v = 1; v < 368; v++) t->doy[v] = field_score(sc, start, F_DOY, v);
    for (int v = 0; v < 100; v++) t->year[v] = field_score(sc, start, F_YEAR, v);
}

struct candidate {
    double total = -std::numeric_limits<double>::infinity();
    int64_t unix0 = 0;  // Unix second of buffer second 0
    int align = 0;
};

// Keeps the best two totals.
struct best_two {
    candidate best, second;
    void offer(double total, int64_t unix0, int align) {
        const candidate c{total, unix0, align};
        // A total equal to the best goes to second place, so a tie shows as a margin of 0.
        if (total > best.total) {
            second = best;
            best = c;
        } else if (total > second.total) {
            second = c;
        }
    }
};

// Frames of an alignment: frame k starts at buffer second a - 60 + 60 k.
int frame_count(int a, int secs) { return (secs - (a - 60) + 59) / 60; }

}  // namespace

// Returns true once ticks of a station were heard, which does not mean that a time was found: look
// at decoded, and then at confident. A false return may still carry qualities and tick timing. The
// hint may be null; r may not.
bool wwv_time_decode(const wwv_iq *samples, size_t count, double carrier_tone_hz, int station,
                     const wwv_time_hint *hint, wwv_time_result *r) {
    *r = wwv_time_result{};
    // Zero is a real value here, a minute starting at the first tick, so -1 means none.
    r->first_minute = -1;
    if (!samples || count < MIN_SAMPLES) return false;
    try {
        buffer b;
        b.x.resize(count);
        for (size_t n = 0; n < count; n++) b.x[n] = {samples[n].i / 16384.0f, samples[n].q / 16384.0f};

        // From 20 s on the audio is cut into 10 s blocks. Less than that makes one block of whole
        // seconds: 10000 samples give 9600.
        const long block_len = count >= 48000 ? 24000 : long(count / 2400 * 2400);
        const int nblocks = int(std::min<size_t>(MAX_BLOCKS, count / size_t(block_len)));
        r->blocks = nblocks;

        station_fit fits[3];
        for (int s = WWV_STATION_WWV; s <= WWV_STATION_WWVH; s++) {
            fits[s] = fit_station(b, carrier_tone_hz, STATION_TONE[s], block_len, nblocks);
            // Both tones are fitted whatever the caller asked for, so both qualities are reported;
            // only the requested station can be chosen.
            if (station != 0 && station != s) fits[s].tick_score = 0.0;
        }
        r->quality_wwv = fits[1].quality;
        r->quality_wwvh = fits[2].quality;
        for (int s = 1; s <= 2; s++)
            if (!fits[s].ok || fits[s].seconds <= 3 || fits[s].quality < QUALITY_MIN) fits[s].tick_score = 0.0;

        // Station choice: ticks within 10 ms of each other are one signal heard on both tones; the
        // stronger tick tone tells which.
        int chosen = 0;
        const station_fit &w = fits[1], &h = fits[2];
        if (w.tick_score > 0.0 && h.tick_score > 0.0) {
            const double diff = std::fmod(w.epoch - h.epoch, 2400.0);
            if (std::fabs(diff) < 24.0) chosen = h.median_p5 > w.median_p5 ? 2 : 1;
            else chosen = h.tick_score > w.tick_score ? 2 : 1;
        } else if (w.tick_score > 0.0) {
            chosen = 1;
        } else if (h.tick_score > 0.0) {
            chosen = 2;
        }
        if (chosen == 0) {
            const station_fit &f = fits[1].ok ? fits[1] : fits[2];
            if (f.ok) {
                r->jitter_ms = f.jitter_ms;
                r->blocks_used = f.used;
                r->first_tick_s = f.epoch / f.sps;
                r->clock_ppm = f.ppm;
            }
            return false;
        }
        const station_fit &f = fits[chosen];
        r->station = chosen;
        r->jitter_ms = f.jitter_ms;
        r->blocks_used = f.used;
        r->first_tick_s = f.epoch / f.sps;
        r->clock_ppm = f.ppm;

        std::vector<wwv_second_score> sc;
        double median_tick = 0.0;
        const int secs = f.seconds;
        r->code_snr_db = score_seconds(b, f.epoch, f.sps, secs, carrier_tone_hz, STATION_TONE[chosen], sc, &median_tick);
        r->seconds = secs;
        // Short recordings need stronger ticks: a median of 15 over 10 s, 5 over 60 s.
        if (median_tick < 120.0 / secs + 3.0) {
            r->station = 0;
            return false;
        }
        r->ticks = 1;
        // Only reported: the search below runs even when the code is weak.
        r->code = r->code_snr_db > 3.0;

        // The most likely time: every alignment and minute of the day, the best day and year.
        static const minute_pattern pat;
        int y_lo = 0, y_hi = 99;
        if (hint && (hint->year_lowest || hint->year_highest)) {
            // Years are searched as two digits, so the limits are held within 2000 to 2099.
            y_lo = std::clamp(hint->year_lowest - 2000, 0, 99);
            y_hi = std::clamp(hint->year_highest - 2000, 0, 99);
        }
        best_two overall;
        std::vector<double> align_best(60, -std::numeric_limits<double>::infinity());
        std::vector<frame_tables> tables;
        for (int a = 0; a < 60; a++) {
            const int nf = frame_count(a, secs);
            tables.assign(size_t(nf), frame_tables{});
            // Frame 0 starts up to 60 s before the buffer, so the part of a minute ahead of the
            // first full one is used too. For a = 20 and 120 seconds the frames start at -40, 20
            // and 80.
            for (int k = 0; k < nf; k++) fill_tables(sc, a - 60 + 60 * k, &tables[size_t(k)]);
            const double st = struct_score(sc, a, pat);
            auto offer = [&](double total, int64_t unix0) {
                overall.offer(total, unix0, a);
                align_best[size_t(a)] = std::max(align_best[size_t(a)], total);
            };
            if (hint && hint->use_window) {
                // The hint gives the time of the first sample; adding the first tick's offset
                // makes it the time of buffer second 0, which is what the candidates stand for.
                const double centre = hint->approx_unix + f.epoch / f.sps;
                // Below half a second one candidate is left, the nearest whole second.
                const double hw = hint->half_width_s < 0.5 ? 0.0 : hint->half_width_s;
                for (int64_t u = int64_t(std::llround(centre - hw)); u <= int64_t(std::llround(centre + hw)); u++) {
                    // Buffer second a starts a minute: u + a must be a whole minute.
                    if (((u + a) % 60 + 60) % 60 != 0) continue;
                    double total = st;
                    for (int k = 0; k < nf; k++) {
                        int yy, dd, hh, mm;
                        // Each frame gets its own date, so a window across midnight or New Year
                        // needs no special case. The year limits are not applied on this path.
                        civil_of_unix(u + a - 60 + 60 * k, &yy, &dd, &hh, &mm);
                        const frame_tables &t = tables[size_t(k)];
                        total += t.minute[mm] + t.hour[hh] + t.doy[dd] + t.year[((yy - 2000) % 100 + 100) % 100];
                    }
                    offer(total, u);
                }
                continue;
            }
            // Years: the same for every frame.
            double ybest = -1e300, ysecond = -1e300;
            int ybest_v = y_lo;
            for (int y = 0; y < 100; y++) {
                double t = 0.0;
                for (int k = 0; k < nf; k++) t += tables[size_t(k)].year[y];
                // Years outside the limits get the sentinel that keeps them from winning.
                if (y < y_lo || y > y_hi) t = -1e300;
                if (t > ybest) ysecond = ybest, ybest = t, ybest_v = y;
                else if (t > ysecond) ysecond = t;
            }
            // Days: frame k counts for the next day once it is past midnight; c is the first
            // frame past midnight (nf: none).
            std::vector<double> dbest(size_t(nf) + 1), dsecond(size_t(nf) + 1);
            std::vector<int> dbest_v(size_t(nf) + 1);
            // The best day depends on the minute of the day only through c, so it is worked out
            // once for each c instead of for all 1440 minutes. With three frames and c = 2, the
            // first two read day d and the last reads d + 1.
            for (int c = 0; c <= nf; c++) {
                double b1 = -1e300, b2 = -1e300;
                int bv = 1;
                for (int d = 1; d <= 366; d++) {
                    double t = 0.0;
                    for (int k = 0; k < nf; k++) t += tables[size_t(k)].doy[k >= c ? d + 1 : d];
                    if (t > b1) b2 = b1, b1 = t, bv = d;
                    else if (t > b2) b2 = t;
                }
                dbest[size_t(c)] = b1;
                dsecond[size_t(c)] = b2;
                dbest_v[size_t(c)] = bv;
            }
            for (int m = 0; m < 1440; m++) {
                double total = st;
                int c = nf;
                for (int k = 0; k < nf; k++) {
                    const int mk = m + k;
                    // Remembers the first frame past midnight. With m = 1439, frame 1 is at 00:00
                    // and c becomes 1.
                    if (mk >= 1440 && c == nf) c = k;
                    const int md = mk % 1440;
                    total += tables[size_t(k)].minute[md % 60] + tables[size_t(k)].hour[md / 60];
                }
                const double best = total + dbest[size_t(c)] + ybest;
                // The same minute with the second-best year or day. Without it the margin would
                // compare only different minutes and hide a doubtful date.
                const double runner =
                    total + std::max(dbest[size_t(c)] + ysecond, dsecond[size_t(c)] + ybest);
                const int64_t frame0 = wwv_unix_of(2000 + ybest_v, dbest_v[size_t(c)], m / 60, m % 60, 0);
                // Frame 0 starts 60 - a seconds before buffer second 0, so this is the Unix time
                // of that second.
                offer(best, frame0 + 60 - a);
                if (runner > -1e299) overall.offer(runner, frame0 + 60 - a, a);  // a rival, never the best
            }
        }
        if (!std::isfinite(overall.best.total)) return true;

        const int a = overall.best.align;
        const int64_t unix0 = overall.best.unix0;
        r->decoded = 1;
        // Infinite when no second candidate was offered, as with a window that admits a single
        // time; the result then counts as confident.
        r->margin = std::isfinite(overall.second.total) ? overall.best.total - overall.second.total
                                                        : std::numeric_limits<double>::infinity();
        r->confident = r->margin >= CONFIDENT_MARGIN;
        // The best total among the other alignments tells how firmly the minute's start is known,
        // apart from which minute it is.
        double other = -std::numeric_limits<double>::infinity();
        for (int k = 0; k < 60; k++)
            if (k != a) other = std::max(other, align_best[size_t(k)]);
        r->align_margin = std::isfinite(other) ? overall.best.total - other : std::numeric_limits<double>::infinity();
        for (int t : WWV_TB) {
            for (int start = a - 60; start < secs; start += 60)
                if (start + t >= 0 && start + t < secs) {
                    // Counted once per position, however many minutes repeat it.
                    r->bits_seen++;
                    break;
                }
        }

        // The chosen minute: the first that starts inside the audio.
        r->first_minute = a;
        const int64_t minute_unix = unix0 + a;
        wwv_frame_fields &c = r->chosen;
        c.valid = 1;
        // These fields are filled from the winning time, not read from symbols, so the marker
        // count is simply set to full.
        c.markers = 6;
        civil_of_unix(minute_unix, &c.year, &c.day_of_year, &c.hour, &c.minute);
        c.unix_s = minute_unix;
        auto vote = [&](int pos) {
            // Adds the evidence from all the minutes heard. A position never heard sums to 0 and
            // reads as a clear bit.
            double v = 0.0;
            for (int i = 0; i < secs; i++)
                if (((i - a) % 60 + 60) % 60 == pos) v += sc[size_t(i)].s[1] - sc[size_t(i)].s[0];
            return v > 0.0;
        };
        int ut1 = 0;
        for (int bit = 0; bit < 3; bit++)
            if (vote(56 + bit)) ut1 |= 1 << bit;
        // Seconds 56 to 58 weigh 1, 2 and 4 tenths and second 50 gives the sign: 56 and 57 set
        // with 50 clear is -3, or -0.3 s.
        c.ut1_tenths = vote(50) ? ut1 : -ut1;
        c.bit55 = vote(55);
        c.bit2 = vote(2);
        c.bit3 = vote(3);
        r->utc_first_sample = double(unix0) - r->first_tick_s;

        // Hard decisions of every whole minute.
        for (int start = a; start + 59 < secs && r->frames < WWV_MAX_FRAMES; start += 60) {
            uint8_t *sym = r->frame_symbols[r->frames];
            for (int p = 0; p < WWV_FRAME_SECONDS; p++) {
                const double *s = sc[size_t(start + p)].s;
                int best = 0;
                for (int k = 1; k < 4; k++)
                    if (s[k] > s[best]) best = k;
                sym[p] = uint8_t(best);
            }
            wwv_frame_fields &fr = r->frame[r->frames];
            wwv_decode_frame(sym, &fr);
            r->frame_start_s[r->frames] = (f.epoch + start * f.sps) / f.sps;
            if (fr.valid) r->frames_valid++;
            // Each frame is decoded by itself, so one that gives the same time as the search
            // confirms it independently of the summed scores.
            if (fr.valid && fr.unix_s == unix0 + start) r->frames_agreeing++;
            r->frames++;
        }
        return true;
    } catch (const std::bad_alloc &) {
        *r = wwv_time_result{};
        // Running out of memory part-way leaves the result as empty as at the start, not half
        // filled.
        r->first_minute = -1;
        return false;
    }
}
