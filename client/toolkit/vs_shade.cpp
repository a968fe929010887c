/*
 * Draws the toolkit's bevels, shadows, gradients and grain, with strengths read from one token row
 * per shading level. vsh_level_set picks the row through g_level, and each later draw looks it up
 * again, so a change shows from the next draw on. A token of 0 turns its effect off. The shadow
 * and grain textures are built when a draw first needs them and kept in globals until vsh_unload;
 * a draw after that builds them again. Drawing order matters, as most effects are translucent
 * layers over what is already there.
 */
#include "client/toolkit/vs_shade.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/rl/vcr.h"
#include "client/toolkit/vs_theme.h"

namespace {

// Indexed by level, in the same order as the rows of k_tok.
const char *const k_name[4] = {"Flat", "Subtle", "Medium", "Bold"};

// One row per level, bytes as VSH_TOK_*.
const uint8_t k_tok[4][VSH_TOKS] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128},              // Flat
    {80, 9, 3, 34, 5, 2, 90, 8, 3, 0, 22, 10, 20, 0, 10, 40, 4, 0, 128},      // Subtle
    {120, 15, 5, 44, 6, 2, 125, 12, 4, 0, 40, 18, 42, 6, 18, 70, 6, 50, 144},  // Medium
    {165, 24, 8, 50, 6, 2, 160, 18, 6, 170, 64, 26, 58, 10, 28, 110, 9, 95, 160},  // Bold
};

int g_level = VSH_FLAT;
// An id of 0 means not built yet, for both textures.
Texture2D g_shadow = {};
Texture2D g_grain = {};

// The shadow texture is two corners of 32 with two full texels between them: 32 + 2 + 32 = 66.
constexpr int k_shadow = 66, k_corner = 32, k_grain = 64;

// Each table lookup goes through this clamp, so an out-of-range level picks the nearest row.
int clamp_level(int level) { return std::clamp(level, 0, 3); }
const uint8_t *tok() { return k_tok[clamp_level(g_level)]; }

int ch(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
uint32_t rgb(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// Each channel of c through f.
template <typename F>
uint32_t map_channels(uint32_t c, F f) {
    return rgb(f(ch(c, 16)), f(ch(c, 8)), f(ch(c, 0)));
}

// Each channel raised towards white by d of 255.
uint32_t lifted(uint32_t c, int d) {
    // For d from 0 to 255 the result stays within a byte: 192 lifted by 34 is 192 + 63 * 34 / 255
    // = 200.
    return map_channels(c, [d](int v) { return v + (255 - v) * d / 255; });
}

struct irect {
    int x, y, w, h;
};
irect whole(Rectangle r) {
    return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height)};
}

void fill(int x, int y, int w, int h, Color c) {
    if (w > 0 && h > 0) vcr_DrawRectangle(x, y, w, h, c);
}

void ring(const irect &b, int k, Color light, Color dark, bool raised) {
    // Right and bottom are the last pixels inside the ring, hence the + 1 in the lengths below.
    const int left = b.x + k, top = b.y + k, right = b.x + b.w - 1 - k, bottom = b.y + b.h - 1 - k;
    const Color tl = raised ? light : dark, br = raised ? dark : light;
    fill(left, top, right - left + 1, 1, tl);     // top
    fill(left, top, 1, bottom - top + 1, tl);     // left
    // Drawn after the top and left edges, so the top right and bottom left corner pixels take the
    // bottom and right colour.
    fill(left, bottom, right - left + 1, 1, br);  // bottom
    fill(right, top, 1, bottom - top + 1, br);    // right
}

// The shadow texture: black, alpha from the error function of the distance to the outer edge,
// full in the two middle rows and columns.
bool shadow_ready() {
    if (g_shadow.id != 0) return true;
    std::vector<Color> px(k_shadow * k_shadow);
    for (int y = 0; y < k_shadow; y++)
        for (int x = 0; x < k_shadow; x++) px[y * k_shadow + x] = Color{0, 0, 0, vsh_shadow_alpha(x, y)};
    const Image img{.data = px.data(), .width = k_shadow, .height = k_shadow, .mipmaps = 1,
                    .format = PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    g_shadow = vcr_LoadTextureFromImage(img);
    // The id is still 0 after a failed load, so the caller skips its drawing and the next draw
    // tries again.
    if (g_shadow.id == 0) return false;
    vcr_SetTextureFilter(g_shadow, TEXTURE_FILTER_BILINEAR);
    // Clamping keeps the bilinear filter from mixing in texels of the opposite edge.
    vcr_SetTextureWrap(g_shadow, TEXTURE_WRAP_CLAMP);
    return true;
}

// The grain texture: white or black specks of random alpha from a fixed generator.
bool grain_ready() {
    if (g_grain.id != 0) return true;
    std::vector<Color> px(k_grain * k_grain);
    // The fixed start value makes the same pattern on every run.
    uint32_t state = 0x9e3779b9u;
    for (Color &p : px) {
        // Two generator steps per pixel, one for the alpha and one for the colour. Both are read
        // from the high bits, as the low bits of such a generator repeat with short periods.
        state = state * 1664525u + 1013904223u;
        const uint32_t e = state;
        state = state * 1664525u + 1013904223u;
        const uint32_t s = state;
        const unsigned char v = (s >> 28) & 1 ? 255 : 0;
        const uint32_t a = e >> 24;
        // Squaring favours faint specks: an alpha of 128 becomes 64, while 255 stays 255.
        p = Color{v, v, v, static_cast<unsigned char>(a * a / 255)};
    }
    const Image img{.data = px.data(), .width = k_grain, .height = k_grain, .mipmaps = 1,
                    .format = PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    g_grain = vcr_LoadTextureFromImage(img);
    if (g_grain.id == 0) return false;
    vcr_SetTextureFilter(g_grain, TEXTURE_FILTER_POINT);
    // grain_at asks for a source as large as its target, so an area beyond 64 units relies on the
    // texture repeating.
    vcr_SetTextureWrap(g_grain, TEXTURE_WRAP_REPEAT);
    return true;
}

// A nine-slice of the shadow texture around (x, y, w, h), grown by s/2 on every side and moved
// by o: half of it right, all of it down.
void shadow(Rectangle r, int a, int s, int o) {
    // Strength and size are tested before shadow_ready, so a level without shadows does not build
    // the texture.
    if (a < 1 || s < 1 || !shadow_ready()) return;
    const int W = static_cast<int>(r.width + static_cast<float>(s)), H = static_cast<int>(r.height + static_cast<float>(s));
    // When two corners of size s do not fit, each takes half the width and the middle column
    // disappears.
    const int cw = W < 2 * s ? W / 2 : s, mid_w = std::max(0, W - 2 * s);
    const int chh = std::min(s, H / 2), mid_h = H - 2 * chh;
    // A 300 by 200 window at (100, 100) with s = 40 and o = 10 gets a shadow of 340 by 240 at (85,
    // 90): 15 units stick out on the left, 25 on the right, 10 above and 30 below.
    const int x0 = static_cast<int>(r.x + static_cast<float>(o) / 2 - static_cast<float>(s) / 2);
    const int y0 = static_cast<int>(r.y + static_cast<float>(o) - static_cast<float>(s) / 2);
    const int dx[3] = {x0, x0 + cw, x0 + cw + mid_w}, dw[3] = {cw, mid_w, cw};
    const int dy[3] = {y0, y0 + chh, y0 + chh + mid_h}, dh[3] = {chh, mid_h, chh};
    const float sx[3] = {0, k_corner, k_corner + 2}, sw[3] = {k_corner, 2, k_corner};
    const Color tint{255, 255, 255, static_cast<unsigned char>(std::min(a, 255))};
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) {
            if (dw[col] <= 0 || dh[row] <= 0) continue;
            // With o below s / 2 the middle slice ends above the window's lower edge: in the
            // example above at 290 against 300. Larger offsets would push it out below, so then it
            // is drawn.
            if (row == 1 && col == 1 && o < s / 2) continue;  // hidden under the window
            vcr_DrawTexturePro(g_shadow, Rectangle{sx[col], sx[row], sw[col], sw[row]},
                               Rectangle{static_cast<float>(dx[col]), static_cast<float>(dy[row]),
                                         static_cast<float>(dw[col]), static_cast<float>(dh[row])},
                               Vector2{0, 0}, 0, tint);
        }
}

void grain_at(float x, float y, float w, float h, unsigned char alpha) {
    if (w <= 0 || h <= 0) return;
    vcr_DrawTexturePro(g_grain, Rectangle{0, 0, w, h}, Rectangle{x, y, w, h}, Vector2{0, 0}, 0,
                       Color{255, 255, 255, alpha});
}

unsigned char grain_alpha(float strength) {
    const int c = tok()[VSH_TOK_GRAIN];
    if (c == 0 || strength <= 0) return 0;
    // A token of 6 at strength 1 gives 18; the cap keeps the value within a byte.
    return static_cast<unsigned char>(std::min(255, static_cast<int>(static_cast<float>(c) * 3 * strength)));
}

double linear(int c) {
    const double v = c / 255.0;
    // For byte channels the split falls between 10 (0.0392) and 11 (0.0431).
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(uint32_t c) { return 0.2126 * linear(ch(c, 16)) + 0.7152 * linear(ch(c, 8)) + 0.0722 * linear(ch(c, 0)); }

}  // namespace

void vs_draw_bevel_edges(Rectangle r, bool raised) {
    const vs_theme *t = vs_theme_cur();
    const irect b = whole(r);
    // Two rings at most, as the theme colours used here cover an outer and an inner one.
    for (int k = 0; k < t->bevel_w && k < 2; k++) {
        if (b.w - 1 - 2 * k <= 0 || b.h - 1 - 2 * k <= 0) break;  // the ring would collapse
        if (k == 0)
            ring(b, k, vs_rgb(t->bevel_light), vs_rgb(t->bevel_dark), raised);
        else
            ring(b, k, vs_rgb(t->bevel_light2), vs_rgb(t->bevel_dark2), raised);
    }
}

void vs_draw_raised_bevel(Rectangle r) {
    const vs_theme *t = vs_theme_cur();
    // vsh_face_fill returns false without drawing when the level or the size rules out a gradient;
    // the plain fill then takes its place.
    if (!vsh_face_fill(r, t->face)) vcr_DrawRectangleRec(r, vs_rgb(t->face));
    vs_draw_bevel_edges(r, true);
}

void vs_draw_sunken_bevel(Rectangle r) {
    vcr_DrawRectangleRec(r, vs_rgb(vs_theme_cur()->face));
    vs_draw_bevel_edges(r, false);
}

void vs_draw_field_bevel(Rectangle r) {
    vcr_DrawRectangleRec(r, vs_rgb(vs_theme_cur()->field));
    // The inset goes over the field colour and under the edges; in another order it would be
    // painted over or would darken the second bevel ring.
    vsh_inset(r);
    vs_draw_bevel_edges(r, false);
}

void vs_draw_press_wash(Rectangle r) { vcr_DrawRectangleRec(r, vs_rgba(vs_theme_cur()->accent, 88)); }

void vs_draw_outer_frame(Rectangle r) {
    const irect b = whole(r);
    if (b.w <= 0 || b.h <= 0) return;
    const Color c = vs_rgb(vs_theme_cur()->frame);
    fill(b.x, b.y, b.w, 1, c);
    fill(b.x, b.y + b.h - 1, b.w, 1, c);
    // The sides leave out the rows already drawn at the top and bottom.
    fill(b.x, b.y + 1, 1, b.h - 2, c);
    fill(b.x + b.w - 1, b.y + 1, 1, b.h - 2, c);
}

int vsh_level() { return clamp_level(g_level); }

int vsh_level_set(int level) {
    g_level = clamp_level(level);
    return g_level;
}

const uint8_t *vsh_tok(int level) { return k_tok[clamp_level(level)]; }

const char *vsh_level_name(int level) { return k_name[clamp_level(level)]; }

void vsh_shadow_window(Rectangle r, bool active) {
    const uint8_t *t = tok();
    if (active)
        shadow(r, t[VSH_TOK_WIN_ALPHA], t[VSH_TOK_WIN_SIZE], t[VSH_TOK_WIN_OFFSET]);
    else
        shadow(r, t[VSH_TOK_IWIN_ALPHA], t[VSH_TOK_IWIN_SIZE], t[VSH_TOK_IWIN_OFFSET]);
}

void vsh_shadow_float(Rectangle r) {
    const uint8_t *t = tok();
    shadow(r, t[VSH_TOK_POP_ALPHA], t[VSH_TOK_POP_SIZE], t[VSH_TOK_POP_OFFSET]);
}

void vsh_halo(Rectangle r) {
    const int a = tok()[VSH_TOK_HALO];
    if (a <= 0) return;
    // The rectangle grows by the line thickness, so the halo ends where r begins and covers none
    // of it.
    vcr_DrawRectangleLinesEx(Rectangle{r.x - 2, r.y - 2, r.width + 4, r.height + 4}, 2,
                             Color{64, 112, 224, static_cast<unsigned char>(a)});
}

void vsh_title_fill(Rectangle r, bool active, uint32_t active_colour, uint32_t inactive_colour, uint32_t inactive_text) {
    const uint8_t *t = tok();
    if (vsh_level() == VSH_FLAT) {
        vcr_DrawRectangleRec(r, vs_rgb(active ? active_colour : inactive_colour));
        return;
    }
    const irect b = whole(r);
    uint32_t top, bottom;
    if (active) {
        // The token counts double, capped where doubling would pass 255. A token of 40 gives u =
        // 80, which moves a red of 0 to 90 * 80 / 255 = 28.
        const int u = t[VSH_TOK_TITLE_LIFT] >= 128 ? 255 : 2 * t[VSH_TOK_TITLE_LIFT];
        const int v = t[VSH_TOK_TITLE_DARK] >= 128 ? 255 : 2 * t[VSH_TOK_TITLE_DARK];
        const int sky[3] = {90, 136, 240};
        const int c[3] = {ch(active_colour, 16), ch(active_colour, 8), ch(active_colour, 0)};
        int up[3], down[3];
        for (int i = 0; i < 3; i++) {
            up[i] = c[i] + (sky[i] - c[i]) * u / 255;
            down[i] = c[i] * (255 - v) / 255;
        }
        top = rgb(up[0], up[1], up[2]);
        bottom = rgb(down[0], down[1], down[2]);
    } else {
        // The bottom colour is settled first against the text, and the top is a lighter shade of
        // it.
        bottom = vsh_rest_title(inactive_colour, inactive_text, t[VSH_TOK_TITLE_REST]);
        top = lifted(bottom, t[VSH_TOK_TITLE_LIFT] / 2);
    }
    vcr_DrawRectangleGradientV(b.x, b.y, b.w, b.h, vs_rgb(top), vs_rgb(bottom));
}

void vsh_veil(Rectangle r) {
    const int a = tok()[VSH_TOK_VEIL];
    if (a > 0) vcr_DrawRectangleRec(r, Color{0, 0, 0, static_cast<unsigned char>(a)});
}

bool vsh_face_fill(Rectangle r, uint32_t colour) {
    const int d = tok()[VSH_TOK_FACE];
    if (d == 0 || r.height > 96 || r.height < 6 || r.width < 6) return false;
    const irect b = whole(r);
    vcr_DrawRectangleGradientV(b.x, b.y, b.w, b.h, vs_rgb(lifted(colour, d)), vs_rgb(colour));
    return true;
}

void vsh_inset(Rectangle r) {
    const int c = tok()[VSH_TOK_INSET];
    if (c == 0 || r.width < 8 || r.height < 8) return;
    const irect b = whole(r);
    const Color dark{0, 0, 0, static_cast<unsigned char>(c)}, clear{0, 0, 0, 0};
    // The top strip is three rows high inside a one-pixel edge. The left strip starts at the
    // fourth row, below it, so the two do not darken the same pixels twice.
    vcr_DrawRectangleGradientV(b.x + 1, b.y + 1, b.w - 2, 3, dark, clear);
    vcr_DrawRectangleGradientH(b.x + 1, b.y + 4, 2, b.h - 5, dark, clear);
}

void vsh_grain(Rectangle r, float strength) {
    const unsigned char a = grain_alpha(strength);
    // The alpha is tested first, so the texture is not built while grain is off.
    if (a == 0 || !grain_ready()) return;
    grain_at(r.x, r.y, r.width, r.height, a);
}

void vsh_grain_frame(Rectangle r, float border, float strength) {
    const unsigned char a = grain_alpha(strength);
    if (a == 0 || border <= 0 || !grain_ready()) return;
    grain_at(r.x, r.y, r.width, border, a);
    grain_at(r.x, r.y + r.height - border, r.width, border, a);
    // The side strips run between the top and bottom ones; overlapping at the corners would lay
    // the grain there twice.
    grain_at(r.x, r.y + border, border, r.height - 2 * border, a);
    grain_at(r.x + r.width - border, r.y + border, border, r.height - 2 * border, a);
}

void vsh_vignette(Rectangle r) {
    const int c = tok()[VSH_TOK_VIGNETTE];
    if (c == 0) return;
    const irect b = whole(r);
    // An area of 500 by 300 gets bands of 60. The bands cross at the corners, which therefore come
    // out darker than the sides.
    const int band = std::min(b.w, b.h) / 5;
    const Color dark{0, 0, 0, static_cast<unsigned char>(c)}, clear{0, 0, 0, 0};
    vcr_DrawRectangleGradientV(b.x, b.y, b.w, band, dark, clear);
    vcr_DrawRectangleGradientV(b.x, b.y + b.h - band, b.w, band, clear, dark);
    vcr_DrawRectangleGradientH(b.x, b.y, band, b.h, dark, clear);
    vcr_DrawRectangleGradientH(b.x + b.w - band, b.y, band, b.h, clear, dark);
}

int vsh_modal_dim() { return tok()[VSH_TOK_MODAL_DIM]; }

double vsh_contrast(uint32_t a, uint32_t b) {
    double la = luminance(a), lb = luminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

uint32_t vsh_veiled(uint32_t colour, int b) {
    // Adding 127 rounds to the nearest value: 200 under a veil of 50 is 160.8 and gives 161, where
    // plain division would give 160.
    return map_channels(colour, [b](int v) { return (v * (255 - b) + 127) / 255; });
}

uint32_t vsh_rest_title(uint32_t colour, uint32_t text_colour, int c) {
    if (c < 1) return colour;
    // Text that stands out more against black is light, so the bar is darkened behind it; dark
    // text gets a bar lightened by half as much.
    if (vsh_contrast(text_colour, 0x000000) > vsh_contrast(text_colour, 0xFFFFFF))
        return map_channels(colour, [c](int v) { return (v * (255 - c) + 127) / 255; });
    return lifted(colour, c / 2);
}

uint8_t vsh_shadow_alpha(int x, int y) {
    // Distance to the nearer edge: 0 and 65 give 0, 31 and 34 give 31, and the two middle
    // positions give 32.
    auto dist = [](int p) { return p < k_corner ? p : p >= k_corner + 2 ? k_shadow - 1 - p : k_corner; };
    // The curve reaches one half at 16, the middle of a corner. shadow() grows the window by half
    // a corner, so without an offset the window's edge falls on that half-dark line. The constant
    // is the curve's own value at 32.
    auto A = [](int d) { return d >= k_corner ? 0.99702024 : (1.0 + std::erf((d - 16) / 8.228151)) / 2.0; };
    const int dx = dist(x), dy = dist(y);
    // The four centre texels are set to full strength, as the product of the two curves there
    // would give 253.
    if (dx == k_corner && dy == k_corner) return 255;
    return static_cast<uint8_t>(255.0 * A(dx) * A(dy) + 0.5);
}

void vsh_unload() {
    if (g_shadow.id != 0) vcr_UnloadTexture(g_shadow);
    if (g_grain.id != 0) vcr_UnloadTexture(g_grain);
    // Clearing the ids makes a second unload do nothing and lets the next draw rebuild the
    // textures.
    g_shadow = {};
    g_grain = {};
}
