// The toolkit's table: up to 16 columns over up to 4,096 rows whose cells a callback supplies,
// a header that sorts on a press, column dividers that resize on drag and reset on a double
// click, an optional row of filter fields, row selection, right-clicked rows, a hover-cell report
// for tips, bold rows by a callback, and a stacked mode for narrow screens where every row is a
// two-line card. Called every frame; the caller owns the state and the columns, the toolkit the
// frame's view (the filtered and sorted order), rebuilt from scratch by each call. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"

enum { VUI_SHEET_COLS = 16, VUI_SHEET_ROWS = 4096, VUI_SHEET_MIN_W = 28, VUI_SHEET_FLEX_MIN = 60 };

// Column kinds: these sort by number, every other kind by text.
enum { VUI_SHEET_NUMBER = 1, VUI_SHEET_NUMBER2 = 2 };

struct vui_sheet_col {
    const char *title;  // may be null
    int32_t width;      // > 0 preferred pixels; <= 0 flexible
    int32_t kind;
    uint8_t filterable;
    char filter[64];  // edited in place by the filter field
};

// Which rows are shown: the first visible view row, the pixels scrolled into it and the first
// row the scroller gave last time (the lists' row scroll).
struct vui_rows_scroll {
    int32_t first;
    int32_t offset;
    int32_t last;
};

typedef bool (*vui_sheet_emph_fn)(int row, void *ctx);
// Writes the text of a cell, terminated, into buf (256 bytes to draw and filter, 64 to sort).
typedef void (*vui_sheet_cell_fn)(int row, int col, void *ctx, char *buf, size_t size);

struct vui_sheet_state {
    int32_t sort_col;   // -1 none
    int32_t sort_desc;  // 1 descending
    vui_rows_scroll scroll;
    int32_t sel_pos;  // view position of the selected row; -1 none or filtered out (every frame)
    int32_t sel_row;  // selected data row; -1 none
    uint8_t reveal;   // scroll the selected row into view once
    uint8_t show_filters;
    vui_sheet_emph_fn emphasis_fn;  // bold rows; may be null
    int16_t widths[VUI_SHEET_COLS];  // widths the operator dragged; 0 the column's own
    int16_t drag_w;
    float drag_x;
    int8_t drag_col;  // column being resized + 1; 0 none
};

// A state with nothing sorted or selected.
vui_sheet_state vui_sheet_state_new();

// Draws the sheet; the data row pressed this frame, else -1 (also for a null state or columns or
// fewer than one column).
int vui_sheet(vui_widget_id id, Rectangle r, vui_sheet_state *st, vui_sheet_col *cols, int ncols, int nrows,
              vui_sheet_cell_fn cell, void *ctx);
void vui_sheet_rows_stacked_set(bool on);
bool vui_sheet_rows_stacked();
// Height above the rows: the header (twice with the filter row); stacked, the filter row alone.
int vui_sheet_head_h(const vui_sheet_state *st);
// True with the hovered cell when the last hover report belongs to this sheet and names a row.
bool vui_sheet_hover_cell(vui_widget_id id, int *row, int *col, Rectangle *cell);
// The data row right-clicked in the last sheet drawn, else -1.
int vui_sheet_secondary();
// Selects the first row the predicate accepts; false (and nothing selected) when none does.
bool vui_sheet_anchor(vui_sheet_state *st, int nrows, bool (*pred)(int row, void *ctx), void *ctx);
// The column layout over an available width: x and width of each of n columns from x0 (the
// sorted column's heading carries its mark).
void vui_sheet_layout(const vui_sheet_col *cols, int n, const int16_t *widths, float x0, float avail, float *xs,
                      float *ws, int sort_col = -1);
// The data rows of the last sheet's view in display order; returns their count.
int vui_sheet_view(const int32_t **rows);
