/*
 * Draws the map's vector layers from two stores of packs, the base store found beside the program
 * and the client's installed packs, and reports what the last frame showed. Each underlay call
 * picks the visible features into lists by layer and class, draws lines, then sea marks, then
 * places, and settles the labels last. Base detail is left out where installed packs cover the
 * ground. The working lists and frame results are file-level state, so the place, attribution and
 * frame queries answer for the latest underlay call.
 */
#include "client/map/map_layer_packs.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/toolkit/draw_stats.h"
#include "client/map/map_colors.h"
#include "client/repository/map_packs.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"

namespace {

// Marks a selection as coming from the base store; the lower 31 bits are the entry index. Entry 3
// is 3 in the installed store and 0x80000003 in the base store.
constexpr uint32_t kBaseBit = 0x80000000u;
// Turns a view's height in degrees of latitude into kilometres: 2 degrees is 221.148 km. The zoom
// limits in this code are compared with that height.
constexpr double kKmPerDegLat = 110.574;
// Five layers with room for 32 classes each. A list's index is layer * 32 + class, so layer 4,
// class 10 is list 138, and a class of 32 or more would land in the next layer's lists.
constexpr int kKinds = 5 * 32;
// Beyond these four caps, queued labels, placed labels, remembered places and timing samples are
// dropped without an error.
constexpr int kLabelsMax = 8192;
constexpr int kPlacedMax = 400;
constexpr int kPlacesDrawnMax = 4096;
constexpr int kSamplesMax = 20000;

// limit_km is the tallest view in which the class is still drawn, width is in pixels before the
// zoom scaling of roads, and role is an index into the map colour table.
struct line_style {
    float limit_km, width;
    int role;
};
// By class; classes start at 1.
const line_style ROAD[8] = {{0, 0, 0},       {1500, 5.0f, 15}, {1000, 4.5f, 16}, {400, 4.0f, 17},
                            {200, 3.4f, 18}, {80, 3.0f, 19},   {25, 2.2f, 20},   {12, 1.4f, 21}};
const line_style WATER[6] = {{0, 0, 0}, {1500, 1.6f, 22}, {400, 1.0f, 23}, {400, 1.8f, 24}, {150, 1.4f, 25},
                             {30, 1.0f, 26}};
// Classes 7 and 8 share colour role 33, so from there on the role no longer follows the class
// number.
const line_style SEA_LINE[11] = {{0, 0, 0},      {150, 1.2f, 27}, {400, 1.6f, 28}, {150, 1.0f, 29},
                                 {80, 1.0f, 30}, {80, 1.0f, 31},  {40, 1.0f, 32},  {60, 1.0f, 33},
                                 {60, 1.0f, 33}, {600, 1.4f, 34}, {40, 1.0f, 35}};
// The tallest view, in km, for each sea mark class from 1 to 23; entry 0 is a filler. Names appear
// only at a quarter of this height.
const float SEA_SPAN[24] = {0, 300, 60, 30, 30, 30, 30, 30, 30, 30, 20, 20, 150, 60, 15, 40, 20, 30, 20, 100, 40, 40, 40, 40};
// select_km limits the place itself and label_km, never larger, its name. A dot of 0 means the
// class has no dot, and its name is then centred on the point instead of set beside it.
struct place_style {
    float select_km, label_km;
    int priority;
    float dot;
};
const place_style PLACE[10] = {{0, 0, 0, 0},        {1500, 1500, 100, 3.5f}, {400, 300, 80, 2.8f}, {120, 80, 60, 2.2f},
                               {30, 20, 40, 1.6f},  {40, 30, 50, 0},         {12, 10, 20, 0},      {10, 8, 10, 1.4f},
                               {200, 150, 70, 0},   {30, 20, 30, 0}};
// Line drawing order, first at the bottom: water, sea lines, roads (motorways on top).
struct kind_ref {
    uint8_t layer, cls;
};
// A class missing from this list is selected but never drawn, so a new line class needs an entry
// here as well as a style.
const kind_ref LINE_ORDER[] = {{1, 2}, {1, 5}, {1, 4}, {1, 3}, {1, 1}, {4, 10}, {4, 6}, {4, 4}, {4, 5}, {4, 7}, {4, 8},
                               {4, 1}, {4, 3}, {4, 2}, {4, 9}, {0, 7}, {0, 6}, {0, 5}, {0, 4}, {0, 3}, {0, 2}, {0, 1}};

// Refers to a feature by index, with kBaseBit in pack telling the store. It is valid only within
// the frame that made it, because the stores' entries may change between frames.
struct sel {
    uint32_t pack, feature;
};
// A label waiting for place_labels, which decides whether it is shown.
struct label {
    std::string text;
    float x, y;
    int priority;
    Color color;
    bool centred;
    // Radius of a dot to draw only if this label finds room; 0 when there is none or it has
    // already been drawn.
    float dot;
    // True for names of places, which are remembered in s_drawn once they are placed; street and
    // sea mark names aren't.
    bool place;
};
struct place_drawn {
    std::string name;
    float x, y;
};
struct sample {
    float h, ms;
    int points;
};

// Null until the first underlay call with a view creates it, so map_layer_packs_key has to allow
// for null.
map_packs *s_base = nullptr;
std::vector<sel> s_lists[kKinds];
std::vector<label> s_labels;
std::vector<Rectangle> s_placed;
std::vector<place_drawn> s_drawn;
// Scratch space for one line feature. s_covered and s_start run parallel to it: entry i of each
// describes point i.
std::vector<Vector2> s_pts;
std::vector<uint8_t> s_covered, s_start;
map_layer_packs_frame s_last;
map_packs_cover s_cover;
// Together with the failure count of -1, which no real count can equal, this makes the first frame
// that gets that far build the cover.
uint32_t s_cover_gen = 0xffffffffu;
int s_cover_failures = -1;
std::vector<sample> s_samples;
double s_longest_load_ms = 0;
std::vector<std::string> s_attr;

// Any stat failure, including a missing path or no permission, counts as no folder.
bool folder_exists(const char *p) {
    struct stat st {};
    return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks for the base folder beside the executable, then relative to the working directory, then
// two levels above the executable; the first that exists wins. s_base is set before the search, so
// the search runs once per process, even if nothing was found.
map_packs *base_store() {
    if (s_base) return s_base;
    s_base = new map_packs;
    const char *exe = client_exe_dir();
    char cand[5][1024];
    std::snprintf(cand[0], sizeof cand[0], "%s/resources/map/base", exe);
    std::snprintf(cand[1], sizeof cand[1], "resources/map/base");
    std::snprintf(cand[2], sizeof cand[2], "client/resources/map/base");
    std::snprintf(cand[3], sizeof cand[3], "../resources/map/base");
    std::snprintf(cand[4], sizeof cand[4], "%s/../../resources/map/base", exe);
    const char *found = "";
    for (int i = 0; i < 5 && !found[0]; i++)
        if (folder_exists(cand[i])) found = cand[i];
    map_packs_init(s_base, found);
    map_packs_rescan(s_base);
    return s_base;
}

// Indices are used unchecked, so the selection must come from select_from in the same frame.
mappack_feature *feature_of(const sel &s, map_packs *inst, map_packs *base) {
    map_packs *st = s.pack & kBaseBit ? base : inst;
    return &st->entries[s.pack & ~kBaseBit].pack.features[s.feature];
}
const mappack *pack_of(const sel &s, map_packs *inst, map_packs *base) {
    map_packs *st = s.pack & kBaseBit ? base : inst;
    return &st->entries[s.pack & ~kBaseBit].pack;
}

// Null for layers that aren't lines and for classes outside a table, including the filler class 0.
// Both callers test for it.
const line_style *line_style_of(int layer, int cls) {
    if (layer == MAPPACK_ROADS && cls >= 1 && cls <= 7) return &ROAD[cls];
    if (layer == MAPPACK_WATER && cls >= 1 && cls <= 5) return &WATER[cls];
    if (layer == MAPPACK_SEA_LINES && cls >= 1 && cls <= 10) return &SEA_LINE[cls];
    return nullptr;
}

// The selection limit of a feature, km of view height.
double limit_of(const mappack_feature &f, bool base) {
    if (f.layer == MAPPACK_PLACES) return PLACE[f.cls].select_km;
    if (f.layer == MAPPACK_SEA_MARKS) return SEA_SPAN[f.cls];
    // Base motorways stay visible up to 6000 km rather than the 1500 in ROAD, the same ceiling the
    // underlay uses when base packs exist.
    if (base && f.layer == MAPPACK_ROADS && f.cls == 1) return 6000;
    const line_style *st = line_style_of(f.layer, f.cls);
    // A limit of 0 rejects a line of unknown class in any view with a height above zero.
    return st ? st->limit_km : 0;
}

// Asks whether installed packs cover this point. s_cover is rebuilt by the underlay before
// anything is selected.
bool point_covered(int32_t lat, int32_t lon) { return map_packs_cover_has(&s_cover, lat, lon); }

void queue_label(const char *text, float x, float y, int prio, Color c, bool centred, float dot, bool place) {
    if (!text || !text[0] || (int)s_labels.size() >= kLabelsMax) return;
    s_labels.push_back(label{text, x, y, prio, c, centred, dot, place});
}

void note_place(const char *name, float x, float y) {
    if ((int)s_drawn.size() < kPlacesDrawnMax) s_drawn.push_back(place_drawn{name, x, y});
}

void place_dot(float x, float y, float r) {
    vcr_DrawCircleV(Vector2{x, y}, r, map_color(MAP_C_PLACE_DOT));
    vcr_DrawCircleLinesV(Vector2{x, y}, r, Color{0, 0, 0, 255});
}

// Dashes 6 long every 10 along the polyline, the pattern running on across its segments.
void draw_dashed(const Vector2 *p, int n, float width, Color c) {
    float phase = 0;  // distance into the current 10-pixel period
    for (int i = 1; i < n; i++) {
        const float dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y;
        const float len = std::sqrt(dx * dx + dy * dy);
        // Near-zero segments would be divided by below. They are too short to matter to the dash
        // phase.
        if (len < 0.01f) continue;
        float at = 0;
        while (at < len) {
            // With phase 4 and a segment 10 long, this draws 2 to finish a dash, skips a gap of 4,
            // then draws the first 4 of the next dash. The phase left over is (4 + 10) mod 10 = 4,
            // where the next segment takes up the pattern.
            const float in_period = std::fmod(phase + at, 10.0f);
            const float step = in_period < 6 ? std::min(6 - in_period, len - at) : std::min(10 - in_period, len - at);
            if (in_period < 6) {
                const float a = at / len, b = (at + step) / len;
                vcr_DrawLineEx(Vector2{p[i - 1].x + dx * a, p[i - 1].y + dy * a},
                               Vector2{p[i - 1].x + dx * b, p[i - 1].y + dy * b}, width, c);
            }
            at += step;
        }
        phase = std::fmod(phase + len, 10.0f);
    }
}

// A run of one point draws nothing. Dashing is decided before width, so a thin dashed line keeps
// its dashes; solid lines up to 1.2 wide use the plain line strip.
void draw_strip(const Vector2 *p, int n, float width, Color c, bool dashed) {
    if (n < 2) return;
    if (dashed)
        draw_dashed(p, n, width, c);
    else if (width <= 1.2f)
        vcr_DrawLineStrip(p, n, c);
    else
        vcr_DrawSplineLinear(p, n, width, c);
}

struct frame_ctx {
    map_proj p;
    Rectangle r;
    // Height of the view in kilometres, the measure of zoom used for limits, widths and labels.
    double H;
    map_packs *inst, *base;
};

// Projects and thins the feature's points, splits them into runs where the line must break, draws
// each run, then may queue a street name. The name search reuses the thinned points, so it must
// come before the next feature clears them.
void draw_line_feature(const frame_ctx &fc, const sel &s) {
    const mappack *pk = pack_of(s, fc.inst, fc.base);
    const mappack_feature &f = *feature_of(s, fc.inst, fc.base);
    const line_style *st = line_style_of(f.layer, f.cls);
    if (!st) return;
    const bool base = s.pack & kBaseBit;
    float width = st->width;
    // Roads get thinner as the view grows: a motorway 5 wide is 4 at 10 km and 2.25 at 100 km. A
    // track of 1.4 would be 0.63 at 100 km, and the next line lifts it to 1.
    if (f.layer == MAPPACK_ROADS && fc.H > 4) width *= fc.H <= 12 ? 0.8f : fc.H <= 40 ? 0.6f : 0.45f;
    width = std::max(1.0f, width);
    const Color c = map_color(st->role);
    const bool dashed = f.layer == MAPPACK_SEA_LINES && (f.cls == 3 || f.cls == 7 || f.cls == 8 || f.cls == 9);
    const double seam = map_proj_seam_px(&fc.p);
    s_pts.clear();
    s_covered.clear();
    s_start.clear();
    // The feature's box bounds its points: the projection's wrap is taken once when it moves them
    // all alike.
    double turn = 0;
    // Pack coordinates are whole ten-thousandths of a degree, so 515000 * 1e-4 is 51.5 degrees.
    const bool one_turn = map_proj_turn(&fc.p, f.box.west * 1e-4, f.box.east * 1e-4, &turn);
    bool have = false, last_cov = false;  // the last point kept
    Vector2 last = {0, 0};
    for (uint32_t k = 0; k < f.point_count; k++) {
        const mappack_point &pt = pk->points[f.first_point + k];
        double x, y;
        if (one_turn)
            map_proj_fwd_turned(&fc.p, pt.lat * 1e-4, pt.lon * 1e-4, turn, &x, &y);
        else
            map_proj_fwd(&fc.p, pt.lat * 1e-4, pt.lon * 1e-4, &x, &y);
        // Only base points are tested; installed features are drawn in full.
        const bool cov = base && point_covered(pt.lat, pt.lon);
        const Vector2 v = {(float)x, (float)y};
        // The tests joined without branching: whether a point is within the thinning of the last
        // one is as good as random, and a branch for each of them was mispredicted half the time.
        bool start = false;
        if (have) {
            const bool last_point = k + 1 == f.point_count;
            // A point less than 0.8 pixels from the last kept one on both axes is thinned out,
            // unless its coverage differs, because that would lose the edge where base detail
            // stops.
            const bool near = (std::fabs(v.x - last.x) < 0.8f) & (std::fabs(v.y - last.y) < 0.8f) & (cov == last_cov);
            // The final point is kept even when near, so the line reaches its true end.
            if (near & !last_point) continue;
            // Starts a new run where the line jumps across the map's seam or where both ends of a
            // segment are covered. A segment with just one covered end is still drawn, which lets
            // the base line run up to the installed one without a gap.
            start = (std::fabs(v.x - last.x) > seam) | (cov & last_cov);
        }
        s_pts.push_back(v);
        s_covered.push_back(cov);
        s_start.push_back(start);
        have = true;
        last = v;
        last_cov = cov;
    }
    const int n = (int)s_pts.size();
    int from = 0;
    for (int i = 1; i <= n; i++) {
        // i == n closes the last run. The first point never has its start flag set, so no empty
        // run comes before it.
        if (i == n || s_start[i]) {
            draw_strip(s_pts.data() + from, i - from, width, c, dashed);
            from = i;
        }
    }
    s_last.features++;
    s_last.points += n;
    // Street names on the longest drawn segment inside the rectangle.
    if (f.layer != MAPPACK_ROADS || !f.name) return;
    // Classes 1 to 4 are named in views up to 30 km, lesser roads only up to 6 km.
    if (!(f.cls <= 4 ? fc.H <= 30 : fc.H <= 6)) return;
    float best = 0;
    Vector2 mid = {0, 0};
    for (int i = 1; i < n; i++) {
        // Passes over the same breaks as the drawing, so a name can't sit on a segment that wasn't
        // drawn.
        if (s_start[i] || (s_covered[i] && s_covered[i - 1])) continue;
        const Vector2 a = s_pts[i - 1], b = s_pts[i];
        const Vector2 m = {(a.x + b.x) / 2, (a.y + b.y) / 2};
        if (!(m.x > fc.r.x && m.x < fc.r.x + fc.r.width && m.y > fc.r.y && m.y < fc.r.y + fc.r.height)) continue;
        const float len2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
        if (len2 > best) {
            best = len2;
            mid = m;
        }
    }
    // best is a squared length, so the segment must be longer than 60 pixels. Priority falls with
    // class: 29 for a motorway, 23 for class 7.
    if (best > 3600)
        queue_label(mappack_name(pk, f.name), mid.x, mid.y, 30 - f.cls, map_color(MAP_C_LABEL_STREET), true, 0, false);
}

// The screen point of a point feature (a place or a sea mark).
Vector2 point_of(const frame_ctx &fc, const mappack *pk, const mappack_feature &f) {
    const mappack_point &pt = pk->points[f.first_point];
    double x, y;
    map_proj_fwd(&fc.p, pt.lat * 1e-4, pt.lon * 1e-4, &x, &y);
    return Vector2{(float)x, (float)y};
}

// Uses the same corners as the filled triangle in draw_sea_mark; the two must be changed together.
void outline_tri(float x, float y, Color c) {
    vcr_DrawTriangleLines(Vector2{x, y - 4.5f}, Vector2{x - 3.5f, y + 2.5f}, Vector2{x + 3.5f, y + 2.5f}, c);
}

// The class picks the symbol and, for some classes, the feature's value picks its colour. Sizes
// are in pixels and don't change with zoom.
void draw_sea_mark(const frame_ctx &fc, const sel &s) {
    const mappack *pk = pack_of(s, fc.inst, fc.base);
    const mappack_feature &f = *feature_of(s, fc.inst, fc.base);
    const Vector2 at = point_of(fc, pk, f);
    const float x = at.x, y = at.y;
    const Color outline = map_color(MAP_C_SYM_OUTLINE);
    const int c = f.cls, v = (int)f.value;
    switch (c) {
        case 1:
        case 2: {
            const float r = c == 1 ? 5.0f : 4.0f;
            vcr_DrawPoly(Vector2{x, y}, 4, r, 0, map_color(MAP_C_SYM_LIGHT));
            vcr_DrawPolyLines(Vector2{x, y}, 4, r, 0, outline);
            vcr_DrawLineEx(Vector2{x, y}, Vector2{x + r + 4, y - r - 4}, 1.5f, map_color(MAP_C_SYM_MAGENTA));
            break;
        }
        case 3:
        case 5:
        case 7:
        case 8:
        case 10: {
            Color fill = mark_color(v);
            // Code 0 would be gray from mark_color; these two classes use yellow and red instead.
            if (c == 5 && v == 0) fill = Color{240, 208, 48, 255};
            if (c == 7 && v == 0) fill = Color{224, 64, 64, 255};
            vcr_DrawCircleV(Vector2{x, y}, 3.2f, fill);
            // Code 4 is a nearly black fill that would merge with the dark outline, so it gets a
            // light one.
            vcr_DrawCircleLinesV(Vector2{x, y}, 3.2f, v == 4 ? Color{240, 240, 240, 255} : outline);
            // mark_color looks only at the low three bits. Bit 8 adds a bar across the circle:
            // value 9 is colour 1 with a bar.
            if (v & 8) vcr_DrawLineEx(Vector2{x - 3, y}, Vector2{x + 3, y}, 1, outline);
            break;
        }
        case 4:
        case 6:
        case 9:
        case 11:
            vcr_DrawTriangle(Vector2{x, y - 4.5f}, Vector2{x - 3.5f, y + 2.5f}, Vector2{x + 3.5f, y + 2.5f}, mark_color(v));
            outline_tri(x, y, outline);
            break;
        case 12: {
            const Color b = map_color(MAP_C_SYM_BLUE);
            vcr_DrawRectangleLines((int)x - 4, (int)y - 4, 9, 9, b);
            vcr_DrawLineV(Vector2{x - 2, y - 2}, Vector2{x - 2, y + 3}, b);
            vcr_DrawLineV(Vector2{x + 2, y - 2}, Vector2{x + 2, y + 3}, b);
            vcr_DrawLineV(Vector2{x - 2, y}, Vector2{x + 2, y}, b);
            break;
        }
        case 13: {
            const Color m = map_color(MAP_C_SYM_MAGENTA);
            vcr_DrawLineEx(Vector2{x, y - 4}, Vector2{x, y + 4}, 1.2f, m);
            vcr_DrawLineEx(Vector2{x - 3, y - 2}, Vector2{x + 3, y - 2}, 1.2f, m);
            vcr_DrawCircleSectorLines(Vector2{x, y}, 4, 20, 160, 6, m);
            break;
        }
        case 14:
            vcr_DrawRectangleLines((int)x - 2, (int)y - 2, 5, 5, map_color(MAP_C_SYM_MAGENTA));
            break;
        case 15:
            vcr_DrawCircleLinesV(Vector2{x, y}, 4, map_color(MAP_C_SYM_BLUE));
            vcr_DrawCircleV(Vector2{x, y}, 1.5f, map_color(MAP_C_SYM_BLUE));
            break;
        case 16: {
            const Color g = map_color(MAP_C_SYM_GRAY);
            vcr_DrawLineEx(Vector2{x - 3, y}, Vector2{x + 3, y}, 1.2f, g);
            vcr_DrawLineEx(Vector2{x, y - 3}, Vector2{x, y + 3}, 1.2f, g);
            break;
        }
        case 17: {
            const Color g = map_color(MAP_C_SYM_GRAY);
            vcr_DrawLineEx(Vector2{x - 5, y}, Vector2{x + 5, y}, 1.2f, g);
            for (float ox : {-3.0f, 0.0f, 3.0f}) vcr_DrawLineEx(Vector2{x + ox, y - 2.5f}, Vector2{x + ox, y + 2.5f}, 1, g);
            break;
        }
        case 18:
            vcr_DrawCircleLinesV(Vector2{x, y}, 3.5f, map_color(MAP_C_SYM_GRAY_DIM));
            break;
        case 19:
            vcr_DrawRectangleLines((int)x - 3, (int)y - 3, 7, 7, map_color(MAP_C_SYM_GRAY));
            vcr_DrawCircleV(Vector2{x, y}, 1.2f, map_color(MAP_C_SYM_GRAY));
            break;
        case 20:
            outline_tri(x, y, map_color(MAP_C_SYM_WHITE));
            break;
        default:
            // Reached by classes 21 to 23; only 22 is orange.
            vcr_DrawCircleLinesV(Vector2{x, y}, 3.5f, map_color(c == 22 ? MAP_C_SYM_ORANGE : MAP_C_SYM_MAGENTA));
            break;
    }
    s_last.features++;
    s_last.points++;
    const double span = SEA_SPAN[c];
    // Class 12 has a span of 150, so its name appears from 37.5 km down. Class 1 names get
    // priority 55 and beat both other marks and streets for room.
    if (fc.H <= span / 4 || (c == 1 && fc.H <= 40))
        queue_label(mappack_name(pk, f.name), x + 3, y, c == 1 ? 55 : 25, map_color(MAP_C_LABEL_SEA), false, 0, false);
}

void draw_place(const frame_ctx &fc, const sel &s) {
    const mappack *pk = pack_of(s, fc.inst, fc.base);
    const mappack_feature &f = *feature_of(s, fc.inst, fc.base);
    const Vector2 at = point_of(fc, pk, f);
    const float x = at.x, y = at.y;
    const place_style &st = PLACE[f.cls];
    const char *name = mappack_name(pk, f.name);
    float deferred = 0;
    if (st.dot > 0) {
        // Class 1 dots are drawn at any selected zoom, other dots only up to 100 km. Above that
        // the dot travels with the label and appears only if the name finds room, which avoids
        // crowds of unnamed dots.
        if (f.cls == 1 || fc.H <= 100) {
            place_dot(x, y, st.dot);
            note_place(name, x, y);
        } else {
            deferred = st.dot;
        }
    }
    if (fc.H <= st.label_km) {
        // Adds the order of magnitude of the value, so larger places of one class win: class 2
        // with value 250000 gets 80 + 5 = 85. Zero is kept away from the logarithm.
        const int prio = st.priority + (f.value ? (int)std::log10((double)f.value) : 0);
        const int role = f.cls == 8 || f.cls == 9 ? MAP_C_LABEL_ISLAND : MAP_C_LABEL_PLACE;
        queue_label(name, x, y, prio, map_color(role), st.dot <= 0, deferred, true);
    }
    s_last.features++;
    s_last.points++;
}

// Strict comparisons: boxes that only touch along an edge don't overlap.
bool rect_overlap(const Rectangle &a, const Rectangle &b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Places labels greedily, highest priority first, and never moves one that has been placed. The
// list placed holds pointers into s_labels, so nothing may be queued or sorted while the loop
// runs.
void place_labels(Rectangle r) {
    // Equal priorities go by position, top to bottom and then left to right, so the outcome
    // doesn't hang on the order in which packs were read.
    std::stable_sort(s_labels.begin(), s_labels.end(), [](const label &a, const label &b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        if (a.y != b.y) return a.y < b.y;
        return a.x < b.x;
    });
    std::vector<const label *> placed;
    const int h = vs_text_h(0);
    const Color halo = map_color(MAP_C_LABEL_HALO);
    for (const label &l : s_labels) {
        if ((int)s_placed.size() >= kPlacedMax) break;
        const int w = vs_text_w_r(l.text.c_str(), 0);
        const float tx = l.centred ? l.x - w / 2.0f : l.x + 5, ty = l.centred ? l.y - h / 2.0f : l.y - h / 2.0f - 1;
        // Padding keeps neighbouring names apart: text of 40 by 12 claims a box of 44 by 14.
        const Rectangle box = {tx - 2, ty - 1, (float)w + 4, (float)h + 2};
        // A label that would be cut by the view's edge is dropped whole, not shifted inward.
        if (box.x < r.x || box.y < r.y || box.x + box.width > r.x + r.width || box.y + box.height > r.y + r.height)
            continue;
        // Keeps the bottom 18 pixels free of labels.
        if (box.y + box.height > r.y + r.height - 18) continue;
        bool free_room = true;
        for (const Rectangle &o : s_placed)
            if (rect_overlap(box, o)) free_room = false;
        // The same text is not repeated within 260 pixels on both axes, as happens when one street
        // is stored as many features.
        for (const label *o : placed)
            if (free_room && o->text == l.text && std::fabs(o->x - l.x) <= 260 && std::fabs(o->y - l.y) <= 260)
                free_room = false;
        if (!free_room) continue;
        s_placed.push_back(box);
        placed.push_back(&l);
        if (l.place) note_place(l.text.c_str(), l.x, l.y);
        if (l.dot > 0) place_dot(l.x, l.y, l.dot);
        // The halo is one copy of the text shifted by a pixel and must be drawn first, under the
        // coloured text.
        vs_text_r(l.text.c_str(), (int)tx + 1, (int)ty + 1, 0, halo);
        vs_text_r(l.text.c_str(), (int)tx, (int)ty, 0, l.color);
    }
    s_last.labels = (int)s_placed.size();
}

// Compared between frames so that a pack whose body fails to load causes the cover to be rebuilt
// even if the store's generation stays the same.
int body_failures(const map_packs *st) {
    int n = 0;
    for (int i = 0; i < st->count; i++) n += st->entries[i].body_failed;
    return n;
}

// Narrows down in steps: usable packs with a loaded body, cells in view, then each feature by
// zoom, box and size. Survivors go to the list of their layer and class, in pack order.
void select_from(map_packs *st, bool base, const frame_ctx &fc, double south, double north, double west, double east) {
    for (int e = 0; e < st->count; e++) {
        map_packs_entry &en = st->entries[e];
        if (en.unusable || !en.pack.body_loaded) continue;
        bool added = false;
        for (uint32_t ci = 0; ci < en.pack.cell_count; ci++) {
            const mappack_cell &cell = en.pack.cells[ci];
            if (!map_packs_cell_in_view(&cell, south, north, west, east)) continue;
            for (uint32_t k = 0; k < cell.feature_count; k++) {
                const uint32_t fi = cell.first_feature + k;
                const mappack_feature &f = en.pack.features[fi];
                if (fc.H > limit_of(f, base)) continue;
                // Wraps the feature's box in a cell so that the cells' own view test can be reused
                // for it.
                mappack_cell fbox{};
                fbox.box = f.box;
                if (!map_packs_cell_in_view(&fbox, south, north, west, east)) continue;
                if (f.point_count == 1) {
                    // For a single point the box's south-west corner is the point itself.
                    if (base && point_covered(f.box.south, f.box.west)) continue;
                } else if ((f.box.east - f.box.west) * 1e-4 * fc.p.kx < 1.5 &&
                           (f.box.north - f.box.south) * 1e-4 * fc.p.ky < 1.5) {
                    // Skips lines smaller than 1.5 pixels both ways. A long thin one passes, since
                    // only one side is small.
                    continue;
                }
                s_lists[f.layer * 32 + f.cls].push_back(sel{(uint32_t)e | (base ? kBaseBit : 0), fi});
                added = true;
            }
        }
        // Credits only packs that gave this frame something, each text once and at most four
        // across both stores.
        if (added && en.pack.attribution[0] && s_attr.size() < 4 &&
            std::find(s_attr.begin(), s_attr.end(), en.pack.attribution) == s_attr.end())
            s_attr.push_back(en.pack.attribution);
    }
}

}  // namespace

// The mask keeps the index inside the table for any code, negative ones included: 12 gives entry
// 4.
Color mark_color(int code) {
    static const Color kMarks[8] = {{160, 160, 160, 255}, {224, 64, 64, 255},  {64, 192, 96, 255},  {240, 208, 48, 255},
                                    {48, 48, 48, 255},    {240, 240, 240, 255}, {240, 144, 48, 255}, {80, 128, 240, 255}};
    return kMarks[code & 7];
}

// The pointer stays valid, but the next underlay call overwrites what it points to.
const map_layer_packs_frame *map_layer_packs_last() { return &s_last; }

// A hash of both stores' state, which changes when packs are added, shown or hidden, loaded or
// fail. A caller can compare it with an earlier value to tell whether a kept drawing is out of
// date.
uint64_t map_layer_packs_key() {
    uint64_t h = 0;
    auto mix = [&h](uint64_t v) { h = vcc_hash(&v, sizeof v, h); };
    for (const map_packs *st : {client_map_packs(), s_base}) {
        if (!st) {
            // Marks a store that doesn't exist yet, so its later creation changes the key.
            mix(~0ull);
            continue;
        }
        mix(st->generation);
        mix(st->shown);
        mix((uint64_t)st->count);
        for (int i = 0; i < st->count; i++) {
            const map_packs_entry &e = st->entries[i];
            // Gives each flag its own bit: a usable, loaded pack contributes 4, and one whose body
            // failed contributes 2.
            mix((uint64_t)e.unusable | (uint64_t)e.body_failed << 1 | (uint64_t)e.pack.body_loaded << 2);
        }
    }
    return h;
}

void map_layer_packs_underlay(void *, vui_map_view *view, Rectangle r) {
    // Cleared ahead of every early return, so the queries never report an older frame's places or
    // attribution.
    s_last = map_layer_packs_frame{};
    s_drawn.clear();
    if (!view) return;
    map_packs *inst = client_map_packs();
    map_packs *base = base_store();
    if (inst->count == 0 && base->count == 0) return;
    frame_ctx fc;
    vui_map_proj(&fc.p, view, r);
    fc.r = r;
    fc.inst = inst;
    fc.base = base;
    fc.H = r.height / fc.p.ky * kKmPerDegLat;
    const double hh = r.height / 2.0 / fc.p.ky, hw = r.width / 2.0 / fc.p.kx;
    const double south = fc.p.clat - hh, north = fc.p.clat + hh, west = fc.p.clon - hw, east = fc.p.clon + hw;
    const bool with_base = base->count > 0;
    // Above 6000 km, or 1500 without base packs, nothing in the tables would be selected.
    if (fc.H > (with_base ? 6000 : 1500)) return;
    const double t_load = draw_stats_now_ms();
    // Has to come before selection, which skips packs whose body isn't loaded. Its time is kept
    // apart from the drawing time measured further down.
    int in_view = with_base ? map_packs_touch_view(base, south, north, west, east) : 0;
    const bool installed_too = fc.H <= 1500;
    if (installed_too) in_view += map_packs_touch_view(inst, south, north, west, east);
    s_longest_load_ms = std::max(s_longest_load_ms, draw_stats_now_ms() - t_load);
    s_last.packs_in_view = in_view;
    if (in_view == 0) return;
    // Counted after the packs were touched, so a load that failed in this very frame already
    // affects the cover.
    const int failures = body_failures(inst);
    if (inst->generation != s_cover_gen || failures != s_cover_failures) {
        map_packs_cover_build(inst, &s_cover);
        s_cover_gen = inst->generation;
        s_cover_failures = failures;
    }
    const bool timed = draw_stats_on();
    if (timed) draw_stats_finish();
    const double t0 = draw_stats_now_ms();
    // Clearing keeps the vectors' memory, so later frames seldom need to allocate.
    for (auto &l : s_lists) l.clear();
    s_labels.clear();
    s_placed.clear();
    s_attr.clear();
    if (with_base) select_from(base, true, fc, south, north, west, east);
    if (installed_too) select_from(inst, false, fc, south, north, west, east);
    for (const kind_ref &k : LINE_ORDER)
        for (const sel &s : s_lists[k.layer * 32 + k.cls]) draw_line_feature(fc, s);
    // Later classes are drawn over earlier ones, here and for places below.
    for (int c = 1; c <= 23; c++)
        for (const sel &s : s_lists[MAPPACK_SEA_MARKS * 32 + c]) draw_sea_mark(fc, s);
    for (int c = 1; c <= 9; c++)
        for (const sel &s : s_lists[MAPPACK_PLACES * 32 + c]) draw_place(fc, s);
    // Comes after all symbols, so names lie on top and every label competes at once, whichever
    // layer queued it.
    place_labels(r);
    std::string line;
    for (const std::string &a : s_attr) line += (line.empty() ? "" : "; ") + a;
    // Joined texts too long for the buffer are cut off.
    std::snprintf(s_last.attribution, sizeof s_last.attribution, "%s", line.c_str());
    if (timed) draw_stats_finish();
    s_last.ms = draw_stats_now_ms() - t0;
    if (timed && (int)s_samples.size() < kSamplesMax) s_samples.push_back(sample{(float)fc.H, (float)s_last.ms, s_last.points});
}

// Matches without regard to case within 30 pixels, as 900 is 30 squared: an offset of 18 and 24
// gives 324 + 576 = 900 and still counts. It lets a caller avoid drawing a place a second time.
bool map_layer_packs_place_drawn(void *, const char *name, float x, float y) {
    if (!name) return false;
    for (const place_drawn &p : s_drawn) {
        const float dx = p.x - x, dy = p.y - y;
        if (dx * dx + dy * dy <= 900 && strcasecmp(p.name.c_str(), name) == 0) return true;
    }
    return false;
}

// Works from the view it is given, not from the last frame. Base packs don't count, and neither do
// views above 600 km. A pack whose body isn't loaded yet counts, as only its cells are needed; one
// whose body failed doesn't.
bool map_layer_packs_covers(const vui_map_view *view, Rectangle r) {
    map_packs *inst = client_map_packs();
    if (!view || !inst->shown || inst->count == 0) return false;
    map_proj p;
    vui_map_proj(&p, view, r);
    if (r.height / p.ky * kKmPerDegLat > 600) return false;
    const double hh = r.height / 2.0 / p.ky, hw = r.width / 2.0 / p.kx;
    for (int i = 0; i < inst->count; i++) {
        const map_packs_entry &e = inst->entries[i];
        if (e.unusable || e.body_failed) continue;
        for (uint32_t c = 0; c < e.pack.cell_count; c++)
            if (map_packs_cell_in_view(&e.pack.cells[c], p.clat - hh, p.clat + hh, p.clon - hw, p.clon + hw)) return true;
    }
    return false;
}

// Shows the credits of the last underlay call, so it belongs after that call in the same frame.
// The text sits 4 pixels in and 2 down from the panel's corner.
void map_layer_packs_draw_attribution(Rectangle r) {
    if (!s_last.attribution[0]) return;
    const int w = vs_text_w_r(s_last.attribution, 0), h = vs_text_h(0);
    const float right = r.x + r.width, bottom = r.y + r.height;
    vcr_DrawRectangleRec(Rectangle{right - w - 12, bottom - h - 26, (float)w + 8, (float)h + 4}, map_color(MAP_C_ATTR_BG));
    vs_text_r(s_last.attribution, (int)(right - w - 8), (int)(bottom - h - 24), 0, map_color(MAP_C_ATTR_TEXT));
}

// Prints nothing if no frame was timed. Otherwise it sorts the samples into bands by view height
// and prints one line for each band that has any, then the loading figures.
void map_layer_packs_stats_report() {
    if (s_samples.empty()) return;
    struct band {
        const char *name;
        float lo, hi;
    };
    static const band kBands[4] = {{"street (under 8 km)", 0, 8},
                                   {"town (8-40 km)", 8, 40},
                                   {"county (40-200 km)", 40, 200},
                                   {"state (200-1500 km)", 200, 2000}};
    std::vector<float> ms;
    for (const band &b : kBands) {
        ms.clear();
        long sum = 0;
        int maxp = 0;
        for (const sample &s : s_samples)
            if (s.h >= b.lo && s.h < b.hi) {
                ms.push_back(s.ms);
                sum += s.points;
                maxp = std::max(maxp, s.points);
            }
        // Also keeps the mean below from dividing by zero.
        if (ms.empty()) continue;
        const int n = (int)ms.size();
        double med = 0, p95 = 0, mx = 0;
        draw_stats_figures(ms.data(), n, &med, &p95, &mx);
        std::printf("draw-stats map packs %s: %d frames, median %.2f ms, p95 %.2f ms, max %.2f ms, points drawn mean "
                    "%ld max %d\n",
                    b.name, n, med, p95, mx, sum / n, maxp);
    }
    const map_packs *inst = client_map_packs();
    std::printf("draw-stats map packs loading: longest %.1f ms; %d packs installed, %.1f MB of bodies loaded\n",
                s_longest_load_ms, inst->count, map_packs_loaded_bytes(inst) / 1048576.0);
    std::fflush(stdout);
}
