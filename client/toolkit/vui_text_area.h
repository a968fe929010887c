// The multi-line text editor and viewer: wrapped or unwrapped rows, selection by pointer and
// keys, the clipboard, a find highlight, optional colour spans, a read-only viewer, a console
// mode that leaves Enter, Up and Down to the caller, and its own scroll bar. Immediate-mode like
// the single-line field: the caller owns the buffer and the record and calls the area every
// frame. Rows are wrapped into one array shared by all areas; a text over 4 KiB keeps its rows
// while its content, width and font stay the same. No undo. UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vui.h"

enum { VUI_TA_SPANS = 128 };

// A coloured piece of a row: bytes [start, end) of the text.
struct vui_text_span {
    uint64_t start, end;
    Color colour;
};
// Colours of one row [row_start, row_end): the spans written (at most cap), in order.
typedef int (*vui_text_span_fn)(void *ctx, const char *text, uint64_t len, uint64_t row_start, uint64_t row_end,
                                vui_text_span *out, int cap);

// The first visible wrapped row, the pixels scrolled into it and the row the last scroll left.
struct vui_text_area_scroll {
    int32_t top;
    float rem;
    int32_t last;
};

// One area's state, owned by the caller.
struct vui_text_area_edit {
    char *text;
    uint64_t size;  // including the NUL
    uint64_t cursor;
    vui_text_area_scroll scroll;
    const vchars_rule *filter;
    uint64_t anchor;
    uint8_t dragging;
    uint8_t at_line_end;   // the caret sits at the end of a wrapped row, not the next one's start
    uint8_t column_valid;  // column_x holds the x kept by vertical moves
    int32_t column_x;
    uint8_t read_only;     // selection and copying only
    uint8_t no_wrap;       // rows unwrapped, scrolled sideways
    uint8_t allow_wide;    // tabs and non-ASCII accepted without a filter
    uint8_t selection_menu;  // the secondary button opens the selection menu
    float scroll_x;
    uint64_t find_start, find_end;  // highlighted range (none when start >= end)
    uint8_t find_reveal;            // scroll the range into view once
    vui_text_span_fn span_fn;
    void *span_ctx;
    uint8_t console;  // Enter, Up and Down left to the caller; Tab keeps the focus
    uint8_t completing;  // a completion list is open: the same keys, and Tab, left to the caller
    // Written by the area each frame.
    uint8_t caret_shown;
    float caret_x, caret_y;
    int32_t caret_h;
};

// Draws the area and takes its input; 1 on the frame the text changed (also when its rows could
// not be made), 0 for a null record or buffer.
int vui_text_area(vui_widget_id id, Rectangle r, vui_text_area_edit *e, const char *placeholder);
// A copy of the selection the caller frees; with none: null, or the whole text when whole is set.
char *vui_text_area_selected(const vui_text_area_edit *e, bool whole);
bool vui_text_area_has_selection(const vui_text_area_edit *e);
// 1 when a selection was removed (caret and anchor at its start).
int vui_text_area_delete_selection(vui_text_area_edit *e);
// Pastes text with line ends made LF and only what the area takes kept; 0 for a null text or
// when a filter is active, else 1.
int vui_text_area_paste(vui_text_area_edit *e, const char *text);
// Times the shared rows were made by wrapping (a cached long text does not count).
uint64_t vui_text_area_wrap_count();
