// The isometric waterfall: the last six seconds of the station's spectrum as a landscape, a floor
// textured with the last 60 station rows (the newest at the front) with bars standing where
// signals are strong, a ruler under the front edge marking this program's channel regions, and
// the emergency channel's bars in red while the emergency light is on. The layout, the ramps,
// the bars and the label placement are plain functions; wf_iso_draw draws through the drawing
// layer and holds its own drawing time near a budget by lowering its detail. Reads the spectrum
// ring directly, one station row per floor row. UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct spectrum_ring;

enum { WF_ISO_COLUMNS = 271, WF_ISO_ROWS = 60, WF_ISO_REGIONS = 6, WF_ISO_LABELS = 7, WF_ISO_LEVELS = 5 };

struct wf_iso_layout_rec {
    float x, y, w, h;
    bool touch;
    float line_h;    // the labels' line height
    float pic_w;     // the picture's width W
    float ox, oy;    // the plane's front-left corner
    float sx, sy;    // px per frequency column, px per time row
    float bar_max;   // the tallest bar, B
    int cols_per_bar;
    float margin;    // kept under the floor for the ruler and the labels
    bool fits;       // W is at least 40
};

struct wf_iso_region {
    int index;
    int lo_hz, hi_hz;
    const char *label;
    bool bulk, control;
};

// One placed label: its top-left (toolkit units).
struct wf_iso_label_pos {
    float x, y;
};

// Lays the picture out in the area (the widest that fits, centred in any height left over);
// label_w: the 7 labels' widths in small text, or null.
void wf_iso_layout(wf_iso_layout_rec *l, float x, float y, float w, float h, bool touch, const float *label_w,
                   float line_h);
// The screen point of plane column a, row b, height c above the floor.
Vector2 wf_iso_pt(const wf_iso_layout_rec *l, float a, float b, float c);
// The channel regions (6 rows; count written when not null) and the labels' texts: 0..5 the
// regions', 6 "announce channels", any other "".
const wf_iso_region *wf_iso_regions(int *count);
const char *wf_iso_label_text(int index);
// A frequency's bin (Hz / 10) and its plane column (the bin less 25).
int wf_hz_to_bin(int hz);
int wf_hz_to_i(int hz);

// The 256 ramp colours, one per spectrum level; the 128 bar colours (64 plain, then 64 mixed
// with the distress red). Opaque.
void wf_iso_lut(Color out[256]);
void wf_iso_bar_lut(const Color ramp[256], Color out[128]);
// A bar's height in px for a level: 0 up to 96, the tallest bar at 255.
float wf_iso_bar_h(const wf_iso_layout_rec *l, int level);
// A row's opacity by its age in rows: 1 up to 48, then falling to 0 at 60.
float wf_iso_fade(int age);
// The ruler band's near and far edges, in rows in front of the floor.
void wf_iso_ruler_offsets(const wf_iso_layout_rec *l, float *near_rows, float *far_rows);
// Places the 7 labels under the front edge (a later one that comes within 6 px of a placed one
// moves down a line, at most 6 times); the lowest label bottom (at least the area's top).
float wf_iso_place_labels(const wf_iso_layout_rec *l, const float *label_w, wf_iso_label_pos out[WF_ISO_LABELS]);

// One bar of the landscape: its rectangle in whole px and its colour with the row's opacity.
struct wf_iso_bar {
    float x, y, w, h;
    Color color;
};
// The bars of the rows held at a detail level (0 all 60 rows, fading, bars at least 2.2 px wide;
// 1 at least 3.5 px; 2 the newest 30 rows; 3 no fading; 4 none), oldest row first; the tint on
// the emergency channel's columns when asked. At most cap written; the count.
int wf_iso_bars(const wf_iso_layout_rec *l, const spectrum_ring *ring, int level, bool tint_emergency,
                const Color bar_lut[128], wf_iso_bar *out, int cap);

// The detail control: the last 30 drawing times; after 30 the 16th smallest moves the level one
// step up when over the budget, one down when under 0.35 of it (0..4), and a new set starts.
struct wf_iso_detail {
    int level;
    float times[30];
    int n;
};
void wf_iso_detail_note(wf_iso_detail *d, float ms, float budget_ms);

// Draws the view in the body: the floor, the regions when asked (not in the FZevra mode), the
// grid, the bars, the ruler with its labels, the front edge and the time labels; a body too
// small says so instead.
// The view's record (its texture, the rows uploaded, the detail level) is the caller's: made by
// wf_iso_make, freed by wf_iso_free (null: nothing is drawn but the body).
struct wf_iso_view;
wf_iso_view *wf_iso_make();
void wf_iso_free(wf_iso_view *v);
void wf_iso_draw(wf_iso_view *v, client_state *cs, Rectangle body, bool mark_regions, bool emergency_light);
// The detail level the view settled on (0..4; 0 without a view).
int wf_iso_detail_level(const wf_iso_view *v);
