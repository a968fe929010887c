// Frequency offset consensus: when most of the stations heard are found at the same audio offset,
// this station's radio is the one that is off. Keeps a short history of offsets per station,
// finds the offset most stations agree on, decides with hysteresis whether the radio is off and
// whether a retune may be tried, and writes the operator texts. A second detector watches
// announce frames that arrive too far off to decode. Pure state updates on records the caller
// owns (the event loop's offset part); no locks, no input or output.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t OC_READING_MAX_AGE_MS = 900000;
constexpr double OC_CLUSTER_SPAN_HZ = 6.0;
constexpr int OC_MIN_STATIONS = 2;
constexpr double OC_ACT_HZ = 5.0;
constexpr double OC_CLEAR_HZ = 2.5;
constexpr int64_t OC_MIN_INTERVAL_MS = 600000;
constexpr int64_t OC_PENDING_TIMEOUT_MS = 30000;
constexpr int64_t OC_GUARD_MS = 15000;
constexpr double OC_WIDE_MIN_HZ = 18.0;
constexpr double OC_WIDE_AGREE_HZ = 6.0;
constexpr int OC_WIDE_COUNT = 3;
constexpr int OC_WIDE_BACK_N = 2;
constexpr int64_t OC_WIDE_WINDOW_MS = 1800000;
constexpr int64_t OC_WIDE_CLEAR_MS = 1800000;

constexpr int OC_STATIONS = 32;
constexpr int OC_RING = 5;
constexpr int OC_WIDE_NOTES = 8;
constexpr int OC_WIDE_STATIONS = 4;

struct oc_reading {
    float offset_hz = 0.0f;
    int64_t at = 0;  // monotonic ms
};

struct oc_station {
    char call[12] = {};
    oc_reading ring[OC_RING] = {};
    uint32_t count = 0;
    uint32_t index = 0;      // where the next reading goes
    int64_t last_heard = 0;  // 0: the slot is free
};

struct oc_state {
    oc_station stations[OC_STATIONS] = {};
    uint8_t off_latched = 0;
    uint8_t pending = 0;          // a correction was handed to the rig and not yet answered
    int64_t posted_at = 0;
    int64_t last_correction = 0;  // last correction done or failed, 0 when none
    int64_t guard_start = 0, guard_end = 0;  // readings taken in [start, end) are ignored
};

struct oc_result {
    bool valid = false;  // a group of 2 or more holds more than half the stations heard
    float offset_hz = 0.0f;
    float spread_hz = 0.0f;
    int32_t agree = 0;
    int32_t heard = 0;
    bool off = false;
    bool retune_allowed = false;
};

struct oc_wide {
    float note_hz[OC_WIDE_NOTES] = {};  // +infinity: too far to measure
    int64_t note_at[OC_WIDE_NOTES] = {};  // 0: empty
    uint32_t note_index = 0;
    char call[OC_WIDE_STATIONS][16] = {};
    int64_t call_at[OC_WIDE_STATIONS] = {};
    uint32_t next_call = 0;
    uint32_t back = 0;
    uint8_t alert = 0;
    float alert_hz = 0.0f;
    uint32_t alert_count = 0;
};

void oc_init(oc_state *st);
// Records one reading; ignores an empty callsign, a non-finite offset and a time inside the
// guard window after a correction.
void oc_note(oc_state *st, const char *callsign, float offset_hz, int64_t now);
void oc_evaluate(oc_state *st, int64_t now, oc_result *out);
void oc_correction_posted(oc_state *st, int64_t now);
// The rig moved the dial by shift_hz at applied_at: older readings are shifted, those of the
// next OC_GUARD_MS dropped.
void oc_correction_done(oc_state *st, float shift_hz, int64_t applied_at, int64_t now);
void oc_correction_failed(oc_state *st, int64_t now);
// True (and the correction counted as failed) when it has waited OC_PENDING_TIMEOUT_MS or more.
bool oc_pending_expired(oc_state *st, int64_t now);
// The dial change in whole Hz: sideband (+1 USB, -1 LSB, 0 unknown) times offset, rounded
// half away from zero.
int32_t oc_dial_fix_hz(float offset_hz, int sideband);
// The operator's alert text; failure (may be null or empty) names why a retune failed.
void oc_operator_text(char *buf, size_t size, const oc_result *r, int sideband, const char *failure);

// Both infinite, or both finite and within OC_WIDE_AGREE_HZ.
bool wide_agree(float a, float b);
void oc_wide_note(oc_wide *w, float offset_hz, int64_t now);
void oc_wide_station(oc_wide *w, const char *callsign, float offset_hz, int64_t now);
enum : int {
    OC_WIDE_NOTHING = 0,
    OC_WIDE_RAISED = 1,
    OC_WIDE_CLEARED = 2,  // no far-off note for OC_WIDE_CLEAR_MS
    OC_WIDE_BACK = 3,     // the far-off stations are heard in range again
};
// One step a sweep; suppress while the off-frequency alert is up. Writes the alert's offset and
// count when asked.
int oc_wide_step(oc_wide *w, int64_t now, bool suppress, float *out_offset, int32_t *out_count);
void oc_wide_text(char *buf, size_t size, float offset_hz, int32_t count, int sideband);
