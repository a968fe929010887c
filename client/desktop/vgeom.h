// The desktop's layout arithmetic in small pure functions, so the window manager, the taskbar,
// the start menu, the desktop icons, tooltips and dialogs place things by the same rules: the
// work area, keeping windows reachable, the edge-snap tracker, the first three windows' tiling,
// the start-menu panel fit, the icon grid, dialog, tooltip and popup places, the taskbar's slots,
// the double-click test and the Escape ladder's rung. Rects are toolkit units; "whole" values
// are truncated toward zero. Nothing here keeps state beyond the records its caller passes.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

// How near a screen edge the pointer must come (edge), how far past the edge line arms at once
// (push), and how long a rest in the zone arms (dwell, seconds).
struct snap_tuning {
    int32_t edge;
    int32_t push;
    float dwell;
};

// The zone under the pointer (0 none, 1 top, 2 left, 3 right), when it was entered, and the zone
// that has armed (0 none).
struct snap_tracker {
    int32_t zone;
    double since;
    int32_t armed;
};

struct icon_metrics {
    int32_t cell_w, cell_h, picture, pad;
};

struct menu_fit {
    float panel_h;
    bool scrolls;
    bool power_fixed;  // the power rows stay fixed below the scrolling list
    float view_h, content_h, max_scroll;
};

struct taskbar_fit_result {
    int32_t shown;
    int32_t slot_w;
    bool overflow;
    int32_t more_w;
};

// What the Escape key might close, in the order it climbs.
struct esc_facts {
    bool stop_daemon_question, net_control_question, start_menu_open, more_open, notif_panel_open,
        widget_focus, popup_open, sign_off_airing, modal_blocks, window_focused, back_key;
};

// The toolkit's memory of the topmost modal: last frame's newest and this frame's newest.
struct modal_top_state {
    uint64_t top;
    uint64_t newest;
};

Rectangle vg_work_area(float screen_w, float screen_h, float bottom_reserve, float top);
void vg_keep_reachable(Rectangle *r, Rectangle area, float min_w, float min_h, float grab_h, float keep_w);
void vg_fit_whole(Rectangle *r, Rectangle area, float min_h);
void vg_fit_width(Rectangle *r, Rectangle area, float min_w);

// Kind 2 the left half, 3 the right half, anything else the whole area.
Rectangle vg_snap_rect(int kind, Rectangle area);
const snap_tuning *vg_snap_tuning(bool finger, bool tablet);
void vg_snap_reset(snap_tracker *t);
// The snap kind to preview and apply on release (0 none) for the pointer at (x, y) at time now.
int vg_snap_track(snap_tracker *t, const snap_tuning *tune, float x, float y, float screen_w, float top, double now);

// Tiles the first three windows: one left half, two stacked right quarters; false (rects unset)
// when a minimum does not fit.
bool vg_tile_first(Rectangle area, const float min_w[3], const float min_h[3], Rectangle out[3]);

menu_fit vg_menu_fit(float list_h, float power_h, float head_h, float room, float arrow_h, float min_list);
float vg_menu_clamp_scroll(const menu_fit *fit, float offset);

icon_metrics vg_icon_metrics(float text_scale);
int vg_icon_cols(Rectangle area, int cell_w);
int vg_icon_rows(Rectangle area, int cell_h);
Rectangle vg_icon_cell_rect(Rectangle area, int cell_w, int cell_h, int col, int row);
void vg_icon_cell_at(Rectangle area, int cell_w, int cell_h, Vector2 p, int *col, int *row);
// The free cell nearest the wanted one (ties: smaller column, then smaller row); false when the
// grid is full or empty.
bool vg_icon_free_cell(const int *cols, const int *rows, int count, int own, int want_col, int want_row, int grid_cols,
                       int grid_rows, int *col, int *row);

Rectangle vg_modal_rect(float screen_w, float screen_h, float bottom_reserve, float top, float want_w, float want_h);
float vg_tooltip_text_w(float text_w, float screen_w, float margin, float cap);
Rectangle vg_popup_place(float px, float py, float w, float h, float screen_w, float screen_h);
void vg_modal_top_frame(modal_top_state *s);
void vg_modal_top_begun(modal_top_state *s, uint64_t id);
// Whether the modal id closes now: only the topmost closes on an outside press or Escape.
bool vg_modal_closes(const modal_top_state *s, uint64_t id, bool already_closing, bool outside_or_esc);

taskbar_fit_result vg_taskbar_fit(int room, int count, int min_slot, int max_slot, int gap);
// The window index shown in each slot; the focused window always has a visible slot.
void vg_taskbar_order(int count, int shown, int focus, int *order);

bool vg_double_tap(double since_first, float dx, float dy, double max_s, float max_dist);
// The Escape ladder's rung 0..10 (0 nothing to do).
int vg_esc_rung(const esc_facts *f);
