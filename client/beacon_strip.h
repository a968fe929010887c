// The red strip across the top of the screen while this station's own distress beacon is on the
// air: its look and words, its place and height, what a click on it does, its pulse, and keeping
// windows below it. The beacon's facts come from the emergency model; pure functions otherwise.
// UI thread.
#pragma once

struct client_state;

enum { BSTRIP_NONE = 0, BSTRIP_EMERGENCY = 1, BSTRIP_DRILL = 2, BSTRIP_UNCONFIRMED = 3 };
enum { BSTRIP_HEIGHT = 26 };

// The own beacon as the emergency model knows it: on the air, and its kind (1 real, 2 drill,
// anything else not confirmed).
struct own_beacon {
    bool on_air;
    int kind;
};

struct bstrip_box {
    int x, y, w, h;
};

int bstrip_look(const own_beacon *b);
const char *bstrip_text(int look, bool long_form);
int bstrip_height(const own_beacon *b);
bstrip_box bstrip_rect(const own_beacon *b, int screen_width);
bool bstrip_hit(const own_beacon *b, int screen_width, int x, int y);
void bstrip_activate(client_state *cs);  // opens the Emergency window
int bstrip_phone_bar_y(const own_beacon *b, int y);
// Keeps a window below the top band when the band's height changes from old_top to new_top.
void bstrip_keep_below(int *window_y, int *window_h, bool maximized, int old_top, int new_top);
int bstrip_beacon_buttons(int x, int y, int width, int height, bstrip_box *first, bstrip_box *second);
double bstrip_pulse(double seconds);
int bstrip_idle_hz(const own_beacon *b);
bool bstrip_rects_overlap(const bstrip_box &a, const bstrip_box &b);
