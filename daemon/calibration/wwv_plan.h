// The WWV check's fixed tables and small decision rules: the carriers and dials, when a band is
// given up, which of three decodes is used, how the hourly re-check is spaced and staggered, when
// the check at start runs, when a check is offered, the away record in its setting text and what
// the recovery does after a restart. Pure functions of their arguments (no clock, no state); times
// in ms unless named, a due time of 0 meaning none.
#pragma once

#include <cstddef>
#include <cstdint>

double wwv_plan_carrier_hz(int index);      // time-code bands 10, 5 MHz; 0 past the end
double wwv_plan_cal_carrier_hz(int index);  // calibration carriers 5, 10, 15 MHz; 0 past the end
// The USB dial that hears a carrier as a 1000 Hz tone; 0 for a carrier of 1000 Hz or less.
uint64_t wwv_plan_dial_hz(double carrier_hz);
// True unless the mode is absent, empty, "unknown", "usb" or "data-usb".
bool wwv_plan_mode_needs_usb(const char *mode);

enum wwv_band_verdict : int { WWV_BAND_LISTEN = 0, WWV_BAND_NEXT = 1, WWV_BAND_DONE = 2 };
int wwv_plan_band_verdict(double listen_s, bool ticks, bool carrier, bool confirmed);

struct wwv_decode_choice {
    bool usable;
    int64_t minute_s;  // Unix seconds of the decoded minute
};
// 1, 2 or 3: the decode to use (the later two only when not more than a day before the build);
// 0 none.
int wwv_plan_pick(bool first_usable, wwv_decode_choice second, wwv_decode_choice third, int64_t build_s);
int wwv_plan_year_of(int64_t unix_s);
bool wwv_plan_time_applies(bool year_from_build, int decoded_year, int clock_year);
// The carrier error corrected for the sound card's clock when apply.
double wwv_plan_err_hz(double err_hz, double card_ppm, double tone_hz, bool apply);

// Hourly re-check schedule (loop monotonic ms).
int64_t wwv_plan_stagger_ms(const char *callsign);
uint64_t wwv_plan_first_due(uint64_t now, int64_t stagger);
uint64_t wwv_plan_next_due(uint64_t due, uint64_t now, uint64_t spacing);
uint64_t wwv_plan_pull_in(uint64_t due, uint64_t now);
uint64_t wwv_plan_step_interval_ms(int step);

struct wwv_step_facts {
    uint8_t hourly = 0;
    uint8_t has_points = 0;
    uint8_t cal_saved = 0;
    uint8_t prev_on = 0;
    int32_t points = 0;
    double moved_ppm = 0.0;
};
// The spacing step after a check: wider while single-point hourly checks agree within 0.1 ppm.
int wwv_plan_step(int step, const wwv_step_facts &facts);

enum wwv_hourly_decision : int { WWV_HOURLY_WAIT = 0, WWV_HOURLY_START = 1, WWV_HOURLY_SKIP = 2 };
int wwv_plan_hourly(bool enabled, bool cat_ok, bool refused, bool quiet, uint64_t now, uint64_t due,
                    uint64_t overdue_since);
enum wwv_start_decision : int { WWV_START_WAIT = 0, WWV_START_NOW = 1, WWV_START_DONE = 2, WWV_START_GIVE_UP = 3 };
int wwv_plan_start(bool wanted, bool reliable_time, bool cat_ok, bool refused, uint64_t since_start_ms);
bool wwv_plan_offer(bool cat_ok, bool calibration_on, bool hourly_on, bool offered, uint64_t cat_ok_for_ms);

// What a check writes before it takes the radio away, so that a restarted daemon can put it back.
struct wwv_away_record {
    uint64_t back_hz = 0;  // 1: unknown; 0: no record
    char mode[12] = {};
    int64_t at = 0;        // OS wall ms (no station offset); <= 0 unknown
    uint64_t up = 0;       // ms since the computer started; 0 unknown
    char boot[40] = {};
    uint8_t trusted = 0, cat = 0, hand = 0, mode_set = 0;
};

void wwv_plan_away_format(const wwv_away_record &rec, char *buf, size_t size);
// 1 when the text parsed and held back_hz; 0 otherwise (the record cleared first).
int wwv_plan_away_parse(const char *text, wwv_away_record *out);

struct wwv_resume_probe {
    uint8_t same_boot = 0;
    uint64_t up_now = 0;
    int64_t wall_now = 0;
    uint8_t trusted_now = 0;
    uint64_t waited_ms = 0;
    uint8_t cat_ready = 0;
    int32_t dial = 0;  // wwv_dial_state
};

enum wwv_dial_state : int { WWV_DIAL_UNKNOWN = 0, WWV_DIAL_BACK = 1, WWV_DIAL_ON_WWV = 2, WWV_DIAL_ELSEWHERE = 3 };
int wwv_plan_dial_is(bool fresh, uint64_t dial_hz, uint64_t back_hz);
bool wwv_plan_away_elapsed(const wwv_away_record &rec, const wwv_resume_probe &probe, int64_t *out_ms);

enum wwv_resume_decision : int {
    WWV_RESUME_WAIT = 0,
    WWV_RESUME_CAT = 1,
    WWV_RESUME_ALREADY_BACK = 2,
    WWV_RESUME_OPERATOR = 3,
};
int wwv_plan_resume(const wwv_away_record &rec, const wwv_resume_probe &probe);
