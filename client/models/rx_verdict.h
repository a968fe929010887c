// The receive level verdict: from the station's receive measurements it decides whether the
// station hears silence, too little, a good level, too much or clipping, with a hysteresis so the
// verdict does not flicker, and words it for the Levels and Tune page. The levels model keeps the
// record. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum rxv_verdict {
    RXV_NONE = 0,
    RXV_MEASURING = 1,
    RXV_SILENT = 2,
    RXV_ZEROS = 3,  // the card sends exact zeros (the mixer's notice words it)
    RXV_TOO_QUIET = 4,
    RXV_GOOD = 5,
    RXV_TOO_LOUD = 6,
    RXV_CLIPPING = 7,
};

struct rxv_sample {
    double at;  // monotonic seconds
    float rms_before_gain, peak_before_gain;
    int32_t clips;
};

enum { RXV_SAMPLES = 64 };
struct rx_verdict_state {
    rxv_sample samples[RXV_SAMPLES];
    int32_t count = 0, start = 0;
    int64_t last_seq = 0;
    int64_t last_clips_held = -1;  // the station's running clip counter at the last sample
};

void cs_rxv_reset(rx_verdict_state *s);
// A measurement (levels in dBFS after the receive gain; clips_held -1 when the station sent no
// running counter); true when a sample was added.
bool cs_rxv_feed(rx_verdict_state *s, double now, int64_t seq, float rms, float peak, float gain_db, int32_t clips,
                 int64_t clips_held);
void cs_rxv_add(rx_verdict_state *s, double at, float rms, float peak, int32_t clips);
// The verdict at now, from the previous one; *level gets the judged level when one was judged.
int cs_rxv_judge(const rx_verdict_state *s, double now, int previous, bool zeros, float *level);
// The verdict in words (empty for none and for zeros).
void cs_rxv_text(int verdict, float level, float gain_db, bool fm_mode, char *buf, size_t size);
