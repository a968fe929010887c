// The Mail window's row lists: a heading row and rows of cells drawn from a callback, the selected
// row shown, emphasised rows in the bold role, wheel scrolling, and a click or double click on a
// row. A small stand-in for the toolkit's sheet while the window needs nothing more of it. UI
// thread only; the caller keeps the scroll position.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"

// A column: width above 0 fixed; 0 takes what the fixed columns leave; -k takes k fifths of it.
struct mail_list_column {
    const char *heading;
    int width;
};

typedef void (*mail_list_cell_fn)(int row, int column, char *buf, size_t size);
typedef bool (*mail_list_emph_fn)(int row);

// Widths of the columns for a list width (out has ncols slots); shared columns are never given
// less than 260 together.
void mail_list_widths(const mail_list_column *cols, int ncols, float width, float *out);
// Draws the list; the row clicked this frame, else -1. An empty list shows empty_text under the
// heading.
int mail_list_draw(vui_widget_id id, Rectangle r, const mail_list_column *cols, int ncols, int rows,
                   mail_list_cell_fn cell, mail_list_emph_fn emph, int selected, int *scroll, const char *empty_text);
// The click just reported on that list's row was its second within 0.4 s.
bool mail_list_double_click(vui_widget_id id, int row);
