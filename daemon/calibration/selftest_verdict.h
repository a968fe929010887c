// The radio self test's verdict: turns the meter (or operator) readings of a sweep of tones into
// whether the radio passes the station's audio band with even enough level, the usable range,
// the first failing tone above and below it, an operator text and the JSON result stored in the
// setting "radio_self_test". Also parses the operator's tone list and says when a meter read is
// due during a tone. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RST_MAX_TONES = 16;
constexpr int RST_READS = 4;
// Where in a tone the four meter reads fall, as fractions of its length.
extern const float RST_READ_POINTS[RST_READS];

struct rst_tone {
    float hz = 0.0f;
    int32_t alc_count = 0;
    int32_t po_count = 0;
    float alc[RST_READS] = {};
    float po[RST_READS] = {};
    uint8_t manual_given = 0;
    float manual = 0.0f;
};

enum rst_verdict_kind : int32_t {
    RST_NONE = 0,
    RST_SUPPORTED = 1,
    RST_ATTENUATED = 2,
    RST_NO_REFERENCE = 3,
    RST_INCOMPLETE = 4,
};

enum rst_meter_kind : int32_t { RST_METER_NONE = 0, RST_METER_ALC = 1, RST_METER_PO = 2, RST_METER_MANUAL = 3 };

struct rst_verdict_rec {
    int32_t verdict = RST_NONE;
    int32_t meter = RST_METER_NONE;
    double fraction = 0.0;
    float ref_hz = 0.0f;
    float ref_value = 0.0f;
    float value[RST_MAX_TONES] = {};
    uint8_t pass[RST_MAX_TONES] = {};
    uint8_t judged[RST_MAX_TONES] = {};
    float usable_lo_hz = 0.0f, usable_hi_hz = 0.0f;
    float fail_above_hz = 0.0f, fail_below_hz = 0.0f;  // 0 when none
    int32_t unchecked = 0;  // tones of 300 to 2700 Hz not judged
};

// The tones of a list like "300 500, 1000;2700": their count, or -1 for an empty list, a bad
// number, one outside 50..3500 Hz, one within 0.5 Hz of another, or more than max.
int rst_parse_tones(const char *text, float *out, int max);
// x for 0.05..0.95, else 0.5.
double rst_clamp_fraction(double x);
float rst_median(const float *values, int count);
// Whether a meter read is due at position (samples into the sweep); *tone gets its tone.
bool rst_read_due(int64_t position, int64_t tone_samples, int64_t step_samples, int tone_count,
                  const int32_t *reads_asked, int *tone);
void rst_verdict(const rst_tone *tones, int count, bool manual, double fraction, rst_verdict_rec *out);
const char *rst_verdict_name(int32_t verdict);
const char *rst_meter_name(int32_t meter);
// The operator text; empty for no verdict.
void rst_verdict_text(const rst_verdict_rec *v, char *out, size_t size);

struct rst_result_info {
    int64_t at_ms = 0;  // wall clock
    const char *rig = nullptr;       // the "rig_ini" setting
    const char *firmware = nullptr;  // the rig's firmware text
    int32_t phone_volume_pct = 0;
    const char *phone_volume_note = nullptr;
    double power_before = 0.0, power_test = 0.0;
};
// The result object; its length, or -1 when it does not fit in size.
int rst_result_json(const rst_tone *tones, int count, const rst_verdict_rec *v, bool manual,
                    const rst_result_info &info, char *out, size_t size);
