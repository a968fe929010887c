/*
 * Turns a short text into an icon in two stages. applet_icon_parse checks the text word by word
 * and fills a fixed-size record of colours, shapes and point lists, stopping at the first fault
 * with a code and a position. applet_icon_render paints the shapes in the order written, later
 * ones over earlier ones, into a mask finer than the image that holds colour numbers, then
 * averages blocks of mask cells into RGBA pixels. applet_icon_find gets the text out of Lua source
 * by scanning its lines, without running the script.
 */
#include "common/payloads/applet_icon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A line must start within this many bytes to be looked at; one that starts just before the limit
// is still read to its end.
constexpr size_t kFindScan = 16384;
constexpr int kGrid = 64;

struct icon_code {
    const char *word;
    const char *text;
};
// Indexed directly by result code, so the entries must stay in the numeric order of the ICON_
// codes.
const icon_code kCodes[] = {
    {"ok", "the icon is fine"},
    {"empty", "the icon is empty"},
    {"too_long", "the icon is longer than 1024 characters"},
    {"char", "the icon holds a character it may not (letters, digits, + / , # and spaces only)"},
    {"version", "the icon does not start with v1"},
    {"colors", "the icon has more than 8 colors"},
    {"hex", "a color is not written #rgb or #rrggbb"},
    {"color_ref", "a shape names a color that is not defined yet (0 to 7, in the order written) or t"},
    {"op", "a word does not start with a shape letter (B R r C c E e P p L A) or #"},
    {"args", "a shape has too many or too few characters"},
    {"coord", "a shape holds a character that is not a number (0-9 A-Z a-z + /)"},
    {"zero", "a shape has no size (a width, radius or sweep of 0, or a rectangle with no area)"},
    {"points", "a point list is empty, has half a point, or has too few points for its shape"},
    {"ops", "the icon has more than 64 shapes"},
    {"limit", "the icon has more than 64 point lists or 512 points"},
    {"nothing", "the icon draws nothing"},
};

// What follows each shape letter: a stroke width or not, how many digits (fixed shapes), and
// the fewest points per list (point shapes; 0 for fixed shapes).
struct shape_kind {
    char op;
    bool width;
    int digits;
    int min_points;
};
// B is absent because shape_word handles its form itself. The digits are two corners for R and r;
// centre and radius for C and c; centre and two radii for E and e; centre, radius, start angle and
// end angle for A.
const shape_kind kShapes[] = {
    {.op = 'R', .width = false, .digits = 4, .min_points = 0},
    {.op = 'r', .width = true, .digits = 4, .min_points = 0},
    {.op = 'C', .width = false, .digits = 3, .min_points = 0},
    {.op = 'c', .width = true, .digits = 3, .min_points = 0},
    {.op = 'E', .width = false, .digits = 4, .min_points = 0},
    {.op = 'e', .width = true, .digits = 4, .min_points = 0},
    {.op = 'A', .width = true, .digits = 5, .min_points = 0},
    {.op = 'P', .width = false, .digits = 0, .min_points = 3},
    {.op = 'p', .width = true, .digits = 0, .min_points = 3},
    {.op = 'L', .width = true, .digits = 0, .min_points = 2},
};

// cos(k x 90/16 degrees) x 4096, rounded, for k = 0 to 16.
const int32_t kQuarter[17] = {4096, 4076, 4017, 3920, 3784, 3612, 3406, 3166, 2896,
                              2598, 2276, 1931, 1567, 1189, 799,  401,  0};

const shape_kind *kind_of(char op) {
    for (const shape_kind &k : kShapes)
        if (k.op == op) return &k;
    return nullptr;
}

bool allowed_char(char c) { return applet_icon_digit(c) >= 0 || c == ',' || c == '#' || c == ' '; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A shape's colour character: 0-7 below the number defined, or t; -1 otherwise.
int color_ref(char c, int defined) {
    if (c == 't') return APPLET_ICON_CALLER_COLOR;
    if (c >= '0' && c <= '7' && c - '0' < defined) return c - '0';
    return -1;
}

// Writes into the icon as it goes, so after a failure the record holds a partial result and only
// the returned code says whether it may be used.
struct parser {
    const char *text;
    applet_icon *icon;
    size_t *pos;

    // run also ends through this with ICON_OK, which puts the position back to 0.
    int fail(int code, size_t at) {
        if (pos) *pos = at;
        return code;
    }

    // The length includes the #, so 4 means #rgb and 7 means #rrggbb. A short digit is doubled:
    // #f80 gives 15 x 16 + 15 = 255, 8 x 16 + 8 = 136 and 0. The count goes up only after all
    // three channels are read, so a bad colour never gets a number that shapes could name.
    int color_word(const char *w, size_t n, size_t at) {
        if (icon->color_count == APPLET_ICON_MAX_COLORS) return fail(ICON_COLORS, at);
        if (n != 4 && n != 7) return fail(ICON_HEX, at);
        uint8_t *rgb = icon->colors[icon->color_count];
        for (int k = 0; k < 3; k++) {
            int hi = n == 4 ? hex_value(w[1 + k]) : hex_value(w[1 + 2 * k]);
            int lo = n == 4 ? hi : hex_value(w[2 + 2 * k]);
            if (hi < 0 || lo < 0) return fail(ICON_HEX, at);
            rgb[k] = (uint8_t)(hi * 16 + lo);
        }
        icon->color_count++;
        return ICON_OK;
    }

    // Splits the rest of the word at commas, each part being one list of two-character points. For
    // example 00V0VV is one list holding (0,0), (31,0) and (31,31).
    int point_lists(const shape_kind &k, const char *w, size_t n, size_t at, applet_icon_shape &s) {
        s.first_list = (uint16_t)icon->list_count;
        size_t start = 0;
        // The test is <= so that the empty part after a trailing comma, or an empty body, is still
        // seen as a list and refused with ICON_POINTS.
        while (start <= n) {
            size_t end = start;
            while (end < n && w[end] != ',') end++;
            size_t len = end - start;
            if (len % 2) return fail(ICON_ARGS, at);
            if ((int)(len / 2) < k.min_points) return fail(ICON_POINTS, at);
            // Checked before anything of this list is stored, so the fixed arrays of lists and
            // points cannot be overrun.
            if (icon->list_count == APPLET_ICON_MAX_LISTS ||
                icon->point_count + (int)(len / 2) > APPLET_ICON_MAX_POINTS)
                return fail(ICON_LIMIT, at);
            applet_icon_list &l = icon->lists[icon->list_count];
            l.first_point = (uint16_t)icon->point_count;
            l.count = 0;
            for (size_t i = start; i < end; i += 2) {
                int x = applet_icon_digit(w[i]), y = applet_icon_digit(w[i + 1]);
                if (x < 0 || y < 0) return fail(ICON_COORD, at);
                icon->points[icon->point_count++] = {(uint8_t)x, (uint8_t)y};
                l.count++;
            }
            icon->list_count++;
            s.list_count++;
            start = end + 1;
        }
        return ICON_OK;
    }

    // The word is the shape letter, a colour, a stroke width for some shapes, then digits or
    // points. The shape is added to the record only after every check has passed. For example
    // ct2VVA is a circle outline in the caller's colour, 2 wide, centred on (31,31) with radius
    // 10.
    int shape_word(const char *w, size_t n, size_t at) {
        if (icon->shape_count == APPLET_ICON_MAX_SHAPES) return fail(ICON_OPS, at);
        applet_icon_shape s{};
        s.op = w[0];
        s.color2 = APPLET_ICON_NO_COLOR;
        // A background takes one colour, or two when it also has a border.
        if (w[0] == 'B') {
            if (n < 2 || n > 3) return fail(ICON_ARGS, at);
            int c = color_ref(w[1], icon->color_count);
            int c2 = n == 3 ? color_ref(w[2], icon->color_count) : APPLET_ICON_NO_COLOR;
            if (c < 0 || c2 < 0) return fail(ICON_COLOR_REF, at);
            s.color = (uint8_t)c;
            s.color2 = (uint8_t)c2;
            icon->shapes[icon->shape_count++] = s;
            return ICON_OK;
        }
        const shape_kind *k = kind_of(w[0]);
        if (!k) return fail(ICON_OP, at);
        if (n < 2) return fail(ICON_ARGS, at);
        // Looks only at colours defined so far, so a colour word must come before the shapes that
        // use it.
        int c = color_ref(w[1], icon->color_count);
        if (c < 0) return fail(ICON_COLOR_REF, at);
        s.color = (uint8_t)c;
        size_t body = 2;
        if (k->width) {
            if (n < 3) return fail(ICON_ARGS, at);
            int wd = applet_icon_digit(w[2]);
            if (wd < 0) return fail(ICON_COORD, at);
            if (wd == 0) return fail(ICON_ZERO, at);
            s.width = (uint8_t)wd;
            body = 3;
        }
        // A minimum above 0 marks a point shape; its body has no fixed length and is checked list
        // by list.
        if (k->min_points) {
            int r = point_lists(*k, w + body, n - body, at, s);
            if (r) return r;
        } else {
            if (n - body != (size_t)k->digits) return fail(ICON_ARGS, at);
            for (int i = 0; i < k->digits; i++) {
                int d = applet_icon_digit(w[body + i]);
                if (d < 0) return fail(ICON_COORD, at);
                s.v[i] = (uint8_t)d;
            }
            if (!size_ok(s)) return fail(ICON_ZERO, at);
        }
        icon->shapes[icon->shape_count++] = s;
        return ICON_OK;
    }

    // Sorts rectangle corners; false for a shape without size.
    static bool size_ok(applet_icon_shape &s) {
        switch (s.op) {
            case 'R':
            case 'r':
                // Drawing expects the smaller corner first: corners (40,10) and (8,30) become
                // (8,10) and (40,30).
                if (s.v[0] > s.v[2]) std::swap(s.v[0], s.v[2]);
                if (s.v[1] > s.v[3]) std::swap(s.v[1], s.v[3]);
                return s.v[0] != s.v[2] && s.v[1] != s.v[3];
            case 'C':
            case 'c':
                return s.v[2] != 0;
            case 'E':
            case 'e':
                return s.v[2] != 0 && s.v[3] != 0;
            case 'A':
                // Equal start and end angles count as no sweep, so a full ring has to be written
                // with c.
                return s.v[2] != 0 && s.v[3] != s.v[4];
            default:
                return true;
        }
    }

    int run() {
        if (!text || !text[0]) return fail(ICON_EMPTY, 0);
        // Reads at most one character past the limit, which is enough to tell that the text is too
        // long.
        size_t len = strnlen(text, APPLET_ICON_MAX_TEXT + 1);
        if (len > APPLET_ICON_MAX_TEXT) return fail(ICON_TOO_LONG, 0);
        // Runs over the whole text first, so a forbidden character anywhere is reported ahead of a
        // fault in an earlier word.
        for (size_t i = 0; i < len; i++)
            if (!allowed_char(text[i])) return fail(ICON_CHAR, i);
        size_t i = 0;
        bool first = true;
        for (;;) {
            while (i < len && text[i] == ' ') i++;
            if (i == len) break;
            size_t at = i;
            while (i < len && text[i] != ' ') i++;
            const char *w = text + at;
            size_t n = i - at;
            if (first) {
                if (n != 2 || w[0] != 'v' || w[1] != '1') return fail(ICON_VERSION, at);
                first = false;
                continue;
            }
            int r = w[0] == '#' ? color_word(w, n, at) : shape_word(w, n, at);
            if (r) return r;
        }
        // Reached with first still set when the text holds nothing but spaces.
        if (first) return fail(ICON_VERSION, 0);
        // Colour words alone are not an icon; at least one shape is needed.
        return icon->shape_count ? fail(ICON_OK, 0) : fail(ICON_NOTHING, 0);
    }
};

// ---- Rendering ---------------------------------------------------------------------------
// Positions are integers at 1/128 of a mask cell: cell i has its centre at 128 i + 64, and a
// grid coordinate c lies at 2 x cells x c, so no floating point is needed.

struct raster {
    int cells;     // mask side, size x Q
    int64_t unit;  // one grid unit in 1/128 cells
    // One byte per cell: 0 for unpainted, otherwise the colour number plus 1.
    std::vector<uint8_t> mask;
};

int64_t centre(int i) { return 128 * (int64_t)i + 64; }

// sine and cosine of a 64th-of-a-turn angle, times 4096 (clockwise on screen, 0 = right).
void sin_cos(int a, int64_t *s, int64_t *c) {
    // k is the step within a quarter turn and q the quarter. The one cosine table also gives the
    // sine when read from the other end, and the quarters differ only in signs and in which value
    // is which. Angle 24 has k = 8 and q = 1, so sine 2896 and cosine -2896: lower left, as y
    // grows downwards.
    int k = a % 16, q = (a / 16) % 4;
    int64_t s0 = kQuarter[16 - k], c0 = kQuarter[k];
    switch (q) {
        case 0:
            *s = s0;
            *c = c0;
            break;
        case 1:
            *s = c0;
            *c = -s0;
            break;
        case 2:
            *s = -s0;
            *c = -c0;
            break;
        default:
            *s = -c0;
            *c = s0;
            break;
    }
}

// Squared distance from p to the segment a-b is at most r2 (all in 1/128 cells).
bool near_segment(int64_t px, int64_t py, int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t r2) {
    int64_t vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
    int64_t vv = vx * vx + vy * vy;
    // t / vv is how far along the segment the foot of the perpendicular from p lies. At or before
    // 0 the nearest point is a, at or after 1 it is b. A segment of zero length counts as the
    // point a.
    int64_t t = wx * vx + wy * vy;
    if (vv == 0 || t <= 0) return wx * wx + wy * wy <= r2;
    if (t >= vv) {
        int64_t ex = px - bx, ey = py - by;
        return ex * ex + ey * ey <= r2;
    }
    // Between the ends, the squared distance is cross squared over vv; multiplying r2 by vv
    // instead avoids the division and its rounding.
    __int128 cross = (__int128)wx * vy - (__int128)wy * vx;
    return cross * cross <= (__int128)r2 * vv;
}

// Inside the ellipse with radii rx, ry (1/128 cells) around the origin.
bool in_ellipse(int64_t dx, int64_t dy, int64_t rx, int64_t ry) {
    __int128 rx2 = (__int128)rx * rx, ry2 = (__int128)ry * ry;
    // The ellipse equation multiplied through by both squared radii, so it stays exact in
    // integers.
    return (__int128)dx * dx * ry2 + (__int128)dy * dy * rx2 <= rx2 * ry2;
}

struct shape_geometry {
    const applet_icon *icon;
    const applet_icon_shape *s;
    // hw is half the stroke width in the same 1/128 cells, and 0 for filled shapes.
    int64_t unit, hw;

    int64_t g(int v) const { return unit * v; }

    // The point lists' bounding box, or the shape's own.
    void bounds(int64_t *x0, int64_t *y0, int64_t *x1, int64_t *y1) const {
        // Leaves the stroke out; paint widens the box by hw. An arc gets the box of its whole
        // circle.
        switch (s->op) {
            case 'R':
            case 'r':
                *x0 = g(s->v[0]), *y0 = g(s->v[1]), *x1 = g(s->v[2]), *y1 = g(s->v[3]);
                return;
            case 'C':
            case 'c':
            case 'A':
                *x0 = g(s->v[0] - s->v[2]), *x1 = g(s->v[0] + s->v[2]);
                *y0 = g(s->v[1] - s->v[2]), *y1 = g(s->v[1] + s->v[2]);
                return;
            case 'E':
            case 'e':
                *x0 = g(s->v[0] - s->v[2]), *x1 = g(s->v[0] + s->v[2]);
                *y0 = g(s->v[1] - s->v[3]), *y1 = g(s->v[1] + s->v[3]);
                return;
            // Starts from an inside-out box, since no coordinate exceeds 63, so the first point
            // sets all four sides.
            default:
                *x0 = *y0 = g(kGrid), *x1 = *y1 = 0;
                for (int l = 0; l < s->list_count; l++) {
                    const applet_icon_list &L = icon->lists[s->first_list + l];
                    for (int p = 0; p < L.count; p++) {
                        const applet_icon_point &pt = icon->points[L.first_point + p];
                        *x0 = std::min(*x0, g(pt.x)), *x1 = std::max(*x1, g(pt.x));
                        *y0 = std::min(*y0, g(pt.y)), *y1 = std::max(*y1, g(pt.y));
                    }
                }
        }
    }

    bool in_arc_sweep(int64_t dx, int64_t dy) const {
        int64_t ss, sc, es, ec;
        sin_cos(s->v[3], &ss, &sc);
        sin_cos(s->v[4], &es, &ec);
        // The sign of a cross product tells which side of a ray the point is on: here clockwise
        // from the start ray by at most half a turn, and in the next line the same measured back
        // from the end ray.
        bool after_start = sc * dy - ss * dx >= 0;
        bool before_end = dx * es - dy * ec >= 0;
        // Adding 64 keeps a sweep through angle 0 positive: from 56 to 8 is 16, a quarter turn. Up
        // to half a turn, a point must pass both tests; beyond that the two half planes together
        // cover the sweep, so one is enough.
        int sweep = (s->v[4] - s->v[3] + 64) % 64;
        return sweep <= 32 ? after_start && before_end : after_start || before_end;
    }

    bool polygon_contains(int64_t px, int64_t py) const {
        bool inside = false;
        for (int l = 0; l < s->list_count; l++) {
            const applet_icon_list &L = icon->lists[s->first_list + l];
            for (int i = 0, j = L.count - 1; i < L.count; j = i++) {
                const applet_icon_point &a = icon->points[L.first_point + i];
                const applet_icon_point &b = icon->points[L.first_point + j];
                int64_t ay = g(a.y), by = g(b.y);
                if ((ay > py) == (by > py)) continue;
                int64_t ax = g(a.x), bx = g(b.x);
                // px < ax + (py - ay) (bx - ax) / (by - ay), without dividing.
                int64_t lhs = (px - ax) * (by - ay), rhs = (py - ay) * (bx - ax);
                if (by > ay ? lhs < rhs : lhs > rhs) inside = !inside;
            }
        }
        return inside;
    }

    bool near_outline(int64_t px, int64_t py, bool closed) const {
        int64_t r2 = hw * hw;
        for (int l = 0; l < s->list_count; l++) {
            const applet_icon_list &L = icon->lists[s->first_list + l];
            int segs = closed ? L.count : L.count - 1;
            for (int i = 0; i < segs; i++) {
                const applet_icon_point &a = icon->points[L.first_point + i];
                const applet_icon_point &b = icon->points[L.first_point + (i + 1) % L.count];
                if (near_segment(px, py, g(a.x), g(a.y), g(b.x), g(b.y), r2)) return true;
            }
        }
        return false;
    }

    bool covers(int64_t px, int64_t py) const {
        switch (s->op) {
            case 'R':
                // The left and top edges belong to the shape, the right and bottom do not, so two
                // rectangles that share an edge never both claim a cell.
                return px >= g(s->v[0]) && px < g(s->v[2]) && py >= g(s->v[1]) && py < g(s->v[3]);
            case 'r': {
                // The stroke lies half outside and half inside the rectangle's edge, with square
                // corners. When the rectangle is narrower than the stroke, the inner test matches
                // nothing and the shape comes out solid.
                bool outer = px >= g(s->v[0]) - hw && px < g(s->v[2]) + hw && py >= g(s->v[1]) - hw &&
                             py < g(s->v[3]) + hw;
                bool inner = px >= g(s->v[0]) + hw && px < g(s->v[2]) - hw && py >= g(s->v[1]) + hw &&
                             py < g(s->v[3]) - hw;
                return outer && !inner;
            }
            case 'C': {
                int64_t dx = px - g(s->v[0]), dy = py - g(s->v[1]), r = g(s->v[2]);
                return dx * dx + dy * dy <= r * r;
            }
            case 'c':
            case 'A': {
                int64_t dx = px - g(s->v[0]), dy = py - g(s->v[1]), r = g(s->v[2]);
                int64_t d2 = dx * dx + dy * dy, ro = r + hw, ri = r - hw;
                // The ri > 0 test matters when the stroke is wide: radius 2 and width 6 give an
                // inner radius of -1, whose square would otherwise cut a hole in the middle.
                if (d2 > ro * ro || (ri > 0 && d2 < ri * ri)) return false;
                // The sweep is tested by direction from the centre, so an arc's ends are cut
                // straight along its radii.
                return s->op == 'c' || in_arc_sweep(dx, dy);
            }
            case 'E':
                return in_ellipse(px - g(s->v[0]), py - g(s->v[1]), g(s->v[2]), g(s->v[3]));
            case 'e': {
                int64_t dx = px - g(s->v[0]), dy = py - g(s->v[1]), rx = g(s->v[2]), ry = g(s->v[3]);
                if (!in_ellipse(dx, dy, rx + hw, ry + hw)) return false;
                // The hole exists only while both inner radii are positive; otherwise the outline
                // fills in.
                return !(rx - hw > 0 && ry - hw > 0 && in_ellipse(dx, dy, rx - hw, ry - hw));
            }
            case 'P':
                return polygon_contains(px, py);
            case 'p':
                return near_outline(px, py, true);
            case 'L':
                return near_outline(px, py, false);
            default:
                return false;
        }
    }
};

// First and last cell whose centre may lie in [lo, hi], clipped to the mask.
void cell_span(int64_t lo, int64_t hi, int cells, int *first, int *last) {
    // One spare cell on each side absorbs the rounding of the divisions. Extra cells cost only
    // time, because the exact tests still decide each one.
    int64_t f = lo / 128 - 1, l = hi / 128 + 1;
    *first = (int)std::max<int64_t>(0, f);
    *last = (int)std::min<int64_t>(cells - 1, l);
}

// Point shapes row by row. A stroke segment covers a convex capsule and a filled polygon
// toggles every cell left of each edge crossing, so each row reduces to a few spans: their
// ends are estimated in floating point, widened, and then settled with the exact integer
// tests, which keeps the result cell for cell equal to testing every cell.
void fill_span(raster &r, int y, int from, int to, uint8_t value) {
    // Both ends are included, and from > to means an empty span.
    if (from <= to) memset(&r.mask[(size_t)y * r.cells + from], value, (size_t)(to - from + 1));
}

// Cells [lo, hi] of row py whose centres lie within the stroke of segment a-b.
void capsule_row(const shape_geometry &geo, int64_t py, int64_t ax, int64_t ay, int64_t bx, int64_t by,
                 int cx0, int cx1, int *lo_out, int *hi_out) {
    const double r = (double)geo.hw, dy_a = (double)(py - ay), dy_b = (double)(py - by);
    const double vx = (double)(bx - ax), vy = (double)(by - ay);
    // The row's stretch is built as the union of three pieces: a disc around each end and the band
    // between them. The capsule is convex, so the union is one interval.
    double lo = INFINITY, hi = -INFINITY;
    auto disc = [&](double cx, double dy) {
        if (dy * dy <= r * r) {
            // Half the chord that the row cuts from the disc.
            double h = std::sqrt(r * r - dy * dy);
            lo = std::min(lo, cx - h), hi = std::max(hi, cx + h);
        }
    };
    disc((double)ax, dy_a);
    disc((double)bx, dy_b);
    double vv = vx * vx + vy * vy;
    if (vv > 0) {
        double blo = -INFINITY, bhi = INFINITY;  // the band beside the segment
        if (vy != 0) {
            // c is where the row meets the segment's line, and w is half the stroke measured along
            // the row, which grows as the segment gets flatter.
            double len = std::sqrt(vv), c = (double)ax + dy_a * vx / vy, w = std::fabs(r * len / vy);
            blo = c - w, bhi = c + w;
        } else if (std::fabs(dy_a) > r) {
            // An infinite lower end marks the band as missing this row. With a horizontal segment
            // the whole row is at one distance from the line, so it is either within the stroke or
            // not.
            blo = INFINITY;
        }
        if (vx != 0) {
            // The band also ends at the perpendiculars through a and b; p0 and p1 are where those
            // cross the row.
            double p0 = (double)ax - dy_a * vy / vx, p1 = (double)ax + (vv - dy_a * vy) / vx;
            blo = std::max(blo, std::min(p0, p1)), bhi = std::min(bhi, std::max(p0, p1));
        } else if (dy_a * vy < 0 || dy_a * vy > vv) {
            blo = INFINITY;
        }
        if (blo <= bhi) lo = std::min(lo, blo), hi = std::max(hi, bhi);
    }
    *lo_out = 1, *hi_out = 0;
    // The outputs already hold 1 and 0, an empty span, for a row the stroke does not reach.
    if (!(lo <= hi)) return;
    // Turns positions into cell numbers by undoing 128 i + 64. The 2 units of slack matter because
    // the loops below only shrink the span: an estimate that was too narrow would lose cells.
    double flo = std::ceil((lo - 2 - 64) / 128), fhi = std::floor((hi + 2 - 64) / 128);
    int i = (int)std::max<double>(cx0, flo), k = (int)std::min<double>(cx1, fhi);
    // Covered cells in a row are contiguous, so trimming from both ends with the exact test
    // settles the whole span.
    const int64_t r2 = geo.hw * geo.hw;
    while (i <= k && !near_segment(centre(i), py, ax, ay, bx, by, r2)) i++;
    while (k >= i && !near_segment(centre(k), py, ax, ay, bx, by, r2)) k--;
    *lo_out = i, *hi_out = k;
}

// Strokes are written segment by segment, and overlaps do no harm because they store the same
// value. A filled polygon instead collects the crossings of all its lists for the row and fills
// between them afterwards.
void paint_point_rows(raster &r, const shape_geometry &geo, uint8_t value, int cx0, int cx1, int cy0,
                      int cy1) {
    const applet_icon_shape &s = *geo.s;
    std::vector<int> cuts;
    for (int y = cy0; y <= cy1; y++) {
        const int64_t py = centre(y);
        cuts.clear();
        for (int l = 0; l < s.list_count; l++) {
            const applet_icon_list &L = geo.icon->lists[s.first_list + l];
            for (int i = 0; i < L.count; i++) {
                const applet_icon_point &a = geo.icon->points[L.first_point + i];
                const applet_icon_point &b = geo.icon->points[L.first_point + (i + 1) % L.count];
                int64_t ax = geo.g(a.x), ay = geo.g(a.y), bx = geo.g(b.x), by = geo.g(b.y);
                if (s.op != 'P') {
                    // An open line has no segment from its last point back to its first.
                    if (s.op == 'L' && i + 1 == L.count) break;
                    int lo, hi;
                    capsule_row(geo, py, ax, ay, bx, by, cx0, cx1, &lo, &hi);
                    fill_span(r, y, lo, hi, value);
                    continue;
                }
                // Counting an end as above only when strictly greater makes a corner exactly on
                // the row count once for the two edges that meet there when the outline passes
                // through. Horizontal edges are skipped too, so by - ay is never 0 below.
                if ((ay > py) == (by > py)) continue;
                // The cells left of the crossing: centre < ax + (py - ay)(bx - ax)/(by - ay).
                auto left_of = [&](int c) {
                    int64_t lhs = (centre(c) - ax) * (by - ay), rhs = (py - ay) * (bx - ax);
                    // Multiplying by by - ay instead of dividing turns the comparison round when
                    // it is negative.
                    return by > ay ? lhs < rhs : lhs > rhs;
                };
                double xc = (double)ax + (double)(py - ay) * (double)(bx - ax) / (double)(by - ay);
                double est = std::ceil((xc - 64) / 128);
                // k becomes the first cell not left of the crossing; cx1 + 1 means every cell of
                // the box is left of it. The two loops correct the floating-point estimate in
                // either direction.
                int k = (int)std::clamp<double>(est, cx0, cx1 + 1);
                while (k > cx0 && !left_of(k - 1)) k--;
                while (k <= cx1 && left_of(k)) k++;
                cuts.push_back(k);
            }
        }
        if (s.op != 'P') continue;
        std::sort(cuts.begin(), cuts.end());
        // A closed list crosses a row an even number of times, so the sorted cuts pair up: 3, 7,
        // 10, 12 fills cells 3 to 6 and 10 to 11. Lists share the cuts, so a list drawn inside
        // another makes a hole.
        for (size_t i = 0; i + 1 < cuts.size(); i += 2) fill_span(r, y, cuts[i], cuts[i + 1] - 1, value);
    }
}

void paint(raster &r, const applet_icon *icon, const applet_icon_shape &s) {
    uint8_t value = (uint8_t)(s.color + 1);
    if (s.op == 'B') {
        std::fill(r.mask.begin(), r.mask.end(), value);
        if (s.color2 != APPLET_ICON_NO_COLOR) {
            // The second colour covers a frame 4 grid units wide on each side of the 64-unit
            // square.
            int64_t lo = r.unit * 4, hi = r.unit * 60;
            for (int y = 0; y < r.cells; y++)
                for (int x = 0; x < r.cells; x++) {
                    int64_t cx = centre(x), cy = centre(y);
                    if (cx < lo || cx >= hi || cy < lo || cy >= hi)
                        r.mask[(size_t)y * r.cells + x] = (uint8_t)(s.color2 + 1);
                }
        }
        return;
    }
    // A grid unit is 2 x cells, so half of a stroke of s.width units is cells x s.width.
    shape_geometry geo{icon, &s, r.unit, (int64_t)r.cells * s.width};
    int64_t x0, y0, x1, y1;
    geo.bounds(&x0, &y0, &x1, &y1);
    int cx0, cx1, cy0, cy1;
    cell_span(x0 - geo.hw, x1 + geo.hw, r.cells, &cx0, &cx1);
    cell_span(y0 - geo.hw, y1 + geo.hw, r.cells, &cy0, &cy1);
    if (s.op == 'P' || s.op == 'p' || s.op == 'L') {
        paint_point_rows(r, geo, value, cx0, cx1, cy0, cy1);
        return;
    }
    // The remaining shapes are tested cell by cell within their box.
    for (int y = cy0; y <= cy1; y++)
        for (int x = cx0; x <= cx1; x++)
            if (geo.covers(centre(x), centre(y))) r.mask[(size_t)y * r.cells + x] = value;
}

}  // namespace

// The digits come first here, then upper case, then lower case: A is 10, Z is 35, a is 36 and z is
// 61. This differs from the usual Base64 order, so a standard decoder would read other
// coordinates.
int applet_icon_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Returns 1 with the text in out, 0 when no line sets the key, and 2 when a line names it but not
// as a plain quoted string on that line that fits in cap with its zero byte. The first line that
// names the key decides; later ones are not looked at.
int applet_icon_find(const char *lua, size_t len, char *out, size_t cap, int *line) {
    if (line) *line = 0;
    if (out && cap) out[0] = 0;
    if (!lua) return 0;
    static const char kKey[] = "applet.icon";
    const size_t key_len = sizeof kKey - 1;
    int number = 0;
    for (size_t pos = 0; pos < len && pos < kFindScan;) {
        number++;
        size_t end = pos;
        while (end < len && lua[end] != '\n') end++;
        size_t i = pos;
        while (i < end && (lua[i] == ' ' || lua[i] == '\t')) i++;
        size_t k = i + key_len;
        // The key must be the first thing on the line after blanks and end there, so applet.icons
        // or a commented-out line does not match.
        bool is_key = end - i >= key_len && memcmp(lua + i, kKey, key_len) == 0 &&
                      (k == end || lua[k] == ' ' || lua[k] == '\t' || lua[k] == '=');
        if (!is_key) {
            pos = end + 1;
            continue;
        }
        // Set before the value is checked, so a result of 2 also tells which line to point at.
        // Lines count from 1.
        if (line) *line = number;
        while (k < end && (lua[k] == ' ' || lua[k] == '\t')) k++;
        if (k == end || lua[k] != '=') return 2;
        k++;
        while (k < end && (lua[k] == ' ' || lua[k] == '\t')) k++;
        if (k == end || (lua[k] != '"' && lua[k] != '\'')) return 2;
        char q = lua[k++];
        size_t close = k;
        while (close < end && lua[close] != q) close++;
        // The search stops at the first matching quote, and a backslash just before it is refused,
        // since that quote would be part of the string in Lua. Whatever follows the closing quote
        // is ignored.
        if (close == end || (close > k && lua[close - 1] == '\\') || !out || close - k + 1 > cap) return 2;
        memcpy(out, lua + k, close - k);
        out[close - k] = 0;
        return 1;
    }
    return 0;
}

int applet_icon_parse(const char *text, applet_icon *icon, size_t *pos) {
    // Lets a caller check a text without keeping the record.
    applet_icon scratch;
    applet_icon *rec = icon ? icon : &scratch;
    // The parser counts up from these zeros, so a reused record must be cleared here.
    memset(rec, 0, sizeof *rec);
    if (pos) *pos = 0;
    parser p{text, rec, pos};
    return p.run();
}

bool applet_icon_ok(const char *text) { return applet_icon_parse(text, nullptr, nullptr) == ICON_OK; }

const char *applet_icon_err_word(int code) {
    return code >= 0 && code < (int)(sizeof kCodes / sizeof kCodes[0]) ? kCodes[code].word : "?";
}

const char *applet_icon_err_text(int code) {
    return code >= 0 && code < (int)(sizeof kCodes / sizeof kCodes[0]) ? kCodes[code].text : "?";
}

int applet_icon_render(const applet_icon *icon, int size, uint32_t caller_rgb, uint8_t *rgba) {
    // rgba must hold 4 x size x size bytes; nothing is written to it when 0 is returned.
    if (!icon || !rgba || size < 1 || size > 256 || icon->shape_count < 0 ||
        icon->shape_count > APPLET_ICON_MAX_SHAPES)
        return 0;
    // Mask cells per pixel side, chosen to keep the mask at 256 or less: size 16 gives 8 and a
    // mask of 128, size 48 gives 5 and 240, and size 256 gives 1, where edges are not smoothed.
    int q = std::min(256 / size, 8);
    raster r;
    r.cells = size * q;
    r.unit = 2 * (int64_t)r.cells;
    try {
        r.mask.assign((size_t)r.cells * r.cells, 0);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    for (int i = 0; i < icon->shape_count; i++) paint(r, icon, icon->shapes[i]);
    // Indexed by mask value: 0 is unpainted, 1 to 8 are the icon's colours and 9 is the caller's,
    // so APPLET_ICON_CALLER_COLOR plus 1 has to be 9.
    uint8_t palette[10][3] = {};
    for (int c = 0; c < APPLET_ICON_MAX_COLORS; c++) memcpy(palette[c + 1], icon->colors[c], 3);
    palette[9][0] = (uint8_t)(caller_rgb >> 16);
    palette[9][1] = (uint8_t)(caller_rgb >> 8);
    palette[9][2] = (uint8_t)caller_rgb;
    const int qq = q * q;
    for (int py = 0; py < size; py++) {
        for (int px = 0; px < size; px++) {
            int n = 0, sum[3] = {0, 0, 0};
            for (int sy = 0; sy < q; sy++)
                for (int sx = 0; sx < q; sx++) {
                    uint8_t v = r.mask[(size_t)(py * q + sy) * r.cells + px * q + sx];
                    // Unpainted cells stay out of the colour average, so an edge pixel keeps its
                    // full colour and only its alpha drops.
                    if (!v) continue;
                    n++;
                    for (int k = 0; k < 3; k++) sum[k] += palette[v][k];
                }
            uint8_t *o = rgba + 4 * ((size_t)py * size + px);
            if (!n) {
                memset(o, 0, 4);
                continue;
            }
            // Adding half the divisor rounds to nearest; n is not 0 here.
            for (int k = 0; k < 3; k++) o[k] = (uint8_t)((sum[k] + n / 2) / n);
            // Alpha is the painted share of the pixel's cells: with q = 8, 16 of 64 cells give (32
            // + 4080) / 64 = 64, and all 64 give 255.
            o[3] = (uint8_t)((qq / 2 + 255 * n) / qq);
        }
    }
    return 1;
}
