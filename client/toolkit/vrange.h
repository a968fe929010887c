// Scroll and value ranges for the scrolling and slider widgets: nice slider steps, stepping a
// value on a grid, wheel units with their remainder, the scroll bar's thumb, paging, row-based
// scrolling with a pixel remainder, and keeping a scroll position sensible while the content
// changes. Pure functions over the caller's records.
#pragma once

#include <cstdint>

// A slider step for a range span: 1, 2 or 5 times a power of ten near span / 50; 0 for span <= 0.
double vrange_nice_step(double span);
// value moved by steps on the grid of step from the smaller bound (0 steps: to the nearest
// point), clamped to the bounds; step <= 0 only clamps.
double vrange_step(double value, double a, double b, double step, int steps);
// Whole units of a wheel movement of `wheel` lines at `step` per line, the fraction kept in *rem;
// a change of direction drops the old direction's fraction.
int vrange_wheel_units(float wheel, float step, float *rem);
struct vrange_span {
    float start, len;
};
vrange_span vrange_thumb(float track_start, float track_len, float visible, float total, float scroll,
                         float max_scroll, float min_thumb);
// -1 before the thumb, 1 at or after its end, 0 on it.
int vrange_track_side(float x, vrange_span thumb);
float vrange_thumb_pos(float pointer_less_grab, float track_start, float track_len, vrange_span thumb,
                       float max_scroll);
float vrange_page(float scroll, float visible, float overlap, int direction, float max_scroll);
// Row scrolling that follows pixels: the new top row, *rem the pixels into it, *last the top
// row returned last time.
int vrange_rowscroll(int top, float *rem, int *last, float row_h, int max_top, int rows, float px);
// Keeps a scroll position inside a limit that changes; a position lost to a shrinking limit comes
// back when it grows again, unless someone scrolled meanwhile.
void vrange_scroll_fit(int32_t *scroll, int32_t *saved, int32_t *last_seen, int32_t limit);
// Resets the record when its content key changes; true when it did.
bool vrange_scroll_follow(int32_t *scroll, int32_t *saved, int32_t *last_seen, uint64_t *key_slot, uint64_t key);
