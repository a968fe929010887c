// The waterfall's settings record, kept in "waterfall.cfg" in the configuration folder: the view,
// colour ramp, dB floor, station rows averaged into one picture line and the picture rate. The
// Waterfall window and the Settings window's Waterfall section edit the same record. UI thread only.
#pragma once

#include <cstddef>

struct wf_settings {
    int view;        // 0 flat, 1 isometric
    int palette;     // 0 to 3
    float floor_db;  // -120 to -20
    float speed;     // station rows averaged into one flat line, 1 to 60
    int fps;         // pictures a second at most: 5, 10, 15 or 30
};

// The record, loaded from the file on the first call (defaults when it cannot be read).
wf_settings *wf_cfg();
// Writes the record back; 0 on success, -1 (logged) when the file cannot be written.
int wf_cfg_save();
// Reads the file again at the next wf_cfg() (tests, a new configuration folder).
void wf_cfg_forget();

void wf_cfg_parse(wf_settings *s, const char *text);
void wf_cfg_clamp(wf_settings *s);
size_t wf_cfg_format(const wf_settings *s, char *buf, size_t size);

// The picture rates offered, slowest first, with their labels ("10 a second"), and the row of a
// rate (the "10 a second" row when none matches).
enum { WF_RATES = 4 };
extern const int wf_rate_values[WF_RATES];
extern const char *const wf_rate_labels[WF_RATES];
int wf_rate_row(int fps);

// Seconds of history a flat picture of `lines` lines shows at this speed.
double wf_time_shown_s(double speed, int lines);
// Those seconds in words: "45 s", "1 min 30 s", "11 min".
void wf_time_words(double seconds, char *buf, size_t size);
