/*
 * Supplies the wording, geometry, hit test and pulse of the strip shown while a beacon is on the
 * air. The functions keep no state: those given a beacon treat null and off the air alike, as no
 * strip and no height.
 */
#include "client/beacon_strip.h"

#include <cmath>

#include "client/nav.h"

int bstrip_look(const own_beacon *b) {
    if (!b || !b->on_air) return BSTRIP_NONE;
    // Kinds other than 1 and 2 become unconfirmed, so an unknown value is never worded as a drill
    // or as a real emergency.
    return b->kind == 1 ? BSTRIP_EMERGENCY : b->kind == 2 ? BSTRIP_DRILL : BSTRIP_UNCONFIRMED;
}

const char *bstrip_text(int look, bool long_form) {
    switch (look) {
        case BSTRIP_EMERGENCY:
            return long_form ? "EMERGENCY BEACON ON THE AIR - open to update or stop it" : "EMERGENCY BEACON ON THE AIR";
        case BSTRIP_DRILL:
            return long_form ? "DRILL BEACON ON THE AIR - DRILL DRILL DRILL - NOT A REAL EMERGENCY - open to update "
                               "or stop it"
                             : "DRILL BEACON ON THE AIR";
        case BSTRIP_UNCONFIRMED:
            return long_form ? "BEACON ON THE AIR - REAL OR DRILL UNCONFIRMED - open to update or stop it"
                             : "BEACON ON THE AIR - REAL OR DRILL UNCONFIRMED";
        default: return "";
    }
}

int bstrip_height(const own_beacon *b) { return b && b->on_air ? BSTRIP_HEIGHT : 0; }

bstrip_box bstrip_rect(const own_beacon *b, int screen_width) {
    if (!b || !b->on_air) return {0, 0, 0, 0};
    return {0, 0, screen_width, BSTRIP_HEIGHT};
}

bool bstrip_hit(const own_beacon *b, int screen_width, int x, int y) {
    return b && b->on_air && screen_width > 0 && x >= 0 && x < screen_width && y >= 0 && y < BSTRIP_HEIGHT;
}

void bstrip_activate(client_state *cs) { client_navigate(cs, "emergency"); }

int bstrip_phone_bar_y(const own_beacon *b, int y) { return b && b->on_air ? y + BSTRIP_HEIGHT : y; }

// Fits a window to a changed top limit. A maximized one keeps its bottom edge: with the top going
// from 40 to 70, y 40 and height 600 become 70 and 570, and going back restores them. Other
// windows are only pushed down, keep their height and do not move back up.
void bstrip_keep_below(int *window_y, int *window_h, bool maximized, int old_top, int new_top) {
    if (new_top < old_top && maximized) {
        if (*window_y == old_top) {
            *window_h += old_top - new_top;
            *window_y = new_top;
        } else if (*window_y < new_top) {
            *window_h -= new_top - *window_y;
            *window_y = new_top;
        }
        return;
    }
    if (*window_y < new_top) {
        if (maximized) *window_h -= new_top - *window_y;
        *window_y = new_top;
    }
}

int bstrip_beacon_buttons(int x, int y, int width, int height, bstrip_box *first, bstrip_box *second) {
    // The 8 is the gap between the buttons: width 208 gives two of 100, the second at x + 108. An
    // odd width leaves one pixel unused at the right.
    const int w = (width - 8) / 2;
    if (first) *first = {x, y, w, height};
    if (second) *second = {x + w + 8, y, w, height};
    return w;
}

// One cycle takes 2 seconds: 0 at 0 s, 0.5 at 0.5 s, 1 at 1 s. fmod keeps the sign of its input,
// hence the shift for negative times.
double bstrip_pulse(double seconds) {
    double p = std::fmod(seconds, 2.0) / 2.0;
    if (p < 0) p += 1;
    return 0.5 - 0.5 * std::cos(2 * M_PI * p);
}

int bstrip_idle_hz(const own_beacon *b) { return b && b->on_air ? 4 : 0; }

// Strict comparisons, so boxes that merely share an edge do not overlap.
bool bstrip_rects_overlap(const bstrip_box &a, const bstrip_box &b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
