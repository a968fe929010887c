/*
 * Turns the spectrum ring's rows into a tilted landscape, with a texture for the floor and upright
 * rectangles for the strong signals. On each draw the new ring rows are coloured into the texture,
 * the layout is worked out afresh from the body's size and the label widths, and everything is
 * painted from the back to the front. The layout, colour and bar functions take plain values and
 * return numbers, and all screen positions on the plane come from one projection. The view's
 * record carries the texture, the upload mark, the scratch buffers and the detail level between
 * frames. The time one draw takes feeds the detail control, which sets how many bars later draws
 * make.
 */
#include "client/windows/waterfall_iso.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "client/core/client_state.h"
#include "client/toolkit/draw_stats.h"
#include "client/models/audio_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"

namespace {

// The screen length of one row step: the time axis rises one half px per px across.
constexpr float k_row_len = 1.118f;
// Bins 25 to 295 are 295 - 25 + 1 = 271 bins, which must equal WF_ISO_COLUMNS. Column 0 is the bin
// at 250 Hz, column 270 the one at 2950 Hz.
constexpr int k_first_bin = 25, k_last_bin = 295;
constexpr Color k_body{12, 17, 27, 255};
constexpr Color k_floor{18, 26, 40, 255};
constexpr Color k_floor_tint{204, 204, 204, 255};
constexpr Color k_red{255, 84, 84, 255};

// Each index equals the entry's place in the array, because labels are looked up by that number.
// The order counts too: earlier labels keep their place when two collide, and the control region,
// which lies inside the bulk one, is painted after it.
const wf_iso_region k_regions[WF_ISO_REGIONS] = {
    {.index = 0, .lo_hz = 300, .hi_hz = 350, .label = "emergency", .bulk = false, .control = false},
    {.index = 1, .lo_hz = 415, .hi_hz = 685, .label = "550", .bulk = false, .control = false},
    {.index = 2, .lo_hz = 765, .hi_hz = 1035, .label = "900", .bulk = false, .control = false},
    {.index = 3, .lo_hz = 1115, .hi_hz = 1385, .label = "1,250 Hz", .bulk = false, .control = false},
    {.index = 4, .lo_hz = 1500, .hi_hz = 2900, .label = "bulk", .bulk = true, .control = false},
    {.index = 5, .lo_hz = 2065, .hi_hz = 2335, .label = "control", .bulk = false, .control = true},
};

// The ramp's stops in OKLCH: position, lightness, chroma, hue in degrees.
struct lch_stop {
    // Positions must rise strictly from 0 to 1, since wf_iso_lut divides by the distance between
    // neighbours.
    double at, l, c, h;
};
const lch_stop k_stops[4] = {{0, 0.16, 0.035, 262}, {0.5, 0.52, 0.09, 245}, {0.78, 0.77, 0.14, 62},
                             {1, 0.96, 0.07, 95}};

unsigned char srgb_byte(double linear) {
    // Colours outside sRGB give negative channels here. Written as a negation, the test also
    // catches NaN, which would otherwise reach the conversion to a byte.
    if (!(linear > 0)) return 0;
    if (linear > 1) linear = 1;
    // The sRGB curve: a straight line near black, a power above it. Linear 0.5 becomes about
    // 0.735, which is byte 188.
    const double e = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return (unsigned char)std::lround(std::clamp(e, 0.0, 1.0) * 255);
}

// OKLab to sRGB, with the standard matrices.
Color oklab_colour(double L, double a, double b) {
    const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
    // OKLab holds cube roots of the cone responses, so they are cubed before the matrix to linear
    // RGB.
    const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    const double bl = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
    return {srgb_byte(r), srgb_byte(g), srgb_byte(bl), 255};
}

Color with_alpha(Color c, unsigned char a) { return {c.r, c.g, c.b, a}; }

// Lays out one picture width W; the height it needs.
float lay(wf_iso_layout_rec *l, float x, float y, float w, float h, bool touch, const float *label_w, float line_h,
          float pic_w) {
    // The two pads must match those in wf_iso_layout, which takes its widest picture from them.
    const float k = touch ? 1.5f : 1.44f, pad = touch ? 14.0f : 22.0f, bar_f = touch ? 0.2f : 0.17f;
    *l = wf_iso_layout_rec{};
    l->x = x, l->y = y, l->w = w, l->h = h, l->touch = touch, l->line_h = line_h;
    l->pic_w = pic_w;
    // The width is shared between the two axes. At pic_w 720 without touch, d is 500 px for the
    // 271 columns (sx about 1.85) and e is 220 px for the 60 rows (sy about 3.67).
    const float d = pic_w / k, e = pic_w - d;
    l->sx = d / float(WF_ISO_COLUMNS);
    l->sy = e / float(WF_ISO_ROWS);
    l->bar_max = std::floor(bar_f * pic_w);
    // The fewest columns that make a bar 2.2 px wide: with sx 1.85 that is ceil(1.19) = 2. A zero
    // sx would divide by zero, hence the other branch.
    l->cols_per_bar = l->sx > 0 ? std::max(1, int(std::ceil(2.2f / l->sx))) : 1;
    const float room = w - pad - pic_w - 6;
    l->ox = x + pad + (room > 0 ? room / 2 : 0);
    // The back-left corner lies e / 2 above the front-left one, so a tallest bar standing there
    // ends 8 px under the area's top.
    l->oy = y + l->bar_max + e / 2 + 8;
    l->margin = 2 * line_h + 21;
    if (label_w) {
        // The labels are placed on trial to learn how deep they reach, which needs ox, oy, sx and
        // sy already set. The margin is measured from the plane's lowest point, the front-right
        // corner at oy + d / 2.
        wf_iso_label_pos pos[WF_ISO_LABELS];
        const float lowest = wf_iso_place_labels(l, label_w, pos);
        l->margin = std::max(l->margin, lowest - (l->oy + d / 2) + 4);
    }
    // The plane itself is d / 2 + e / 2 high, which is half the picture's width whatever the
    // split.
    return pic_w / 2 + l->bar_max + 8 + l->margin;
}

// Draws solid or textured quads over the plane's rectangle a0..a1, b0..b1.
rlQuad plane_quad(const wf_iso_layout_rec *l, float a0, float a1, float b0, float b1, Color c) {
    // Corners go front-left, front-right, back-right, back-left when b1 is behind b0. draw_floor
    // assigns its texture coordinates in this same order.
    rlQuad q{};
    q.p[0] = wf_iso_pt(l, a0, b0, 0);
    q.p[1] = wf_iso_pt(l, a1, b0, 0);
    q.p[2] = wf_iso_pt(l, a1, b1, 0);
    q.p[3] = wf_iso_pt(l, a0, b1, 0);
    q.color = c;
    return q;
}

void fill_plane(const wf_iso_layout_rec *l, float a0, float a1, float b0, float b1, Color c) {
    const rlQuad q = plane_quad(l, a0, a1, b0, b1, c);
    // The texture coordinates stay zero, so all four corners sample one point of the shapes
    // texture and the fill is even.
    vcr_rlDrawQuads(GetShapesTexture().id, &q, 1);
}

void outline_plane(const wf_iso_layout_rec *l, float a0, float a1, float b0, float b1, Color c) {
    const Vector2 p[4] = {wf_iso_pt(l, a0, b0, 0), wf_iso_pt(l, a1, b0, 0), wf_iso_pt(l, a1, b1, 0),
                          wf_iso_pt(l, a0, b1, 0)};
    for (int i = 0; i < 4; i++) vcr_DrawLineV(p[i], p[(i + 1) % 4], c);
}

// Keeps the fraction, unlike wf_hz_to_i: 415 Hz is column 16.5 here and 16 there.
float col_of(double hz) { return float(hz / 10.0 - k_first_bin); }

}  // namespace

// The view's own record, a part of the Waterfall window's.
struct wf_iso_view {
    // Set after the first attempt to make the texture, even if that gave no id, so it is not tried
    // again on each frame. The code that uses the texture tests its id.
    bool made = false;
    Color lut[256];
    Color bar[128];
    Texture2D tex{};
    // The number of the next ring row to colour, counted like the ring's own pushed.
    uint32_t uploaded = 0;
    wf_iso_detail detail{};
    // Scratch lists refilled on each draw, kept here so that their memory is reused.
    std::vector<wf_iso_bar> bars;
    std::vector<rlQuad> quads;
    // Holds one run of rows on its way to the texture. Its 60 rows are enough because
    // upload_new_rows takes no more than that in one call.
    Color rowbuf[WF_ISO_ROWS][SPECTRUM_BINS];
};

namespace {

// Needs an open drawing context. The texture has one line per ring slot, and ring row n goes to
// line n % SPECTRUM_ROWS. Point filtering keeps the newest line from blending with the old one
// that lies next to it in the texture.
void make_view(wf_iso_view &view) {
    wf_iso_lut(view.lut);
    wf_iso_bar_lut(view.lut, view.bar);
    Image im = GenImageColor(SPECTRUM_BINS, SPECTRUM_ROWS, view.lut[0]);
    view.tex = vcr_LoadTextureFromImage(im);
    UnloadImage(im);
    vcr_SetTextureFilter(view.tex, TEXTURE_FILTER_POINT);
    vcr_SetTextureWrap(view.tex, TEXTURE_WRAP_CLAMP);
    vcr_rl_texture_opaque_set(view.tex, true);  // the ramp's colours are opaque
    view.made = true;
}

// Colours the ring rows that came since the last call (the newest 60 at most) into the texture,
// one update for each run of adjacent texture rows.
void upload_new_rows(wf_iso_view &view, const spectrum_ring *ring) {
    // A push count below the mark means that counting began again, so the mark goes back to 0 and
    // the next line trims it to the newest rows. With 500 pushed and the mark at 400, rows 440 to
    // 499 are taken.
    if (ring->pushed < view.uploaded) view.uploaded = 0;
    if (ring->pushed - view.uploaded > WF_ISO_ROWS) view.uploaded = ring->pushed - WF_ISO_ROWS;
    int run_first = -1, run_n = 0;
    // Sends the rows gathered at the start of rowbuf and empties the run. The run is emptied
    // without a texture too, so rowbuf cannot overfill.
    auto flush = [&] {
        if (run_n > 0 && view.tex.id)
            vcr_UpdateTextureRec(view.tex, Rectangle{0, float(run_first), float(SPECTRUM_BINS), float(run_n)},
                                 view.rowbuf);
        run_n = 0;
    };
    for (; view.uploaded < ring->pushed; view.uploaded++) {
        const uint8_t *row = spectrum_ring_row(ring, view.uploaded);
        // The loop still steps the mark past a row the ring cannot give, so its texture line keeps
        // what it had.
        if (!row) continue;
        const int t = int(view.uploaded % SPECTRUM_ROWS);
        if (run_n > 0 && t != run_first + run_n) flush();
        if (run_n == 0) run_first = t;
        for (int i = 0; i < SPECTRUM_BINS; i++) view.rowbuf[run_n][i] = view.lut[row[i]];
        run_n++;
    }
    flush();
}

// The floor's texture over rows 0..o, newest at the front: one quad, or two where the texture
// rows wrap.
void draw_floor(wf_iso_view &view, const wf_iso_layout_rec *l, const spectrum_ring *ring, int o) {
    // The right edge is one past the last bin, so 271 texels lie on 271 columns and column q
    // covers q to q + 1.
    const float u0 = float(k_first_bin) / float(SPECTRUM_BINS), u1 = float(k_last_bin + 1) / float(SPECTRUM_BINS);
    // Needs at least one pushed row, which the caller ensures by drawing the floor only when rows
    // are held.
    const int front = int((ring->pushed - 1) % SPECTRUM_ROWS) + 1;  // the newest texture row's bottom edge
    auto quad = [&](float b0, float b1, float v0, float v1) {
        rlQuad q = plane_quad(l, 0, WF_ISO_COLUMNS, b0, b1, k_floor_tint);
        q.uv[0] = {u0, v0}, q.uv[1] = {u1, v0}, q.uv[2] = {u1, v1}, q.uv[3] = {u0, v1};
        view.quads.push_back(q);
    };
    view.quads.clear();
    const float rows = float(SPECTRUM_ROWS);
    if (front >= o) {
        quad(0, float(o), float(front) / rows, float(front - o) / rows);
    } else {
        quad(0, float(front), float(front) / rows, 0);
        quad(float(front), float(o), 1, float(SPECTRUM_ROWS - (o - front)) / rows);
    }
    vcr_rlDrawQuads(view.tex.id, view.quads.data(), int(view.quads.size()));
}

void draw_bars(wf_iso_view &view, const wf_iso_layout_rec *l, const spectrum_ring *ring, int level, bool tint) {
    // Room for the worst case, one bar in each column of each row: 60 * 271 = 16,260. With that
    // much, wf_iso_bars does not stop early at its cap.
    if (view.bars.size() < size_t(WF_ISO_ROWS * WF_ISO_COLUMNS)) view.bars.resize(WF_ISO_ROWS * WF_ISO_COLUMNS);
    const int n = wf_iso_bars(l, ring, level, tint, view.bar, view.bars.data(), int(view.bars.size()));
    view.quads.clear();
    for (int i = 0; i < n; i++) {
        const wf_iso_bar &b = view.bars[i];
        rlQuad q{};
        q.p[0] = {b.x, b.y}, q.p[1] = {b.x, b.y + b.h}, q.p[2] = {b.x + b.w, b.y + b.h}, q.p[3] = {b.x + b.w, b.y};
        q.color = b.color;
        view.quads.push_back(q);
    }
    vcr_rlDrawQuads(GetShapesTexture().id, view.quads.data(), int(view.quads.size()));
}

void draw_rulers(const wf_iso_layout_rec *l, const float *label_w) {
    float near_rows = 0, far_rows = 0;
    // Offsets count rows in front of the floor, so they are passed on as negative row numbers.
    wf_iso_ruler_offsets(l, &near_rows, &far_rows);
    for (const wf_iso_region &r : k_regions) {
        const Color c = r.index == 0 ? Color{255, 84, 84, 140}
                        : r.control  ? Color{200, 215, 240, 153}
                                     : Color{200, 215, 240, 77};
        fill_plane(l, col_of(r.lo_hz), col_of(r.hi_hz), -near_rows, -far_rows, c);
    }
    wf_iso_label_pos pos[WF_ISO_LABELS];
    // Uses the widths the layout was made with, so the labels fall into the arrangement the margin
    // was measured for. Centring the picture later shifts them all down alike.
    wf_iso_place_labels(l, label_w, pos);
    for (int i = 0; i < WF_ISO_LABELS; i++)
        vs_text_r(wf_iso_label_text(i), int(std::lround(pos[i].x)), int(std::lround(pos[i].y)), VS_SMALL,
                  Color{214, 222, 238, 230});
}

void draw_time_labels(const wf_iso_layout_rec *l, Rectangle body) {
    static const char *const k_words[4] = {"now", "2 s", "4 s", "6 s"};
    for (int i = 0; i < 4; i++) {
        // Labels sit at the right edge every 20 rows, which is 2 s at ten rows a second. Older
        // rows lie further right, so in a tight body the oldest labels are left out first.
        const Vector2 p = wf_iso_pt(l, WF_ISO_COLUMNS, float(20 * i), 0);
        const float tx = p.x + 4, tw = float(vs_text_w_r(k_words[i], VS_SMALL));
        if (tx + tw > body.x + body.width - 2) continue;
        const Color c = i == 0 ? Color{255, 236, 200, 242} : Color{200, 210, 230, 191};
        vs_text_r(k_words[i], int(std::lround(tx)), int(std::lround(p.y + 2)), VS_SMALL, c);
    }
}

}  // namespace

void wf_iso_layout(wf_iso_layout_rec *l, float x, float y, float w, float h, bool touch, const float *label_w,
                   float line_h) {
    const float pad = touch ? 14.0f : 22.0f;
    const float widest = w - pad - 6;
    float pic_w = widest;
    // Tries the full width first and searches for a narrower one only when that is too tall.
    if (lay(l, x, y, w, h, touch, label_w, line_h, widest) > h) {
        if (widest < 40) {
            pic_w = widest;
        } else if (lay(l, x, y, w, h, touch, label_w, line_h, 40) > h) {
            pic_w = 40;
            l->fits = false;
            return;
        } else {
            // Bisection in which lo has been measured to fit and hi not to, so lo can be used
            // wherever the search stops. From a span of 960 px it takes 12 halvings to come within
            // 0.25 px.
            float lo = 40, hi = widest;
            for (int i = 0; i < 30 && hi - lo > 0.25f; i++) {
                const float mid = (lo + hi) / 2;
                if (lay(l, x, y, w, h, touch, label_w, line_h, mid) > h) hi = mid;
                else lo = mid;
            }
            pic_w = lo;
        }
    }
    // Laid out once more because the last trial may have been a width that was rejected. lay
    // clears the whole record, so fits and the centring must come after it.
    const float need = lay(l, x, y, w, h, touch, label_w, line_h, pic_w);
    l->fits = pic_w >= 40 && need <= h;
    if (h - need > 0) l->oy += (h - need) / 2;
}

Vector2 wf_iso_pt(const wf_iso_layout_rec *l, float a, float b, float c) {
    // One column goes right and half as far down, one row goes right and half as far up. With sx 2
    // and sy 4, column 10 of row 5 lies 40 px right of the corner at the same height. The height c
    // is in px, not rows.
    return {l->ox + a * l->sx + b * l->sy, l->oy + 0.5f * a * l->sx - 0.5f * b * l->sy - c};
}

const wf_iso_region *wf_iso_regions(int *count) {
    if (count) *count = WF_ISO_REGIONS;
    return k_regions;
}

const char *wf_iso_label_text(int index) {
    if (index >= 0 && index < WF_ISO_REGIONS) return k_regions[index].label;
    return index == 6 ? "announce channels" : "";
}

int wf_hz_to_bin(int hz) { return hz / 10; }
int wf_hz_to_i(int hz) { return wf_hz_to_bin(hz) - k_first_bin; }

void wf_iso_lut(Color out[256]) {
    for (int i = 0; i < 256; i++) {
        // Levels up to 36 take the first stop and levels from 240 the last. Level 138 gives t =
        // 102 / 204 = 0.5, which stays in the first segment with u = 1 and so lands exactly on the
        // second stop.
        const double t = std::clamp((i - 36) / 204.0, 0.0, 1.0);
        int k = 0;
        while (k < 2 && t > k_stops[k + 1].at) k++;
        const lch_stop &a = k_stops[k], &b = k_stops[k + 1];
        const double u = (t - a.at) / (b.at - a.at);
        const double ha = a.h * M_PI / 180, hb = b.h * M_PI / 180;
        const double L = a.l + (b.l - a.l) * u;
        // Mixes the colours as points on the a and b axes instead of turning the hue angle.
        // Between the blue at 245 degrees and the orange at 62 the ramp therefore passes close to
        // grey and not through the hues between.
        const double A = a.c * std::cos(ha) + (b.c * std::cos(hb) - a.c * std::cos(ha)) * u;
        const double B = a.c * std::sin(ha) + (b.c * std::sin(hb) - a.c * std::sin(ha)) * u;
        out[i] = oklab_colour(L, A, B);
    }
}

void wf_iso_bar_lut(const Color ramp[256], Color out[128]) {
    auto mix = [](unsigned char c, unsigned char red) {
        return (unsigned char)std::floor(0.45 * c + 0.55 * red + 0.5);
    };
    for (int k = 0; k < 64; k++) {
        // One bar colour serves four levels, taken from the third of them: level 200 uses entry
        // 50, which is ramp[202]. wf_iso_bars finds it again with s / 4 and adds 64 for the red
        // half.
        const Color c = ramp[4 * k + 2];
        out[k] = c;
        out[64 + k] = {mix(c.r, k_red.r), mix(c.g, k_red.g), mix(c.b, k_red.b), 255};
    }
}

float wf_iso_bar_h(const wf_iso_layout_rec *l, int level) {
    // wf_iso_bars repeats this threshold and scale and then rounds to whole px, so a change here
    // belongs there too.
    if (level < 97) return 0;
    return float(std::min(level, 255) - 96) * l->bar_max / 159.0f;
}

float wf_iso_fade(int age) {
    if (age <= 48) return 1;
    // Age 54 gives 6 / 12 = 0.5, and the oldest row drawn, age 59, still has 1 / 12.
    return std::max(0.0f, float(60 - age) / 12.0f);
}

void wf_iso_ruler_offsets(const wf_iso_layout_rec *l, float *near_rows, float *far_rows) {
    // Turns 6 and 13 px along the slanted time axis into rows, so the ruler stays the same
    // thickness at any size. With sy 3.67 they are about 1.46 and 3.17 rows.
    if (l->sy > 0) {
        *near_rows = 6 / (k_row_len * l->sy);
        *far_rows = 13 / (k_row_len * l->sy);
    } else {
        *near_rows = 6;
        *far_rows = 13;
    }
}

float wf_iso_place_labels(const wf_iso_layout_rec *l, const float *label_w, wf_iso_label_pos out[WF_ISO_LABELS]) {
    // The step from the front edge to the ruler's far edge, 13 px along the time axis toward the
    // viewer: about 11.6 px left and 5.8 px down.
    const float gx = l->sy > 0 ? -13 / k_row_len : -13, gy = l->sy > 0 ? 6.5f / k_row_len : 6.5f;
    const float lh = l->line_h;
    float lowest = l->y;
    for (int i = 0; i < WF_ISO_LABELS; i++) {
        float col = 0;
        bool centred = true;
        if (i == 6) {
            // Column 65 is 900 Hz, the middle of the three regions around 550, 900 and 1,250 Hz.
            // This label starts one line lower, under theirs.
            col = 65;
        } else {
            const wf_iso_region &r = k_regions[i];
            const float lo = col_of(r.lo_hz), hi = col_of(r.hi_hz);
            if (r.index == 0) col = lo, centred = false;
            else if (r.bulk) col = lo + 0.18f * (hi - lo), centred = false;
            else col = (lo + hi) / 2;
        }
        const Vector2 edge = wf_iso_pt(l, col, 0, 0);
        const float wi = label_w[i];
        float x = edge.x + gx - (centred ? wi / 2 : 0);
        // Keeps the label 2 px inside the area. If it is wider than the area, the left edge wins.
        x = std::max(l->x + 2, std::min(x, l->x + l->w - wi - 2));
        float y = edge.y + gy + 4 + (i == 6 ? lh : 0);
        // After each move down the label is checked against all earlier ones again, since the new
        // line may hold another. The count of moves ends the loop even if labels still touch.
        for (int moves = 0; i > 0 && moves < 6;) {
            bool hit = false;
            for (int j = 0; j < i && !hit; j++)
                hit = x < out[j].x + label_w[j] + 6 && out[j].x < x + wi + 6 && y < out[j].y + lh && out[j].y < y + lh;
            if (!hit) break;
            y += lh;
            moves++;
        }
        out[i] = {x, y};
        lowest = std::max(lowest, y + lh);
    }
    return lowest;
}

int wf_iso_bars(const wf_iso_layout_rec *l, const spectrum_ring *ring, int level, bool tint_emergency,
                const Color bar_lut[128], wf_iso_bar *out, int cap) {
    // The test on sx also guards the division by it below.
    if (level >= 4 || l->sx <= 0) return 0;
    int rows = int(std::min<uint32_t>(spectrum_ring_avail(ring), WF_ISO_ROWS));
    // The limits add up: level 3 keeps both the wider bars of level 1 and the 30 rows of level 2.
    if (level >= 2) rows = std::min(rows, 30);
    int cols = l->cols_per_bar;
    if (level >= 1) cols = std::max(cols, int(std::ceil(3.5f / l->sx)));
    const int em_first = wf_hz_to_i(k_regions[0].lo_hz), em_last = wf_hz_to_i(k_regions[0].hi_hz);
    int n = 0;
    // From the oldest row at the back to the newest at the front, so that nearer bars are painted
    // over farther ones.
    for (int m = rows - 1; m >= 0; m--) {
        const int alpha = level <= 2 ? int(std::lround(255 * wf_iso_fade(m))) : 255;
        if (alpha == 0) continue;
        const uint8_t *row = spectrum_ring_row_age(ring, uint32_t(m));
        if (!row) continue;
        for (int q = 0; q <= WF_ISO_COLUMNS - 1; q += cols) {
            int s = 0;
            // A bar shows the strongest bin of its group. The last group is cut at bin 295: with
            // two columns to a bar, the one at q = 270 reads a single bin.
            for (int bin = q + k_first_bin; bin <= std::min(q + k_first_bin - 1 + cols, k_last_bin); bin++)
                s = std::max<int>(s, row[bin]);
            if (s < 97) continue;
            const float h = std::round(float(s - 96) * l->bar_max / 159.0f);
            if (h <= 0) continue;
            // Both edges are rounded from plane positions, so a bar's right edge equals the next
            // one's left edge and no gaps open between neighbours.
            const float x0 = std::round(l->ox + float(q) * l->sx + float(m) * l->sy);
            float x1 = std::round(l->ox + float(q + cols) * l->sx + float(m) * l->sy);
            if (x1 - x0 < 1) x1 = x0 + 1;
            // The foot stands at the middle of the group along the row's front edge, hence the
            // extra quarter of cols * sx on top of half of q * sx.
            const float base = std::round(l->oy - 0.5f * float(m) * l->sy + 0.25f * float(cols) * l->sx +
                                          0.5f * float(q) * l->sx);
            // True when the group covers any of columns 5 to 9, the emergency range. With two
            // columns to a bar, q = 4 is tinted because it includes column 5, and q = 10 is not.
            const bool tinted = tint_emergency && q > em_first - cols && q < em_last;
            // A cap that is too small drops the newest rows, as they come last.
            if (n >= cap) return n;
            out[n++] = {x0, base - h, x1 - x0, h, with_alpha(bar_lut[s / 4 + (tinted ? 64 : 0)], uint8_t(alpha))};
        }
    }
    return n;
}

void wf_iso_detail_note(wf_iso_detail *d, float ms, float budget_ms) {
    if (d->n < 30) d->times[d->n++] = ms;
    if (d->n < 30) return;
    float sorted[30];
    std::memcpy(sorted, d->times, sizeof sorted);
    std::sort(sorted, sorted + 30);
    // The middle value lets a few slow frames pass without effect. With a budget of 3 ms the level
    // rises above 3 ms and falls below 1.05 ms, and the gap between keeps it from swinging to and
    // fro.
    if (sorted[15] > budget_ms && d->level < WF_ISO_LEVELS - 1) d->level++;
    else if (sorted[15] < 0.35f * budget_ms && d->level > 0) d->level--;
    d->n = 0;
}

int wf_iso_detail_level(const wf_iso_view *v) { return v ? v->detail.level : 0; }

void wf_iso_draw(wf_iso_view *v, client_state *cs, Rectangle body, bool mark_regions, bool emergency_light) {
    const double t0 = draw_stats_now_ms();
    vcr_DrawRectangleRec(body, k_body);
    if (!v) return;
    wf_iso_view &view = *v;
    if (!view.made) make_view(view);
    const spectrum_ring *ring = &cs->audio->spectrum_rows;
    // Done before the size check, so the texture keeps up while the body is too small to show it.
    upload_new_rows(view, ring);

    float label_w[WF_ISO_LABELS];
    for (int i = 0; i < WF_ISO_LABELS; i++) label_w[i] = float(vs_text_w_r(wf_iso_label_text(i), VS_SMALL));
    const bool touch = vs_metrics_finger();
    wf_iso_layout_rec l;
    wf_iso_layout(&l, body.x, body.y, body.width, body.height, touch, label_w, float(vs_line_h(VS_SMALL)));
    // Leaves before the time is noted, so frames that show only this message do not affect the
    // detail level.
    if (!l.fits) {
        vs_text_wrapped_r("Make the window taller to see the isometric view.", int(body.x + 8), int(body.y + 8),
                          int(body.width - 16), VS_BODY, Color{224, 224, 224, 255});
        return;
    }

    // The plain floor shows wherever no rows are held yet.
    fill_plane(&l, 0, WF_ISO_COLUMNS, 0, WF_ISO_ROWS, k_floor);
    const int held = int(std::min<uint32_t>(spectrum_ring_avail(ring), WF_ISO_ROWS));
    if (held > 0 && view.tex.id) draw_floor(view, &l, ring, held);
    if (mark_regions)
        for (const wf_iso_region &r : k_regions) {
            const float a0 = col_of(r.lo_hz), a1 = col_of(r.hi_hz);
            fill_plane(&l, a0, a1, 0, WF_ISO_ROWS, Color{255, 255, 255, (unsigned char)(r.bulk ? 6 : 10)});
            outline_plane(&l, a0, a1, 0, WF_ISO_ROWS, Color{190, 205, 230, 41});
        }
    for (int b : {20, 40})
        vcr_DrawLineV(wf_iso_pt(&l, 0, float(b), 0), wf_iso_pt(&l, WF_ISO_COLUMNS, float(b), 0),
                      Color{190, 205, 230, 36});
    draw_bars(view, &l, ring, view.detail.level, emergency_light && mark_regions);
    if (mark_regions) draw_rulers(&l, label_w);
    // Drawn after the bars so that the newest row's feet do not hide the front edge.
    vcr_DrawLineEx(wf_iso_pt(&l, 0, 0, 0), wf_iso_pt(&l, WF_ISO_COLUMNS, 0, 0), 1.5f, Color{255, 236, 200, 230});
    draw_time_labels(&l, body);

    // While draw stats are on no times are noted, so the detail level stays where it is.
    if (!draw_stats_on())
        wf_iso_detail_note(&view.detail, float(draw_stats_now_ms() - t0), touch ? 8.0f : 3.0f);
}

// Gives null when memory runs out. The texture waits for the first draw, so no drawing context is
// needed here.
wf_iso_view *wf_iso_make() { return new (std::nothrow) wf_iso_view(); }

void wf_iso_free(wf_iso_view *v) {
    if (!v) return;
    // The texture goes with the view while the window's drawing context lives (not after it closed).
    if (v->tex.id && IsWindowReady()) vcr_UnloadTexture(v->tex);
    delete v;
}
