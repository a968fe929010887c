// WWV carrier measurement. With the radio's USB dial 1000 Hz below a WWV carrier the carrier is a
// steady tone near 1000 Hz whose offset is the radio's error there. The down-converter turns
// 12000 Hz receive audio into 2400 Hz complex baseband centred on 1700 Hz audio (audio thread, no
// allocation); wwv_carrier_measure finds the tone to a few millihertz in up to 90 s of it (WWV
// check thread; allocates and frees its own work). Pure computations, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

// One baseband sample, full scale 16384 = 1.0.
struct wwv_iq {
    int16_t i;
    int16_t q;
};

constexpr double WWV_BB_RATE = 2400.0;     // baseband samples a second
constexpr double WWV_BB_CENTRE_HZ = 1700.0;  // the audio frequency at baseband 0 Hz
constexpr int WWV_DOWN_FACTOR = 5;         // 12000 Hz audio in, one baseband sample per five

constexpr int WWV_DOWN_TAPS = 111;
constexpr int WWV_DOWN_MIX = 120;  // the mixer repeats every 120 input samples
constexpr int WWV_DOWN_RING = 128;

struct wwv_down {
    float taps[WWV_DOWN_TAPS];
    float mix_cos[WWV_DOWN_MIX];
    float mix_nsin[WWV_DOWN_MIX];
    float ring_i[WWV_DOWN_RING];
    float ring_q[WWV_DOWN_RING];
    uint64_t n_in;
    uint64_t n_out;
};

void wwv_down_init(wwv_down *d);
// Baseband samples written (at most room; any beyond it are computed and dropped). Output k
// stands for input sample 5k; the first comes after 55 inputs.
size_t wwv_down_push(wwv_down *d, const float *audio, size_t count, wwv_iq *out, size_t room);
// A whole recording through a fresh converter: count / 5 + 1 samples, *out_count of them filled.
// Owned by the caller (delete[]); null when memory runs out.
wwv_iq *wwv_down_all(const float *audio, size_t count, size_t *out_count);

struct wwv_carrier_result {
    uint8_t found;
    double tone_hz;     // the carrier's measured audio frequency
    double err_hz;      // tone_hz - the expected tone
    double ppm;         // err_hz / carrier
    double sigma_hz;    // robust spread of the per-window frequencies
    double stderr_hz;   // sigma / sqrt(accepted)
    double spread_hz;   // median width of the per-window peaks
    double drift_hz_per_min;
    double snr_db;      // median peak over median power
    int windows;        // examined
    int accepted;
};

// Measures the carrier tone within half_width_hz (at most 45 Hz) of expected_tone_hz in count
// baseband samples; needs 3 s. False (result zero but for the windows examined) when nothing
// stands 15 dB over the median.
bool wwv_carrier_measure(const wwv_iq *samples, size_t count, double expected_tone_hz, double half_width_hz,
                         double carrier_hz, wwv_carrier_result *out);

// Median of n values (sorted in place; the mean of the middle two for an even count); 0 for none.
double wwv_median(double *v, size_t n);

// Ascending comparisons for qsort.
int cmp_d(const void *a, const void *b);
int cmp_f(const void *a, const void *b);
