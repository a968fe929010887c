// Icon fitting and primitives, the named glyphs, the brand folder's pictures and the drawers.
#include "client/toolkit/icons.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "client/core/client_platform.h"
#include "client/rl/vcr.h"
#include "client/toolkit/glyph_mask.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"

namespace {

// The fitting in force: scale and the square the 16-unit grid maps onto.
float g_ic_scale = 1.0f;
// Read only while a fitting is in force; icon_draw_fit resets the scale afterwards but leaves this
// box as it was.
Rectangle g_ic_box{0, 0, 16, 16};

// Scale 1 doubles as the sign that no fitting is in force. Drawers then work in the caller's
// coordinates, and the mapping functions below return their input unchanged.
bool fitted() { return g_ic_scale != 1.0f; }
// Turns a grid position into a screen position: at scale 2 with the box at x 100, grid x 8 becomes
// 116.
float mx(float x) { return fitted() ? g_ic_box.x + x * g_ic_scale : x; }
float my(float y) { return fitted() ? g_ic_box.y + y * g_ic_scale : y; }
// Lengths take the scale but not the box's origin.
float ml(float len) { return fitted() ? len * g_ic_scale : len; }
Vector2 mv(Vector2 p) { return Vector2{mx(p.x), my(p.y)}; }

// Read from the current theme at each call, so outlines follow a theme change without any cached
// colour to refresh.
Color frame_colour() { return vs_rgb(vs_theme_cur()->frame); }
constexpr Color kWhite{245, 245, 245, 255};

// Fills the 16-unit tile and outlines it in the frame colour.
void tile(Rectangle r, Color fill) {
    // The tile is 16 units square whatever r's width and height are; other sizes come from the
    // fitting.
    ic_rect(r.x, r.y, 16, 16, fill);
    // The outline call does not pass through an ic_ function, so its rectangle has to be mapped
    // here.
    const Rectangle m{mx(r.x), my(r.y), ml(16), ml(16)};
    vcr_DrawRectangleLinesEx(m, ml(1), frame_colour());
}

// ---- glyph textures ----

struct gtex_entry {
    // One cached mask texture, keyed by glyph and pixel side. Texture id 0 marks a free slot. The
    // frame number records the last use, and an entry used in the current frame is not evicted,
    // since queued drawing may still refer to it.
    int glyph = -1;
    int side = 0;
    uint64_t frame = 0;
    double used = 0;
    Texture2D tex{};
};
gtex_entry g_gtex[64];

// The same scheme for banner pictures, keyed by pixel height.
struct btex_entry {
    int h = 0;
    uint64_t frame = 0;
    double used = 0;
    Texture2D tex{};
};
btex_entry g_btex[4];

void tex_drop(Texture2D *t) {
    if (t->id == 0) return;
    // Quads already queued may name this texture, so they are sent out before it is deleted.
    // Clearing the handle afterwards marks the slot free.
    vcr_rlDrawRenderBatchActive();
    vcr_UnloadTexture(*t);
    *t = Texture2D{};
}

// Returns the cached mask for this glyph and size or builds it. The result is an empty texture
// when all slots were used this frame or the build fails, and the caller then draws vectors. The
// cache keeps ownership, so callers must not unload the result.
Texture2D glyph_tex(int glyph, int side) {
    const uint64_t frame = vs_frame_no();
    const double now = GetTime();
    for (gtex_entry &e : g_gtex)
        if (e.tex.id && e.glyph == glyph && e.side == side) {
            // A hit renews both marks, which protects the entry from eviction for the rest of the
            // frame.
            e.frame = frame;
            e.used = now;
            return e.tex;
        }
    // Runs only on a miss: entries left unused for more than 30 seconds give up their textures,
    // which also frees slots for the search below.
    for (gtex_entry &e : g_gtex)
        if (e.tex.id && e.frame != frame && now - e.used > 30.0) tex_drop(&e.tex);
    gtex_entry *slot = nullptr;
    for (gtex_entry &e : g_gtex)
        if (!e.tex.id) {
            slot = &e;
            break;
        }
    // With no free slot, the least recently used entry is chosen, passing over those used in this
    // frame.
    if (!slot)
        for (gtex_entry &e : g_gtex)
            if (e.frame != frame && (!slot || e.used < slot->used)) slot = &e;
    if (!slot) return Texture2D{};
    // Room to spare: the longest builders produce 18 shapes.
    glyph_prim prims[48];
    const int n = glyph_prims(glyph, prims, 48);
    const size_t px = size_t(side) * size_t(side);
    auto *mask = static_cast<uint8_t *>(std::malloc(px));
    auto *ga = static_cast<uint8_t *>(std::malloc(px * 2));
    Texture2D t{};
    if (mask && ga && n > 0) {
        // A weight of 0.25 adds a quarter unit on each side, so strokes come out one and a half
        // units wide.
        glyph_mask(prims, n, side, 0.25f, mask);
        for (size_t i = 0; i < px; i++) {
            // The grey channel is full white and the coverage goes into alpha, so one texture can
            // be tinted to any colour when drawn.
            ga[2 * i] = 255;
            ga[2 * i + 1] = mask[i];
        }
        t = vcr_LoadTextureFromImage(Image{ga, side, side, 1, PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA});
        if (t.id) vcr_SetTextureFilter(t, TEXTURE_FILTER_BILINEAR);
    }
    // Runs on success and failure alike; a null pointer from a failed allocation does nothing
    // here.
    std::free(mask);
    std::free(ga);
    if (!t.id) return Texture2D{};
    // The old texture goes only once its replacement exists, so a failed build leaves the previous
    // entry usable.
    tex_drop(&slot->tex);
    *slot = gtex_entry{.glyph = glyph, .side = side, .frame = frame, .used = now, .tex = t};
    return t;
}

// ---- vector glyphs ----

int g_cur_glyph = 0;
// Together with the glyph index, this passes arguments to glyph_vectors, because an icon_drawer
// receives nothing but a rectangle. Both must be set before icon_draw_fit is called.
Color g_gc{};
float g_ox = 0, g_oy = 0;

void glyph_vectors(Rectangle r) {
    glyph_prim prims[48];
    const int n = glyph_prims(g_cur_glyph, prims, 48);
    // Without a fitting the origin is floored to whole coordinates. Under a fitting the mapping
    // already adds the box's origin, so the offset is zero.
    g_ox = fitted() ? 0 : std::floor(r.x);
    g_oy = fitted() ? 0 : std::floor(r.y);
    const float ox = g_ox, oy = g_oy;
    for (int i = 0; i < n; i++) {
        const float *q = prims[i].q;
        switch (prims[i].kind) {
        case GLYPH_SEGMENT:
            ic_line(ox + q[0], oy + q[1], ox + q[2], oy + q[3], g_gc);
            break;
        case GLYPH_DISC: {
            float rad = q[2];
            // At natural size small radii are adjusted: those under 2 are capped at 1.5 and the
            // others raised to at least 2.3, so 1.9 becomes 1.5 and 2.2 becomes 2.3.
            if (!fitted()) rad = rad < 2 ? std::fmin(rad, 1.5f) : std::fmax(rad, 2.3f);
            // The disc is centred on the middle of its cell, so 3.5 and 3 both give 3.5.
            ic_circle(ox + std::floor(q[0]) + 0.5f, oy + std::floor(q[1]) + 0.5f, rad, g_gc);
            break;
        }
        case GLYPH_RING:
            ic_circle_lines(ox + q[0] + 0.5f, oy + q[1] + 0.5f, q[2], g_gc);
            break;
        case GLYPH_ARC: {
            // The arc is drawn as eight chords: a sweep of 240 degrees is split into steps of 30.
            // The centre gets no half unit here, unlike the ring's, because ic_line adds it when
            // fitted.
            const float step = (q[4] - q[3]) / 8.0f;
            for (int k = 0; k < 8; k++) {
                const float a0 = (q[3] + step * float(k)) / 57.29578f, a1 = (q[3] + step * float(k + 1)) / 57.29578f;
                ic_line(ox + q[0] + q[2] * std::cos(a0), oy + q[1] + q[2] * std::sin(a0),
                        ox + q[0] + q[2] * std::cos(a1), oy + q[1] + q[2] * std::sin(a1), g_gc);
            }
            break;
        }
        case GLYPH_POLYGON: {
            // The record holds ten points, so a larger count is cut back before indexing.
            const int np = prims[i].points > 10 ? 10 : prims[i].points;
            const Vector2 hub{ox + q[0], oy + q[1]};
            for (int k = 0; k < np; k++) {
                const int j = (k + 1) % np;
                const Vector2 a{ox + q[2 + 2 * k], oy + q[3 + 2 * k]}, b{ox + q[2 + 2 * j], oy + q[3 + 2 * j]};
                // Each fan triangle is sent in both windings. DrawTriangle expects its corners
                // counter-clockwise, and one of the two orders meets that whichever way the
                // outline runs.
                ic_triangle(hub, a, b, g_gc);
                ic_triangle(hub, b, a, g_gc);
            }
            break;
        }
        case GLYPH_BOX:
            ic_rect(ox + q[0], oy + q[1], q[2], q[3], g_gc);
            break;
        default:
            break;  // cut boxes only shape the mask
        }
    }
}

// ---- brand folder ----

char g_brand_dir[1024];
// Remembers the outcome of the search, including failure, until icon_textures_unload sets it back
// to 0.
int g_brand_dir_state = 0;  // 0 not searched, 1 found, -1 none
bool g_banner_broken = false;

// Must stay in ascending order: icon_banner_file_h takes the first entry that is high enough, and
// its answer becomes part of a file name.
constexpr int k_banner_h[] = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                              39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 52, 56, 64, 72, 80, 96, 112, 128, 160};

// A folder counts as the brand folder when it holds this one banner file. On success the path is
// copied, so dir may be a temporary buffer.
bool brand_candidate(const char *dir) {
    char probe[1100];
    // A path that would be cut short is rejected rather than probed.
    if (std::snprintf(probe, sizeof probe, "%s/start_banner_h30.png", dir) >= int(sizeof probe)) return false;
    if (!FileExists(probe)) return false;
    std::snprintf(g_brand_dir, sizeof g_brand_dir, "%s", dir);
    return true;
}

const char *brand_dir() {
    if (g_brand_dir_state == 0) {
        // Set before the search begins, so a failed search is not repeated at each draw.
        g_brand_dir_state = -1;
        const char *exe = client_exe_dir();
        char cand[1024];
        // Tried in order: beside the executable, then two levels above it, and then the paths
        // relative to the working directory. The first match wins.
        const char *exe_forms[] = {"%s/resources/brand", "%s/../../resources/brand"};
        for (const char *f : exe_forms) {
            // Without an executable path these forms are skipped and the relative ones still get
            // their turn.
            if (!exe || !*exe) break;
            if (std::snprintf(cand, sizeof cand, f, exe) >= int(sizeof cand)) continue;
            if (brand_candidate(cand)) {
                g_brand_dir_state = 1;
                break;
            }
        }
        const char *rel[] = {"resources/brand", "client/resources/brand", "../resources/brand"};
        for (const char *r : rel) {
            if (g_brand_dir_state == 1) break;
            if (brand_candidate(r)) g_brand_dir_state = 1;
        }
    }
    return g_brand_dir_state == 1 ? g_brand_dir : nullptr;
}

// Resizes an RGBA8 picture bilinearly to (w, h); the new pixels are the caller's.
Image rgba_resize(Image src, int w, int h) {
    auto *out = static_cast<uint8_t *>(std::malloc(size_t(w) * size_t(h) * 4));
    if (!out) return Image{};
    const auto *in = static_cast<const uint8_t *>(src.data);
    for (int y = 0; y < h; y++) {
        // Maps pixel centres to pixel centres. Halving the height puts output row 0 at 0.5, an
        // even mix of source rows 0 and 1. When enlarging, the first rows would fall below zero
        // and are held at 0.
        const float sy = std::fmax(0.0f, (float(y) + 0.5f) * float(src.height) / float(h) - 0.5f);
        // On the last row the lower neighbour is the row itself, so nothing past the picture is
        // read.
        const int y0 = int(sy), y1 = y0 + 1 < src.height ? y0 + 1 : y0;
        const float fy = sy - float(y0);
        for (int x = 0; x < w; x++) {
            const float sx = std::fmax(0.0f, (float(x) + 0.5f) * float(src.width) / float(w) - 0.5f);
            const int x0 = int(sx), x1 = x0 + 1 < src.width ? x0 + 1 : x0;
            const float fx = sx - float(x0);
            for (int c = 0; c < 4; c++) {
                auto at = [&](int xx, int yy) { return float(in[(size_t(yy) * size_t(src.width) + size_t(xx)) * 4 + c]); };
                // Mixes along x on both rows and then along y. The weights add up to one, so the
                // result stays within the range of the four bytes.
                const float v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                out[(size_t(y) * size_t(w) + size_t(x)) * 4 + c] = uint8_t(std::lround(v));
            }
        }
    }
    return Image{out, w, h, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

// Finds or loads the banner at exactly h pixels high. Unlike glyph masks, entries do not expire
// with time; they leave only when replaced or at icon_textures_unload.
Texture2D banner_tex(int h) {
    const uint64_t frame = vs_frame_no();
    const double now = GetTime();
    for (btex_entry &e : g_btex)
        if (e.tex.id && e.h == h) {
            e.frame = frame;
            e.used = now;
            return e.tex;
        }
    btex_entry *slot = nullptr;
    for (btex_entry &e : g_btex)
        if (!e.tex.id) {
            slot = &e;
            break;
        }
    if (!slot)
        for (btex_entry &e : g_btex)
            if (e.frame != frame && (!slot || e.used < slot->used)) slot = &e;
    const char *dir = brand_dir();
    // Checked after the cache lookup, so heights already loaded keep drawing even when a later
    // load has failed.
    if (!slot || g_banner_broken || !dir) return Texture2D{};
    char path[1100];
    // Loads the nearest stored height at or above h where there is one, so 50 reads the 52 file
    // and is then reduced.
    std::snprintf(path, sizeof path, "%s/start_banner_h%d.png", dir, icon_banner_file_h(h));
    Image im = LoadImage(path);
    if (!im.data) {
        std::fprintf(stderr, "[icons] the start banner %s did not load; the start button draws its own face.\n", path);
        // Stops further attempts, so the load and its message are not repeated each frame.
        // icon_textures_unload clears the flag.
        g_banner_broken = true;
        return Texture2D{};
    }
    if (im.height != h) {
        // The width follows the height: 135 x 52 reduced to 50 high becomes 130 wide.
        Image sized = rgba_resize(im, int(std::lround(double(im.width) * h / im.height)), h);
        // The source pixels are released before im takes over the resized ones, so the single
        // unload below covers both paths. A failed resize leaves im without data and ends as a
        // failed texture.
        UnloadImage(im);
        im = sized;
    }
    Texture2D t = im.data ? vcr_LoadTextureFromImage(im) : Texture2D{};
    UnloadImage(im);
    if (!t.id) {
        g_banner_broken = true;
        return Texture2D{};
    }
    vcr_SetTextureFilter(t, TEXTURE_FILTER_BILINEAR);
    // As with the glyph cache, the evicted picture is released only after the new one has loaded.
    tex_drop(&slot->tex);
    *slot = btex_entry{.h = h, .frame = frame, .used = now, .tex = t};
    return t;
}

}  // namespace

// ---- fitting and primitives ----

void icon_draw_fit(Rectangle r, icon_drawer draw) {
    if (!draw) return;
    // The shorter side sets the scale and the grid is centred along the longer one. A 40 x 32
    // rectangle at (10, 20) gives scale 2 and a box starting at (14, 20).
    const float s = std::fmin(r.width, r.height) / 16.0f;
    // Sizes within one percent of 16 are drawn unscaled in the caller's coordinates. A call made
    // while a fitting is in force goes straight to the drawer too, so the outer scale stays and r
    // is read in its grid units.
    if (std::fabs(s - 1.0f) >= 0.01f && !fitted()) {
        g_ic_scale = s;
        g_ic_box = Rectangle{r.x + (r.width - 16 * s) / 2, r.y + (r.height - 16 * s) / 2, 16 * s, 16 * s};
        draw(Rectangle{0, 0, 16, 16});
        // Must be reset before returning; otherwise everything drawn later through the ic_
        // functions would still be scaled into this box.
        g_ic_scale = 1.0f;
        return;
    }
    draw(r);
}

float icon_fit_scale() { return g_ic_scale; }

// The 16-unit icon scaled with the text: a text scale of 1.25 gives 20.
int icon_row_size() { return int(std::lround(16.0f * vs_text_scale())); }

void ic_line(float x1, float y1, float x2, float y2, Color c) {
    if (!fitted()) {
        // At natural size the coordinates are truncated to whole numbers, so fractional offsets in
        // the drawers lose their fraction.
        vcr_DrawLine(int(x1), int(y1), int(x2), int(y2), c);
        return;
    }
    const float dx = x2 - x1, dy = y2 - y1, len = std::hypot(dx, dy);
    // A stroke without length has no direction to divide by, so it becomes a single cell.
    if (len < 0.01f) {
        ic_rect(x1, y1, 1, 1, c);
        return;
    }
    // Each end reaches half a unit past its point, so a stroke covers whole design cells.
    const float ex = dx / len * 0.5f, ey = dy / len * 0.5f;
    // From (2, 2) to (13, 2) the stroke runs from x 2 to 14 at y 2.5, filling cells 2 to 13 of
    // that row.
    vcr_DrawLineEx(mv({x1 + 0.5f - ex, y1 + 0.5f - ey}), mv({x2 + 0.5f + ex, y2 + 0.5f + ey}), ml(1), c);
}

void ic_circle_lines(float cx, float cy, float r, Color c) {
    if (!fitted()) {
        vcr_DrawCircleLines(int(cx), int(cy), r, c);
        return;
    }
    // The ring spans half a unit on either side of r, which gives the same one-unit stroke as a
    // fitted line.
    vcr_DrawRing(mv({cx, cy}), ml(r - 0.5f), ml(r + 0.5f), 0, 360, 36, c);
}

void ic_circle(float cx, float cy, float r, Color c) { vcr_DrawCircleV(mv({cx, cy}), ml(r), c); }

void ic_rect(float x, float y, float w, float h, Color c) { vcr_DrawRectangleRec({mx(x), my(y), ml(w), ml(h)}, c); }

void ic_rect_lines(float x, float y, float w, float h, Color c) {
    // Truncated to whole coordinates at natural size, like the lines; ic_rect keeps its fractions.
    if (!fitted()) vcr_DrawRectangleLines(int(x), int(y), int(w), int(h), c);
    else vcr_DrawRectangleLinesEx({mx(x), my(y), ml(w), ml(h)}, ml(1), c);
}

void ic_triangle(Vector2 a, Vector2 b, Vector2 c, Color col) { vcr_DrawTriangle(mv(a), mv(b), mv(c), col); }

void icon_text_center(const char *text, Rectangle r, Color c) {
    if (!text) return;
    Rectangle s = r;
    int role = 1;
    // Text has no mapping of its own, so the rectangle is mapped here and a text role chosen from
    // its mapped height: 24 gives role 2, 32 gives role 5. Unfitted text keeps role 1.
    if (fitted()) {
        s = Rectangle{mx(r.x), my(r.y), ml(r.width), ml(r.height)};
        role = s.height >= 30 ? 5 : (s.height >= 20 ? 2 : 1);
    }
    // Measured in the same role it is drawn with, then centred and rounded to whole coordinates.
    const int w = vs_text_w_r(text, role), h = vs_text_h(role);
    vs_text_r(text, int(std::lround(s.x + (s.width - float(w)) / 2)), int(std::lround(s.y + (s.height - float(h)) / 2)),
              role, c);
}

// ---- glyphs ----

int icon_glyph_count() { return glyph_count(); }
const char *icon_glyph_name(int index) { return glyph_name(index); }

// Draws from a cached mask where that applies and otherwise as vectors. False means only that the
// name is unknown; a missing texture still ends in a drawn glyph.
bool icon_glyph_draw(const char *name, Rectangle r, Color c) {
    const int g = glyph_find(name);
    if (g < 0) return false;
    const float s = std::fmin(r.width, r.height);
    const float scale = vs_effective_scale();
    // The size in physical pixels: 16 units at an effective scale of 1.5 make 24.
    const int p = int(std::lround(s * scale));
    // Vectors are kept for the natural 16-pixel size, for glyphs inside another fitted icon, whose
    // r is in grid units, and for sizes of three pixels or less.
    if ((std::fabs(s - 16) >= 0.16f || p != 16) && !fitted() && p > 3) {
        // Masks stop at 128 pixels a side; larger glyphs stretch that one.
        const int side = p < 128 ? p : 128;
        const Texture2D t = glyph_tex(g, side);
        if (t.id) {
            // The corner is rounded to a whole physical pixel and converted back: 10.3 at scale
            // 1.5 is 15.45, rounds to 15 and becomes 10. An offset between pixels would blur the
            // mask.
            const float left = std::round((r.x + (r.width - s) / 2) * scale) / scale;
            const float top = std::round((r.y + (r.height - s) / 2) * scale) / scale;
            vcr_DrawTexturePro(t, {0, 0, float(t.width), float(t.height)}, {left, top, float(p) / scale, float(p) / scale},
                               {0, 0}, 0, c);
            return true;
        }
    }
    // Reached also when no texture could be had. These two must be set before the call, since
    // glyph_vectors reads them.
    g_cur_glyph = g;
    g_gc = c;
    icon_draw_fit(r, glyph_vectors);
    return true;
}

// ---- brand pictures ----

float icon_start_banner_w(float height) { return height * 2.586207f; }

int icon_banner_file_h(int height) {
    // The first listed height that is not smaller: 49 gives 52 and 5 gives 20. Anything above the
    // list gets the largest, 160.
    for (int h : k_banner_h)
        if (h >= height) return h;
    return 160;
}

const char *icon_brand_dir() {
    const char *d = brand_dir();
    // Callers get an empty string instead of null when no folder was found.
    return d ? d : "";
}

// False means that nothing was drawn and the caller has to supply its own face. That happens at
// seven pixels or less, or when no picture could be had.
bool icon_start_banner_draw(Rectangle r) {
    const float scale = vs_effective_scale();
    const int h = int(std::lround(r.height * scale));
    if (h <= 7) return false;
    const Texture2D t = banner_tex(h);
    if (!t.id) return false;
    const float tw = float(t.width), th = float(t.height);
    // The picture keeps its own pixel size and is centred in r on whole physical pixels, so one
    // texel covers one pixel. It is not squeezed into r's width.
    const float left = std::round(((r.width - tw / scale) * 0.5f + r.x) * scale);
    const float top = std::round(((r.height - th / scale) * 0.5f + r.y) * scale);
    vcr_DrawTexturePro(t, {0, 0, tw, th}, {left / scale, top / scale, tw / scale, th / scale}, {0, 0}, 0,
                       Color{255, 255, 255, 255});
    return true;
}

void icon_window_set() {
    const char *dir = brand_dir();
    if (!dir) return;
    // SDL takes one picture: the 64-pixel one when it loads, else the largest that does.
    Image best{};
    for (int size : {16, 32, 48, 64, 128}) {
        char path[1100];
        std::snprintf(path, sizeof path, "%s/icon_%d.png", dir, size);
        Image im = LoadImage(path);
        if (!im.data) continue;
        // Sizes come in ascending order, so each larger picture replaces the last until the
        // 64-pixel one is held; the width test then blocks 128.
        const bool take = !best.data || (best.width != 64 && (size == 64 || im.width > best.width));
        if (take) {
            // Exactly one picture is held at a time: the loser is released on either branch. The
            // first time round best is empty and there is nothing to free.
            UnloadImage(best);
            best = im;
        } else {
            UnloadImage(im);
        }
    }
    if (!best.data) return;
    SetWindowIcon(best);
    UnloadImage(best);
}

// Needs the drawing context still open, as dropping a texture flushes the batch. Clearing the
// search state and the failure flag lets the next draw look for the folder and its pictures
// afresh.
void icon_textures_unload() {
    for (gtex_entry &e : g_gtex) tex_drop(&e.tex);
    for (btex_entry &e : g_btex) tex_drop(&e.tex);
    g_brand_dir_state = 0;
    g_banner_broken = false;
}

// ---- the drawers ----

void icon_status(Rectangle r) {
    // The drawers here place everything as grid offsets from r's corner. Under icon_draw_fit that
    // corner is (0, 0) and the mapping supplies the real position.
    const float x = r.x, y = r.y;
    tile(r, Color{64, 112, 64, 255});
    ic_line(x + 5, y + 4, x + 5, y + 13, kWhite);
    ic_line(x + 3, y + 13, x + 8, y + 13, kWhite);
    const Color g{192, 255, 192, 255};
    // The three bars are 3, 5 and 7 high and start lower or higher to match, so they all end at y
    // + 12.
    ic_rect(x + 8, y + 9, 1, 3, g);
    ic_rect(x + 10, y + 7, 1, 5, g);
    ic_rect(x + 12, y + 5, 1, 7, g);
}

void icon_compose(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{232, 232, 192, 255});
    ic_rect(x + 3, y + 2, 9, 12, kWhite);
    // Drawn after the fill, because the outline lies on the fill's own edge and would be covered.
    ic_rect_lines(x + 3, y + 2, 9, 12, frame_colour());
    const Color grey{128, 128, 128, 255};
    for (int i = 0; i < 3; i++) ic_line(x + 5, y + 5 + 2 * i, x + 10, y + 5 + 2 * i, grey);
    const Color pencil{192, 128, 48, 255};
    // Two parallel strokes one unit apart on both axes give the pencil its thickness.
    ic_line(x + 14, y + 6, x + 9, y + 13, pencil);
    ic_line(x + 13, y + 5, x + 8, y + 12, pencil);
}

void icon_stations(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{64, 64, 112, 255});
    ic_line(x + 8, y + 7, x + 5, y + 14, kWhite);
    ic_line(x + 8, y + 7, x + 11, y + 14, kWhite);
    ic_line(x + 4, y + 14, x + 12, y + 14, kWhite);
    for (int k = 0; k < 3; k++) {
        // The arcs have radii 2.5, 4.5 and 6.5, with alpha falling from 255 to 185 and 115 as they
        // spread.
        const float rad = 2.5f + 2.0f * float(k);
        const Color c{192, 224, 255, (unsigned char)(255 - 70 * k)};
        // Five dots per arc, from 200 to 340 degrees. With y down these angles lie above the
        // centre, around 270 at the top.
        for (int a = 200; a <= 340; a += 35) {
            const float t = float(a) / 57.29578f;
            ic_rect(x + 8 + rad * std::cos(t), y + 7 + rad * std::sin(t), 1, 1, c);
        }
    }
}

void icon_messages(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{64, 96, 128, 255});
    ic_rect(x + 2, y + 3, 12, 8, kWhite);
    // The tail starts at y + 11, exactly where the bubble's rectangle ends.
    ic_triangle({x + 4, y + 11}, {x + 4, y + 14}, {x + 7, y + 11}, kWhite);
    const Color grey{128, 128, 128, 255};
    ic_line(x + 4, y + 5, x + 11, y + 5, grey);
    ic_line(x + 4, y + 8, x + 9, y + 8, grey);
}

void icon_mail(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{64, 96, 128, 255});
    ic_rect(x + 2, y + 4, 12, 9, kWhite);
    ic_rect_lines(x + 2, y + 4, 12, 9, frame_colour());
    // The two flap lines meet at (8, 9), the middle of the envelope.
    ic_line(x + 2, y + 4, x + 8, y + 9, frame_colour());
    ic_line(x + 14, y + 4, x + 8, y + 9, frame_colour());
}

void icon_notifications(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{48, 80, 128, 255});
    const Color gold{240, 200, 64, 255};
    // With y down, 180 to 360 degrees is the upper half circle. This call bypasses the ic_
    // functions, so its centre and radius are mapped by hand.
    vcr_DrawCircleSector(mv({x + 8, y + 7}), ml(4.5f), 180, 360, 12, gold);
    // The body begins at y + 7, the flat side of the dome, and the rim follows at y + 11, so the
    // parts join without a gap.
    ic_rect(x + 3.5f, y + 7, 9, 4, gold);
    ic_rect(x + 2, y + 11, 12, 1.5f, gold);
    ic_circle(x + 8, y + 13.5f, 1.3f, gold);
    ic_rect_lines(x + 3, y + 7, 10, 5, frame_colour());
}

void icon_emergency(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{144, 48, 16, 255});
    const Color yellow{255, 216, 64, 255};
    ic_triangle({x + 8, y + 2}, {x + 1.5f, y + 14}, {x + 14.5f, y + 14}, yellow);
    // The edges come after the yellow fill, which would otherwise hide their inner half.
    ic_line(x + 8, y + 2, x + 1.5f, y + 14, frame_colour());
    ic_line(x + 1.5f, y + 14, x + 14.5f, y + 14, frame_colour());
    ic_line(x + 14.5f, y + 14, x + 8, y + 2, frame_colour());
    ic_rect(x + 7.5f, y + 6, 1.5f, 4.5f, BLACK);
    ic_rect(x + 7.5f, y + 11.5f, 1.5f, 1.5f, BLACK);
}

void icon_spectrum(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, BLACK);
    const float hs[5] = {3, 6, 10, 7, 4};
    // Bars stand on a common base at y + 14: a height of 10 starts at y + 4.
    for (int i = 0; i < 5; i++) ic_rect(x + 1.5f + 3 * float(i), y + 14 - hs[i], 2, hs[i], Color{96, 224, 128, 255});
}

void icon_notepad(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{244, 232, 140, 255});
    const Color red{176, 48, 48, 255}, blue{48, 64, 144, 255};
    ic_line(x + 1, y + 2, x + 14, y + 2, red);
    ic_line(x + 1, y + 4, x + 14, y + 4, red);
    // The lines lie two units apart from y + 7, and the last one stops short at x + 9.
    for (int i = 0; i < 4; i++) ic_line(x + 3, y + 7 + 2 * i, x + (i == 3 ? 9 : 13), y + 7 + 2 * i, blue);
}

void icon_settings(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{96, 96, 96, 255});
    const Color g{224, 224, 224, 255};
    for (int k = 0; k < 8; k++) {
        const float a = float(k) * 0.7853982f;
        // Eight 3-unit squares centred on a circle of radius 6; subtracting 1.5 turns a centre
        // into a corner. The disc drawn next covers their inner parts, so only the teeth stand
        // out.
        ic_rect(x + 8 + 6 * std::cos(a) - 1.5f, y + 8 + 6 * std::sin(a) - 1.5f, 3, 3, g);
    }
    ic_circle(x + 8, y + 8, 5, g);
    // The hole is painted rather than cut, so its colour has to equal the tile's fill.
    ic_circle(x + 8, y + 8, 2, Color{96, 96, 96, 255});
}

void icon_map(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{16, 37, 69, 255});
    const Color pale{240, 232, 208, 255};
    ic_circle(x + 8, y + 8, 6.5f, pale);
    // A slightly smaller disc over the pale one leaves a rim half a unit wide.
    ic_circle(x + 8, y + 8, 6, Color{24, 69, 128, 255});
    ic_line(x + 2, y + 8, x + 14, y + 8, pale);
    // The step of 2 takes only -1 and 1, giving a row of dots three units above and below the
    // middle line.
    for (int i = -1; i <= 1; i += 2)
        for (int k = 0; k < 4; k++) ic_rect(x + 4.5f + 2 * float(k), y + 8 + 3 * float(i), 1, 1, pale);
}

void icon_waterfall(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, BLACK);
    const Color bands[4] = {{255, 255, 64, 255}, {255, 128, 32, 255}, {176, 32, 32, 255}, {48, 0, 0, 255}};
    // Four bands of 3 units fill y + 2 to y + 14 without gaps.
    for (int i = 0; i < 4; i++) ic_rect(x + 2, y + 2 + 3 * float(i), 12, 3, bands[i]);
}

void icon_beacons(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{48, 64, 112, 255});
    const Color gold{224, 192, 64, 255};
    ic_rect(x + 2, y + 6, 3, 4, gold);
    ic_triangle({x + 5, y + 6}, {x + 10, y + 2}, {x + 10, y + 14}, gold);
    ic_triangle({x + 5, y + 6}, {x + 10, y + 14}, {x + 5, y + 10}, gold);
    ic_line(x + 2, y + 6, x + 10, y + 2, frame_colour());
    ic_line(x + 2, y + 10, x + 10, y + 14, frame_colour());
    ic_line(x + 12, y + 5, x + 14, y + 4, kWhite);
    ic_line(x + 12, y + 8, x + 14, y + 8, kWhite);
    ic_line(x + 12, y + 11, x + 14, y + 12, kWhite);
}

void icon_organization(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{37, 64, 85, 255});
    // The links go first, so the discs cover their ends.
    ic_line(x + 8, y + 5, x + 4, y + 11, frame_colour());
    ic_line(x + 8, y + 5, x + 12, y + 11, frame_colour());
    ic_circle(x + 8, y + 5, 3, Color{240, 208, 96, 255});
    ic_circle(x + 4, y + 11.5f, 2.5f, Color{112, 192, 224, 255});
    ic_circle(x + 12, y + 11.5f, 2.5f, Color{112, 192, 224, 255});
}

void icon_nets(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{42, 69, 42, 255});
    const Color member{144, 224, 160, 255};
    ic_line(x + 8, y + 5, x + 8, y + 9, kWhite);
    ic_line(x + 3, y + 9, x + 13, y + 9, kWhite);
    for (float mxp : {3.0f, 8.0f, 13.0f}) {
        // Each stem runs from the bar down to y + 11, the top of its disc.
        ic_line(x + mxp, y + 9, x + mxp, y + 11, kWhite);
        ic_circle(x + mxp, y + 12.5f, 1.5f, member);
    }
    // Drawn last to cover the upper end of the stem from the bar.
    ic_circle(x + 8, y + 4, 2.5f, kWhite);
}

void icon_letter_tile(Rectangle r, Color fill, const char *letter, float dx, float dy) {
    tile(r, fill);
    // dx and dy shift only the letter's 16-unit box, to correct a glyph that looks off centre; the
    // tile stays in place.
    icon_text_center(letter, Rectangle{r.x + dx, r.y + dy, 16, 16}, vs_rgb(vs_theme_cur()->select_text));
}

void icon_help(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{48, 80, 144, 255});
    ic_circle_lines(x + 8, y + 8, 6, kWhite);
    icon_text_center("?", Rectangle{x, y, 16, 16}, kWhite);
}

void icon_outbox(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{112, 96, 64, 255});
    ic_rect(x + 2, y + 7, 12, 7, Color{232, 224, 200, 255});
    // The shaft reaches two units into the tray, so it has to be drawn after the tray's fill.
    ic_line(x + 8, y + 2, x + 8, y + 9, kWhite);
    ic_line(x + 8, y + 2, x + 5, y + 5, kWhite);
    ic_line(x + 8, y + 2, x + 11, y + 5, kWhite);
}

void icon_audio(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{64, 64, 64, 255});
    ic_rect(x + 2, y + 6, 3, 4, kWhite);
    ic_triangle({x + 5, y + 6}, {x + 9, y + 2}, {x + 9, y + 14}, kWhite);
    ic_triangle({x + 5, y + 6}, {x + 9, y + 14}, {x + 5, y + 10}, kWhite);
    ic_line(x + 11, y + 6, x + 11, y + 10, kWhite);
    ic_line(x + 13, y + 4, x + 13, y + 12, kWhite);
}

void icon_qso_log(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{96, 80, 48, 255});
    ic_rect(x + 3, y + 2, 11, 12, Color{240, 232, 208, 255});
    ic_rect(x + 3, y + 2, 2, 12, Color{144, 112, 64, 255});
    // The rows are 2.5 units apart. At natural size ic_line drops the half, so with a whole y they
    // fall at 4, 6, 9 and 11.
    for (int i = 0; i < 4; i++) ic_line(x + 7, y + 4 + 2.5f * float(i), x + 12, y + 4 + 2.5f * float(i), GRAY);
}

void icon_friends(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{112, 48, 80, 255});
    const Color pink{232, 80, 96, 255};
    ic_circle(x + 5.5f, y + 5, 2.5f, pink);
    ic_circle(x + 10.5f, y + 5, 2.5f, pink);
    ic_rect(x + 2.5f, y + 9, 11, 5, pink);
}

namespace {

constexpr Color kLayerTile{32, 48, 80, 255};

// A stroke w units wide.
void thick(float x1, float y1, float x2, float y2, float w, Color c) { vcr_DrawLineEx(mv({x1, y1}), mv({x2, y2}), ml(w), c); }

// A map pin: a head of radius 4 above a point at the bottom, with a centre dot.
void pin(float x, float y, Color c, Color dot) {
    ic_circle(x + 8, y + 6, 4, c);
    // The triangle starts at y + 8, where the head is about 3.5 units wide on each side of its
    // centre, so the sides continue the circle without a step. No tile is painted here; callers
    // wanting one draw it first.
    ic_triangle({x + 4.5f, y + 8}, {x + 8, y + 14.5f}, {x + 11.5f, y + 8}, c);
    ic_circle(x + 8, y + 6, 1.5f, dot);
}

}  // namespace

void icon_map_objects(Rectangle r) {
    tile(r, Color{16, 37, 69, 255});
    pin(r.x, r.y, Color{224, 96, 96, 255}, kWhite);
}

void icon_layer_weather(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, kLayerTile);
    // The sun comes first so that the cloud covers part of it.
    ic_circle(x + 6, y + 6, 3.5f, Color{240, 192, 64, 255});
    const Color pale{224, 232, 240, 255};
    ic_circle(x + 7, y + 10, 2.5f, pale);
    ic_circle(x + 10, y + 8.5f, 3, pale);
    ic_circle(x + 13, y + 10.5f, 2, pale);
    // The rectangle fills the spaces between the three discs and gives the cloud a flat base.
    ic_rect(x + 5, y + 10.5f, 9, 2.5f, pale);
}

void icon_layer_stations(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, kLayerTile);
    ic_line(x + 8, y + 6, x + 8, y + 14, kWhite);
    ic_line(x + 8, y + 8, x + 5, y + 14, kWhite);
    ic_line(x + 8, y + 8, x + 11, y + 14, kWhite);
    // The black disc is 0.7 wider than the yellow one, which leaves a dark rim around it.
    ic_circle(x + 8, y + 5, 3, BLACK);
    ic_circle(x + 8, y + 5, 2.3f, Color{240, 208, 64, 255});
}

void icon_layer_pois(Rectangle r) {
    tile(r, kLayerTile);
    pin(r.x, r.y, Color{224, 112, 112, 255}, kWhite);
}

void icon_layer_cities(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, kLayerTile);
    const Color yellow{232, 200, 64, 255};
    // The three buildings differ in height but all end at y + 14, on the ground line drawn last.
    ic_rect(x + 2, y + 7, 4, 7, yellow);
    ic_rect(x + 6.5f, y + 3, 4, 11, yellow);
    ic_rect(x + 11, y + 9, 3, 5, yellow);
    const float windows[][2] = {{3, 8}, {3, 10}, {7.5f, 4}, {7.5f, 6}, {7.5f, 8}, {7.5f, 10}, {12, 10}};
    for (const auto &w : windows) ic_rect(x + w[0], y + w[1], 1, 1, kWhite);
    ic_line(x + 1, y + 14, x + 15, y + 14, Color{200, 200, 200, 255});
}

void icon_layer_packs(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, kLayerTile);
    ic_rect(x + 2, y + 3, 12, 10, Color{232, 224, 200, 255});
    const Color fold{176, 168, 148, 255}, blue{88, 160, 216, 255};
    ic_line(x + 6, y + 3, x + 6, y + 12, fold);
    ic_line(x + 10, y + 3, x + 10, y + 12, fold);
    ic_circle_lines(x + 5, y + 7, 2.5f, blue);
    ic_circle_lines(x + 11, y + 10, 1.5f, blue);
    ic_line(x + 8, y + 12, x + 13, y + 9, Color{128, 128, 128, 255});
    // Drawn last so that the route runs over the folds and rings.
    thick(x + 2, y + 11, x + 14, y + 5, 2, Color{240, 140, 60, 255});
}

void icon_layer_legend(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, Color{40, 40, 48, 255});
    const Color dots[3] = {{240, 208, 64, 255}, {88, 160, 216, 255}, {224, 112, 112, 255}};
    for (int i = 0; i < 3; i++) {
        ic_circle(x + 3.5f, y + 4 + 4 * float(i), 1.5f, dots[i]);
        // The one-unit bar starts half a unit above its dot's centre, so the two line up.
        ic_rect(x + 6.5f, y + 3.5f + 4 * float(i), 7, 1, Color{160, 160, 160, 255});
    }
}

void icon_layer_grid(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, kLayerTile);
    const Color pale{176, 200, 232, 255};
    for (int i = 0; i < 3; i++) {
        // The lines sit at 3.5, 7.5 and 11.5; the same offset serves the columns and the rows,
        // which keeps the cells square.
        const float at = 3.5f + 4 * float(i);
        ic_rect(x + at, y + 2, 1, 12, pale);
        ic_rect(x + 2, y + at, 12, 1, pale);
    }
}

void icon_layer_net(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, kLayerTile);
    // The two strokes run two units apart, one on each side of the line between the discs, whose
    // fills then hide the ends.
    ic_line(x + 4, y + 10, x + 12, y + 4, kWhite);
    ic_line(x + 4, y + 12, x + 12, y + 6, kWhite);
    ic_circle(x + 4, y + 11, 2.5f, Color{88, 160, 232, 255});
    ic_circle(x + 12, y + 5, 2.5f, Color{96, 208, 112, 255});
}

void icon_layer_links(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, kLayerTile);
    // Drawn before the discs, which cover its square ends.
    thick(x + 4, y + 11, x + 12, y + 5, 2, Color{80, 200, 96, 255});
    ic_circle(x + 4, y + 11, 2, Color{224, 232, 240, 255});
    ic_circle(x + 12, y + 5, 2, Color{224, 232, 240, 255});
}

void icon_panel_links(Rectangle r) {
    const float x = r.x, y = r.y;
    tile(r, kLayerTile);
    const Color grey{208, 208, 208, 255};
    for (int i = 0; i < 3; i++) {
        ic_rect(x + 6, y + 3 + 4 * float(i), 8, 2, grey);
        ic_rect(x + 3, y + 3.5f + 4 * float(i), 2, 1, grey);
    }
    // The upright runs from the top of the first tick to the bottom of the last, y + 3.5 to y +
    // 12.5.
    ic_rect(x + 3, y + 3.5f, 1, 9, grey);
}

void icon_tool_select(Rectangle r) {
    const float x = r.x, y = r.y;
    const Color f = frame_colour();
    // The tool icons have no tile, so whatever is behind them shows through. The handle is drawn
    // wide in the frame colour and then narrower in white, which leaves a border of 0.65 on each
    // side.
    thick(x + 7, y + 10, x + 10, y + 14, 2.5f, f);
    thick(x + 7, y + 10, x + 10, y + 14, 1.2f, kWhite);
    ic_triangle({x + 4, y + 2}, {x + 4, y + 13}, {x + 12, y + 10}, kWhite);
    ic_line(x + 4, y + 2, x + 4, y + 13, f);
    ic_line(x + 4, y + 13, x + 12, y + 10, f);
    ic_line(x + 12, y + 10, x + 4, y + 2, f);
}

void icon_tool_object(Rectangle r) { pin(r.x, r.y, Color{240, 192, 96, 255}, frame_colour()); }

void icon_tool_line(Rectangle r) {
    const float x = r.x, y = r.y;
    const Color green{96, 255, 192, 255};
    // The discs that follow also hide the notch where the two thick strokes meet at (8, 5).
    thick(x + 3, y + 12, x + 8, y + 5, 1.5f, green);
    thick(x + 8, y + 5, x + 13, y + 10, 1.5f, green);
    ic_circle(x + 3, y + 12, 1.5f, kWhite);
    ic_circle(x + 8, y + 5, 1.5f, kWhite);
    ic_circle(x + 13, y + 10, 1.5f, kWhite);
}

void icon_tool_area(Rectangle r) {
    const float x = r.x, y = r.y;
    const Color fill{192, 144, 224, 96}, edge{192, 144, 224, 255};
    // The four-sided area is split along the diagonal from (3, 4) to (13, 13). The halves share
    // only that edge; an overlap would show as a darker band, because the fill is translucent.
    ic_triangle({x + 3, y + 4}, {x + 3, y + 12}, {x + 13, y + 13}, fill);
    ic_triangle({x + 3, y + 4}, {x + 13, y + 13}, {x + 12, y + 3}, fill);
    ic_line(x + 3, y + 4, x + 3, y + 12, edge);
    ic_line(x + 3, y + 12, x + 13, y + 13, edge);
    ic_line(x + 13, y + 13, x + 12, y + 3, edge);
    ic_line(x + 12, y + 3, x + 3, y + 4, edge);
}

void icon_tool_circle(Rectangle r) {
    const float x = r.x, y = r.y;
    ic_circle_lines(x + 8, y + 8, 6, Color{128, 192, 192, 255});
    ic_circle(x + 8, y + 8, 1.5f, kWhite);
}

void icon_tool_vector(Rectangle r) {
    const float x = r.x, y = r.y;
    const Color pink{240, 144, 192, 255};
    // The shaft ends inside the arrowhead, so no gap shows between them.
    thick(x + 4, y + 12, x + 11, y + 5, 1.5f, pink);
    ic_triangle({x + 13, y + 3}, {x + 8, y + 4.5f}, {x + 11.5f, y + 8}, pink);
    ic_circle(x + 4, y + 12, 1.5f, kWhite);
}

void icon_tool_beacon(Rectangle r) {
    const float x = r.x, y = r.y;
    // Alpha rises from 80 to 160 to 255 toward the centre, so the rings fade outward.
    ic_circle_lines(x + 8, y + 8, 6.5f, Color{240, 208, 64, 80});
    ic_circle_lines(x + 8, y + 8, 4.5f, Color{240, 208, 64, 160});
    ic_circle(x + 8, y + 8, 2, Color{240, 208, 64, 255});
}

void icon_act_datum(Rectangle r) {
    const float x = r.x, y = r.y;
    const Color red{224, 64, 64, 255};
    ic_circle_lines(x + 8, y + 8, 6, red);
    ic_circle_lines(x + 8, y + 8, 3.5f, red);
    // Each bar is 10 long and 1 wide, placed so that both cross at the rings' centre, (8, 8).
    ic_rect(x + 7.5f, y + 3, 1, 10, red);
    ic_rect(x + 3, y + 7.5f, 10, 1, red);
}

void icon_act_center(Rectangle r) {
    const float x = r.x, y = r.y;
    // The four ticks stop three units from the centre, which leaves half a unit clear around the
    // disc.
    ic_rect(x + 7.5f, y + 1, 1, 4, kWhite);
    ic_rect(x + 7.5f, y + 11, 1, 4, kWhite);
    ic_rect(x + 1, y + 7.5f, 4, 1, kWhite);
    ic_rect(x + 11, y + 7.5f, 4, 1, kWhite);
    ic_circle(x + 8, y + 8, 2.5f, Color{96, 224, 112, 255});
}

void icon_act_fit(Rectangle r) {
    const float x = r.x, y = r.y;
    // A bracket at each corner: a 4-unit bar along each edge.
    const float bars[8][4] = {{2, 2, 4, 1},  {2, 2, 1, 4},  {10, 2, 4, 1},  {13, 2, 1, 4},
                              {2, 13, 4, 1}, {2, 10, 1, 4}, {10, 13, 4, 1}, {13, 10, 1, 4}};
    for (const auto &b : bars) ic_rect(x + b[0], y + b[1], b[2], b[3], kWhite);
    ic_circle(x + 6.5f, y + 9, 1.2f, Color{240, 208, 64, 255});
    ic_circle(x + 9.5f, y + 7, 1.2f, Color{88, 160, 216, 255});
}

void icon_tool_send(Rectangle r) {
    const float x = r.x, y = r.y;
    const Color green{112, 208, 144, 255}, f = frame_colour();
    ic_triangle({x + 14, y + 2}, {x + 2, y + 7}, {x + 7, y + 9}, green);
    // The two triangles share the edge from (14, 2) to (7, 9). The outline below skips that edge
    // and follows only the outer shape.
    ic_triangle({x + 14, y + 2}, {x + 7, y + 9}, {x + 7, y + 14}, green);
    ic_line(x + 14, y + 2, x + 2, y + 7, f);
    ic_line(x + 2, y + 7, x + 7, y + 9, f);
    ic_line(x + 7, y + 9, x + 7, y + 14, f);
    ic_line(x + 7, y + 14, x + 14, y + 2, f);
}

void icon_tool_kill(Rectangle r) {
    const float x = r.x, y = r.y;
    ic_circle(x + 8, y + 8, 6, Color{160, 160, 160, 255});
    const Color red{208, 32, 32, 255};
    // The strokes end about five units from the centre, so the cross stays within the disc of
    // radius 6.
    thick(x + 4.5f, y + 4.5f, x + 11.5f, y + 11.5f, 2, red);
    thick(x + 11.5f, y + 4.5f, x + 4.5f, y + 11.5f, 2, red);
}
