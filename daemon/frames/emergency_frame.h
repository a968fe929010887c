// The distress channel's 11-byte frames: the two-byte header, the structured alert of frame 0,
// the text frames, the acknowledgement and all-clear variants, the checks of one frame and of a
// whole burst, and the code tables of the alert fields. Pure computation on the caller's
// buffers: no state, no allocation, any thread (decoder workers and the event loop alike).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int EMERG_FRAME_BYTES = 11;
constexpr int EMERG_MAX_FRAMES = 15;
constexpr int EMERG_BURST_BYTES = EMERG_FRAME_BYTES * EMERG_MAX_FRAMES;  // 165
constexpr int EMERG_MAX_SYMBOLS = 182;                                    // 14 text frames of 13

// Call kinds: what a header says (real or drill) and what a whole burst reports.
enum emergency_call_kind : uint8_t {
    EMERG_KIND_UNSET = 0,
    EMERG_KIND_REAL = 1,
    EMERG_KIND_DRILL = 2,
    EMERG_KIND_CONFLICT = 3,
};
// "unset", "real", "drill", "conflict" (JSON and columns); "?" beyond.
const char *emergency_call_kind_name(uint8_t kind);
// The value of the log key "drill": "false" real, "true" drill, "conflict", "unset".
const char *emergency_call_kind_drill(uint8_t kind);

struct emergency_alert {
    double lat, lon;
    uint8_t position_source, position_uncertainty, environment, nature, severity, pob_class, mobility,
        incident_age;
};

// ---- header ----
// False for a null out or a call kind other than real or drill; count and seq are masked.
bool emergency_header_pack(uint8_t *out, uint8_t index, uint8_t count, uint8_t seq, uint8_t call_kind);
void emergency_header_unpack(const uint8_t *frame, uint8_t *index, uint8_t *count, uint8_t *seq,
                             uint8_t *call_kind);
uint8_t emergency_header_call_kind(const uint8_t *frame);  // 1 or 2; 0 for null
// 0 for null or count 0; 3 when a later frame's drill flag differs from frame 0's.
uint8_t emergency_burst_call_kind(const uint8_t *frames, int count);
// (last + 1) mod 128, or fallback mod 128 when last is negative.
uint8_t emergency_next_seq(int32_t last, uint32_t fallback);
// Top two bits of data byte 8 (data: the nine data bytes of frame 0).
uint8_t emergency_frame0_version(const uint8_t *data);

// ---- alert ----
// Brings every field into range; the bit mask of the fields changed (see the names below).
uint32_t emergency_alert_normalize(emergency_alert *alert);
// The names of the mask's bits in bit order, joined by ","; stops where the next name no longer fits.
char *emergency_alert_normalized_names(uint32_t mask, char *out, size_t cap);
// Packs a normalised copy into nine bytes; -1 for a null pointer.
int emergency_pack_alert(const emergency_alert *alert, uint8_t *out9);
// Reads every field regardless of range (lat and lon only with a position source); -1 for null.
int emergency_unpack_alert(const uint8_t *data9, emergency_alert *out);
// A frame check code (3 to 8) for the alert content, 0 when it passes.
int emergency_alert_content_check(const uint8_t *data9);

// ---- text ----
// Characters the alphabet cannot carry (one per UTF-8 sequence).
int emergency_text_unsendable(const char *text);
// Frames of an alert burst with these texts at full room.
int emergency_frame_count(const char *text1, const char *text2);
// Nine-byte groups written (max_groups 0..14); *truncated (may be null) 1 when a text was cut.
int emergency_text_pack(const char *text1, const char *text2, int max_groups, uint8_t *out, int *truncated);
void emergency_text_unpack(const uint8_t *groups, int n, char *text1, size_t cap1, char *text2, size_t cap2);

// ---- bursts ----
// 0 both texts whole, 1 a text was cut, -1 failure (null pointer, call kind not 1 or 2, out_len
// below 11 x the frame count). limit: symbols of text (1..182; 0 or above: 182).
int emergency_build_burst(const emergency_alert *alert, const char *text1, const char *text2, uint8_t seq,
                          uint8_t call_kind, uint8_t *out, size_t out_len, int *count_out);
int emergency_build_burst_limited(const emergency_alert *alert, const char *text1, const char *text2, uint8_t seq,
                                  uint8_t call_kind, int limit, uint8_t *out, size_t out_len, int *count_out);
// Rewrites every header (and normalises an alert of frame 0); false for bad arguments.
bool emergency_burst_reheader(uint8_t *frames, int count, uint8_t seq, uint8_t call_kind);
int emergency_build_ack_burst(uint8_t ack_seq, uint16_t ack_crc16, const char *text1, const char *text2,
                              uint8_t header_seq, uint8_t call_kind, uint8_t *out, size_t out_len, int *count_out);
uint8_t emergency_clear_burst_id(uint8_t seq);  // (seq + 64) mod 128
int emergency_build_clear_burst(uint8_t seq, uint16_t crc16, uint8_t call_kind, uint8_t *out, size_t out_len,
                                int *count_out);
// 0, or -1 for a count outside 1..15 or null frames; every out pointer may be null.
int emergency_parse_burst(const uint8_t *frames, int count, emergency_alert *alert, uint8_t *has_alert,
                          uint8_t *seq, uint8_t *call_kind, char *text1, size_t cap1, char *text2, size_t cap2);
// -1 also unless frame 0 is an acknowledgement.
int emergency_parse_ack_burst(const uint8_t *frames, int count, uint8_t *ack_seq, uint16_t *ack_crc16,
                              char *text1, size_t cap1, char *text2, size_t cap2);
// -1 unless a single all-clear frame.
int emergency_parse_clear_burst(const uint8_t *frames, int count, uint8_t *seq, uint16_t *crc16);

// ---- checks ----
enum emergency_check : int {
    EMERG_CHECK_OK = 0,
    EMERG_CHECK_COUNT = 1,
    EMERG_CHECK_INDEX = 2,
    EMERG_CHECK_KIND = 3,
    EMERG_CHECK_SPARE = 4,
    EMERG_CHECK_ENVIRONMENT = 5,
    EMERG_CHECK_NATURE = 6,
    EMERG_CHECK_POB_CLASS = 7,
    EMERG_CHECK_NO_POSITION = 8,
    EMERG_CHECK_ACK_SPARE = 9,
    EMERG_CHECK_TEXT_RANGE = 10,
    EMERG_CHECK_TEXT_LAYOUT = 11,
    EMERG_CHECK_CLEAR_COUNT = 12,
};
int emergency_frame_check(const uint8_t *frame);
bool emergency_frame_struct_valid(const uint8_t *frame);
const char *emergency_frame_check_name(int code);  // "unknown" beyond the table
bool emergency_burst_text_layout_ok(const uint8_t *frames, int count);

// ---- relay frames (family-1 announce frames of a relayed alert, acknowledgement or all clear) ----
enum emergency_relay_subtype : uint8_t {
    EMERG_RELAY_ALERT = 6,
    EMERG_RELAY_ACK = 7,
    EMERG_RELAY_CLEAR = 13,
};
// Family 1, subtype 6 or 7 with its index below its count, or subtype 13 in its one layout.
bool emergency_relay_frame_struct_valid(const uint8_t *frame);
// Announce slots the rest of the chain takes: max(2, count - index); 2 when invalid.
int emergency_relay_reserve_slots(const uint8_t *frame);

// ---- code tables ----
struct emergency_schema_row {
    uint8_t code;  // equals the row's place
    const char *key;
    const char *label;
};
const emergency_schema_row *emergency_environment_table(int *count);
const emergency_schema_row *emergency_nature_table(int *count);
const emergency_schema_row *emergency_severity_table(int *count);
const emergency_schema_row *emergency_pob_class_table(int *count);
const emergency_schema_row *emergency_mobility_table(int *count);
const emergency_schema_row *emergency_pos_source_table(int *count);
const emergency_schema_row *emergency_pos_uncertainty_table(int *count);
const emergency_schema_row *emergency_incident_age_table(int *count);
const char *emergency_environment_label(int code);
const char *emergency_nature_label(int code);
const char *emergency_severity_label(int code);
const char *emergency_pob_class_label(int code);
const char *emergency_mobility_label(int code);
const char *emergency_pos_source_label(int code);
const char *emergency_pos_uncertainty_label(int code);
const char *emergency_incident_age_label(int code);
