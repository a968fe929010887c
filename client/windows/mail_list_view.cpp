/*
 * Draws a list through the toolkit's sheet and keeps what has to outlive a frame in the caller's
 * mail_lists. mail_list_draw finds or claims the slot of the widget id, copies the column table
 * into it, hands the sheet adapters that call the caller's functions, and notes a press in the
 * click record, which the lists of a window share. mail_list_double_click reads that record, so it
 * has to be asked after the draw that returned the row.
 */
#include "client/windows/mail_list_view.h"

#include <algorithm>
#include <cstring>

#include "client/core/zevra_proto.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_sheet.h"

namespace {

struct cell_ctx {
    mail_list_cell_fn cell;
    mail_list_emph_fn emph;
    void *user;
};

void cell_adapter(int row, int col, void *ctx, char *buf, size_t size) {
    const cell_ctx *c = static_cast<const cell_ctx *>(ctx);
    c->cell(row, col, buf, size, c->user);
    for (char *p = buf; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';  // texts from the air are never interpreted
}

bool emph_adapter(int row, void *ctx) {
    const cell_ctx *c = static_cast<const cell_ctx *>(ctx);
    return c && c->emph && c->emph(row, c->user);
}

// An id of 0 marks a free slot, so a list must not use 0 as its id. opts reach the sheet state
// just when the slot is claimed; later calls leave sort and filters as the state holds them. With
// the eight slots taken a new id gets null, and mail_list_draw then draws nothing and returns -1.
mail_list_slot *slot_of(mail_lists *l, vui_widget_id id, const mail_list_opts &opts, bool *fresh) {
    *fresh = false;
    for (mail_list_slot &s : l->lists)
        if (s.id == id) return &s;
    for (mail_list_slot &s : l->lists)
        if (s.id == 0) {
            s.id = id;
            s.st = vui_sheet_state_new();
            s.st.show_filters = opts.filters ? 1 : 0;
            s.st.sort_col = opts.sort_col;
            s.st.sort_desc = opts.sort_desc ? 1 : 0;
            *fresh = true;
            return &s;
        }
    return nullptr;
}

}  // namespace

void mail_list_widths(const mail_list_column *cols, int ncols, float width, float *out) {
    float fixed = 0;
    for (int c = 0; c < ncols; c++)
        if (cols[c].width > 0) fixed += float(cols[c].width);
    const float rest = std::max(260.0f, width - fixed - 24);
    float given = 0;
    int last_shared = -1;
    for (int c = 0; c < ncols; c++) {
        if (cols[c].width > 0) {
            out[c] = float(cols[c].width);
        } else if (cols[c].width == 0) {
            out[c] = rest;
        } else {
            // Shares are cut to whole pixels: with rest 376, -3 gives 225 and -2 gives 150, and
            // the last shared column then gets the missing 1, making 151.
            out[c] = float(int(rest * float(-cols[c].width) / 5.0f));
            given += out[c];
            last_shared = c;
        }
    }
    if (last_shared >= 0) out[last_shared] += rest - given;  // the last shared column takes the rounding
}

int mail_list_draw(mail_lists *l, vui_widget_id id, Rectangle r, const mail_list_column *cols, int ncols, int rows,
                   mail_list_cell_fn cell, mail_list_emph_fn emph, void *user, int selected,
                   const mail_list_opts &opts) {
    if (!l) return -1;
    bool fresh = false;
    mail_list_slot *s = slot_of(l, id, opts, &fresh);
    if (!s) return -1;
    ncols = std::min(ncols, int(VUI_SHEET_COLS));
    float w[VUI_SHEET_COLS];
    mail_list_widths(cols, ncols, r.width, w);
    for (int c = 0; c < ncols; c++) {
        vui_sheet_col &sc = s->cols[c];
        sc.title = cols[c].heading;
        sc.width = cols[c].width == 0 ? 0 : int32_t(w[c]);
        sc.kind = cols[c].numeric ? VUI_SHEET_NUMBER : 0;
        sc.filterable = cols[c].filterable ? 1 : 0;
    }
    // The row is revealed on a change of selection alone; asking for it each frame would work
    // against the user's scrolling.
    if (s->st.sel_row != selected) {
        s->st.sel_row = selected;
        s->st.reveal = 1;
    }
    cell_ctx ctx{.cell = cell, .emph = emph, .user = user};
    s->st.emphasis_fn = emph ? emph_adapter : nullptr;
    const int hit = vui_sheet(id, r, &s->st, s->cols, ncols, rows, cell_adapter, &ctx);
    if (rows <= 0 && opts.empty_text && opts.empty_text[0]) {
        const float head = float(vui_sheet_head_h(&s->st));
        vs_text_wrapped_r(opts.empty_text, int(r.x) + 6, int(r.y + head) + 6, int(r.width) - 12, 1,
                          vs_rgb(vs_theme_cur()->text_hint));
    }
    if (hit >= 0) {
        const vin_stamp press = vin_press_stamp(0);
        const double gap = vin_stamp_gap(l->click.at, press);
        const bool twice = l->click.id == id && l->click.row == hit && gap >= 0 && gap <= 0.4;
        // A second click stores an empty stamp instead of its own, so the next press is not timed
        // from it.
        l->click = mail_list_click{.id = id, .row = hit, .at = twice ? vin_stamp{} : press, .twice = twice};
    }
    return hit;
}

bool mail_list_double_click(mail_lists *l, vui_widget_id id, int row) {
    if (!l) return false;
    // The flag is cleared when reported, so one double click is answered with true once.
    const bool twice = l->click.twice && l->click.id == id && l->click.row == row;
    if (twice) l->click.twice = false;
    return twice;
}

void mail_list_scroll_top(mail_lists *l, vui_widget_id id) {
    if (!l) return;
    for (mail_list_slot &s : l->lists)
        if (s.id == id) s.st.scroll = vui_rows_scroll{};
}
