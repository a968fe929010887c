// What window contents scroll and divide with: scroll areas with their scroll bar (wheel, finger,
// PageUp and PageDown, thumb drags and held-track paging), splitters between two panes, the
// slider with its step buttons and keys, and the flow and row layouts. Time is the client's
// clock (zevra_link_now_ms). UI thread only; one scroll area is open at a time.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"

// One scrollable view's position, owned by its caller.
struct vui_scroll {
    int32_t offset;  // pixels scrolled
    int32_t kept;    // the offset put aside while the content was too short for it; 0 none
    int32_t last;    // the offset as the area left it last frame
    uint64_t key;    // what is shown; a new key goes back to the top
};

struct vui_flow_layout {
    int32_t left, top, width, x, y, row_h, gap;
    bool wrap;
};

struct vui_row_layout {
    float x, y, width;
};

// Opens a scroll area over rect for content_h of content: the content's rectangle (moved up by
// the offset, narrowed by the scroll bar) with the view clipped; a null record gives rect back
// and opens nothing.
Rectangle vui_scroll_begin(vui_widget_id id, Rectangle rect, vui_scroll *s, float content_h);
// Closes the open area: its scroll bar, wheel, page keys and thumb.
void vui_scroll_end();
// A focusable widget drawn at r in the open area: when Tab has just brought the focus to it, the
// area scrolls (from the next frame) until r is in view.
void vui_scroll_follow_focus(vui_widget_id id, Rectangle r);
void vui_scroll_show(vui_scroll *s, uint64_t key);
// vui_scroll_show with the text's hash (null as empty).
void vui_scroll_show_str(vui_scroll *s, const char *text);
// The scroll bar's thumb: at least 18 high, no taller than the bar.
Rectangle vui_scroll_thumb(Rectangle bar, float value, float largest, float view, float content);
// A bare vertical scroll bar over bar for a value in 0..largest (rows or pixels): its bevel, the
// thumb, dragging and held-track paging by page; the new value.
float vui_scrollbar_v(vui_widget_id id, Rectangle bar, float value, float largest, float view, float content,
                      float page);

// Two panes one above the other split at *fraction (kept within 0.05..0.95 and written back);
// 1 on a frame the operator moved it.
int vui_splitter_v(vui_widget_id id, Rectangle r, float *fraction, float thickness, Rectangle *top, Rectangle *bottom);
int vui_splitter_h(vui_widget_id id, Rectangle r, float *fraction, float thickness, Rectangle *left, Rectangle *right);
void vui_splitter_h_stacked_set(bool on);
// A splitter whose bottom pane keeps pref_bottom until the operator moves it (*user_set).
int vui_splitter_v_pref(vui_widget_id id, Rectangle r, float *fraction, bool *user_set, float pref_bottom,
                        float thickness, Rectangle *top, Rectangle *bottom);
// A splitter over a sheet (filter row shown) and the pane under it, at own until the operator
// moves it (*user_set), but the sheet keeps its heading and three rows while the panes have room.
int vui_splitter_v_list(vui_widget_id id, Rectangle r, float *fraction, bool *user_set, float own, float thickness,
                        Rectangle *top, Rectangle *bottom);

// A slider over min..max with "-" and "+" buttons and keys; step <= 0 picks a nice step. 1 on a
// frame the value changed.
int vui_slider_step(vui_widget_id id, Rectangle r, float *value, float min, float max, const char *label, float step);
int vui_slider(vui_widget_id id, Rectangle r, float *value, float min, float max, const char *label);
// Page keys were used by a list or slider this frame.
bool vui_page_keys_taken();
// A widget took the page keys this frame (scroll areas under it leave them).
void vui_page_keys_take();

void vui_flow(vui_flow_layout *f, int x, int y, int width, int row_h, int gap);
Rectangle vui_flow_next(vui_flow_layout *f, int width);
Vector2 vui_flow_newline(vui_flow_layout *f);
int vui_flow_bottom(const vui_flow_layout *f);
Rectangle vui_row_rect(const vui_row_layout *l, int n, float height, float gap);
Rectangle vui_split_h(Rectangle r, float fraction, Rectangle *right);
Rectangle vui_split_v(Rectangle r, float fraction, Rectangle *bottom);
