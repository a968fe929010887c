// The line log: a chat or event log of up to 512 lines (time, sender and recipient, text, an
// optional favourite star, a status mark at the left, an action button at the right), with day
// separators and a "new messages" divider. The operator selects text across lines, copies it,
// clicks or right-clicks a line, stars one or presses its button; one result record a frame says
// what happened. At the bottom the view follows new lines; scrolled up, what it shows stays put
// while the log grows. Layout and selection are ll_model.h's. UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/ll_model.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_scroll.h"

enum { VUI_LL_COPY = 241664 };

// Zero-initialise.
struct vui_line_log_state {
    vui_scroll scroll;
    ll_layout_cache cache;
    ll_sel sel;
    uint8_t dragging;
    uint8_t scrolled_up;
    int32_t follow;  // the bottom the view follows; -1 not following
    uint8_t pending_click;
    uint64_t pressed_key;
    float press_pos[2];
};

struct vui_line_log_opts {
    const char *new_mark_key;  // the first unread line's key
    const char *empty_text;
    uint8_t show_days;
    uint8_t hold;        // never follow the bottom
    uint8_t select_all;  // select everything now
};

struct vui_line_log_result {
    int32_t clicked, right_clicked;
    uint8_t right_empty;
    int32_t starred, button;
    uint8_t at_bottom;
    uint8_t has_selection;
    const char *selected;  // the copy text, valid until the next call
};

// Draws the log; true when anything is reported. Uses ids id + 1 .. id + 3.
bool vui_line_log(vui_widget_id id, Rectangle r, vui_line_log_state *st, const ll_line *lines, int count,
                  const vui_line_log_opts *opts, vui_line_log_result *res);
// The width of the mark column for a log of width w over these lines (0 without marks).
int vui_line_log_mark_w(const ll_line *lines, int count, float w);
// The tooltip the last call showed ("" none).
const char *vui_line_log_tip();
