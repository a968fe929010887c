#include "client/map/vui_map.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/core/client_platform.h"
#include "client/core/geo.h"
#include "client/toolkit/draw_stats.h"
#include "client/map/map_colors.h"
#include "client/rl/rl_math.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_time.h"

namespace {

struct map_shape {
    uint8_t kind = 0, cls = 0;
    uint32_t name_at = 0, name_len = 0;
    uint32_t point_at = 0, point_count = 0;  // in floats / points of the shared arrays
    float min_lon = 1e9f, min_lat = 1e9f, max_lon = -1e9f, max_lat = -1e9f;
};

struct base_map {
    map_shape *shapes = nullptr;
    char *names = nullptr;
    float *points = nullptr;  // longitude, latitude pairs
    int32_t *cities = nullptr;  // kind-5 shapes, most important class first
    int shape_count = 0, city_count = 0;
    bool loaded = false;
};

base_map s_map;

constexpr int kStripPoints = 2048;
constexpr int kTerminatorPoints = 1024;
constexpr int kLabelsMax = 160;
constexpr int kSamplesMax = 20000;

Vector2 s_strip[kStripPoints];
Rectangle s_labels[kLabelsMax];
int s_label_n = 0;
// The cities drawn this frame, for drawing them in three passes.
struct city_mark {
    float x, y, dot;  // dot 0: a square
    int32_t label;    // shape index of a placed label, -1 for none
};
city_mark *s_marks = nullptr;
int s_marks_cap = 0;

double s_sun_lat = 0, s_sun_lon = 0;
int64_t s_sun_at = -1;

struct map_sample {
    float degrees, ms;
};
map_sample *s_samples = nullptr;
int s_sample_n = 0;

uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

bool file_exists(const char *p) {
    struct stat st {};
    return stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

void free_map() {
    free(s_map.shapes);
    free(s_map.names);
    free(s_map.points);
    free(s_map.cities);
    s_map = base_map{};
    free(s_marks);
    s_marks = nullptr;
    s_marks_cap = 0;
}

// The whole file, or null (with its size in *n, -1 when it cannot be read).
uint8_t *read_all(const char *path, long *n) {
    *n = -1;
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    uint8_t *data = nullptr;
    if (fseek(f, 0, SEEK_END) == 0) {
        const long size = ftell(f);
        if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) {
            data = static_cast<uint8_t *>(malloc(size ? size : 1));
            if (data && fread(data, 1, size, f) == (size_t)size) {
                *n = size;
            } else {
                free(data);
                data = nullptr;
            }
        }
    }
    fclose(f);
    return data;
}

// Builds the tables from the file's bytes; false (nothing kept) for a record past the end or
// a failed allocation.
bool build_tables(const uint8_t *d, uint64_t size, uint32_t count) {
    // First pass: record bounds in 64 bits (a point count times 8 overflows 32 bits).
    uint64_t pos = 12, names = 0, points = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (pos + 8 > size) return false;
        const uint64_t nl = (uint64_t)d[pos + 2] | (uint64_t)d[pos + 3] << 8;
        const uint64_t pc = le32(d + pos + 4);
        const uint64_t end = pos + 8 + nl + pc * 8;
        if (end > size) return false;
        names += nl;
        points += pc;
        pos = end;
    }
    base_map m;
    m.shapes = static_cast<map_shape *>(calloc(count, sizeof(map_shape)));
    m.points = static_cast<float *>(malloc(std::max<uint64_t>(1, points * 2) * sizeof(float)));
    m.names = static_cast<char *>(calloc(names + 1, 1));
    if (!m.shapes || !m.points || !m.names) {
        free(m.shapes);
        free(m.points);
        free(m.names);
        return false;
    }
    pos = 12;
    uint64_t name_at = 0, point_at = 0;
    for (uint32_t i = 0; i < count; i++) {
        map_shape &s = m.shapes[i];
        s = map_shape{};
        s.kind = d[pos];
        s.cls = d[pos + 1];
        const uint32_t nl = (uint32_t)d[pos + 2] | (uint32_t)d[pos + 3] << 8;
        const uint32_t pc = le32(d + pos + 4);
        memcpy(m.names + name_at, d + pos + 8, nl);
        s.name_at = (uint32_t)name_at;
        s.name_len = nl;
        name_at += nl;
        const uint8_t *p = d + pos + 8 + nl;
        s.point_at = (uint32_t)point_at;
        s.point_count = pc;
        for (uint32_t k = 0; k < pc; k++) {
            float lon, lat;
            memcpy(&lon, p + 8 * k, 4);
            memcpy(&lat, p + 8 * k + 4, 4);
            m.points[2 * (point_at + k)] = lon;
            m.points[2 * (point_at + k) + 1] = lat;
            s.min_lon = std::min(s.min_lon, lon);
            s.max_lon = std::max(s.max_lon, lon);
            s.min_lat = std::min(s.min_lat, lat);
            s.max_lat = std::max(s.max_lat, lat);
        }
        point_at += pc;
        pos += 8 + nl + (uint64_t)pc * 8;
        if (s.kind == VUI_MAP_CITY) m.city_count++;
    }
    m.cities = static_cast<int32_t *>(malloc(std::max(1, m.city_count) * sizeof(int32_t)));
    if (!m.cities) {
        free(m.shapes);
        free(m.points);
        free(m.names);
        return false;
    }
    // Counting sort on the class byte, stable: file order within a class.
    int starts[257] = {};
    for (uint32_t i = 0; i < count; i++)
        if (m.shapes[i].kind == VUI_MAP_CITY) starts[m.shapes[i].cls + 1]++;
    for (int c = 0; c < 256; c++) starts[c + 1] += starts[c];
    for (uint32_t i = 0; i < count; i++)
        if (m.shapes[i].kind == VUI_MAP_CITY) m.cities[starts[m.shapes[i].cls]++] = (int32_t)i;
    m.shape_count = (int)count;
    m.loaded = true;
    s_map = m;
    return true;
}

const char *shape_name(const map_shape &s, char *buf, size_t cap) {
    const size_t n = std::min<size_t>(s.name_len, cap - 1);
    memcpy(buf, s_map.names + s.name_at, n);
    buf[n] = 0;
    return buf;
}

Color with_alpha(Color c, int a) {
    c.a = (unsigned char)std::max(0, std::min(255, a));
    return c;
}

int kind_role(uint8_t kind, uint8_t cls) {
    switch (kind) {
        case VUI_MAP_COUNTRY: return MAP_C_COUNTRY;
        case VUI_MAP_COAST: return MAP_C_COAST;
        case VUI_MAP_LAKE: return MAP_C_LAKE;
        case VUI_MAP_STATE: return MAP_C_STATE;
        case VUI_MAP_RIVER: return MAP_C_RIVER;
        case VUI_MAP_WORLD_ROAD: return MAP_C_WROAD_FREEWAY + (cls - 1);
        default: return MAP_C_MARKER_LABEL;
    }
}

void draw_lines(const map_proj &p, Rectangle r, double detail, bool muted) {
    const double hh = r.height / 2.0 / p.ky, hw = r.width / 2.0 / p.kx;
    const double top = p.clat + hh, bottom = p.clat - hh;
    const double seam = map_proj_seam_px(&p);
    static const double kRoadT[4] = {0, 10, 28, 60};
    for (int i = 0; i < s_map.shape_count; i++) {
        const map_shape &s = s_map.shapes[i];
        if (s.kind == VUI_MAP_CITY) continue;
        Color c = map_color(kind_role(s.kind, s.cls));
        if (s.kind == VUI_MAP_WORLD_ROAD) {
            if (muted || s.cls < 1 || s.cls > 3 || detail < kRoadT[s.cls]) continue;
            const double t = kRoadT[s.cls];
            c = with_alpha(c, (int)(std::min(1.0, (detail - t) / t) * 95 + 160));
            if ((s.max_lon - s.min_lon) * p.kx < 4 && (s.max_lat - s.min_lat) * p.ky < 4) continue;
        } else if (muted && s.kind != VUI_MAP_COUNTRY) {
            c = with_alpha(c, 80);
        }
        if (s.point_count < 2) continue;
        if (s.min_lat > top || s.max_lat < bottom) continue;
        if (hw < 180) {
            bool meets = false;
            for (int j = -1; j <= 1 && !meets; j++)
                meets = s.max_lon >= p.clon - hw + 360 * j && s.min_lon <= p.clon + hw + 360 * j;
            if (!meets) continue;
        }
        const float *pts = s_map.points + 2 * s.point_at;
        // The projection's wrap taken once for a shape whose points it moves alike.
        double turn = 0;
        const bool one_turn = map_proj_turn(&p, s.min_lon, s.max_lon, &turn);
        const uint32_t count = s.point_count;
        int n = 0;
        Vector2 last = {0, 0};  // the last point kept, s_strip[n - 1] while n > 0
        auto walk = [&](auto project) {
            for (uint32_t k = 0; k < count; k++) {
                double x, y;
                project(pts[2 * k + 1], pts[2 * k], &x, &y);
                if (n > 0 && std::fabs(x - last.x) > seam) {
                    if (n >= 2) vcr_DrawLineStrip(s_strip, n, c);
                    n = 0;
                }
                // A point within 0.8 pixel of the last one kept adds nothing to the picture (the
                // shape's last point is always kept): the world view then draws far fewer segments.
                if (n > 0 && k + 1 < count && std::fabs(x - last.x) < 0.8 && std::fabs(y - last.y) < 0.8) continue;
                if (n == kStripPoints) {
                    vcr_DrawLineStrip(s_strip, n, c);
                    s_strip[0] = s_strip[n - 1];
                    n = 1;
                }
                last = Vector2{(float)x, (float)y};
                s_strip[n++] = last;
            }
        };
        if (one_turn)
            walk([&](double lat, double lon, double *x, double *y) { map_proj_fwd_turned(&p, lat, lon, turn, x, y); });
        else
            walk([&](double lat, double lon, double *x, double *y) { map_proj_fwd(&p, lat, lon, x, y); });
        // A ring smaller than the thinning closes on its first point: a line of no length, which
        // draws no pixel (a wide view has thousands of such lakes and islets).
        const bool no_length = n == 2 && s_strip[0].x == s_strip[1].x && s_strip[0].y == s_strip[1].y;
        if (n >= 2 && !no_length) vcr_DrawLineStrip(s_strip, n, c);
    }
}

bool overlaps(const Rectangle &a, const Rectangle &b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

void draw_cities(const map_proj &p, Rectangle r, const vui_map_view *v, double detail) {
    if (s_marks_cap < s_map.city_count) {
        city_mark *grown = static_cast<city_mark *>(realloc(s_marks, s_map.city_count * sizeof(city_mark)));
        if (!grown) return;
        s_marks = grown;
        s_marks_cap = s_map.city_count;
    }
    int marks = 0;
    for (int ci = 0; ci < s_map.city_count; ci++) {
        const map_shape &s = s_map.shapes[s_map.cities[ci]];
        if (s.point_count == 0) continue;
        const float *pt = s_map.points + 2 * s.point_at;
        double x, y;
        map_proj_fwd(&p, pt[1], pt[0], &x, &y);
        if (x < r.x - 2 || x > r.x + r.width + 2 || y < r.y - 2 || y > r.y + r.height + 2) continue;
        char name[64];
        shape_name(s, name, sizeof name);
        if (v->place_drawn && name[0] && v->place_drawn(v->user, name, (float)x, (float)y)) continue;
        const int c = s.cls;
        float dot = 0;
        if (c == 0) {
            dot = 3.5f;
        } else if (c == 1) {
            if (detail < 1.5) continue;
            dot = 3.5f;
        } else if (c <= 3) {
            if (detail < 1.5 * c) continue;
            dot = 2.5f;
        } else if (c <= 10) {
            if (detail < 1.5 * c) continue;
        } else {
            if (detail < 15) continue;
        }
        city_mark &mk = s_marks[marks++];
        mk = city_mark{(float)x, (float)y, dot, -1};
        const double need = c == 0 ? 0 : 3.0 * std::min(c, 10);
        if (detail < need || !name[0] || s_label_n >= kLabelsMax) continue;
        const Rectangle box = {(float)x + 3, (float)y - 8, (float)vs_text_w_r(name, 0) + 4, 14};
        bool free_room = true;
        for (int k = 0; k < s_label_n && free_room; k++) free_room = !overlaps(box, s_labels[k]);
        if (!free_room) continue;
        s_labels[s_label_n++] = box;
        mk.label = s_map.cities[ci];
    }
    // The dots, their outlines, then the labels: each pass one run of like shapes for the
    // rasteriser. Labels never overlap each other, and lie over every dot.
    const Color black = {0, 0, 0, 255}, dot_c = map_color(MAP_C_CITY_DOT);
    for (int i = 0; i < marks; i++) {
        const city_mark &mk = s_marks[i];
        if (mk.dot > 0)
            vcr_DrawCircleV(Vector2{mk.x, mk.y}, mk.dot, dot_c);
        else
            vcr_DrawRectangle((int)mk.x - 2, (int)mk.y - 2, 4, 4, black);
    }
    for (int i = 0; i < marks; i++) {
        const city_mark &mk = s_marks[i];
        if (mk.dot > 0)
            vcr_DrawCircleLinesV(Vector2{mk.x, mk.y}, mk.dot, black);
        else
            vcr_DrawRectangle((int)mk.x - 1, (int)mk.y - 1, 2, 2, dot_c);
    }
    const Color halo = map_color(MAP_C_LABEL_HALO), label_c = map_color(MAP_C_CITY_LABEL);
    for (int i = 0; i < marks; i++) {
        const city_mark &mk = s_marks[i];
        if (mk.label < 0) continue;
        char name[64];
        shape_name(s_map.shapes[mk.label], name, sizeof name);
        vs_text_r(name, (int)mk.x + 5, (int)mk.y - 5, 0, halo);
        vs_text_r(name, (int)mk.x + 5, (int)mk.y - 6, 0, label_c);
    }
}

// The subsolar point, taken again once a minute.
void sun_update() {
    // Moved at each new minute of the clock, in the frame the taskbar's minute draws whole anyway:
    // an idle map then draws no whole frame of its own for the night shade.
    const int64_t now = (int64_t)time(nullptr);
    if (s_sun_at < 0 || now / 60 != s_sun_at / 60) {
        geo_subsolar(now, &s_sun_lat, &s_sun_lon);
        s_sun_at = now;
    }
}

// The rows [top, bottom) of one column of the night shade, two pixels wide.
struct shade_column {
    int top, bottom;
};

// Shades the rows within [lo, hi) of n touching columns starting at x, each pixel once: the rows
// all of them share as one rectangle, then what is left above and below it the same way; where
// they share fewer than a few rows, each half of the columns on its own. The same pixels as a
// rectangle a column, in far fewer partly covered blocks for the rasteriser (a column two pixels
// wide leaves most of every block it crosses empty).
void shade_columns(const shade_column *c, int n, int x, int lo, int hi, Color shade) {
    constexpr int kShared = 4;
    auto empty = [&](const shade_column &k) { return std::max(k.top, lo) >= std::min(k.bottom, hi); };
    while (n > 0 && empty(c[0])) c++, n--, x += 2;
    while (n > 0 && empty(c[n - 1])) n--;
    if (n == 0) return;
    int a = lo, b = hi;
    for (int i = 0; i < n; i++) a = std::max(a, c[i].top), b = std::min(b, c[i].bottom);
    if (b - a < kShared && n > 1) {
        shade_columns(c, n / 2, x, lo, hi, shade);
        shade_columns(c + n / 2, n - n / 2, x + 2 * (n / 2), lo, hi, shade);
        return;
    }
    vcr_DrawRectangle(x, a, 2 * n, b - a, shade);
    shade_columns(c, n, x, lo, a, shade);
    shade_columns(c, n, x, b, hi, shade);
}

void draw_night(const map_proj &p, Rectangle r) {
    const double d2r = M_PI / 180.0;
    const double top = std::min(90.0, p.clat + r.height / 2.0 / p.ky) * d2r;
    const double bottom = std::max(-90.0, p.clat - r.height / 2.0 / p.ky) * d2r;
    const double delta = s_sun_lat * d2r;
    const Color shade = map_color(MAP_C_NIGHT_SHADE);
    static Vector2 term[kTerminatorPoints];
    static bool brk[kTerminatorPoints];
    int tn = 0;
    bool prev_crossed = false;
    // Neighbouring columns in full night are filled as one rectangle, and neighbouring columns the
    // terminator crosses are shaded together: the same pixels, far fewer shapes for the rasteriser.
    float dark_from = 0, x = r.x;
    bool dark = false;
    auto end_dark = [&] {
        if (dark) vcr_DrawRectangle((int)dark_from, (int)r.y, (int)x - (int)dark_from, (int)r.height, shade);
        dark = false;
    };
    // The touching columns the terminator crosses, shaded together when the run ends.
    static shade_column cols[kTerminatorPoints];
    int cols_x = 0, cols_n = 0, cols_lo = 0, cols_hi = 0;
    auto end_cols = [&] {
        if (cols_n > 0) shade_columns(cols, cols_n, cols_x, cols_lo, cols_hi, shade);
        cols_n = 0;
    };
    auto column = [&](int cx, int cy, int ch) {
        if (cols_n > 0 && (cx != cols_x + 2 * cols_n || cols_n == kTerminatorPoints)) end_cols();
        if (cols_n == 0) cols_x = cx, cols_lo = cy, cols_hi = cy + ch;
        cols[cols_n++] = shade_column{cy, cy + ch};
        cols_lo = std::min(cols_lo, cy);
        cols_hi = std::max(cols_hi, cy + ch);
    };
    for (; x - r.x < r.width; x += 2) {
        double lon = 0;
        map_proj_inv(&p, x, p.cy, nullptr, &lon);
        const double cos_h = std::cos((lon - s_sun_lon) * d2r);
        const double e_top = std::cos(top) * std::cos(delta) * cos_h + std::sin(top) * std::sin(delta);
        const double e_bot = std::cos(bottom) * std::cos(delta) * cos_h + std::sin(bottom) * std::sin(delta);
        if (e_top < 0 && e_bot < 0) {
            end_cols();
            if (!dark) dark_from = x;
            dark = true;
            prev_crossed = false;
            continue;
        }
        end_dark();
        if (e_top > 0 && e_bot > 0) {
            end_cols();
            prev_crossed = false;
            continue;
        }
        const double lat = std::fabs(delta) <= 1e-5 ? 0.0 : std::atan(-cos_h / std::tan(delta)) / d2r;
        double y = 0;
        map_proj_fwd(&p, lat, lon, nullptr, &y);
        y = std::max((double)r.y, std::min((double)(r.y + r.height), y));
        if (e_top > 0)
            column((int)x, (int)y, (int)(r.y + r.height - y));
        else
            column((int)x, (int)r.y, (int)(y - r.y));
        if (tn < kTerminatorPoints) {
            brk[tn] = !prev_crossed;
            term[tn++] = Vector2{x, (float)y};
        }
        prev_crossed = true;
    }
    end_dark();
    end_cols();
    // The terminator twice, a row apart, each unbroken stretch of it one strip.
    const Color tc = map_color(MAP_C_TERMINATOR);
    static Vector2 strip[kTerminatorPoints];
    for (int pass = 0; pass < 2; pass++) {
        int n = 0;
        for (int i = 0; i <= tn; i++) {
            if (i == tn || brk[i]) {
                if (n >= 2) vcr_DrawLineStrip(strip, n, tc);
                n = 0;
                if (i == tn) break;
            }
            strip[n++] = Vector2{term[i].x, term[i].y + pass};
        }
    }
}

void draw_status(const map_proj &p, Rectangle r, const vui_map_view *v) {
    const float bottom = r.y + r.height;
    vcr_DrawRectangleRec(Rectangle{r.x, bottom - VUI_MAP_STRIP_H, r.width, VUI_MAP_STRIP_H},
                         map_color(MAP_C_STRIP_BG));
    char text[96];
    if (p.ky >= 100)
        std::snprintf(text, sizeof text, "center %.4f,%.4f  zoom %.0f px/deg", v->clat, v->clon, v->zoom);
    else
        std::snprintf(text, sizeof text, "center %.2f,%.2f  zoom %.2f px/deg", v->clat, v->clon, v->zoom);
    const Color tc = map_color(MAP_C_STRIP_TEXT);
    vs_text_r(text, (int)r.x + 6, (int)bottom - 16, 0, tc);
    const double km_per_px = map_proj_m_per_px(&p) / 1000.0;
    const double q = km_per_px * 120.0;
    if (!(q > 0)) return;
    double unit = 1;
    while (q >= 10 * unit) unit *= 10;
    while (q < unit && unit > 0.001) unit /= 10;
    const double len = q >= 5 * unit ? 5 * unit : q >= 2 * unit ? 2 * unit : unit;
    const int px = (int)std::floor(len / km_per_px + 0.5);
    // The bar stands at the right end of the strip left uncovered: left of an area on top of the
    // map that reaches over the strip's end (the link tree).
    float edge = r.x + r.width;
    for (const Rectangle &b : v->blocked)
        if (b.width > 0 && b.x < edge && b.x + b.width >= edge && b.y < bottom &&
            b.y + b.height > bottom - VUI_MAP_STRIP_H)
            edge = b.x;
    const float right = edge - 8;
    const float left = right - px;
    if (px <= 7 || left <= r.x + vs_text_w_r(text, 0) + 6 + 30) return;
    const float y = bottom - 8;
    vcr_DrawLineV(Vector2{left, y}, Vector2{right, y}, tc);
    vcr_DrawLineV(Vector2{left, y - 3}, Vector2{left, y + 1}, tc);
    vcr_DrawLineV(Vector2{right, y - 3}, Vector2{right, y + 1}, tc);
    char label[32];
    if (len >= 1)
        std::snprintf(label, sizeof label, "%.0f km", len);
    else
        std::snprintf(label, sizeof label, "%.0f m", len * 1000);
    vs_text_r(label, (int)(left + (px - vs_text_w_r(label, 0)) / 2.0f), (int)(bottom - 17), 0, tc);
}

void draw_readout(Rectangle r, const vui_map_view *v, Vector2 m, double lat, double lon) {
    const Color ch = map_color(MAP_C_CROSSHAIR);
    vcr_DrawLineV(Vector2{m.x - 6, m.y}, Vector2{m.x + 6, m.y}, ch);
    vcr_DrawLineV(Vector2{m.x, m.y - 6}, Vector2{m.x, m.y + 6}, ch);
    char grid[16] = "";
    geo_latlon_to_grid(lat, lon, 6, grid, sizeof grid);
    char hm[16] = "";
    const int64_t now = (int64_t)time(nullptr);
    vui_format_epoch(now + (int64_t)std::llround(240.0 * lon), VUI_T_HM, now, hm, sizeof hm);
    char l1[96], l2[64] = "";
    std::snprintf(l1, sizeof l1, "%.3f, %.3f  %s  ~%s", lat, lon, grid, hm);
    if (v->has_ref)
        std::snprintf(l2, sizeof l2, "%.0f km  %.0f deg", geo_distance_km(v->ref_lat, v->ref_lon, lat, lon),
                      geo_bearing_deg(v->ref_lat, v->ref_lon, lat, lon));
    const int th = vs_text_h(0);
    const float w = (float)std::max(vs_text_w_r(l1, 0), l2[0] ? vs_text_w_r(l2, 0) : 0);
    const float h = l2[0] ? 2.0f * th + 2 : (float)th;
    // Right and below the pointer, else the first of left-below, right-above and left-above that
    // lies inside the map (above its status strip) and clear of the areas on top of it; where none
    // is, the side away from the map's edge.
    const float right = m.x + 10, left = m.x - 10 - w, below = m.y + 10, above = m.y - 10 - h;
    const float edge_x = r.x + r.width - 3, edge_y = r.y + r.height - 21;
    float x = right + w >= edge_x ? left : right, y = below + h >= edge_y ? above : below;
    const Vector2 places[4] = {{right, below}, {left, below}, {right, above}, {left, above}};
    for (const Vector2 &at : places) {
        bool clear = at.x >= r.x && at.y >= r.y && at.x + w < edge_x && at.y + h < edge_y;
        // The text lands on whole pixels, its halo one right and below.
        const Rectangle box{std::floor(at.x), std::floor(at.y), w + 2, h + 2};
        for (const Rectangle &b : v->blocked)
            if (b.width > 0 && CheckCollisionRecs(box, b)) clear = false;
        if (clear) {
            x = at.x;
            y = at.y;
            break;
        }
    }
    const Color halo = map_color(MAP_C_READOUT_HALO), tc = map_color(MAP_C_READOUT);
    const char *lines[2] = {l1, l2};
    for (int i = 0; i < 2; i++) {
        if (!lines[i][0]) continue;
        const int ly = (int)y + i * (th + 2);
        if (halo.a) vs_text_r(lines[i], (int)x + 1, ly + 1, 0, halo);
        vs_text_r(lines[i], (int)x, ly, 0, tc);
    }
}

// The ocean, the base map's lines, the underlay, the cities and the night shade: everything the
// widget draws under the markers, inside the map's clip.
void draw_still(const map_proj &p, Rectangle r, vui_map_view *v, double detail) {
    vcr_DrawRectangleRec(r, map_color(MAP_C_OCEAN));
    vs_scissor_begin(r);
    if (s_map.loaded) {
        const bool timed = draw_stats_on();
        double t0 = 0;
        if (timed) {
            draw_stats_finish();
            t0 = draw_stats_now_ms();
        }
        draw_lines(p, r, detail, v->muted);
        if (timed) {
            draw_stats_finish();
            if (!s_samples) s_samples = static_cast<map_sample *>(calloc(kSamplesMax, sizeof(map_sample)));
            if (s_samples && s_sample_n < kSamplesMax)
                s_samples[s_sample_n++] = {(float)(r.height / p.ky), (float)(draw_stats_now_ms() - t0)};
        }
    } else {
        vs_text_r("(map data not loaded)", (int)r.x + 12, (int)r.y + 12, 1, map_color(MAP_C_NODATA_TEXT));
    }
    if (v->underlay) v->underlay(v->user, v, r);
    s_label_n = 0;
    if (s_map.loaded && v->show_cities && !v->muted) draw_cities(p, r, v, detail);
    draw_night(p, r);
}

// What the still layers' picture depends on besides the loaded base map: while all of it stays
// the same, the picture drawn last is put back instead of drawing them again.
struct still_key {
    const vui_map_view *view = nullptr;
    int32_t id = 0;
    float rx = 0, ry = 0, rw = 0, rh = 0;
    double clat = 0, clon = 0, zoom = 0;
    bool muted = false, cities = false;
    int shapes = 0, theme = 0, text_size = 0;
    double sun_lat = 0, sun_lon = 0;
    void (*underlay)(void *, vui_map_view *, Rectangle) = nullptr;
    bool (*place_drawn)(void *, const char *, float, float) = nullptr;
    void *user = nullptr;
    uint64_t underlay_key = 0;
    float camera[16] = {};
    int target_w = 0, target_h = 0;
    float clip_scale = 0;
    bool operator==(const still_key &) const = default;
};

// A kept picture: a render texture of the screen's size drawn as the screen is, so its pixels
// inside the map are the ones a direct draw gives. The still layers have one (opaque); the
// caller's layers over the markers have another (transparent, put back by its coverage).
struct still_picture {
    RenderTexture2D rt{};
    still_key key;
    uint64_t extra = 0;  // the caller's key, for a layer
    bool valid = false;
    still_key seen;  // the last frame's, drawn on the screen while the view moves
    uint64_t seen_extra = 0;
    bool seen_valid = false;
    bool keep = true;
    uint64_t draws = 0;
    uint64_t content = 0;  // counts the changes of what the picture shows, for the text sum
    double used_at = 0;    // when a frame last drew or put it back (GetTime)
} s_still, s_marker_pic, s_layer;

still_key still_key_of(int32_t id, Rectangle r, const vui_map_view *v, const Matrix &m, int tw, int th) {
    still_key k;
    k.view = v;
    k.id = id;
    k.rx = r.x, k.ry = r.y, k.rw = r.width, k.rh = r.height;
    k.clat = v->clat, k.clon = v->clon, k.zoom = v->zoom;
    k.muted = v->muted;
    k.cities = v->show_cities;
    k.shapes = s_map.loaded ? s_map.shape_count : -1;
    k.theme = map_theme_get();
    k.text_size = vs_text_size();
    k.sun_lat = s_sun_lat, k.sun_lon = s_sun_lon;
    k.underlay = v->underlay;
    k.place_drawn = v->place_drawn;
    k.user = v->user;
    k.underlay_key = v->underlay_key;
    const float16 f = MatrixToFloatV(m);
    memcpy(k.camera, f.v, sizeof k.camera);
    k.target_w = tw, k.target_h = th;
    k.clip_scale = vs_window_scale();
    return k;
}

void picture_forget(still_picture &pic) {
    pic.valid = false;
    pic.seen_valid = false;
}

// Puts pic back while key and extra are the ones it was drawn with, else draws into it first once
// they stay the same two frames in a row; draw() alone, directly, in a frame that changed them
// and when no picture can be kept (the map off whole pixels, the camera turned or skewed, no
// render texture). A transparent picture starts empty and is put back by its coverage, as its
// drawing's alpha builds up (the blend keeps colours premultiplied). draw() begins the map's clip
// and leaves it begun; so does this.
template <typename F>
void picture_draw(still_picture &pic, const char *what, int32_t id, Rectangle r, const vui_map_view *v, uint64_t extra,
                  bool transparent, F draw) {
    pic.used_at = GetTime();
    const Matrix m = rlGetMatrixModelview();
    const float k = m.m0, ox = m.m12, oy = m.m13;
    const float px = r.x * k + ox, py = r.y * k + oy, pw = r.width * k, ph = r.height * k;
    const int tw = GetRenderWidth(), th = GetRenderHeight();
    const bool whole = px == std::floor(px) && py == std::floor(py) && pw == std::floor(pw) && ph == std::floor(ph);
    // The texts of a picture that may be kept count as the picture's content number, however the
    // frame came by the picture: drawn, drawn into it or put back.
    auto held = [&] {
        vs_text_sum_hold(true);
        draw();
        vs_text_sum_hold(false);
        vs_text_sum_mix(reinterpret_cast<uintptr_t>(&pic) + pic.content);
    };
    auto direct = [&] {
        pic.draws++;
        held();
    };
    if (!pic.keep || !whole || k <= 0 || m.m5 != k || m.m1 != 0 || m.m4 != 0 || tw <= 0 || th <= 0) {
        picture_forget(pic);
        pic.draws++;
        return draw();
    }
    if (pic.rt.id != 0 && (pic.rt.texture.width != tw || pic.rt.texture.height != th)) {
        vcr_UnloadRenderTexture(pic.rt);
        pic.rt = RenderTexture2D{};
        pic.valid = false;
    }
    if (pic.rt.id == 0) {
        pic.rt = vcr_LoadRenderTexture(tw, th);
        if (pic.rt.id == 0) {
            pic.keep = false;
            std::fprintf(stderr, "[vui_map] no render texture of %d x %d: the %s is drawn in full every frame\n", tw,
                         th, what);
            return direct();
        }
        vcr_SetTextureFilter(pic.rt.texture, TEXTURE_FILTER_POINT);
        vcr_rl_texture_opaque_set(pic.rt.texture, !transparent);
    }
    const still_key key = still_key_of(id, r, v, m, tw, th);
    const bool kept = pic.valid && key == pic.key && extra == pic.extra;
    if (!kept && !(pic.seen_valid && key == pic.seen && extra == pic.seen_extra)) {
        // Changed since the last frame (a drag, a wheel step): drawn on the screen, as keeping a
        // picture the next frame will not use costs more; kept once a frame shows the same. That
        // frame is asked for (at once, with no animation's pace after it): the screen and a
        // texture round a few edge pixels each their own way, and the picture left on the screen
        // is then always the kept one.
        vui_request_one_frame();
        pic.seen = key;
        pic.seen_extra = extra;
        pic.seen_valid = true;
        pic.valid = false;
        pic.content++;
        return direct();
    }
    if (!kept) {
        // Drawn under the same camera and the map's clip alone; the window's clip applies when
        // the picture is put back.
        vs_scissor_suspend();
        vcr_BeginTextureMode(pic.rt);
        if (transparent) vcr_ClearBackground(Color{0, 0, 0, 0});
        const float16 f = MatrixToFloatV(m);
        vcr_rlMultMatrixf(f.v);
        vs_text_sum_hold(true);
        draw();
        vs_text_sum_hold(false);
        vs_scissor_end();
        vcr_EndTextureMode();
        vcr_rlMultMatrixf(f.v);
        vs_scissor_resume();
        pic.key = key;
        pic.extra = extra;
        pic.valid = true;
        pic.draws++;
    }
    // Where the layers were drawn, under the window's clip alone; the texture's rows run bottom up.
    const Rectangle src = {px, (float)th - (py + ph), pw, -ph};
    if (transparent) vcr_BeginBlendMode(BLEND_ALPHA_PREMULTIPLY);
    vcr_DrawTexturePro(pic.rt.texture, src, r, Vector2{0, 0}, 0, Color{255, 255, 255, 255});
    if (transparent) vcr_EndBlendMode();
    vs_text_sum_mix(reinterpret_cast<uintptr_t>(&pic) + pic.content);
    vs_scissor_begin(r);
}

// The still layers, through their kept picture. Leaves the map's clip begun.
void draw_still_kept(int32_t id, const map_proj &p, Rectangle r, vui_map_view *v, double detail) {
    sun_update();
    picture_draw(s_still, "map", id, r, v, 0, false, [&] { draw_still(p, r, v, detail); });
}

}  // namespace

void vui_map_keep_still(bool on) {
    s_still.keep = on;
    picture_forget(s_still);
    for (still_picture *pic : {&s_marker_pic, &s_layer}) {
        pic->keep = on;
        picture_forget(*pic);
    }
}

uint64_t vui_map_still_draws() { return s_still.draws; }

void vui_map_layer_kept(int32_t id, Rectangle r, const vui_map_view *view, uint64_t key, void (*draw)(void *user),
                        void *user) {
    picture_draw(s_layer, "layer over the markers", id, r, view, key, true, [&] {
        vs_scissor_begin(r);
        draw(user);
    });
    vs_scissor_end();
}

uint64_t vui_map_layer_draws() { return s_layer.draws; }

namespace {

// The file's header checked (a bad one told on standard error when say), then its tables built.
int load_bytes(const uint8_t *d, size_t n, bool say) {
    if (s_map.loaded) return 1;
    if (!d || n < 12) return 0;
    const uint32_t magic = le32(d), version = le32(d + 4), count = le32(d + 8);
    if (memcmp(d, "ZVMP", 4) != 0 || version > 3 || count == 0) {
        if (say)
            std::fprintf(stderr, "[vui_map] bad header magic=0x%x ver=%u shapes=%u\n", magic, version, count);
        return 0;
    }
    return build_tables(d, (uint64_t)n, count) ? 1 : 0;
}

}  // namespace

int vui_map_load(const char *path) {
    if (s_map.loaded) return 1;
    const char *want = path ? path : "map/world.bin";
    const char *exe = client_exe_dir();
    char cand[6][1024];
    std::snprintf(cand[0], sizeof cand[0], "%s", want);
    std::snprintf(cand[1], sizeof cand[1], "%s/resources/%s", exe, want);
    std::snprintf(cand[2], sizeof cand[2], "resources/%s", want);
    std::snprintf(cand[3], sizeof cand[3], "client/resources/%s", want);
    std::snprintf(cand[4], sizeof cand[4], "../resources/%s", want);
    std::snprintf(cand[5], sizeof cand[5], "%s/../../resources/%s", exe, want);
    const char *found = nullptr;
    for (int i = 0; i < 6 && !found; i++)
        if (file_exists(cand[i])) found = cand[i];
    if (!found) {
        std::fprintf(stderr, "[vui_map] %s not found; map widget will render empty.\n", want);
        return 0;
    }
    long n = -1;
    uint8_t *d = read_all(found, &n);
    if (!d || n < 12) {
        std::fprintf(stderr, "[vui_map] load failed for %s (%d bytes)\n", found, (int)std::max(0L, n));
        free(d);
        return 0;
    }
    const int ok = load_bytes(d, (size_t)n, true);
    free(d);
    return ok;
}

int vui_map_load_mem(const uint8_t *d, size_t n) { return load_bytes(d, n, false); }

void vui_map_unload() {
    free_map();
    for (still_picture *pic : {&s_still, &s_marker_pic, &s_layer}) {
        if (pic->rt.id != 0) vcr_UnloadRenderTexture(pic->rt);
        pic->rt = RenderTexture2D{};
        picture_forget(*pic);
    }
}
void vui_map_free_unseen(double idle_s) {
    const double now = GetTime();
    for (still_picture *pic : {&s_still, &s_marker_pic, &s_layer}) {
        if (pic->rt.id == 0 || now - pic->used_at < idle_s) continue;
        vcr_UnloadRenderTexture(pic->rt);
        pic->rt = RenderTexture2D{};
        picture_forget(*pic);
    }
}

bool vui_map_loaded() { return s_map.loaded; }
int vui_map_shape_count() { return s_map.shape_count; }
int vui_map_city_count() { return s_map.city_count; }

void vui_map_proj(map_proj *out, const vui_map_view *view, Rectangle r) {
    map_proj_make(out, view->clat, view->clon, view->zoom, r.x, r.y, r.width, r.height);
}

Vector2 vui_map_project(const vui_map_view *view, Rectangle r, double lat, double lon) {
    map_proj p;
    vui_map_proj(&p, view, r);
    double x, y;
    map_proj_fwd(&p, lat, lon, &x, &y);
    return Vector2{(float)x, (float)y};
}

void vui_map_unproject(const vui_map_view *view, Rectangle r, Vector2 pt, double *lat, double *lon) {
    map_proj p;
    vui_map_proj(&p, view, r);
    map_proj_inv(&p, pt.x, pt.y, lat, lon);
}

float vui_map_seam_px(const vui_map_view *view, Rectangle r) {
    map_proj p;
    vui_map_proj(&p, view, r);
    return (float)map_proj_seam_px(&p);
}

void vui_map_circle_px(const vui_map_view *view, Rectangle r, double lat, double metres, float *rx, float *ry) {
    map_proj p;
    vui_map_proj(&p, view, r);
    double x = 0, y = 0;
    map_proj_circle_px(&p, lat, metres, &x, &y);
    if (rx) *rx = (float)x;
    if (ry) *ry = (float)y;
}

int vui_map(int32_t id, Rectangle r, vui_map_view *v, const vui_map_marker *markers, int marker_count,
            double *out_lat, double *out_lon) {
    if (!v) return -1;
    if (v->zoom <= 0) {
        v->clat = 20;
        v->clon = 0;
        v->zoom = r.width / 360.0;
        v->show_cities = true;
    }
    v->zoom = map_proj_zoom_clamp(v->zoom, r.width);
    const double detail = v->zoom * std::max(0.25, std::min(r.width, r.height) / 640.0);
    const Vector2 m = vin_pos();
    bool hover = vui_mouse_in_scroll(r);
    for (const Rectangle &b : v->blocked)
        if (b.width > 0 && CheckCollisionPointRec(m, b)) hover = false;
    map_proj p;
    if (hover) {
        vui_widget_press_release(id, r);  // hot, and active on a press
        vin_scroll_surface(r);            // a finger's pan and fling move the map
        vui_map_proj(&p, v, r);
        Vector2 scroll = vin_take_scroll();
        float pinch = 1;
        Vector2 pan = {0, 0};
        if (vin_pinch(&pinch, &pan)) {
            scroll.x += pan.x;
            scroll.y += pan.y;
        } else {
            pinch = 1;
        }
        if (scroll.x != 0 || scroll.y != 0) {
            v->clat += scroll.y / p.ky;
            v->clon -= scroll.x / p.kx;
        }
        const float wheel = vin_wheel();
        if (wheel != 0 || pinch != 1) {
            const double z = map_proj_zoom_step(v->zoom, wheel, pinch, r.width);
            map_proj_zoom_about(&v->clat, &v->clon, v->zoom, z, r.x, r.y, r.width, r.height, m.x, m.y);
            v->zoom = z;
        }
        if (vin_pressed(0)) {
            v->dragging = true;
            v->drag_x = m.x;
            v->drag_y = m.y;
            v->drag_lon = v->clon;
            v->drag_lat = v->clat;
        }
    }
    if (v->dragging) {
        // The release's frame moves the map too: a move and the release read in one slow frame
        // still pan it to where the button came up.
        if (vin_down(0) || vin_released(0)) {
            map_proj_make(&p, v->drag_lat, v->drag_lon, v->zoom, r.x, r.y, r.width, r.height);
            v->clon = v->drag_lon - (m.x - v->drag_x) / p.kx;
            v->clat = v->drag_lat + (m.y - v->drag_y) / p.ky;
        }
        if (!vin_down(0)) v->dragging = false;
    }
    v->clat = std::max(-85.0, std::min(85.0, v->clat));
    while (v->clon > 180) v->clon -= 360;
    while (v->clon < -180) v->clon += 360;
    vui_map_proj(&p, v, r);
    double plat = 0, plon = 0;
    if (hover) {
        map_proj_inv(&p, m.x, m.y, &plat, &plon);
        if (out_lat) *out_lat = plat;
        if (out_lon) *out_lon = plon;
    }
    draw_still_kept(id, p, r, v, detail);
    const Color black = {0, 0, 0, 255};
    auto place = [&](const vui_map_marker &mk, Vector2 *at) {
        double x, y;
        map_proj_fwd(&p, mk.lat, mk.lon, &x, &y);
        *at = Vector2{(float)x, (float)y};
        return CheckCollisionPointRec(*at, r);
    };
    // Markers within 9 px of the pointer show their labels; the last of them is the one hovered.
    int hovered = -1;
    uint64_t near_key = 0;
    auto near = [&](Vector2 at) {
        const float dx = m.x - at.x, dy = m.y - at.y;
        return dx * dx + dy * dy <= 81;
    };
    for (int i = 0; markers && i < marker_count; i++) {
        Vector2 at;
        if (!place(markers[i], &at) || !near(at)) continue;
        hovered = i;
        near_key = vcc_hash(&i, sizeof i, near_key);
    }
    // The markers of one kind (live: those that change every frame), in passes, so that the
    // drawing layer gets the range circles, their outlines, the dots and the labels each in one
    // run: ranges under every dot, labels over them.
    auto draw_markers = [&](bool live) {
        for (int pass = 0; pass < 2; pass++)
            for (int i = 0; markers && i < marker_count; i++) {
                const vui_map_marker &mk = markers[i];
                Vector2 at;
                if (mk.live != live || mk.range_m <= 0 || !place(mk, &at)) continue;
                double rx = 0, ry = 0;
                map_proj_circle_px(&p, mk.lat, mk.range_m, &rx, &ry);
                if (pass == 0) vcr_DrawEllipse((int)at.x, (int)at.y, (float)rx, (float)ry, with_alpha(mk.color, 24));
                else vcr_DrawEllipseLines((int)at.x, (int)at.y, (float)rx, (float)ry, with_alpha(mk.color, 192));
            }
        for (int i = 0; markers && i < marker_count; i++) {
            const vui_map_marker &mk = markers[i];
            Vector2 at;
            if (mk.live != live || !place(mk, &at)) continue;
            if (i == v->selected) vcr_DrawCircleV(at, 9, with_alpha(mk.color, 96));
            vcr_DrawCircleV(at, 5, mk.color);
            vcr_DrawRing(at, 4.5f, 5.5f, 0, 360, 0, black);
        }
        const Color halo = map_color(MAP_C_MARKER_HALO), label_c = map_color(MAP_C_MARKER_LABEL);
        for (int i = 0; markers && i < marker_count; i++) {
            const vui_map_marker &mk = markers[i];
            Vector2 at;
            if (mk.live != live || !mk.label || !place(mk, &at)) continue;
            if (!(near(at) || i == v->selected || detail >= 4)) continue;
            if (halo.a) vs_text_r(mk.label, (int)at.x + 9, (int)at.y - 5, 0, halo);
            vs_text_r(mk.label, (int)at.x + 8, (int)at.y - 6, 0, label_c);
        }
    };
    // The steady markers through a picture kept while they, the selection, the markers near the
    // pointer and the view stay the same; the live ones drawn over it every frame.
    uint64_t key = vcc_hash(&v->selected, sizeof v->selected, near_key);
    const bool labels_all = detail >= 4;
    key = vcc_hash(&labels_all, sizeof labels_all, key);
    for (int i = 0; markers && i < marker_count; i++) {
        const vui_map_marker &mk = markers[i];
        if (mk.live) continue;
        const double place_of[3] = {mk.lat, mk.lon, mk.range_m};
        key = vcc_hash(place_of, sizeof place_of, key);
        key = vcc_hash(&mk.color, sizeof mk.color, key);
        if (mk.label) key = vcc_hash(mk.label, std::strlen(mk.label), key);
    }
    int steady = 0;
    for (int i = 0; markers && i < marker_count; i++) steady += !markers[i].live;
    if (steady > 0) {
        picture_draw(s_marker_pic, "markers", id, r, v, key, true, [&] {
            vs_scissor_begin(r);
            draw_markers(false);
        });
        vs_scissor_end();
    }
    draw_markers(true);
    int clicked = -1;
    if (hovered >= 0 && hover && vin_pressed(0)) {
        v->selected = hovered;
        v->dragging = false;
        clicked = hovered;
    }
    if ((hover && !v->dragging) || clicked >= 0) draw_readout(r, v, m, plat, plon);
    draw_status(p, r, v);
    vs_scissor_end();
    return clicked;
}

void vui_map_stats_report() {
    if (!s_samples || s_sample_n == 0) return;
    struct band {
        const char *name;
        float lo, hi;
    };
    static const band kBands[4] = {{"world (over 90 deg tall)", 90, 1000},
                                   {"continent (25-90 deg)", 25, 90},
                                   {"state (3-25 deg)", 3, 25},
                                   {"metro (under 3 deg)", 0, 3}};
    float *ms = static_cast<float *>(malloc(s_sample_n * sizeof(float)));
    if (!ms) return;
    for (const band &b : kBands) {
        int n = 0;
        for (int i = 0; i < s_sample_n; i++)
            if (s_samples[i].degrees >= b.lo && s_samples[i].degrees < b.hi) ms[n++] = s_samples[i].ms;
        if (!n) continue;
        double med = 0, p95 = 0, mx = 0;
        draw_stats_figures(ms, n, &med, &p95, &mx);
        std::printf("draw-stats world.bin %s: %d frames, median %.2f ms, p95 %.2f ms, max %.2f ms\n", b.name, n, med,
                    p95, mx);
    }
    free(ms);
    std::fflush(stdout);
}
