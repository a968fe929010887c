// The Mail window's lists over the toolkit's sheet: each list keeps its sheet state by its widget
// id (sort, filters, scroll) in the window's mail_lists record, its columns from a table (WHAT
// and WHY share what the fixed columns leave), the selection set by the caller every frame (lists
// keep it by id, not by place), a text under the heading when it is empty, and a second click on
// a row within 0.4 s. UI thread only.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_sheet.h"

// A column: width above 0 fixed; 0 takes what the fixed columns leave; -k takes k fifths of it.
struct mail_list_column {
    const char *heading;
    int width;
    bool filterable = false;
    bool numeric = false;
};

struct mail_list_opts {
    bool filters = false;        // the filter row shows
    int sort_col = -1;           // the sort at start, -1 none
    bool sort_desc = false;
    const char *empty_text = "";  // shown under the heading while there are no rows
};

// ctx: what the caller passed to mail_list_draw.
typedef void (*mail_list_cell_fn)(int row, int column, char *buf, size_t size, void *ctx);
typedef bool (*mail_list_emph_fn)(int row, void *ctx);

enum { MAIL_LISTS = 8 };

// The lists' states of one window, by widget id, and the last click on any of them.
struct mail_list_slot {
    vui_widget_id id = 0;
    vui_sheet_state st{};
    vui_sheet_col cols[VUI_SHEET_COLS]{};
};
struct mail_list_click {
    vui_widget_id id = 0;
    int row = -1;
    vin_stamp at;  // the press
    bool twice = false;
};
struct mail_lists {
    mail_list_slot lists[MAIL_LISTS];
    mail_list_click click;
};

// Widths of the columns for a list width (out has ncols slots); shared columns are never given
// less than 260 together.
void mail_list_widths(const mail_list_column *cols, int ncols, float width, float *out);
// Draws the list with selected (a data row, -1 none) selected; the data row pressed this frame,
// else -1.
int mail_list_draw(mail_lists *l, vui_widget_id id, Rectangle r, const mail_list_column *cols, int ncols, int rows,
                   mail_list_cell_fn cell, mail_list_emph_fn emph, void *ctx, int selected,
                   const mail_list_opts &opts);
// The click just reported on that list's row was its second within 0.4 s.
bool mail_list_double_click(mail_lists *l, vui_widget_id id, int row);
// Scrolls that list back to its first row.
void mail_list_scroll_top(mail_lists *l, vui_widget_id id);
