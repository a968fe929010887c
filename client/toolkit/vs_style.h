// The toolkit's measures: the six text roles (face, pixel size, line height) scaled by the
// operator's text size, the UI scale that turns toolkit units into screen pixels, the metrics
// presets (mouse, finger, tablet) that give every control its height, the screen in toolkit
// units and the frame counter. The font loading and text drawing on top of these is vs_text.h.
// UI thread only; all state is module-wide.
#pragma once

#include <cstdint>

// Text roles; any other index reads as VS_BODY.
enum vs_role { VS_SMALL = 0, VS_BODY = 1, VS_BOLD = 2, VS_MONO = 3, VS_HEADING = 4, VS_TITLE = 5 };
enum { VS_ROLES = 6 };
// Font faces: files of k_face_files in the font folder.
enum vs_face { VS_FACE_MONO = 0, VS_FACE_SANS = 1, VS_FACE_BOLD = 2 };
// Text sizes the operator picks.
enum { VS_TEXT_NORMAL = 0, VS_TEXT_LARGE = 1, VS_TEXT_LARGER = 2 };

struct vs_text_role {
    int32_t face;
    int32_t size;    // pixels at UI scale 1
    int32_t line_h;  // pixels at UI scale 1
};

// Sets the text size (anything but 0, 1, 2 is Normal) and rebuilds the role table; start-up,
// before the fonts are loaded.
void vs_text_size_set(int size);
int vs_text_size();
// The size's factor (1.0, 1.15, 1.3) and name ("Normal", "Large", "Larger"; Normal out of range).
float vs_text_scale();
const char *vs_text_size_name(int size);
// Sets the text size from the settings window: rebuilds the mouse metrics and, when fonts are
// loaded, loads them again at the new sizes. Nothing when unchanged.
void vs_text_size_apply(int size);
// A base pixel size scaled by the text size, never below px.
int vs_tx(int px);
// The role's record, size and line height at the current text size.
vs_text_role vs_style(int role);
int vs_text_h(int role);
int vs_line_h(int role);
// The font file of a face ("DejaVuSansMono.ttf" for an unknown one).
const char *vs_face_file(int face);

// UI scale, 0.75..3.0: setting it (clamped) reloads the fonts when they are loaded; setting the
// current value, or a value that is not finite, does nothing.
float vs_ui_scale();
void vs_ui_scale_set(float scale);
// Canvas scale, 1.0..4.0 (nothing in the client changes it today); same reload.
float vs_canvas_scale();
void vs_canvas_scale_set(float scale);
// Screen pixels per toolkit unit: UI scale times canvas scale.
float vs_window_scale();
// The mean of the window's DPI scales, never below 1.
float vs_dpi_factor();
// UI scale times the DPI factor: fonts are baked at it and the frame's camera zooms by it.
float vs_effective_scale();

// The screen in toolkit units (truncated).
int vs_screen_w();
int vs_screen_h();
// The safe-area inset of a side: 0 on this platform.
int vs_inset(int side);

// The heights and widths every control takes, in toolkit units.
struct vs_metrics_preset {
    int32_t list_row_h;
    int32_t row_h;           // sheets and split panes
    int32_t header_h;        // sheet heads and section headers
    int32_t choice_row_h;    // radio groups
    int32_t dropdown_row_h;  // drop-down lists
    int32_t ctxmenu_row_h;   // context menus
    int32_t menu_row_h;      // start menu and menus
    int32_t scrollbar_w;
    int32_t control_h;  // buttons, fields, drop-downs
    int32_t gap;        // between controls
    float drag_slop;    // pixels a press moves before it is a drag (times the canvas scale)
    double hold_s;      // seconds a still press lasts to be a long press
};
enum { VS_METRICS_MOUSE = 0, VS_METRICS_FINGER = 1, VS_METRICS_TABLET = 2 };

// The current preset (the mouse preset follows the text size).
const vs_metrics_preset *vs_metrics();
void vs_metrics_set(int preset);
bool vs_metrics_finger();
bool vs_metrics_tablet();
// How much wider windows must be in this preset (its scroll bar against the mouse's), or 0.
int vs_window_grow_w();
// How much taller a title bar must be in this preset (the tablet's is at least 40), or 0.
int vs_window_grow_h();
// A menu height of the mouse preset stretched to the current preset's row height.
int vs_menu_air(int h);
// In the tablet preset the larger of size and min; else size.
int vs_chrome_min(int size, int min);

// The taskbar shows a status line (other parts add its height to their bottom reserves).
void vs_taskbar_status_set(bool on);
bool vs_taskbar_status();
// Counts a frame: the main loop calls it once per frame before drawing.
void vs_frame_begin();
uint64_t vs_frame_no();
