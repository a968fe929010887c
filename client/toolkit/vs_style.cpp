/*
 * Turns the chosen text size into scaled text roles and mouse row heights, and combines the UI,
 * canvas and DPI scales into the factors used for layout and font baking. The role table and the
 * mouse preset are derived data: the first is built when the size is set or a role is first read,
 * the second when metrics are next asked for. Setters clamp or replace bad input before storing
 * it, so the getters index and divide without checking again. Changes to a scale or to the applied
 * text size end in a font reload.
 */
#include "client/toolkit/vs_style.h"

#include <algorithm>
#include <cmath>

#include "client/rl/rl.h"
#include "client/toolkit/vs_text.h"

namespace {

// The roles at text size Normal.
const vs_text_role k_styles[VS_ROLES] = {
    {.face = VS_FACE_SANS, .size = 14, .line_h = 18},  // VS_SMALL
    {.face = VS_FACE_SANS, .size = 18, .line_h = 24},  // VS_BODY
    {.face = VS_FACE_BOLD, .size = 18, .line_h = 24},  // VS_BOLD
    {.face = VS_FACE_MONO, .size = 17, .line_h = 22},  // VS_MONO
    {.face = VS_FACE_BOLD, .size = 21, .line_h = 28},  // VS_HEADING
    {.face = VS_FACE_BOLD, .size = 28, .line_h = 36},  // VS_TITLE
};

const float k_text_scale[3] = {1.0f, 1.15f, 1.3f};
const char *const k_text_size_name[3] = {"Normal", "Large", "Larger"};
const char *const k_face_files[3] = {"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};

int g_text_size = VS_TEXT_NORMAL;
vs_text_role g_scaled[VS_ROLES];
bool g_scaled_ok = false;

float g_ui_scale = 1.0f;
float g_canvas_scale = 1.0f;

// The mouse preset's rows follow role 1's line height (L); finger and tablet are fixed.
vs_metrics_preset g_metrics_presets[3] = {
    {},
    {.list_row_h = 40, .row_h = 40, .header_h = 36, .choice_row_h = 40, .dropdown_row_h = 44, .ctxmenu_row_h = 44,
     .menu_row_h = 44, .scrollbar_w = 8, .control_h = 44, .gap = 10, .drag_slop = 10.0f, .hold_s = 0.5},
    {.list_row_h = 40, .row_h = 40, .header_h = 36, .choice_row_h = 40, .dropdown_row_h = 44, .ctxmenu_row_h = 44,
     .menu_row_h = 44, .scrollbar_w = 28, .control_h = 44, .gap = 10, .drag_slop = 10.0f, .hold_s = 0.5},
};
int g_metrics_preset = VS_METRICS_MOUSE;
// The text size the mouse preset was last built for; -1 matches no size, so the first request
// builds it.
int g_built_for = -1;

bool g_taskbar_status = false;
uint64_t g_frame_no = 0;

int scaled(int base, float factor) { return static_cast<int>(static_cast<float>(base) * factor + 0.5f); }

void build_roles() {
    const float f = k_text_scale[g_text_size];
    for (int i = 0; i < VS_ROLES; i++)
        g_scaled[i] = {.face = k_styles[i].face, .size = scaled(k_styles[i].size, f), .line_h = scaled(k_styles[i].line_h, f)};
    g_scaled_ok = true;
}

// Rebuilds the row heights in place only when the text size has changed since the last build. At
// Normal the body line is 24, giving headers of 28 and controls of 30; at Large it is 28, giving
// 32 and 34.
const vs_metrics_preset &mouse_preset() {
    if (g_built_for != g_text_size) {
        const int l = vs_line_h(VS_BODY);
        g_metrics_presets[VS_METRICS_MOUSE] = {.list_row_h = l, .row_h = l, .header_h = l + 4, .choice_row_h = l + 2,
                                               .dropdown_row_h = l + 2, .ctxmenu_row_h = l + 4, .menu_row_h = l + 2,
                                               .scrollbar_w = 14, .control_h = l + 6, .gap = 8, .drag_slop = 10.0f,
                                               .hold_s = 0.5};
        g_built_for = g_text_size;
    }
    return g_metrics_presets[VS_METRICS_MOUSE];
}

// Fonts are baked at the effective scale: a new scale bakes them again.
void reload_fonts() {
    if (!vs_fonts_loaded()) return;
    // The font cache is keyed by face and role size, not by scale, so the old entries must go
    // first or the load would find them and bake nothing new.
    vs_fonts_unload();
    vs_fonts_load();
}

}  // namespace

void vs_text_size_set(int size) {
    g_text_size = size >= 0 && size <= 2 ? size : VS_TEXT_NORMAL;
    build_roles();
}

int vs_text_size() { return g_text_size; }

float vs_text_scale() { return k_text_scale[g_text_size]; }

const char *vs_text_size_name(int size) { return k_text_size_name[size >= 0 && size <= 2 ? size : 0]; }

void vs_text_size_apply(int size) {
    if (size < 0 || size > 2) size = VS_TEXT_NORMAL;
    if (size == g_text_size) return;
    // The size must be stored and the roles rebuilt before the reload, which reads the role table
    // to decide what to bake.
    vs_text_size_set(size);
    mouse_preset();
    reload_fonts();
}

int vs_tx(int px) { return std::max(px, scaled(px, vs_text_scale())); }

vs_text_role vs_style(int role) {
    if (!g_scaled_ok) build_roles();
    return g_scaled[role >= 0 && role < VS_ROLES ? role : VS_BODY];
}

int vs_text_h(int role) { return vs_style(role).size; }

int vs_line_h(int role) { return vs_style(role).line_h; }

const char *vs_face_file(int face) { return k_face_files[face >= 0 && face <= 2 ? face : 0]; }

float vs_ui_scale() { return g_ui_scale; }

void vs_ui_scale_set(float scale) {
    if (!std::isfinite(scale)) return;  // clamp would let NaN through and blank every text
    scale = std::clamp(scale, 0.75f, 3.0f);
    // Compared after clamping, so asking for 5.0 when already at 3.0 costs no font reload.
    if (scale == g_ui_scale) return;
    g_ui_scale = scale;
    reload_fonts();
}

float vs_canvas_scale() { return g_canvas_scale; }

void vs_canvas_scale_set(float scale) {
    if (!std::isfinite(scale)) return;
    scale = std::clamp(scale, 1.0f, 4.0f);
    if (scale == g_canvas_scale) return;
    g_canvas_scale = scale;
    reload_fonts();
}

float vs_window_scale() { return g_ui_scale * g_canvas_scale; }

float vs_dpi_factor() {
    // The DPI is asked for only once the window is ready; until then the factor is 1.
    const Vector2 dpi = IsWindowReady() ? GetWindowScaleDPI() : Vector2{1.0f, 1.0f};
    return std::max(1.0f, (dpi.x + dpi.y) / 2.0f);
}

float vs_effective_scale() { return g_ui_scale * vs_dpi_factor(); }

int vs_screen_w() { return static_cast<int>(static_cast<float>(GetScreenWidth()) / vs_window_scale()); }

int vs_screen_h() { return static_cast<int>(static_cast<float>(GetScreenHeight()) / vs_window_scale()); }

int vs_inset(int) { return 0; }

const vs_metrics_preset *vs_metrics() {
    // Refreshes the mouse slot before handing out a pointer into the table. A later text size
    // change rewrites that slot in place, so a kept pointer sees the new heights.
    mouse_preset();
    return &g_metrics_presets[g_metrics_preset];
}

void vs_metrics_set(int preset) { g_metrics_preset = preset >= 0 && preset <= 2 ? preset : VS_METRICS_MOUSE; }

bool vs_metrics_finger() { return g_metrics_preset != VS_METRICS_MOUSE; }

bool vs_metrics_tablet() { return g_metrics_preset == VS_METRICS_TABLET; }

int vs_window_grow_w() {
    // The tablet's bar of 28 against the mouse's 14 gives 14; the finger's 8 would give -6, which
    // becomes 0.
    const int d = vs_metrics()->scrollbar_w - mouse_preset().scrollbar_w;
    return d > 0 ? d : 0;
}

int vs_window_grow_h() {
    // At Normal the bold line of 24 makes a title bar of 28, so the tablet adds 12; at Larger it
    // is 35 and adds 5.
    const int t = vs_line_h(VS_BOLD) + 4;
    return vs_metrics_tablet() && t < 40 ? 40 - t : 0;
}

int vs_menu_air(int h) {
    const int b = mouse_preset().menu_row_h, c = vs_metrics()->menu_row_h;
    // Adding b / 2 rounds to nearest: with rows of 26 and 44, a height of 10 becomes 453 / 26 =
    // 17. Heights are only stretched; in the mouse preset b equals c and h comes back unchanged.
    return b > 0 && b < c ? (h * c + b / 2) / b : h;
}

int vs_chrome_min(int size, int min) { return vs_metrics_tablet() ? std::max(size, min) : size; }

void vs_taskbar_status_set(bool on) { g_taskbar_status = on; }

bool vs_taskbar_status() { return g_taskbar_status; }

void vs_frame_begin() { g_frame_no++; }

uint64_t vs_frame_no() { return g_frame_no; }
