// The map objects' shapes: seam-safe segments, dashes, arrowheads, chips, rings, dead reckoning,
// the great-circle line, the own and shared objects; areas and pointer distances.
#include "client/windows/map_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/map/map_colors.h"
#include "client/map/map_proj.h"
#include "client/map/vui_map.h"
#include "client/models/map_objects_air.h"
#include "client/models/map_objects_model.h"
#include "client/models/net_model.h"
#include "client/models/outbox_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "common/platform.h"

namespace {

// The mask keeps the index within eight consecutive palette entries starting at the blue one,
// whatever the record holds: colour 9 draws as colour 1.
Color object_color(int color) { return map_color(MAP_C_OBJ_BLUE + (color & 7)); }

// The alpha is replaced, not scaled, so a colour already faded to 96 comes back at exactly the
// value asked for.
Color with_alpha(Color c, unsigned char a) {
    c.a = a;
    return c;
}

// Two points on either side of the map's seam project to opposite ends of the map. Callers leave
// such a segment out; otherwise it would be drawn right across the map.
bool across_seam(const vui_map_view *v, Rectangle r, Vector2 a, Vector2 b) {
    return std::fabs(a.x - b.x) >= vui_map_seam_px(v, r);
}

float dist(Vector2 a, Vector2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

Vector2 lerp(Vector2 a, Vector2 b, double t) {
    return Vector2{float(a.x + (b.x - a.x) * t), float(a.y + (b.y - a.y) * t)};
}

// The plain mean of the corners, not the area's centroid; it only places an area's label. No
// corners give 0, 0.
void corner_mean(const double (*pts)[2], int count, double *lat, double *lon) {
    double a = 0, o = 0;
    for (int i = 0; i < count; i++) {
        a += pts[i][0];
        o += pts[i][1];
    }
    *lat = count > 0 ? a / count : 0;
    *lon = count > 0 ? o / count : 0;
}

// The state tags' colours, by show state.
const Color k_tag_colors[7] = {
    {255, 255, 255, 255}, {144, 208, 255, 255}, {128, 240, 144, 255}, {255, 200, 80, 255},
    {255, 112, 112, 255}, {176, 176, 176, 255}, {255, 112, 112, 255},
};

}  // namespace

// A filter that is set must match the whole group name, case included.
bool map_group_passes(const char *filter, const char *group) {
    return !filter || !filter[0] || std::strcmp(filter, group) == 0;
}

// Writes the start and end of each dash in pixels, beginning with dash number first, so a caller
// with a small buffer can fetch a long line in batches. Length 30, step 13 and dash 8 give 0-8,
// 13-21 and 26-30, the last one cut at the line's end. The negated test also turns away a NaN
// length.
int shape_dashes(double length, double step, double dash, int first, double (*out)[2], int max) {
    if (!(length >= 1) || step <= 0 || first < 0) return 0;
    int n = 0;
    for (double t = first * step; t < length && n < max; t += step, n++) {
        out[n][0] = t;
        out[n][1] = std::min(t + dash, length);
    }
    return n;
}

void shape_dashed_line(Vector2 a, Vector2 b, double step, double dash, float width, Color c) {
    const double len = dist(a, b);
    double d[64][2];
    // Batches of 64 until one comes back empty: a 1000 px line with step 13 has 77 dashes, drawn
    // as 64 and 13, and the third call returns 0. A line under 1 px returns 0 at once, so len is
    // never zero in the divisions.
    for (int k = 0;;) {
        const int n = shape_dashes(len, step, dash, k, d, 64);
        if (n == 0) return;
        for (int i = 0; i < n; i++) vcr_DrawLineEx(lerp(a, b, d[i][0] / len), lerp(a, b, d[i][1] / len), width, c);
        k += n;
    }
}

double polygon_area_km2(const double (*pts)[2], int count) {
    if (count <= 0) return 0;
    double mean = 0;
    for (int i = 0; i < count; i++) mean += pts[i][0];
    mean /= count;
    // Degrees become kilometres on a flat plane: 110.574 per degree of latitude, 111.32 per degree
    // of longitude shrunk by the cosine of the mean latitude. A square of one degree centred on
    // the equator comes to about 12309 km2.
    const double kx = std::cos(mean * M_PI / 180.0) * 111.32, ky = 110.574;
    double sum = 0;
    for (int i = 0; i < count; i++) {
        const int j = (i + 1) % count;
        sum += pts[i][1] * kx * pts[j][0] * ky - pts[i][0] * ky * pts[j][1] * kx;
    }
    // The sum of cross products is twice the area, and its sign depends on which way round the
    // corners run; fabs makes both directions equal.
    return std::fabs(sum) / 2;
}

namespace {

// The square of the distance from p to the segment a-b.
double pt_seg_dist2(Vector2 p, Vector2 a, Vector2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // t is where p falls along the segment, 0 at a and 1 at b. Clamping it makes the nearer end
    // count when p lies beyond the segment; a segment of no length keeps t = 0 and measures to a.
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return ex * ex + ey * ey;
}

}  // namespace

double pt_seg_dist(Vector2 p, Vector2 a, Vector2 b) { return std::sqrt(pt_seg_dist2(p, a, b)); }

// Pixels from p to the drawn lines of a shape: 3 is a vector from the position, 1 an open line, 2
// a closed outline. Inside an area it is still the distance to the nearest edge. A shape without
// such lines, or with too few corners, gives 1e9, far beyond the size of a screen.
double shape_body_dist(const vui_map_view *v, Rectangle r, Vector2 p, int shape, const double (*pts)[2], int count,
                       double lat, double lon, double brg, double rng) {
    // One projection for all the corners.
    map_proj pj;
    vui_map_proj(&pj, v, r);
    auto at = [&](double la, double lo) {
        double x, y;
        map_proj_fwd(&pj, la, lo, &x, &y);
        return Vector2{float(x), float(y)};
    };
    if (shape == 3) {
        double elat, elon;
        geo_destination(lat, lon, brg, rng, &elat, &elon);
        return pt_seg_dist(p, at(lat, lon), at(elat, elon));
    }
    // Squared distances are compared in the loops and one root is taken at the end; 1e18 marks
    // that no segment was measured.
    double best = 1e18;
    if (shape == 1 && count >= 2) {
        Vector2 a = at(pts[0][0], pts[0][1]);
        for (int i = 1; i < count; i++) {
            const Vector2 b = at(pts[i][0], pts[i][1]);
            best = std::min(best, pt_seg_dist2(p, a, b));
            a = b;
        }
    } else if (shape == 2 && count >= 1) {
        const Vector2 first = at(pts[0][0], pts[0][1]);
        Vector2 a = first;
        for (int i = 0; i < count; i++) {
            // The last round joins the final corner to the first. Carrying a over from round to
            // round means each corner is projected once.
            const Vector2 b = i + 1 < count ? at(pts[i + 1][0], pts[i + 1][1]) : first;
            best = std::min(best, pt_seg_dist2(p, a, b));
            a = b;
        }
    }
    return best < 1e18 ? std::sqrt(best) : 1e9;
}

void shape_vector_chip(double brg, double rng, char *buf, size_t size) {
    std::snprintf(buf, size, "%03.0f deg  %.1f km", brg, rng);
}

void shape_ring_label(int ring, double radius_m, char *buf, size_t size) {
    static const char *const k_pct[3] = {"50%", "75%", "95%"};
    // Ring 2 of a 5000 m radius reads "75%  10 km" and ring 3 of 1852 m reads "95%  5.6 km": the
    // decimal goes from 10 km up. Only the percentage's index is clamped, not the distance.
    const double km = radius_m / 1000.0 * ring;
    std::snprintf(buf, size, km >= 10 ? "%s  %.0f km" : "%s  %.1f km", k_pct[std::clamp(ring, 1, 3) - 1], km);
}

// The distance run since time_ms, with speed in km per hour: 10 for 90 minutes gives 15 km. It
// stops growing after 24 hours, so three days give 240 km. A speed below 1 or a time not yet past
// gives 0, which callers take as no dead reckoning.
double shape_dr_km(double speed, int64_t time_ms, int64_t now_ms) {
    const double h = double(now_ms - time_ms) / 3600000.0;
    if (speed < 1 || !(h > 0)) return 0;
    return std::min(h, 24.0) * speed;
}

void shape_seg(const vui_map_view *v, Rectangle r, double lat1, double lon1, double lat2, double lon2, float width,
               Color c) {
    const Vector2 a = vui_map_project(v, r, lat1, lon1), b = vui_map_project(v, r, lat2, lon2);
    // A segment over the seam is left out whole, not split at the map's edge.
    if (across_seam(v, r, a, b)) return;
    vcr_DrawLineEx(a, b, width, c);
}

void shape_seg_dashed(const vui_map_view *v, Rectangle r, double lat1, double lon1, double lat2, double lon2,
                      float width, Color c) {
    const Vector2 a = vui_map_project(v, r, lat1, lon1), b = vui_map_project(v, r, lat2, lon2);
    if (across_seam(v, r, a, b)) return;
    // Dashes of 8 px start every 13 px, which leaves gaps of 5.
    shape_dashed_line(a, b, 13, 8, width, c);
}

// The tail only gives the direction: the head reaches size px back from the tip and 0.6 of that to
// either side, so size 9 is 5.4 px each way. Under 1 px there is no usable direction, and the
// division by len could be by zero.
void shape_arrowhead(Vector2 tail, Vector2 tip, float size, Color c) {
    const float len = dist(tail, tip);
    if (len < 1) return;
    const float ux = (tip.x - tail.x) / len, uy = (tip.y - tail.y) / len;
    const Vector2 base{tip.x - ux * size, tip.y - uy * size};
    const float w = 0.6f * size;
    const Vector2 l{base.x - uy * w, base.y + ux * w}, rr{base.x + uy * w, base.y - ux * w};
    vcr_DrawTriangle(tip, l, rr, c);
}

namespace {

// While the objects are drawn their outlines and chips wait: the drawing layer then gets the
// shapes, the outlines, the chips' boxes and their texts each in one run instead of switching
// between them for every object.
struct chip_rec {
    // The text is a copy because callers pass buffers local to their own function, which are gone
    // by the time marks_end draws. Longer text is cut to fit; an own object's label, at most 95
    // characters, fits whole.
    float x, y, w, h;
    Color c;
    char text[112];
};
struct outline_rec {
    int x, y;
    float rx, ry;
    Color c;
};
// One shared queue, filled by shape_chip and shape_outline while on is set. Outside marks_begin
// and marks_end the same two functions draw at once. A second marks_begin before marks_end would
// drop what is waiting.
struct deferred_marks {
    bool on = false;
    std::vector<chip_rec> chips;
    std::vector<outline_rec> outlines;
} s_marks;

void marks_begin() {
    s_marks.on = true;
    s_marks.chips.clear();
    s_marks.outlines.clear();
}

void marks_end() {
    s_marks.on = false;
    // The order decides what covers what: chips lie over all outlines, and since every box comes
    // before the first text, no box hides the text of another chip.
    for (const outline_rec &o : s_marks.outlines) vcr_DrawEllipseLines(o.x, o.y, o.rx, o.ry, o.c);
    for (const chip_rec &k : s_marks.chips)
        vcr_DrawRectangleRec(Rectangle{k.x - 2, k.y - 1, k.w + 4, k.h + 3}, Color{0, 0, 0, 160});
    for (const chip_rec &k : s_marks.chips) vs_text_r(k.text, int(k.x), int(k.y), VS_SMALL, k.c);
}

// Whether nothing of a shape can show in the map area: its corners (and position) lie, with
// what reaches km beyond them and room for its chips, all outside the area.
bool shape_off_view(const map_proj &pj, Rectangle r, const double (*pts)[2], int count, double lat, double lon,
                    double reach_km) {
    double x, y;
    map_proj_fwd(&pj, lat, lon, &x, &y);
    // The box starts from the position, so an object without corners still has one.
    double x0 = x, x1 = x, y0 = y, y1 = y;
    for (int i = 0; i < count && i < MAP_OBJECT_PTS_MAX; i++) {
        map_proj_fwd(&pj, pts[i][0], pts[i][1], &x, &y);
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // The reach is turned into degrees of latitude and then, through pj.ky, into pixels; 160 px
    // more leave room for chips. With ky at 100, a reach of 11.0574 km gives 10 + 160 = 170 px.
    const double margin = reach_km / 110.574 * pj.ky + 160;
    return x1 + margin < r.x || x0 - margin > r.x + r.width || y1 + margin < r.y || y0 - margin > r.y + r.height;
}

// What an object draws beyond its corners: its rings, its vector and its dead reckoning.
double shape_reach_km(double radius_m, int rings, int shape, double rng, bool motion, double spd, int64_t time_ms,
                      int64_t now_ms) {
    // The radius counts at least once, even with no rings, and at most three times as in
    // draw_rings: 1852 m with 3 rings reaches 5.556 km. Ring, vector and dead reckoning all start
    // at the position, so the largest counts and not their sum. Whatever is drawn further out
    // needs a place here, or the object vanishes while part of it should still show.
    double km = radius_m / 1000.0 * std::max(1, std::min(rings, 3));
    if (shape == 3) km = std::max(km, rng);
    if (motion) km = std::max(km, shape_dr_km(spd, time_ms, now_ms));
    return km;
}

void shape_outline(int x, int y, float rx, float ry, Color c) {
    if (s_marks.on) s_marks.outlines.push_back(outline_rec{x, y, rx, ry, c});
    else vcr_DrawEllipseLines(x, y, rx, ry, c);
}

}  // namespace

// x, y is the text's top left corner; the box stands out 2 px at the sides, 1 above and 2 below.
// marks_end repeats these box numbers and the colour for waiting chips, so a change belongs in
// both places.
void shape_chip(float x, float y, const char *text, Color c) {
    const int w = vs_text_w_r(text, VS_SMALL), h = vs_line_h(VS_SMALL);
    if (s_marks.on) {
        chip_rec k{x, y, float(w), float(h), c, {}};
        std::snprintf(k.text, sizeof k.text, "%s", text);
        s_marks.chips.push_back(k);
        return;
    }
    vcr_DrawRectangleRec(Rectangle{x - 2, y - 1, float(w + 4), float(h + 3)}, Color{0, 0, 0, 160});
    vs_text_r(text, int(x), int(y), VS_SMALL, c);
}

// Draws the vector (3), line (1) or area (2) of an own or a shared object. Any other shape draws
// nothing here: the callers add the rings for shape 0, and dead reckoning for whatever moves. brg
// and rng matter to the vector alone, fill and label to the area alone.
void draw_shape_geometry(const vui_map_view *v, Rectangle r, int shape, const double (*pts)[2], int count, double lat,
                         double lon, double brg, double rng, bool fill, bool selected, Color c, const char *label,
                         bool dashed) {
    const float width = selected ? 3 : 2;
    auto seg = [&](double a1, double o1, double a2, double o2) {
        if (dashed) shape_seg_dashed(v, r, a1, o1, a2, o2, width, c);
        else shape_seg(v, r, a1, o1, a2, o2, width, c);
    };
    if (shape == 3) {
        double elat, elon;
        geo_destination(lat, lon, brg, rng, &elat, &elon);
        seg(lat, lon, elat, elon);
        const Vector2 a = vui_map_project(v, r, lat, lon), b = vui_map_project(v, r, elat, elon);
        shape_arrowhead(a, b, 9, c);
        char chip[48];
        shape_vector_chip(brg, rng, chip, sizeof chip);
        // The chip sits about the middle of the vector, one text line and 2 px above it.
        shape_chip((a.x + b.x) / 2 - 30, (a.y + b.y) / 2 - float(vs_line_h(VS_SMALL)) - 2, chip, c);
    } else if (shape == 1) {
        for (int i = 1; i < count; i++) seg(pts[i - 1][0], pts[i - 1][1], pts[i][0], pts[i][1]);
        for (int i = 0; i < count; i++) vcr_DrawCircleV(vui_map_project(v, r, pts[i][0], pts[i][1]), 2.5f, c);
        // A selected line shows which way it runs by a small arrowhead in the middle of each leg.
        // Legs under 24 px get none, as the 8 px head would fill much of them.
        if (selected && count >= 2)
            for (int i = 1; i < count; i++) {
                const Vector2 a = vui_map_project(v, r, pts[i - 1][0], pts[i - 1][1]);
                const Vector2 b = vui_map_project(v, r, pts[i][0], pts[i][1]);
                const float len = dist(a, b);
                if (len < 24 || across_seam(v, r, a, b)) continue;
                const Vector2 mid = lerp(a, b, 0.5);
                // The tip lies 5 px past the middle, so the 8 px head is roughly centred: on a 100
                // px leg it spans 47 to 55.
                const Vector2 tip{mid.x + (b.x - a.x) / len * 5, mid.y + (b.y - a.y) / len * 5};
                shape_arrowhead(a, tip, 8, c);
            }
    } else if (shape == 2 && count >= 3) {
        if (fill) {
            const Color f = with_alpha(c, 48);
            const Vector2 p0 = vui_map_project(v, r, pts[0][0], pts[0][1]);
            // The fill is a fan of triangles round corner 0: five corners take three triangles.
            // One whose side from corner 0 crosses the seam is skipped.
            for (int i = 1; i + 1 < count; i++) {
                const Vector2 p1 = vui_map_project(v, r, pts[i][0], pts[i][1]);
                const Vector2 p2 = vui_map_project(v, r, pts[i + 1][0], pts[i + 1][1]);
                if (across_seam(v, r, p0, p1) || across_seam(v, r, p0, p2)) continue;
                vcr_DrawTriangle(p0, p1, p2, f);
            }
        }
        for (int i = 1; i <= count; i++) {
            // The modulo brings the last edge back to corner 0 and closes the outline.
            const int j = i % count;
            seg(pts[i - 1][0], pts[i - 1][1], pts[j][0], pts[j][1]);
        }
        if (label && label[0]) {
            double mlat, mlon;
            corner_mean(pts, count, &mlat, &mlon);
            const Vector2 m = vui_map_project(v, r, mlat, mlon);
            shape_chip(m.x - float(vs_text_w_r(label, VS_SMALL)) / 2, m.y, label, c);
        }
    }
}

// The end is rounded to whole pixels, so map_shapes_key sees a new value only once the end has
// moved to another pixel. On false *end stays as it was, and map_shapes_key relies on that for its
// preset value.
bool shape_dr_end(const vui_map_view *v, Rectangle r, double lat, double lon, double course, double speed,
                  int64_t time_ms, int64_t now_ms, Vector2 *end) {
    const double km = shape_dr_km(speed, time_ms, now_ms);
    if (km <= 0) return false;
    double elat, elon;
    geo_destination(lat, lon, course, km, &elat, &elon);
    const Vector2 b = vui_map_project(v, r, elat, elon);
    *end = Vector2{std::round(b.x), std::round(b.y)};
    return true;
}

void draw_shape_dr(const vui_map_view *v, Rectangle r, double lat, double lon, double course, double speed,
                   int64_t time_ms, int64_t now_ms, Color c) {
    Vector2 b;
    if (!shape_dr_end(v, r, lat, lon, course, speed, time_ms, now_ms, &b)) return;
    const Vector2 a = vui_map_project(v, r, lat, lon);
    if (across_seam(v, r, a, b)) return;
    // The line is cut into pieces of about 6 px and every other one is drawn: 60 px makes 10
    // pieces, of which 0, 2, 4, 6 and 8 show. Under 6 px n is 0 and the loop with its divisions
    // does not run, but the end mark and its chip still appear.
    const int n = int(dist(a, b) / 6);
    for (int i = 0; i < n; i += 2) vcr_DrawLineEx(lerp(a, b, double(i) / n), lerp(a, b, double(i + 1) / n), 1.5f, c);
    shape_outline(int(b.x), int(b.y), 5, 5, c);
    shape_chip(b.x + 8, b.y - 4, "DR", c);
}

void draw_rings(const vui_map_view *v, Rectangle r, double lat, double lon, double radius_m, int rings, Color c) {
    if (!(radius_m > 0) || rings < 2) return;
    const Vector2 p = vui_map_project(v, r, lat, lon);
    // Indexed by ring - 1. The first ring gets only its label here, so its outline alpha of 0 is
    // not used; the outer rings fade as they grow.
    static const unsigned char k_ring_alpha[3] = {0, 144, 88}, k_chip_alpha[3] = {192, 144, 88};
    for (int i = 1; i <= std::min(rings, 3); i++) {
        float rx = 0, ry = 0;
        // The pixel radius is taken separately for the two axes, hence the ellipse. The chip goes
        // above the ring's top, so it follows ry.
        vui_map_circle_px(v, r, lat, radius_m * i, &rx, &ry);
        if (i > 1) shape_outline(int(p.x), int(p.y), rx, ry, with_alpha(c, k_ring_alpha[i - 1]));
        char text[32];
        shape_ring_label(i, radius_m, text, sizeof text);
        shape_chip(p.x - float(vs_text_w_r(text, VS_SMALL)) / 2, p.y - ry - float(vs_line_h(VS_SMALL)) - 2, text,
                   with_alpha(c, k_chip_alpha[i - 1]));
    }
}

// Both ends become unit vectors and the points between them are interpolated by angle, which gives
// 24 equal steps along the great circle. From 0, 0 to 0, 90 the middle point has equal weights and
// lands on longitude 45.
void draw_great_circle(const vui_map_view *v, Rectangle r, double lat1, double lon1, double lat2, double lon2,
                       Color c) {
    const double d = M_PI / 180.0;
    const double a[3] = {std::cos(lat1 * d) * std::cos(lon1 * d), std::cos(lat1 * d) * std::sin(lon1 * d),
                         std::sin(lat1 * d)};
    const double b[3] = {std::cos(lat2 * d) * std::cos(lon2 * d), std::cos(lat2 * d) * std::sin(lon2 * d),
                         std::sin(lat2 * d)};
    // Rounding can push the product of two nearly equal vectors just past 1, where acos would
    // return NaN.
    const double w = std::acos(std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0));
    Vector2 prev{};
    for (int i = 0; i <= 24; i++) {
        double q[3] = {a[0], a[1], a[2]};
        // With both ends at one place sin(w) is about zero and cannot divide; every point then
        // stays at the first end.
        if (w >= 1e-9) {
            const double f = i / 24.0, sa = std::sin((1 - f) * w), sb = std::sin(f * w), s = std::sin(w);
            for (int k = 0; k < 3; k++) q[k] = (sa * a[k] + sb * b[k]) / s;
        }
        // atan2 needs only the ratio of its arguments, so q does not have to be brought back to
        // length 1 first.
        const Vector2 p = vui_map_project(v, r, std::atan2(q[2], std::hypot(q[0], q[1])) / d, std::atan2(q[1], q[0]) / d);
        if (i > 0 && !across_seam(v, r, prev, p)) vcr_DrawLineEx(prev, p, 2, c);
        prev = p;
    }
}

void map_shapes_draw_own(const client_state *cs, const vui_map_view *v, Rectangle r, const char *group,
                         int64_t now_ms) {
    if (!cs->map_objects) return;
    const cs_map_objects &m = *cs->map_objects;
    // Without an outbox the lookup below gets no rows, and the state is worked out from the object
    // and that empty result.
    const cs_outbox_row *rows = cs->outbox ? cs->outbox->rows.data() : nullptr;
    const int row_count = cs->outbox ? int(cs->outbox->rows.size()) : 0;
    const Color draft = map_color(MAP_C_DRAFT);
    map_proj pj;
    vui_map_proj(&pj, v, r);
    // From here to marks_end there must be no return, or the waiting chips would stay undrawn and
    // later shape_chip calls would go on queuing.
    marks_begin();
    for (int i = 0; i < m.count; i++) {
        const cs_map_object &o = m.objects[i];
        if (!map_group_passes(group, o.group)) continue;
        // The reach must use the same times and speeds as the drawing below, or an object whose
        // dead reckoning still shows could be skipped.
        if (shape_off_view(pj, r, o.pts, o.point_count, o.lat, o.lon,
                           shape_reach_km(o.radius_m, o.rings, o.shape, o.rng, o.motion, o.spd, o.updated_ms, now_ms)))
            continue;
        const int state = mo_show_state(o, mo_find_row(rows, row_count, o.sent_tx));
        Color c = object_color(o.color);
        // The fade goes into c and so reaches lines, corner dots and dead reckoning. The area's
        // fill and the rings set their own alpha, and the tag keeps its own colour.
        if (state == 5) c.a = 96;
        const bool selected = m.selected == i;
        const char *tag = mo_show_tag(state);
        // An object in state 2 with no tag of its own shows one only while selected.
        if (!tag[0] && selected && state == 2) tag = "ON AIR";
        char label[96] = {};
        // An area carries its tag inside its label, as in "ON AIR  North - 3.2 km2". A filled
        // label then keeps the separate tag chip below from repeating it.
        if (o.shape == 2 && o.point_count > 2)
            std::snprintf(label, sizeof label, "%s%s%s - %.1f km2", tag, tag[0] ? "  " : "", o.label,
                          polygon_area_km2(o.pts, o.point_count));
        const bool dashed = state == 0 || state == 5;
        draw_shape_geometry(v, r, o.shape, o.pts, o.point_count, o.lat, o.lon, o.brg, o.rng, o.fill, selected, c,
                            label, dashed);
        if (o.shape == 0) draw_rings(v, r, o.lat, o.lon, o.radius_m, o.rings, c);
        if (o.motion) draw_shape_dr(v, r, o.lat, o.lon, o.crs, o.spd, o.updated_ms, now_ms, c);
        const Vector2 p = vui_map_project(v, r, o.lat, o.lon);
        if (state == 0)
            for (int k = 0; k < 6; k++) {
                // Six strokes of 30 degrees with equal gaps make a broken circle of radius 8 round
                // the position of an object in state 0.
                const double a0 = k * 60 * M_PI / 180, a1 = (k * 60 + 30) * M_PI / 180;
                vcr_DrawLineEx(Vector2{float(p.x + 8 * std::cos(a0)), float(p.y + 8 * std::sin(a0))},
                               Vector2{float(p.x + 8 * std::cos(a1)), float(p.y + 8 * std::sin(a1))}, 1.5f, draft);
            }
        if (tag[0] && !label[0]) shape_chip(p.x + 9, p.y + 6, tag, k_tag_colors[std::clamp(state, 0, 6)]);
    }
    marks_end();
}

// Works like map_shapes_draw_own, but a shared object has no outbox state: it is never dashed,
// faded or tagged, and its dead reckoning runs from heard_ms instead of updated_ms.
void map_shapes_draw_shared(const client_state *cs, const vui_map_view *v, Rectangle r, const char *group,
                            int64_t now_ms) {
    if (!cs->net_objects) return;
    const cs_net_objects &m = *cs->net_objects;
    map_proj pj;
    vui_map_proj(&pj, v, r);
    marks_begin();
    for (int i = 0; i < m.count; i++) {
        const net_object &o = m.objects[i];
        if (!map_group_passes(group, o.group)) continue;
        if (shape_off_view(pj, r, o.pts, o.point_count, o.lat, o.lon,
                           shape_reach_km(o.radius_m, o.rings, o.shape, o.rng, o.motion, o.spd, o.heard_ms, now_ms)))
            continue;
        const Color c = object_color(o.color);
        char label[64] = {};
        if (o.shape == 2 && o.point_count > 2)
            std::snprintf(label, sizeof label, "%s - %.1f km2", o.label, polygon_area_km2(o.pts, o.point_count));
        draw_shape_geometry(v, r, o.shape, o.pts, o.point_count, o.lat, o.lon, o.brg, o.rng, o.fill, m.selected == i,
                            c, label, false);
        if (o.shape == 0) draw_rings(v, r, o.lat, o.lon, o.radius_m, o.rings, c);
        if (o.motion) draw_shape_dr(v, r, o.lat, o.lon, o.crs, o.spd, o.heard_ms, now_ms, c);
    }
    marks_end();
}

// A hash of what decides the shapes' look, so equal keys mean nothing relevant has changed. The
// view and area enter only through the dead reckoning ends; a caller that reuses drawn shapes has
// to watch for a moved map itself.
uint64_t map_shapes_key(const client_state *cs, const vui_map_view *v, Rectangle r, const char *group, bool own,
                        bool shared, int64_t now_ms) {
    // A null filter hashes like an empty one, as both let every group pass. The two flags form the
    // seed: own is 1, shared 2, both 3.
    uint64_t h = vcc_hash(group ? group : "", group ? std::strlen(group) : 0, uint64_t(own) | uint64_t(shared) << 1);
    // Each hash is seeded with the last one, so the order of the mix calls is part of the key.
    auto mix = [&h](const void *p, size_t n) { h = vcc_hash(p, n, h); };
    // A dead reckoning end moves a little every frame: it counts once it reaches another pixel.
    auto dr = [&](double lat, double lon, int crs, int spd, int64_t t) {
        // This preset stays when there is no dead reckoning, so starting or stopping one changes
        // the key as well.
        Vector2 b{-1e9f, -1e9f};
        shape_dr_end(v, r, lat, lon, crs, spd, t, now_ms, &b);
        mix(&b, sizeof b);
    };
    if (own && cs->map_objects) {
        const cs_map_objects &m = *cs->map_objects;
        const cs_outbox_row *rows = cs->outbox ? cs->outbox->rows.data() : nullptr;
        const int row_count = cs->outbox ? int(cs->outbox->rows.size()) : 0;
        mix(&m.count, sizeof m.count);
        mix(&m.selected, sizeof m.selected);
        // The records are hashed as raw bytes, so a change in any field gives a new key, even in
        // one that is not drawn.
        mix(m.objects, sizeof m.objects[0] * size_t(std::max(0, m.count)));
        for (int i = 0; i < m.count; i++) {
            const cs_map_object &o = m.objects[i];
            // The state also depends on the outbox rows, which are not in the object's bytes;
            // without it a change there would leave the key as it was.
            const int state = mo_show_state(o, mo_find_row(rows, row_count, o.sent_tx));
            mix(&state, sizeof state);
            if (o.motion) dr(o.lat, o.lon, o.crs, o.spd, o.updated_ms);
        }
    }
    if (shared && cs->net_objects) {
        const cs_net_objects &m = *cs->net_objects;
        mix(&m.count, sizeof m.count);
        mix(&m.selected, sizeof m.selected);
        mix(m.objects, sizeof m.objects[0] * size_t(std::max(0, m.count)));
        for (int i = 0; i < m.count; i++) {
            const net_object &o = m.objects[i];
            if (o.motion) dr(o.lat, o.lon, o.crs, o.spd, o.heard_ms);
        }
    }
    return h;
}
