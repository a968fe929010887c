/*
 * Scroll and slider arithmetic whose memory lives in records the caller passes by pointer, so the
 * same records have to come back on every call. vrange_thumb yields a span that vrange_track_side
 * tests the pointer against and vrange_thumb_pos turns back into a scroll position. The row and
 * fit functions compare the position with the one they last returned, to tell their own result
 * from a move made elsewhere.
 */
#include "client/toolkit/vrange.h"

#include <algorithm>
#include <cmath>

double vrange_nice_step(double span) {
    // Written as a negation so that a NaN span also returns 0.
    if (!(span > 0)) return 0;
    const double r = span / 50;
    // A span of 1000 gives r = 20, m = 10 and q = 2, so the step is 20.
    const double m = std::pow(10.0, std::floor(std::log10(r)));
    const double q = r / m;
    if (q < 1.5) return m;
    if (q < 3.5) return 2 * m;
    if (q < 7.5) return 5 * m;
    return 10 * m;
}

double vrange_step(double value, double a, double b, double step, int steps) {
    const double lo = std::min(a, b), hi = std::max(a, b);
    if (step <= 0) return std::clamp(value, lo, hi);
    double t = (value - lo) / step;
    // The slack keeps a value such as 2.99999 on grid point 3. Between points, 2.5 goes up to 3
    // and down to 2.
    if (steps > 0) t = std::floor(t + 0.0001) + steps;
    else if (steps < 0) t = std::ceil(t - 0.0001) + steps;
    else t = std::round(t);
    return std::clamp(lo + t * step, lo, hi);
}

int vrange_wheel_units(float wheel, float step, float *rem) {
    const float a = -wheel * step;
    if (a > 0 && *rem < 0) *rem = 0;
    if (a < 0 && *rem > 0) *rem = 0;
    const float v = *rem + a;
    // Truncation is towards zero, so the remainder keeps the sign of v: 1.5 units return 1 and
    // leave 0.5, and the next 1.5 return 2.
    const int n = int(v);
    *rem = v - float(n);
    return n;
}

vrange_span vrange_thumb(float track_start, float track_len, float visible, float total, float scroll,
                         float max_scroll, float min_thumb) {
    // Nothing to scroll: the thumb fills the track, and the divisions below are not reached.
    if (max_scroll <= 0 || total <= 0) return vrange_span{track_start, track_len};
    float len = std::max(min_thumb, visible / total * track_len);
    len = std::min(len, track_len);
    const float f = std::clamp(scroll / max_scroll, 0.0f, 1.0f);
    return vrange_span{track_start + (track_len - len) * f, len};
}

int vrange_track_side(float x, vrange_span t) {
    if (x < t.start) return -1;
    if (x >= t.start + t.len) return 1;
    return 0;
}

float vrange_thumb_pos(float pointer_less_grab, float track_start, float track_len, vrange_span thumb,
                       float max_scroll) {
    const float free = track_len - thumb.len;
    if (free <= 0) return 0;
    return max_scroll * std::clamp((pointer_less_grab - track_start) / free, 0.0f, 1.0f);
}

float vrange_page(float scroll, float visible, float overlap, int direction, float max_scroll) {
    const float page = std::max(1.0f, visible - overlap);
    float v = direction < 0 ? scroll - page : direction > 0 ? scroll + page : scroll;
    // The upper bound goes first, so a negative max_scroll still ends at 0.
    v = std::min(v, max_scroll);
    return std::max(v, 0.0f);
}

int vrange_rowscroll(int top, float *rem, int *last, float row_h, int max_top, int rows, float px) {
    // The row was changed from outside, so the old pixel remainder no longer belongs to it.
    if (top != *last) *rem = 0;
    const int mx = std::max(0, max_top);
    const bool moving = rows != 0 || px != 0;
    const bool can = row_h >= 1 && max_top >= 1 && moving;
    if (top < 0) top = 0;
    if (top > mx) top = mx;
    if (!can) {
        if (top == mx) *rem = 0;
        if (!moving && top == mx) {
            *last = top;
            return top;
        }
    } else {
        // With rows of 20, top 3, remainder 5 and px 18, d is 83: row 4, remainder 3.
        float d = row_h * float(top) + *rem + row_h * float(rows) + px;
        d = std::clamp(d, 0.0f, row_h * float(mx));
        top = int(d / row_h);
        *rem = d - float(top) * row_h;
    }
    if (top >= mx) *rem = 0;
    *last = top;
    return top;
}

void vrange_scroll_fit(int32_t *scroll, int32_t *saved, int32_t *last_seen, int32_t limit) {
    if (limit < 0) limit = 0;
    if (*scroll == *last_seen) {
        if (*scroll > limit) {
            // An earlier saved position survives a second shrink. From 80, limits of 50, 70 and
            // 100 give 50, 70 and 80, and only then is saved cleared.
            if (*saved <= 0) *saved = *scroll;
            *scroll = limit;
        } else if (*saved > 0 && limit > *scroll) {
            *scroll = std::min(*saved, limit);
            if (*scroll == *saved) *saved = 0;
        }
    } else {
        *saved = 0;
        if (*scroll > limit) {
            *saved = *scroll;
            *scroll = limit;
        }
    }
    if (*scroll < 0) *scroll = 0;
    *last_seen = *scroll;
}

bool vrange_scroll_follow(int32_t *scroll, int32_t *saved, int32_t *last_seen, uint64_t *key_slot, uint64_t key) {
    if (*key_slot == key) return false;
    *key_slot = key;
    *scroll = *saved = *last_seen = 0;
    return true;
}
