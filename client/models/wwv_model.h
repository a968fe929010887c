// The WWV check as the station reports it: the time heard from WWV or WWVH, the radio's dial error
// measured on their carriers and the frequency correction kept from it; the year the operator
// may choose when the time code carried none, and the sentences the Time window shows. Filled
// from the answers of get_wwv_check and wwv_check. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The Time window's side of the check, kept across a status and while the window is closed: when
// the check's state was last asked, the check dialog and its Start press, the last running check
// seen, the time source chosen (0 this computer, 1 typed, 2 WWV, 3 another station) and the date
// and time typed.
struct cs_time_check {
    double last = -1e9;
    bool dialog = false, pressed = false;
    double press_at = 0;
    int64_t press_prev = 0;
    int64_t seen_run = 0;  // started_ms of the last running check seen
    int32_t source = 0;
    bool fields_init = false;
    char date[16] = {}, time[12] = {};
};

struct cs_wwv {
    bool received = false;
    int32_t updates = 0;
    double parsed_at = 0;
    char state[16] = {};
    bool running = false, cat = false;
    char message[320] = {}, end[16] = {}, bands[96] = {}, back_mode[12] = {}, station[8] = {};
    double carrier_hz = 0, listen_s = 0, band_max_s = 0;
    int64_t dial_hz = 0, back_hz = 0, started_ms = 0, ended_ms = 0;
    bool ticks = false, code = false;
    double tick_quality = 0;
    int32_t bits_seen = 0, bits_total = 31;
    bool confirmed = false, year_from_build = false;
    double wwv_minus_station_ms = 0;
    int64_t utc_now_ms = 0;
    int32_t year = 0, doy = 0, hour = 0, minute = 0;
    bool carrier = false, ppm_ok = false;
    double err_hz = 0, ppm = 0, carrier_snr_db = 0, ppm_limit = 0;
    int32_t year_chosen = 0;
    int64_t year_chosen_run = 0;
    char kind[8] = {};
    int32_t point_count = 0;
    double point_carrier_hz[3] = {}, point_high_hz[3] = {};
    bool cal_saved = false;
    double cal_ppm = 0, cal_const_hz = 0, cal_high_at_back_hz = 0, cal_prev_ppm = 0;
    int32_t cal_points = 0;
    bool cal_prev_on = false, cal_warn_ppm = false, cal_warn_const = false, cal_warn_changed = false,
         cal_warn_line = false;
    bool time_needs_year = false, time_set_tried = false, time_set_ok = false;
    int64_t time_step_ms = 0;
    bool correction_on = false;
    double correction_ppm = 0, correction_const_hz = 0;
    int64_t correction_at_ms = 0;
    int32_t correction_points = 0;
    bool hourly_on = false, reliable_time = false, offer_open = false, fm = false;
    int32_t hourly_every_h = 1;
    char start_check[12] = {};
    cs_time_check check;
};

cs_wwv *wwv_model_create();
void wwv_model_destroy(cs_wwv *m);
// Registers the answer ("cs_wwv_parse") it takes.
bool wwv_model_register();
// Applies a status at UI time now_s; false, with nothing changed, when it has no "state". A year
// chosen for the same run (same started_ms) is applied again.
bool cs_wwv_parse(cs_wwv *m, const char *status, double now_s);
bool cs_wwv_running(const cs_wwv *m);
// While a check runs: 1 when the operator tunes by hand, 2 when returning or recovering, else 0.
int cs_wwv_hand_step(const cs_wwv *m);
// The UTC heard, carried forward to UI time now_s (ms); 0 when none was confirmed.
int64_t cs_wwv_utc_now(const cs_wwv *m, double now_s);
// How far the check has come, 0..1.
double cs_wwv_progress(const cs_wwv *m);
// Moves a heard date whose year came from the build to another year; true when applied.
bool cs_wwv_set_year(cs_wwv *m, int year);
// A frequency in Hz as "7,074.000 kHz" (or "500.000 kHz" below 1 MHz).
char *cs_wwv_khz_text(int64_t hz, char *buf, size_t size);
char *cs_wwv_cal_line(const cs_wwv *m, char *buf, size_t size);
char *cs_wwv_points_line(const cs_wwv *m, char *buf, size_t size);
char *cs_wwv_warn_line(const cs_wwv *m, char *buf, size_t size);
char *cs_wwv_correction_line(const cs_wwv *m, char *buf, size_t size);
char *cs_wwv_hourly_line(const cs_wwv *m, char *buf, size_t size);
char *cs_wwv_clock_line(const cs_wwv *m, char *buf, size_t size);
char *cs_wwv_freq_line(const cs_wwv *m, char *buf, size_t size);
char *cs_wwv_heard_line(const cs_wwv *m, char *buf, size_t size);
// The clock's time sources: their names, and which are built.
const char *time_source_label(int index);
bool time_source_available(int index);
