// A WWV/WWVH synthesiser for tests, benchmarks and the wwv-synth tool: 12000 Hz audio as heard in
// USB with the dial 1 kHz below the carrier: the carrier near 1000 Hz, the 5 ms second ticks, the
// minute and hour tones and the 100 Hz time code, with a sound card clock error, Doppler, fading,
// drop-outs and seeded noise. The time code is written here from the broadcast's layout, apart
// from the daemon's codec. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

struct wwv_synth_config {
    double utc_start = 0.0;     // UTC (Unix seconds) of the first sample
    double seconds = 90.0;      // length of the recording
    int station = 1;            // 1 WWV (1000 Hz ticks), 2 WWVH (1200 Hz)
    double carrier_hz = 10e6;   // the carrier listened to (scales the radio error)
    double radio_ppm = 0.0;     // the radio's error: the carrier heard 1000 + carrier x ppm Hz
    double doppler_hz = 0.0;    // a shift of the whole signal
    double doppler_swing_hz = 0.0;    // plus a slow swing of this size
    double doppler_period_s = 30.0;
    double card_ppm = 0.0;      // the sound card's clock error: positive, it samples fast
    double snr_db = 60.0;       // carrier power over the noise in 2500 Hz
    double fade_depth = 0.0;    // 0..1: slow sinusoidal fading of the whole signal
    double fade_period_s = 20.0;
    int dropouts = 0;           // whole seconds of silence (signal gone, noise kept)
    int ut1_tenths = 0;
    uint64_t seed = 1;
    float level = 0.25f;        // carrier amplitude in the audio
};

// The same signal as a stream, block after block with no seam between them (cfg.seconds is not
// used: the stream runs as long as it is asked).
struct wwv_synth_stream {
    wwv_synth_config cfg;
    uint64_t sample = 0;       // samples written so far
    double shift_phase = 0.0;  // the Doppler swing's phase
    std::vector<int> silent;   // the seconds of the drop-outs
    std::mt19937_64 noise_rng;
    std::normal_distribution<double> gauss;
};
void wwv_synth_stream_start(wwv_synth_stream *s, const wwv_synth_config &cfg);
// The next n samples.
void wwv_synth_stream_fill(wwv_synth_stream *s, float *out, size_t n);

// The recording, cfg.seconds x 12000 samples (at the card's nominal rate).
std::vector<float> wwv_synth(const wwv_synth_config &cfg);
// Only noise of the level the same configuration would add.
std::vector<float> wwv_synth_noise(const wwv_synth_config &cfg);
