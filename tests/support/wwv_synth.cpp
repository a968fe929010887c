#include "tests/support/wwv_synth.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr double AUDIO_RATE = 12000.0;

// The broadcast's time code, written from its layout: which second carries which weight of
// which field. Markers at 9, 19, ..., 59, no pulse at 0.
enum field { F_NONE, F_YEAR, F_MINUTE, F_HOUR, F_DOY, F_UT1_SIGN, F_UT1 };
struct code_second {
    int second;
    field what;
    int weight;  // BCD weight; for the year 1..8 units and 10..80 tens
};
constexpr code_second CODE[] = {
    {4, F_YEAR, 1},    {5, F_YEAR, 2},    {6, F_YEAR, 4},    {7, F_YEAR, 8},    {10, F_MINUTE, 1},
    {11, F_MINUTE, 2}, {12, F_MINUTE, 4}, {13, F_MINUTE, 8}, {15, F_MINUTE, 10}, {16, F_MINUTE, 20},
    {17, F_MINUTE, 40}, {20, F_HOUR, 1},  {21, F_HOUR, 2},   {22, F_HOUR, 4},   {23, F_HOUR, 8},
    {25, F_HOUR, 10},  {26, F_HOUR, 20},  {30, F_DOY, 1},    {31, F_DOY, 2},    {32, F_DOY, 4},
    {33, F_DOY, 8},    {35, F_DOY, 10},   {36, F_DOY, 20},   {37, F_DOY, 40},   {38, F_DOY, 80},
    {40, F_DOY, 100},  {41, F_DOY, 200},  {50, F_UT1_SIGN, 1}, {51, F_YEAR, 10}, {52, F_YEAR, 20},
    {53, F_YEAR, 40},  {54, F_YEAR, 80},  {56, F_UT1, 1},    {57, F_UT1, 2},    {58, F_UT1, 4},
};

// Pulse length (s) of one second of the minute starting at unix_minute.
double pulse_length(int64_t unix_minute, int second, int ut1_tenths) {
    if (second == 0) return 0.0;
    if (second % 10 == 9) return 0.8;
    const int64_t days = unix_minute / 86400;
    // Civil date of the day (days since 1970-01-01), year and day of year.
    int64_t y = 1970, d = days;
    for (;;) {
        const int len = (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
        if (d < len) break;
        d -= len;
        y++;
    }
    const int values[] = {0, int(y % 100), int(unix_minute % 3600 / 60), int(unix_minute % 86400 / 3600), int(d + 1),
                          ut1_tenths >= 0 ? 1 : 0, ut1_tenths >= 0 ? ut1_tenths : -ut1_tenths};
    for (const code_second &c : CODE) {
        if (c.second != second) continue;
        int v = values[c.what];
        if (c.what == F_UT1_SIGN) return v ? 0.5 : 0.2;
        // BCD: the digit the weight belongs to, then the bit within it.
        int digit_scale = c.weight >= 100 ? 100 : c.weight >= 10 ? 10 : 1;
        if (c.what == F_YEAR && c.weight >= 10) v %= 100;
        const int digit = v / digit_scale % 10;
        return digit & (c.weight / digit_scale) ? 0.5 : 0.2;
    }
    return 0.2;
}

double noise_sigma(const wwv_synth_config &cfg) {
    // Carrier power level^2 / 2; white noise of variance s^2 puts 2500/6000 of it in 2500 Hz.
    const double carrier_power = double(cfg.level) * cfg.level / 2.0;
    return std::sqrt(carrier_power / std::pow(10.0, cfg.snr_db / 10.0) * (6000.0 / 2500.0));
}

}  // namespace

std::vector<float> wwv_synth_noise(const wwv_synth_config &cfg) {
    const size_t n = size_t(cfg.seconds * AUDIO_RATE);
    std::vector<float> out(n);
    std::mt19937_64 rng(cfg.seed * 7919 + 17);
    std::normal_distribution<double> gauss(0.0, noise_sigma(cfg));
    for (float &x : out) x = float(gauss(rng));
    return out;
}

void wwv_synth_stream_start(wwv_synth_stream *s, const wwv_synth_config &cfg) {
    s->cfg = cfg;
    s->sample = 0;
    s->shift_phase = 0.0;
    s->noise_rng.seed(cfg.seed * 7919 + 17);
    s->gauss = std::normal_distribution<double>(0.0, noise_sigma(cfg));
    s->silent.clear();
    std::mt19937_64 rng(cfg.seed * 104729 + 3);
    for (int k = 0; k < cfg.dropouts; k++)
        s->silent.push_back(int(rng() % uint64_t(std::max(1.0, cfg.seconds))));
}

void wwv_synth_stream_fill(wwv_synth_stream *st, float *out, size_t n) {
    const wwv_synth_config &cfg = st->cfg;
    const double card_rate = AUDIO_RATE * (1.0 + cfg.card_ppm * 1e-6);
    const double carrier_audio = 1000.0 + cfg.carrier_hz * cfg.radio_ppm * 1e-6 + cfg.doppler_hz;
    const double tick_tone = cfg.station == 2 ? 1200.0 : 1000.0;

    for (size_t i = 0; i < n; i++, st->sample++) {
        out[i] = float(st->gauss(st->noise_rng));
        const double t = double(st->sample) / card_rate;  // real seconds since the first sample
        const double utc = cfg.utc_start + t;
        const double sec_f = std::floor(utc);
        const double tau = utc - sec_f;
        const int64_t unix_s = int64_t(sec_f);
        const int second = int(((unix_s % 60) + 60) % 60);
        const int64_t minute_start = unix_s - second;
        bool quiet = false;
        for (int q : st->silent)
            if (int(t) == q) quiet = true;
        // Phase of the whole signal's shift accumulates sample by sample (Doppler may swing).
        const double swing = cfg.doppler_swing_hz * std::sin(2.0 * M_PI * t / cfg.doppler_period_s);
        st->shift_phase += 2.0 * M_PI * swing / card_rate;
        if (quiet) continue;

        // The broadcast as AM: carrier 1, each tone's upper sideband (and both of the 100 Hz code).
        auto tone = [&](double offset, double amp) {
            return amp * std::cos(2.0 * M_PI * (carrier_audio + offset) * t + st->shift_phase);
        };
        double v = tone(0.0, 1.0);
        const bool minute_tone = second == 0 && tau < 0.8;
        if (minute_tone) {
            const bool hour = (minute_start % 3600) == 0;
            v += tone(hour ? 1500.0 : tick_tone, 0.5);
        } else if (tau < 0.005 && second != 29 && second != 59) {
            v += tone(tick_tone, 0.5);
        }
        const double pulse = pulse_length(minute_start, second, cfg.ut1_tenths);
        if (pulse > 0.0 && tau >= 0.030 && tau < pulse) {
            v += tone(100.0, 0.25);
            v += tone(-100.0, 0.25);
        }
        double gain = cfg.level;
        if (cfg.fade_depth > 0.0)
            gain *= 1.0 - cfg.fade_depth * 0.5 * (1.0 + std::sin(2.0 * M_PI * t / cfg.fade_period_s));
        out[i] += float(gain * v);
    }
}

std::vector<float> wwv_synth(const wwv_synth_config &cfg) {
    wwv_synth_stream st;
    wwv_synth_stream_start(&st, cfg);
    std::vector<float> out(size_t(cfg.seconds * AUDIO_RATE));
    wwv_synth_stream_fill(&st, out.data(), out.size());
    return out;
}
