// The glyph tables and the distance-field mask.
#include "client/toolkit/glyph_mask.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Larger than any distance on the design grid, so it serves as the start value of every minimum
// here and as the answer for a shape that must not affect the union.
constexpr float kFar = 1000000000.0f;

// The length of (x, y); the design grid's values never come near overflow, so no std::hypot.
float len2d(float x, float y) { return std::sqrt(x * x + y * y); }

// Appends shapes to a caller's list, dropping those past its capacity and counting the kept ones.
struct gl_out {
    glyph_prim *out;
    int cap;
    int n;
};

void put(gl_out *o, uint8_t kind, uint8_t points, const float *v, int nv) {
    // Shapes past the capacity vanish without being counted, so the order of calls in a builder
    // decides which shapes survive a short list.
    if (o->n >= o->cap) return;
    glyph_prim *p = &o->out[o->n++];
    // Clearing the whole record leaves zeros in the values that a kind does not use.
    std::memset(p, 0, sizeof *p);
    p->kind = kind;
    p->points = points;
    for (int i = 0; i < nv && i < GLYPH_VALUES; i++) p->q[i] = v[i];
}
void seg(gl_out *o, float x1, float y1, float x2, float y2) {
    const float v[4] = {x1, y1, x2, y2};
    put(o, GLYPH_SEGMENT, 0, v, 4);
}
void disc(gl_out *o, float x, float y, float r) {
    const float v[3] = {x, y, r};
    put(o, GLYPH_DISC, 0, v, 3);
}
void ring(gl_out *o, float x, float y, float r) {
    const float v[3] = {x, y, r};
    put(o, GLYPH_RING, 0, v, 3);
}
void arc(gl_out *o, float x, float y, float r, float a0, float a1) {
    const float v[5] = {x, y, r, a0, a1};
    put(o, GLYPH_ARC, 0, v, 5);
}
void box(gl_out *o, uint8_t kind, float x, float y, float w, float h) {
    const float v[4] = {x, y, w, h};
    put(o, kind, 0, v, 4);
}
// A closed outline: one segment per side, the last back to the first point.
void poly(gl_out *o, const float (*pts)[2], int n) {
    // The modulo closes the outline: three points give the sides 0-1, 1-2 and 2-0.
    for (int i = 0; i < n; i++) seg(o, pts[i][0], pts[i][1], pts[(i + 1) % n][0], pts[(i + 1) % n][1]);
}

void star_pts(float out[10][2]) {
    for (int i = 0; i < 10; i++) {
        // Steps of 36 degrees starting at -90, which is straight up because y grows downward. Even
        // points lie on the outer radius and odd ones on the inner; point 0 lands at (8, 1.6).
        const float a = float(i) * 0.62831855f - 1.5707963f;
        const float r = (i % 2 == 0) ? 7.0f : 3.15f;
        out[i][0] = 8.0f + r * std::cos(a);
        out[i][1] = 8.6f + r * std::sin(a);
    }
}

void gl_radio(gl_out *o) {
    seg(o, 2, 2, 13, 2);
    seg(o, 2, 2, 7, 8);
    seg(o, 13, 2, 8, 8);
    seg(o, 7, 2, 7, 14);
    seg(o, 8, 2, 8, 14);
}
void gl_net(gl_out *o) {
    seg(o, 8, 3.5f, 3.5f, 12);
    seg(o, 8, 3.5f, 12.5f, 12);
    seg(o, 3.5f, 12, 12.5f, 12);
    disc(o, 8, 3.5f, 2.2f);
    disc(o, 3.5f, 12, 2.2f);
    disc(o, 12.5f, 12, 2.2f);
}
void gl_internet(gl_out *o) {
    seg(o, 2, 2, 13, 2);
    seg(o, 2, 13, 13, 13);
    seg(o, 1, 3, 1, 12);
    seg(o, 14, 3, 14, 12);
    // The four arcs are the rounded corners. With y down, 180 to 270 degrees runs from the left
    // side at (1, 3) to the top side at (2, 2), where the straight strokes begin.
    arc(o, 2, 3, 1, 180, 270);
    arc(o, 13, 3, 1, 270, 360);
    arc(o, 13, 12, 1, 0, 90);
    arc(o, 2, 12, 1, 90, 180);
    box(o, GLYPH_BOX, 4, 5, 8, 5);
    box(o, GLYPH_BOX, 6, 10, 4, 2);
    // Eight slots, from x 4.375 to 11.875, cut into the upper box, leaving half a unit of it
    // between neighbours. Their place in the list does not matter to the mask, which gathers cuts
    // apart from the other shapes.
    for (int k = 0; k < 8; k++) box(o, GLYPH_CUT_BOX, 4.375f + float(k), 5.25f, 0.5f, 1.75f);
}
void gl_mesh(gl_out *o) {
    seg(o, 2.5f, 12, 6, 5);
    seg(o, 6, 5, 10, 11);
    seg(o, 10, 11, 13.5f, 4);
    seg(o, 6, 5, 13.5f, 4);
    seg(o, 2.5f, 12, 10, 11);
    disc(o, 2.5f, 12, 1.9f);
    disc(o, 6, 5, 1.9f);
    disc(o, 10, 11, 1.9f);
    disc(o, 13.5f, 4, 1.9f);
}
void gl_people(gl_out *o) {
    ring(o, 6, 5, 2.4f);
    arc(o, 6, 14, 5, 195, 345);
    seg(o, 1, 14, 11, 14);
    ring(o, 11.5f, 5.5f, 2);
    arc(o, 11.5f, 14, 4, 200, 340);
    seg(o, 7.5f, 14, 15, 14);
}
void gl_chat(gl_out *o) {
    static const float pts[7][2] = {{2, 2.5f}, {14, 2.5f}, {14, 10.5f}, {8, 10.5f}, {4.5f, 14}, {4.5f, 10.5f}, {2, 10.5f}};
    poly(o, pts, 7);
    seg(o, 4.5f, 5.5f, 11.5f, 5.5f);
    seg(o, 4.5f, 7.5f, 9, 7.5f);
}
void gl_mail(gl_out *o) {
    seg(o, 2, 3.5f, 14, 3.5f);
    seg(o, 14, 3.5f, 14, 12.5f);
    seg(o, 14, 12.5f, 2, 12.5f);
    seg(o, 2, 12.5f, 2, 3.5f);
    seg(o, 2, 3.5f, 8, 8.5f);
    seg(o, 14, 3.5f, 8, 8.5f);
}
void gl_map(gl_out *o) {
    // An end angle above 360 lets the sweep pass through zero: this arc goes from 150 degrees over
    // the top to 30. Both ends lie at y 8.25, where the two sides start.
    arc(o, 8, 6, 4.5f, 150, 390);
    seg(o, 3.75f, 8.25f, 8, 14.5f);
    seg(o, 12.25f, 8.25f, 8, 14.5f);
    disc(o, 8, 6, 1.6f);
}
void gl_friends(gl_out *o) {
    // The two arcs touch at (8, 5.5), the right end of the first circle and the left end of the
    // second.
    arc(o, 5, 5.5f, 3, 135, 360);
    arc(o, 11, 5.5f, 3, 180, 405);
    seg(o, 2.2f, 7.6f, 8, 14);
    seg(o, 13.8f, 7.6f, 8, 14);
}
void gl_settings(gl_out *o) {
    ring(o, 8, 8, 3);
    ring(o, 8, 8, 4.8f);
    for (int k = 0; k < 8; k++) {
        const float a = float(k) * 0.7853982f;
        const float c = std::cos(a), s = std::sin(a);
        const float x1 = 8 + 5.2f * c, y1 = 8 + 5.2f * s, x2 = 8 + 7.2f * c, y2 = 8 + 7.2f * s;
        seg(o, x1, y1, x2, y2);
        // The second stroke makes the tooth two units wide across its direction.
        if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) seg(o, x1, y1 + 1, x2, y2 + 1);
        else seg(o, x1 + 1, y1, x2 + 1, y2);
    }
}
void gl_back(gl_out *o) {
    seg(o, 13.5f, 8, 3, 8);
    // Each stroke is repeated one unit lower, since a single segment is only one unit wide before
    // any weight.
    seg(o, 13.5f, 9, 3, 9);
    seg(o, 3, 8, 7.5f, 3.5f);
    seg(o, 3, 9, 7.5f, 4.5f);
    seg(o, 3, 8, 7.5f, 12.5f);
    seg(o, 3, 9, 7.5f, 13.5f);
}
void gl_search(gl_out *o) {
    ring(o, 6.8f, 6.8f, 4.4f);
    seg(o, 10.2f, 10.2f, 14.2f, 14.2f);
    seg(o, 10.2f, 11.2f, 14.2f, 15.2f);
}
void gl_star(gl_out *o) {
    float pts[10][2];
    star_pts(pts);
    // The hub takes the first two values and the ten points the other twenty, which fills the
    // record exactly. Only the vector drawing uses the hub; the distance code works from the
    // outline.
    float v[GLYPH_VALUES] = {8, 8.6f};
    for (int i = 0; i < 10; i++) {
        v[2 + 2 * i] = pts[i][0];
        v[3 + 2 * i] = pts[i][1];
    }
    put(o, GLYPH_POLYGON, 10, v, GLYPH_VALUES);
}
void gl_star_off(gl_out *o) {
    float pts[10][2];
    star_pts(pts);
    poly(o, pts, 10);
}
void gl_menu(gl_out *o) {
    // Each pair of strokes, one unit apart, makes one bar two units thick.
    for (float y : {3.5f, 4.5f, 7.5f, 8.5f, 11.5f, 12.5f}) seg(o, 2.5f, y, 13.5f, y);
}
void gl_send(gl_out *o) {
    seg(o, 1.5f, 2, 14.5f, 8);
    seg(o, 14.5f, 8, 1.5f, 14);
    seg(o, 1.5f, 14, 4.5f, 8);
    seg(o, 4.5f, 8, 1.5f, 2);
    seg(o, 4.5f, 8, 14.5f, 8);
}
void gl_warn(gl_out *o) {
    static const float pts[3][2] = {{8, 1.5f}, {15, 14}, {1, 14}};
    poly(o, pts, 3);
    seg(o, 8, 5.5f, 8, 9.5f);
    seg(o, 9, 5.5f, 9, 9.5f);
    disc(o, 8.5f, 11.8f, 0.9f);
}
void gl_lock(gl_out *o) {
    box(o, GLYPH_BOX, 3, 7, 10, 7);
    arc(o, 8, 6.5f, 3.2f, 180, 360);
    seg(o, 4.8f, 6.5f, 4.8f, 7.5f);
    seg(o, 11.2f, 6.5f, 11.2f, 7.5f);
}

// A row's position is the index callers hold, so reordering rows changes what an index means. A
// table with fewer rows than GLYPH_COUNT would leave null names, which glyph_find hands to strcmp.
struct glyph_row {
    const char *name;
    void (*build)(gl_out *);
};

// The glyph index is the row.
constexpr glyph_row k_glyphs[GLYPH_COUNT] = {
    {.name = "radio", .build = gl_radio},       {.name = "net", .build = gl_net},
    {.name = "internet", .build = gl_internet}, {.name = "mesh", .build = gl_mesh},
    {.name = "people", .build = gl_people},     {.name = "chat", .build = gl_chat},
    {.name = "mail", .build = gl_mail},         {.name = "map", .build = gl_map},
    {.name = "friends", .build = gl_friends},   {.name = "settings", .build = gl_settings},
    {.name = "back", .build = gl_back},         {.name = "search", .build = gl_search},
    {.name = "star", .build = gl_star},         {.name = "star_off", .build = gl_star_off},
    {.name = "menu", .build = gl_menu},         {.name = "send", .build = gl_send},
    {.name = "warn", .build = gl_warn},         {.name = "lock", .build = gl_lock},
};

// Signed distance to a box (negative inside), without any added weight.
float box_dist(const glyph_prim &p, float px, float py) {
    const float w = p.q[2], h = p.q[3];
    // On each axis this is how far the point lies beyond the box's half extent, negative within
    // it. Outside, the positive parts form a right triangle; inside, the value nearer zero counts.
    // For a 4 x 2 box at the origin, (7, 6) gives 3 and 4, so 5, while (1, 1) gives -1.
    const float dx = std::fabs(px - (p.q[0] + w / 2)) - w / 2;
    const float dy = std::fabs(py - (p.q[1] + h / 2)) - h / 2;
    return len2d(std::fmax(dx, 0.0f), std::fmax(dy, 0.0f)) + std::fmin(std::fmax(dx, dy), 0.0f);
}

float polygon_dist(const glyph_prim &p, float px, float py) {
    // The clamp keeps the loop inside q even if the record carries a larger count.
    const int n = p.points > int(GLYPH_POLY_POINTS) ? int(GLYPH_POLY_POINTS) : int(p.points);
    if (n < 1) return kFar;
    float best = kFar;
    bool inside = false;
    // j trails i by one and starts at the last point, so the closing side is covered first.
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const float x0 = p.q[2 + 2 * j], y0 = p.q[3 + 2 * j];
        const float x1 = p.q[2 + 2 * i], y1 = p.q[3 + 2 * i];
        best = std::fmin(best, seg_dist(px, py, x0, y0, x1, y1));
        // Even-odd test with a ray toward greater x: each side crossed flips the state. The strict
        // comparison on both ends counts a shared corner once and skips level sides, so the
        // division never meets y0 == y1.
        if ((py < y1) != (py < y0) && px < x1 + (x0 - x1) * (py - y1) / (y0 - y1)) inside = !inside;
    }
    return inside ? -best : best;
}

// Signed distance from p to one shape (negative inside), weight w included; cut boxes are apart.
float prim_dist(const glyph_prim &p, float px, float py, float w) {
    const float *q = p.q;
    switch (p.kind) {
    case GLYPH_SEGMENT:
        // Half a unit moves the end points to their cell centres. The subtracted half is the
        // stroke's half width, so weight 0 gives a stroke one unit wide.
        return seg_dist(px, py, q[0] + 0.5f, q[1] + 0.5f, q[2] + 0.5f, q[3] + 0.5f) - (w + 0.5f);
    case GLYPH_DISC:
        return len2d(px - (q[0] + 0.5f), py - (q[1] + 0.5f)) - (w + q[2]);
    case GLYPH_RING:
        return std::fabs(len2d(px - (q[0] + 0.5f), py - (q[1] + 0.5f)) - q[2]) - (w + 0.5f);
    case GLYPH_ARC: {
        const float cx = q[0] + 0.5f, cy = q[1] + 0.5f, r = q[2];
        // The angle is measured from the arc's start and wrapped into 0 to 360, because atan2 ends
        // at 180 and fmod keeps a negative sign. For an arc from 150 to 390, a point at 10 degrees
        // gives -140, then 220, which is within the sweep of 240.
        float th = std::atan2(py - cy, px - cx) * 57.29578f - q[3];
        th = std::fmod(th, 360.0f);
        if (th < 0) th += 360.0f;
        if (q[4] - q[3] >= th) return std::fabs(len2d(px - cx, py - cy) - r) - (w + 0.5f);
        // Beyond the sweep the nearer end point counts, which rounds the arc's ends.
        const float a0 = q[3] / 57.29578f, a1 = q[4] / 57.29578f;
        const float d0 = len2d(px - (cx + r * std::cos(a0)), py - (cy + r * std::sin(a0)));
        const float d1 = len2d(px - (cx + r * std::cos(a1)), py - (cy + r * std::sin(a1)));
        return std::fmin(d0, d1) - (w + 0.5f);
    }
    case GLYPH_POLYGON:
        return polygon_dist(p, px, py) - w;
    case GLYPH_BOX:
        return box_dist(p, px, py) - w;
    default:
        return kFar;
    }
}

}  // namespace

int glyph_count() { return GLYPH_COUNT; }

const char *glyph_name(int index) {
    if (index < 0 || index >= GLYPH_COUNT) return nullptr;
    return k_glyphs[index].name;
}

int glyph_find(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < GLYPH_COUNT; i++)
        if (std::strcmp(k_glyphs[i].name, name) == 0) return i;
    return -1;
}

int glyph_prims(int index, glyph_prim *out, int capacity) {
    if (!out || capacity < 1 || index < 0 || index >= GLYPH_COUNT) return -1;
    // The builder writes straight into the caller's array, and put enforces the capacity.
    gl_out o{.out = out, .cap = capacity, .n = 0};
    k_glyphs[index].build(&o);
    return o.n;
}

float seg_dist(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    float t = 0;
    // A segment shorter than about a thousandth of a unit counts as the point a, which avoids
    // dividing by almost zero.
    if (len2 > 1e-6f) {
        t = ((px - ax) * dx + (py - ay) * dy) / len2;
        // Clamping the projection to 0..1 makes points beyond an end measure to that end instead
        // of to the endless line.
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
    }
    return len2d(px - (ax + t * dx), py - (ay + t * dy));
}

void glyph_mask(const glyph_prim *prims, int count, int size, float weight, uint8_t *out) {
    if (!out || size < 1) return;
    // Pixels per design unit: size 32 gives 2. Pixel centres are divided by it to reach the grid.
    const float u = float(size) * 0.0625f;
    for (int r = 0; r < size; r++) {
        const float py = (float(r) + 0.5f) / u;
        for (int c = 0; c < size; c++) {
            const float px = (float(c) + 0.5f) / u;
            // With no cut box, cut stays hugely negative and the maximum below leaves the shape as
            // it is.
            float shape = kFar, cut = -kFar;
            for (int i = 0; prims && i < count; i++) {
                // The negated distance is positive inside the hole, so taking the maximum later
                // pushes those pixels out of the shape. Weight is not applied here, so thicker
                // strokes do not change the holes.
                if (prims[i].kind == GLYPH_CUT_BOX) cut = std::fmax(cut, -box_dist(prims[i], px, py));
                else shape = std::fmin(shape, prim_dist(prims[i], px, py, weight));
            }
            const float e = std::fmax(shape, cut);
            // Turns the distance into pixels and ramps over one pixel across the edge: an edge
            // through the pixel's centre gives half coverage. At size 32 a distance of 0.125 gives
            // 0.25, stored as 64, and -0.25 gives 255.
            const float a = 0.5f - e * u;
            out[size_t(r) * size_t(size) + size_t(c)] =
                a <= 0 ? 0 : (a >= 1 ? 255 : uint8_t(std::lround(255.0f * a)));
        }
    }
}
