// The list widgets over the caller's data: a list box of one-line texts with a selection, the
// row list of two-line rows (title, subtitle, note, colour marker, chevron) for mail, stations and
// phone screens, and an indented tree of at most 512 visible rows with expanders and double-click
// activation. Rows come from the caller for the visible part only; wheel (3 rows a notch) and
// finger scroll them. UI thread only; the state records are the caller's.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"

enum { VUI_TREE_MAX = 512, VUI_LIST_TEXT = 256 };

// The first three fields are the row scroll: first visible row, pixels into it, the first row
// the scroller returned last time.
struct vui_list_state {
    int32_t first, offset, last;
    int32_t selected;  // -1 none
};

// Filled by the caller's row callback (zeroed before each call).
struct vui_rowlist_row {
    const char *title;
    const char *subtitle;  // null: the title is centred
    const char *note;      // null: none; drawn at the right
    uint8_t emphasis;      // title bold in the select colour
    uint8_t marker_rgba[4];
    uint8_t marker;  // draw the marker bar
};

struct vui_tree_state {
    uint8_t *expanded;  // one byte a row, 0 collapsed; null: everything shown, nothing toggles
    int32_t first, offset, last;
    int32_t selected;
    int32_t activated;  // -1, or the row double-pressed this frame
    int32_t press_row;  // the last pressed row (-1 none) and when
    vin_stamp press_at;
};

struct vui_tree_row {
    const char *label;
    int32_t depth;  // 0 top level
    uint8_t leaf;   // no children, no expander
    const char *prefix;  // null, or a short red tag before the label
};

typedef void (*vui_list_text_fn)(int row, void *ctx, char *buf, int cap);
typedef void (*vui_rowlist_fn)(int row, void *ctx, vui_rowlist_row *out);

// The list box: the row pressed this frame (selected on press), else -1. row_h below 1: the
// metrics' list row.
int vui_list(vui_widget_id id, Rectangle r, vui_list_state *st, int count, float row_h, vui_list_text_fn text,
             void *ctx);
// The row list: the row clicked (press and release) this frame, else -1. *scroll is a
// vui_scroll's offset record (see vui_scroll.h).
struct vui_scroll;
int vui_rowlist(vui_widget_id id, Rectangle r, vui_scroll *scroll, int count, vui_rowlist_fn row, void *ctx);
int vui_rowlist_row_h();
// The row right-clicked in the last vui_rowlist call, -1 none.
int vui_rowlist_secondary();
// The tree: the row pressed this frame, else -1 (also for a null state or rows). Only the first
// 512 visible rows show.
int vui_tree(vui_widget_id id, Rectangle r, vui_tree_state *st, const vui_tree_row *rows, int count);
// The rows of the tree that show (collapsed subtrees left out), at most max; their count.
int vui_tree_visible(const vui_tree_state *st, const vui_tree_row *rows, int count, int32_t *out, int max);

// The row scroller: wheel (3 rows a notch) and finger pixels move *first / *offset when enabled,
// the row height is positive and something scrolls; else only clamped. Returns *first.
int vui_rowscroll(int32_t *first, int32_t *offset, int32_t *last, float row_h, int max_first, bool enable);
// The visible part of a row: its intersection with the clip (never negative).
Rectangle vui_row_visible(Rectangle r, Rectangle clip);
