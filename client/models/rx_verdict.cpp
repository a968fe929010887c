/*
 * Judges the receive level from the last three seconds of samples and words the result.
 * cs_rxv_feed takes a measurement, removes the receive gain and stores it in a ring; cs_rxv_judge
 * reads the ring without changing it, and cs_rxv_text makes the sentence. The caller keeps the
 * last verdict and hands it back as previous, which steadies the result near a limit. cs_rxv_reset
 * must run before the first feed.
 */
#include "client/models/rx_verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void cs_rxv_reset(rx_verdict_state *s) {
    if (!s) return;
    // The samples themselves stay in memory, but count 0 keeps them from being read.
    s->count = 0;
    s->start = 0;
    s->last_seq = 0;
    // -1 means no earlier counter reading, so the next feed takes its own clips value instead of a
    // difference.
    s->last_clips_held = -1;
}

// A level as it was before the receive gain, never below -120 dBFS.
static float before_gain(float level, float gain) {
    if (!std::isfinite(level) || level <= -119.9f) return -120.0f;
    if (!std::isfinite(gain)) return level;
    return std::max(level - gain, -120.0f);
}

void cs_rxv_add(rx_verdict_state *s, double at, float rms, float peak, int32_t clips) {
    if (!s) return;
    const rxv_sample v{.at = at, .rms_before_gain = rms, .peak_before_gain = peak, .clips = clips < 0 ? 0 : clips};
    if (s->count < RXV_SAMPLES) {
        // While the ring fills, start stays 0 and this appends; start moves only once the ring is
        // full.
        s->samples[(s->start + s->count) % RXV_SAMPLES] = v;
        s->count++;
    } else {
        s->samples[s->start] = v;  // a full ring drops its oldest sample
        s->start = (s->start + 1) % RXV_SAMPLES;
    }
}

bool cs_rxv_feed(rx_verdict_state *s, double now, int64_t seq, float rms, float peak, float gain_db, int32_t clips,
                 int64_t clips_held) {
    // A repeated number is the same measurement seen again and must not count twice. A lower
    // number is accepted, so a restarted source goes on working.
    if (!s || seq < 1 || seq == s->last_seq) return false;
    int64_t n = clips < 0 ? 0 : clips;
    // With readings 120, 125 and then 3, the samples get 5 and then 3 clips.
    if (clips_held >= 0 && s->count > 0 && s->last_clips_held >= 0) {
        // The running counter's increase; a counter that went down started again from zero.
        n = clips_held >= s->last_clips_held ? clips_held - s->last_clips_held : clips_held;
        // Keeps the count within 32 bits for the cast below.
        n = std::min<int64_t>(n, 1000000);
    }
    s->last_seq = seq;
    s->last_clips_held = clips_held;
    cs_rxv_add(s, now, before_gain(rms, gain_db), before_gain(peak, gain_db), static_cast<int32_t>(n));
    return true;
}

int cs_rxv_judge(const rx_verdict_state *s, double now, int previous, bool zeros, float *level) {
    if (zeros) return RXV_ZEROS;
    float rms[RXV_SAMPLES];
    int n = 0;
    bool clipped = false;
    float loudest = -1000.0f;
    for (int i = 0; s && i < s->count; i++) {
        const rxv_sample &v = s->samples[(s->start + i) % RXV_SAMPLES];
        // Written as a negation so that a time that is not a number is skipped too, as are samples
        // stamped later than now.
        if (!(v.at > now - 3.0 && v.at <= now)) continue;
        clipped = clipped || v.clips > 0;
        loudest = std::max(loudest, v.peak_before_gain);
        rms[n++] = v.rms_before_gain;
    }
    // One clipped sample in the window is enough, even with fewer than five samples.
    if (clipped) return RXV_CLIPPING;
    if (n >= 5) {
        if (loudest <= -90.0f) return RXV_SILENT;
        std::sort(rms, rms + n);
        // With 9 samples this is the third lowest, so short loud bursts do not lift the judged
        // level.
        const float q = rms[(n - 1) / 4];  // the lower quartile
        // Written only here; on the other paths the caller's earlier level stands.
        if (level) *level = q;
        if (q < -32.0f) return RXV_TOO_QUIET;
        if (q > -18.0f) return RXV_TOO_LOUD;
        // The limits differ by direction: too quiet starts below -32 and ends at -30, too loud
        // starts above -18 and ends at -20. At -31 a good level stays good and a too quiet one
        // stays too quiet.
        if (q < -30.0f) return previous == RXV_TOO_QUIET ? RXV_TOO_QUIET : RXV_GOOD;
        return previous == RXV_TOO_LOUD && q > -20.0f ? RXV_TOO_LOUD : RXV_GOOD;
    }
    // Too few samples to judge: the last real verdict is held, so a short gap does not make the
    // text flicker.
    if (previous == RXV_SILENT || previous == RXV_TOO_QUIET || previous == RXV_GOOD || previous == RXV_TOO_LOUD ||
        previous == RXV_CLIPPING)
        return previous;
    return n > 0 || previous == RXV_MEASURING ? RXV_MEASURING : RXV_NONE;
}

void cs_rxv_text(int verdict, float level, float gain_db, bool fm_mode, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    char lv[64];
    // A gain under 0.05 dB would print as 0.0, so it is not mentioned.
    if (std::fabs(gain_db) >= 0.05f)
        std::snprintf(lv, sizeof lv, "%.1f dBFS before the RX gain", static_cast<double>(level));
    else
        std::snprintf(lv, sizeof lv, "%.1f dBFS", static_cast<double>(level));
    switch (verdict) {
    case RXV_MEASURING:
        std::snprintf(buf, size, "Measuring the receive level...");
        break;
    case RXV_SILENT:
        std::snprintf(buf, size, "Silent: the sound card hears nothing. Check the cable from the radio, the radio's "
                                 "volume, and that the card's input is not muted.");
        break;
    case RXV_TOO_QUIET:
        if (fm_mode)
            std::snprintf(buf, size,
                          "Too quiet (%s): with the squelch at 0, turn the radio's volume (or the input level) up.", lv);
        else
            std::snprintf(buf, size, "Too quiet (%s): turn the radio's volume (or the input level) up.", lv);
        break;
    case RXV_GOOD:
        std::snprintf(buf, size, "Good (%s).", lv);
        break;
    case RXV_TOO_LOUD:
        std::snprintf(buf, size, "Too loud (%s): turn the radio's volume (or the input level) down.", lv);
        break;
    case RXV_CLIPPING:
        std::snprintf(buf, size, "Clipping: turn the radio's volume (or the input level) down.");
        break;
    // Verdicts without a sentence here, such as RXV_ZEROS and RXV_NONE, leave the buffer empty.
    default:
        break;
    }
}
