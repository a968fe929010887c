// Distress frames on the emergency 8-FSK channel for tests and benchmarks (never part of a program
// the station runs): the frame as it goes on air (the chirp, then the emergency polar code's 184
// bits and two zero bits as 62 tones, real audio) and a test receiver that searches the chirp and
// soft-decodes the frame behind it. Any thread; buffers are the caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum : int32_t {
    EMERG_RX_FRAME_SAMPLES = 119040,          // 62 symbols of 1920 samples
    EMERG_RX_BURST_SAMPLES = 11520 + 119040,  // chirp and frame
    EMERG_RX_SEARCH_STEP = 4,
};

// Noise of RMS s correlates with the chirp template to about s times its norm, so a bar of 7
// (times the audio's RMS) leaves noise alone; the benchmarks may go lower.
constexpr float EMERG_RX_DEFAULT_BAR = 7.0f;

// Writes the burst of data[11] into out; EMERG_RX_BURST_SAMPLES, or 0 when capacity is short.
size_t emerg_rx_render(const uint8_t *data, float *out, size_t capacity);

// The bursts of a real distress call (a boat taking water, from 47.5 N 8.25 E, its text text),
// one rendered burst per frame; empty when the call cannot be built.
std::vector<std::vector<float>> emerg_rx_render_call(const char *text);

struct emerg_rx_result {
    bool synced = false;
    float sync_ms = 0.0f;  // chirp start found by the search
    bool decoded = false;
    uint8_t frame[11] = {};
};

// How the decoder gets its soft values: the demodulator's bit soft values, or bit LLRs computed
// here from the tone magnitudes (noncoherent detection with the noise and level measured over the
// frame), as a receiver working from tone magnitudes can.
enum emerg_rx_soft : int {
    EMERG_RX_SOFT_BITS = 0,
    EMERG_RX_SOFT_TONES = 1,
    EMERG_RX_SOFT_COHERENT = 2,  // the station's own reading (emergency_rx_read_frame): tone metrics,
                                 // then the tone correlations projected on the carrier phase
};

// Searches the chirp over the first search_span samples (steps of 4) with the bar bar * RMS of
// the audio * template norm, then decodes the frame behind it. True when decoded.
bool emerg_rx_receive(const float *audio, size_t count, size_t search_span, float bar, emerg_rx_result *r,
                      int soft = EMERG_RX_SOFT_BITS);
// Decodes the 62 symbols starting at sample start (the frame after the chirp); false when they
// do not fit or the polar decoder finds no codeword.
bool emerg_rx_decode_at(const float *audio, size_t count, size_t start, uint8_t *out,
                        int soft = EMERG_RX_SOFT_BITS);

// Tone metrics of one copy of frame[11] as the station's receiver measures them (emsoft_metrics):
// each symbol's tone with amplitude amp plus complex Gaussian noise of unit power a tone, drawn
// from seed. snr (optional) gets the copy's measured S / N.
std::vector<float> emerg_rx_copy_metrics(const uint8_t *frame, double amp, uint32_t seed,
                                         float *snr = nullptr);
