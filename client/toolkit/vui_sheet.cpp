/*
 * Draws a table in immediate mode and handles its input in the same call. vui_sheet places the
 * columns, lets divider drags change them, runs the filter fields, builds the list of rows to
 * show, then draws heading, rows and scroll bar. The caller's cell callback supplies text for
 * filtering, sorting and drawing alike, so the sheet holds no data of its own. What outlives a
 * frame sits in the caller's vui_sheet_state and in each column's filter text. The view, sort keys
 * and secondary press are shared by all sheets, so read vui_sheet_view and vui_sheet_secondary
 * before drawing another sheet.
 */
#include "client/toolkit/vui_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_time.h"

namespace {

// Size of a text sort key with its terminator: texts that agree in their first 63 bytes compare as
// equal.
constexpr int k_sort_text = 64;
constexpr float k_min_w = VUI_SHEET_MIN_W, k_flex_min = VUI_SHEET_FLEX_MIN;
// These bits are XORed into the sheet's id to give its parts ids of their own. Filter fields mix
// in the column number as well.
constexpr vui_widget_id k_divider_bit = 0x10000000;
constexpr vui_widget_id k_bar_bit = 0x20000000;
constexpr vui_widget_id k_filter_bit = 0x40000000;
constexpr double k_double_click_s = 0.4;
constexpr int k_resize_cursor = 5;

// The view and the sort keys are shared by every sheet and rebuilt by each call, so a frame
// allocates nothing.
int32_t g_sheet_idx[VUI_SHEET_ROWS];
// Number of valid entries in g_sheet_idx. Each entry is a caller's row number, and its place in
// the array is the display position.
int32_t g_sheet_n = 0;
char g_sheet_sortstr[VUI_SHEET_ROWS][k_sort_text];
// Both key arrays are indexed by row number, not by display position, so qsort can move the
// indexes while the keys stay put.
double g_sheet_sortkey[VUI_SHEET_ROWS];
bool g_sort_numeric = false;
bool g_sort_desc = false;
bool g_sheet_rows_stacked = false;
// Row pressed with button 1 during the latest vui_sheet call, or -1.
int g_sheet_secondary = -1;

// The cell under the pointer, tagged with the sheet that reported it. A negative row means none.
// Stacked rows report column 0 and the whole row's rectangle.
struct hover_report {
    vui_widget_id id = 0;
    int row = -1, col = -1;
    Rectangle cell{0, 0, 0, 0};
};
hover_report g_sheet_hover;

// The last press on a divider, kept to recognise a double click. It is cleared once one is found,
// so a third quick press counts as a first one.
vui_widget_id s_div_click_id = 0;
int s_div_click_col = -1;
vin_stamp s_div_click_at;

// Changes A to Z only. Other bytes, UTF-8 sequences included, pass through, so accented letters
// match only in the same case.
void lower_ascii(char *s) {
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z') *s = char(*s - 'A' + 'a');
}

// Orders two row numbers by their prepared keys, using the direction in g_sort_desc. Equal keys
// give 0, and qsort promises no order among those.
int sheet_cmp(const void *pa, const void *pb) {
    const int a = *static_cast<const int32_t *>(pa), b = *static_cast<const int32_t *>(pb);
    int r;
    if (g_sort_numeric) {
        const double x = g_sheet_sortkey[a], y = g_sheet_sortkey[b];
        const bool xn = std::isnan(x), yn = std::isnan(y);
        // NaN marks a cell without a number. It needs its own case because every comparison with
        // NaN is false, which would make it equal to all numbers and break the ordering. Such rows
        // come last when ascending; the negation below puts them first when descending.
        if (xn || yn) r = xn == yn ? 0 : xn ? 1 : -1;
        else r = x < y ? -1 : x > y ? 1 : 0;
    } else {
        r = std::strncmp(g_sheet_sortstr[a], g_sheet_sortstr[b], k_sort_text);
        r = r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    return g_sort_desc ? -r : r;
}

// Reads the number at the start of the text and ignores what follows: "12 kB" gives 12, while
// "abc" or an empty text gives NaN.
double number_key(const char *text) {
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    return end == text ? NAN : v;
}

Color rgb(uint32_t c) { return vs_rgb(c); }

// The filter field of a column, editing its text in place.
void filter_field(vui_widget_id id, Rectangle r, char *text, size_t cap, const char *placeholder) {
    // The edit record is made afresh on each call, with the cursor at the end and nothing
    // selected. Only the text lasts, in the caller's buffer.
    vui_text_edit e{};
    e.text = text;
    e.size = cap;
    e.cursor = e.anchor = std::strlen(text);
    vui_text_input(id, r, &e, placeholder);
}

// Builds the filtered view of this frame, then sorts it.
void build_view(const vui_sheet_state *st, const vui_sheet_col *cols, int ncols, int nrows, vui_sheet_cell_fn cell,
                void *ctx) {
    g_sheet_n = 0;
    // The active filters, lower-cased once.
    char needles[VUI_SHEET_COLS][64];
    int active[VUI_SHEET_COLS], nactive = 0;
    for (int c = 0; c < ncols; c++) {
        // A filter counts by its text alone, so it still applies while the filter row is hidden.
        if (!cols[c].filterable || !cols[c].filter[0]) continue;
        std::snprintf(needles[nactive], sizeof needles[nactive], "%s", cols[c].filter);
        lower_ascii(needles[nactive]);
        active[nactive++] = c;
    }
    char text[256];
    // A row must match all active filters. The first miss ends its checks, which saves further
    // cell calls.
    for (int row = 0; row < nrows && g_sheet_n < VUI_SHEET_ROWS; row++) {
        bool keep = true;
        for (int k = 0; k < nactive && keep; k++) {
            // Emptied before the call so that a callback that writes nothing reads as an empty
            // cell; the last byte is set afterwards in case the buffer was filled without a
            // terminator.
            text[0] = '\0';
            cell(row, active[k], ctx, text, sizeof text);
            text[sizeof text - 1] = '\0';
            lower_ascii(text);
            keep = std::strstr(text, needles[k]) != nullptr;
        }
        if (keep) g_sheet_idx[g_sheet_n++] = row;
    }
    // Without a valid sort column the rows stay in the caller's order.
    if (st->sort_col < 0 || st->sort_col >= ncols) return;
    const int sc = st->sort_col;
    g_sort_numeric = cols[sc].kind == VUI_SHEET_NUMBER || cols[sc].kind == VUI_SHEET_NUMBER2;
    g_sort_desc = st->sort_desc != 0;
    char key[k_sort_text];
    // Keys are fetched once per kept row here, rather than on each comparison inside qsort.
    for (int i = 0; i < g_sheet_n; i++) {
        const int row = g_sheet_idx[i];
        key[0] = '\0';
        cell(row, sc, ctx, key, sizeof key);
        key[sizeof key - 1] = '\0';
        if (g_sort_numeric) g_sheet_sortkey[row] = number_key(key);
        else {
            lower_ascii(key);
            std::memcpy(g_sheet_sortstr[row], key, sizeof key);
        }
    }
    std::qsort(g_sheet_idx, size_t(g_sheet_n), sizeof g_sheet_idx[0], sheet_cmp);
}

// The right and bottom edges are excluded, so a point on the border of two adjoining cells belongs
// to one of them.
bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

// A heading or cell cut to its width (drawn with "...") shows its whole text when the pointer
// rests on it, under the sheet's id: a caller's own tip for the hovered cell, given after the
// sheet under the same id, takes its place.
void cut_tip(vui_widget_id id, Rectangle over, const char *text, int w) {
    if (text[0] && vs_text_w_r(text, VS_BODY) > w && vui_mouse_in(over)) vui_tooltip(id, over, text);
}

// Column dividers: hover, double click and drag. True when the layout changed this frame.
bool dividers(vui_widget_id id, vui_sheet_state *st, int ncols, Rectangle head, float body_w, const float *xs,
              const float *ws) {
    const vui_widget_id div_id = id ^ k_divider_bit;
    // The last column has no divider. Where two zones overlap, the leftmost is taken, as the loop
    // stops at the first hit.
    for (int c = 0; c + 1 < ncols; c++) {
        // Eight pixels centred on the column's right edge: a column at 100 that is 80 wide is
        // caught from 176 to 184.
        const Rectangle zone{xs[c] + ws[c] - 4, head.y, 8, head.height};
        if (!vui_mouse_in(zone)) continue;
        vin_claim_drag();
        SetMouseCursor(k_resize_cursor);
        if (vin_pressed(0)) {
            const vin_stamp press = vin_press_stamp(0);
            const double gap = vin_stamp_gap(s_div_click_at, press);
            // A double click needs the same sheet, the same divider and at most k_double_click_s
            // between presses.
            if (s_div_click_id == id && s_div_click_col == c && gap >= 0 && gap <= k_double_click_s) {
                // Zero drops the operator's width, so vui_sheet_layout goes back to the column's
                // declared width or flexible share.
                st->widths[c] = 0;
                s_div_click_id = 0;
                s_div_click_col = -1;
                st->drag_col = 0;
            } else {
                // Stored as column plus one, so that zero in a fresh state means no drag.
                st->drag_col = int8_t(c + 1);
                st->drag_x = vin_pos().x;
                st->drag_w = int16_t(ws[c]);
                s_div_click_id = id;
                s_div_click_col = c;
                s_div_click_at = press;
            }
        }
        vui_widget_press_release(div_id, zone);  // hot, over a widget, and active while held
        break;
    }
    if (st->drag_col <= 0) return false;
    // The drag ends when the button is up. If another widget is active while the button is still
    // held, the drag stays recorded but moves nothing.
    if (vui_active() != div_id || !vin_down(0)) {
        if (!vin_down(0)) st->drag_col = 0;
        return false;
    }
    const int c = st->drag_col - 1;
    // The number of columns may have dropped since the drag began.
    if (c >= ncols) return false;
    // Worked out from the width and pointer position at the press, so clamping in one frame
    // doesn't carry into the next. Pressed at 300 with width 120 and now at 325, the column
    // becomes 145 wide, within the limits below.
    float w = float(st->drag_w) + (vin_pos().x - st->drag_x);
    if (w < k_min_w) w = k_min_w;
    if (w > body_w) w = body_w;
    st->widths[c] = int16_t(w);
    SetMouseCursor(k_resize_cursor);
    return true;
}

}  // namespace

// Zero would mean the first column or the first row, so a fresh state needs -1 for no sorting and
// no selection.
vui_sheet_state vui_sheet_state_new() {
    vui_sheet_state s{};
    s.sort_col = -1;
    s.sel_pos = -1;
    s.sel_row = -1;
    return s;
}

void vui_sheet_rows_stacked_set(bool on) { g_sheet_rows_stacked = on; }
bool vui_sheet_rows_stacked() { return g_sheet_rows_stacked; }

// Height above the first row's body, for callers that size a sheet. Stacked rows have no heading,
// so only a shown filter row counts there. A null state counts as no filters.
int vui_sheet_head_h(const vui_sheet_state *st) {
    const int h = vs_metrics()->header_h;
    const bool filters = st && st->show_filters;
    if (g_sheet_rows_stacked) return filters ? h : 0;
    return filters ? 2 * h : h;
}

// The report stays until this sheet is drawn again or another cell or row is hovered, so ask after
// vui_sheet. Null outputs are skipped, and none is written when the answer is false.
bool vui_sheet_hover_cell(vui_widget_id id, int *row, int *col, Rectangle *cell) {
    if (g_sheet_hover.id != id || g_sheet_hover.row < 0) return false;
    if (row) *row = g_sheet_hover.row;
    if (col) *col = g_sheet_hover.col;
    if (cell) *cell = g_sheet_hover.cell;
    return true;
}

int vui_sheet_secondary() { return g_sheet_secondary; }

// Lends the shared array without copying it; the next sheet drawn overwrites it.
int vui_sheet_view(const int32_t **rows) {
    if (rows) *rows = g_sheet_idx;
    return g_sheet_n;
}

// Finds the selection again after the caller's rows have changed, since sel_row is only a row
// number. The first match wins; with no match, or no pred, the selection is cleared. The next
// vui_sheet call works out sel_pos from it.
bool vui_sheet_anchor(vui_sheet_state *st, int nrows, bool (*pred)(int row, void *ctx), void *ctx) {
    if (!st) return false;
    st->sel_row = -1;
    if (!pred) return false;
    for (int row = 0; row < nrows; row++)
        if (pred(row, ctx)) {
            st->sel_row = row;
            return true;
        }
    return false;
}

// Handles three kinds of column: those the operator sized keep that width, those with a declared
// width shrink when space is short, and those with neither share what is left. n must not exceed
// VUI_SHEET_COLS, and widths may be null.
void vui_sheet_layout(const vui_sheet_col *cols, int n, const int16_t *widths, float x0, float avail, float *xs,
                      float *ws, int sort_col) {
    bool fixed[VUI_SHEET_COLS] = {}, flex[VUI_SHEET_COLS] = {};
    float sized = 0, fixed_total = 0;
    int f = 0;
    for (int c = 0; c < n; c++) {
        if (widths && widths[c] > 0) {
            ws[c] = widths[c];
            fixed[c] = true;
            fixed_total += ws[c];
            sized += ws[c];
        } else if (cols[c].width > 0) {
            ws[c] = float(cols[c].width);
            sized += ws[c];
        } else {
            flex[c] = true;
            ws[c] = 0;
            f++;
        }
    }
    // Space for the sized columns once each flexible one has its minimum set aside.
    const float room = avail - k_flex_min * float(f);
    if (sized > room && room > 0) {
        // Only declared widths give way; the operator's are taken off first. With avail 500, no
        // flexible column, an operator's 100 and declared 200 and 300, share is 400 and others
        // 500, giving 160 and 240 before the minimum applies.
        const float share = room - fixed_total, others = sized - fixed_total;
        // A column's part of the room, in proportion to its own width among those sharing it.
        const auto part = [&](int c, float of_room, float among) {
            const float w = std::floor(of_room * float(cols[c].width) / among);
            return w > k_min_w ? w : k_min_w;
        };
        sized = 0;
        for (int c = 0; c < n; c++) {
            if (flex[c]) continue;
            if (fixed[c]) ws[c] = ws[c] > k_min_w ? ws[c] : k_min_w;
            else if (share < 1 || others <= 0) ws[c] = k_min_w;
            else ws[c] = part(c, share, others);
            sized += ws[c];
        }
        // A column gives way down to the width its heading needs (up to its own), no further,
        // while other columns still have room to give: every heading stays readable.
        float need[VUI_SHEET_COLS] = {}, needs = 0;
        bool shares[VUI_SHEET_COLS] = {}, cut = false;
        for (int c = 0; c < n; c++) {
            if (flex[c] || fixed[c]) continue;
            char title[80];
            // The sort mark is part of the drawn heading, so its width is included; " v" stands in
            // for either direction.
            std::snprintf(title, sizeof title, "%s%s", cols[c].title ? cols[c].title : "", c == sort_col ? " v" : "");
            // The 12 leaves margins around the text. A column declared narrower than its heading
            // never needs more than its declared width.
            need[c] = std::min(float(cols[c].width), float(vs_text_w_r(title, VS_BODY) + 12));
            needs += need[c];
            shares[c] = true;
            cut = cut || ws[c] < need[c];
        }
        if (cut && share >= 1 && needs <= share) {
            float rest = share, rest_of = others;
            // Fixing one column at its need leaves less for the rest, so passes repeat until none
            // falls short; each repeat has removed at least one column. With share 300, widths
            // 100, 100, 400 and needs 80, 40, 60, the first part is 50, so it gets 80. The others
            // divide 220 by 100 to 400 and get 44 and 176.
            for (bool kept = true; kept;) {
                kept = false;
                for (int c = 0; c < n; c++)
                    if (shares[c] && std::floor(rest * float(cols[c].width) / rest_of) < need[c]) {
                        shares[c] = false;
                        kept = true;
                        ws[c] = need[c];
                        rest -= need[c];
                        rest_of -= float(cols[c].width);
                    }
            }
            sized = fixed_total;
            for (int c = 0; c < n; c++) {
                if (flex[c] || fixed[c]) continue;
                if (shares[c]) ws[c] = part(c, rest, rest_of);
                sized += ws[c];
            }
        } else if (cut) {
            // Too narrow for every heading: the first column names the row, so its heading stays
            // readable (up to its own width) while the columns after it give up the room.
            const float keep = need[0];
            // Done only if at least a pixel remains for the others. With share 200, three widths
            // of 200 and needs of 90, the first goes from 66 to 90 and the others get 55 each,
            // before the minimum applies.
            if (!fixed[0] && !flex[0] && ws[0] < keep && others > float(cols[0].width) && share - keep >= 1) {
                const float rest = share - keep, rest_of = others - float(cols[0].width);
                sized = fixed_total + keep;
                ws[0] = keep;
                for (int c = 1; c < n; c++) {
                    if (flex[c] || fixed[c]) continue;
                    ws[c] = part(c, rest, rest_of);
                    sized += ws[c];
                }
            }
        }
    }
    if (f > 0) {
        const float left = avail - sized;
        // Rounded down to whole pixels: 305 left for two columns gives 152 each. The minimum below
        // still holds when nothing is left, so columns can then run past avail.
        float each = left > 0 ? std::floor(left / float(f)) : 0;
        if (each < k_flex_min) each = k_flex_min;
        for (int c = 0; c < n; c++)
            if (flex[c]) ws[c] = each;
    }
    float x = x0;
    for (int c = 0; c < n; c++) {
        xs[c] = x;
        x += ws[c];
    }
}

// Returns the caller's row number pressed with button 0 this frame, or -1. The order matters:
// widths settle before anything is drawn with them, and filters are edited before build_view, so
// typing takes effect in the same frame. A click on a heading comes after the view is built, so
// the new order shows on the next frame.
int vui_sheet(vui_widget_id id, Rectangle r, vui_sheet_state *st, vui_sheet_col *cols, int ncols, int nrows,
              vui_sheet_cell_fn cell, void *ctx) {
    // Reset ahead of the argument check, so that a refused call can't leave an older press to be
    // read. Only this sheet's hover report is dropped.
    g_sheet_secondary = -1;
    if (g_sheet_hover.id == id) g_sheet_hover.row = -1;
    if (!st || !cols || ncols < 1 || !cell) return -1;
    if (ncols > VUI_SHEET_COLS) ncols = VUI_SHEET_COLS;
    // The view and key arrays are indexed by row number, so rows past VUI_SHEET_ROWS are not
    // shown.
    if (nrows > VUI_SHEET_ROWS) nrows = VUI_SHEET_ROWS;
    if (nrows < 0) nrows = 0;
    const vs_metrics_preset *m = vs_metrics();
    const vs_theme *th = vs_theme_cur();
    const bool stacked = g_sheet_rows_stacked;

    // Bands from the top: filter row, header, body; the scroll bar column at the right.
    const float filter_h = st->show_filters ? float(m->header_h) : 0;
    const float head_h = stacked ? 0 : float(m->header_h);
    float row_h = float(m->row_h);
    if (stacked) {
        // Tall enough for a control with some air around it, or for the heading line and the small
        // line with 16 pixels of spacing, whichever is larger.
        const float a = float(m->control_h + 14), b = float(vs_line_h(VS_HEADING) + 16 + vs_line_h(VS_SMALL));
        row_h = a > b ? a : b;
    }
    const float bar_w = float(m->scrollbar_w);
    const float body_w = r.width - bar_w;
    const Rectangle filter_band{r.x, r.y, r.width, filter_h};
    const Rectangle head{r.x, r.y + filter_h, body_w, head_h};
    const Rectangle body{r.x, head.y + head_h, body_w, r.height - filter_h - head_h};

    float xs[VUI_SHEET_COLS], ws[VUI_SHEET_COLS];
    vui_sheet_layout(cols, ncols, st->widths, r.x, body_w, xs, ws, st->sort_col);
    // Laid out again at once, so that heading, filters and cells all follow the drag in this
    // frame.
    if (!stacked && ncols >= 2 && dividers(id, st, ncols, head, body_w, xs, ws))
        vui_sheet_layout(cols, ncols, st->widths, r.x, body_w, xs, ws, st->sort_col);

    if (st->show_filters) {
        vs_draw_field_bevel(filter_band);
        if (!stacked) {
            for (int c = 0; c < ncols; c++) {
                if (!cols[c].filterable) continue;
                const Rectangle f{xs[c] + 2, filter_band.y + 2, ws[c] - 4, filter_h - 4};
                filter_field(id ^ c ^ k_filter_bit, f, cols[c].filter, sizeof cols[c].filter, "filter");
            }
        } else {
            // Stacked rows have no columns to put fields over, so the first filterable column gets
            // one field across the whole band.
            for (int c = 0; c < ncols; c++) {
                if (!cols[c].filterable) continue;
                char ph[96];
                std::snprintf(ph, sizeof ph, "filter %s", cols[c].title ? cols[c].title : "");
                const Rectangle f{filter_band.x + 2, filter_band.y + 2, filter_band.width - 4, filter_h - 4};
                filter_field(id ^ c ^ k_filter_bit, f, cols[c].filter, sizeof cols[c].filter, ph);
                break;
            }
        }
    }

    build_view(st, cols, ncols, nrows, cell, ctx);
    // Filtering and sorting move rows about, so the position is found anew from sel_row each
    // frame. A filtered-out selection gets -1 but keeps sel_row, and shows again once the filter
    // lets it through.
    st->sel_pos = -1;
    for (int i = 0; i < g_sheet_n; i++)
        if (g_sheet_idx[i] == st->sel_row) {
            st->sel_pos = i;
            break;
        }

    if (!stacked) {
        vs_draw_raised_bevel(Rectangle{head.x, head.y, r.width, head.height});
        const int ty = int(head.y + (head.height - float(vs_text_h(VS_BODY))) / 2);
        bool on_divider = false;
        // The same zones as in dividers, so that a press meant to resize a column doesn't also
        // sort by it.
        for (int c = 0; c + 1 < ncols; c++)
            on_divider = on_divider || inside(Rectangle{xs[c] + ws[c] - 4, head.y, 8, head.height}, vin_pos());
        for (int c = 0; c < ncols; c++) {
            const Rectangle hc{xs[c], head.y, ws[c], head.height};
            char title[80];
            const char *mark = st->sort_col == c ? (st->sort_desc ? " v" : " ^") : "";
            std::snprintf(title, sizeof title, "%s%s", cols[c].title ? cols[c].title : "", mark);
            vs_scissor_begin(Rectangle{hc.x + 1, hc.y, hc.width - 2, hc.height});
            vs_text_fitted(title, int(hc.x) + 6, ty, int(hc.width) - 7, VS_BODY, rgb(th->text));
            vs_scissor_end();
            cut_tip(id, hc, title, int(hc.width) - 7);
            if (c + 1 < ncols)
                vcr_DrawLineEx(Vector2{hc.x + hc.width - 0.5f, hc.y}, Vector2{hc.x + hc.width - 0.5f, hc.y + hc.height},
                           1, rgb(th->bevel_dark));
            if (vui_mouse_in(hc) && !on_divider) {
                vui_widget_press_release(id, hc);
                // The first press on a heading sorts ascending, and a further press on the same
                // one reverses it.
                if (vin_pressed(0) && st->drag_col == 0 && !vui_modal_blocking()) {
                    if (st->sort_col == c) st->sort_desc = st->sort_desc ? 0 : 1;
                    else st->sort_col = c, st->sort_desc = 0;
                }
            }
        }
    }

    // Body and the visible rows.
    if (stacked) {
        vs_draw_sunken_bevel(body);
        vcr_DrawRectangleRec(Rectangle{body.x + 2, body.y + 2, body.width - 4, body.height - 4}, rgb(th->field));
    } else vs_draw_field_bevel(body);
    // Whole rows that fit inside the 2 pixel border at top and bottom: a body 204 high with rows
    // of 24 holds 8.
    const int v = row_h > 0 ? int((body.height - 4) / row_h) : 0;
    vui_rows_scroll &sc = st->scroll;
    const int max_first = g_sheet_n - v > 0 ? g_sheet_n - v : 0;
    // A one-time request to bring the selection into view with the least movement. With 8 rows
    // visible from row 10, a selection at 20 moves the first row to 13; one above the view becomes
    // the first row.
    if (st->reveal) {
        st->reveal = 0;
        if (st->sel_pos >= 0) {
            if (st->sel_pos < sc.first) sc.first = st->sel_pos;
            else if (v > 0 && st->sel_pos >= sc.first + v) sc.first = st->sel_pos - v + 1;
            sc.offset = 0;
        }
    }
    // The view may have shrunk through filtering since the last frame, so the old position is
    // clamped before scrolling starts from it.
    if (sc.first > max_first) sc.first = max_first;
    if (sc.first < 0) sc.first = 0;
    vui_rowscroll(&sc.first, &sc.offset, &sc.last, row_h, max_first,
                  g_sheet_n > v && v > 0 && !vui_modal_blocking() && vui_mouse_in_scroll(body));

    int result = -1;
    const Rectangle clip{body.x + 2, body.y + 2, body.width - 4, body.height - 4};
    vs_scissor_begin(clip);
    const bool hover_ok = vin_hover_ok();
    // Runs one row past the whole ones, because the leftover height or a scroll offset leaves part
    // of another row visible. The clip cuts it off.
    for (int k = sc.first; k < g_sheet_n && k <= sc.first + v; k++) {
        const int row = g_sheet_idx[k];
        const Rectangle rr{body.x + 2, body.y + 2 + float(k - sc.first) * row_h - sc.offset, body.width - 4, row_h};
        // The part of the row inside the clip. Testing the pointer against this keeps the hidden
        // part of an edge row from taking hovers and presses.
        const Rectangle vis{rr.x, rr.y > clip.y ? rr.y : clip.y, rr.width,
                            (rr.y + rr.height < clip.y + clip.height ? rr.y + rr.height : clip.y + clip.height) -
                                (rr.y > clip.y ? rr.y : clip.y)};
        const bool hovered = hover_ok && vis.height > 0 && vui_mouse_in_scroll(vis);
        if (vin_finger_pressing() && vis.height > 0 && vui_mouse_in_scroll(vis)) vs_draw_press_wash(rr);
        const bool emph = st->emphasis_fn && st->emphasis_fn(row, ctx);
        const bool selected = k == st->sel_pos;
        if (selected) vcr_DrawRectangleRec(rr, rgb(th->select));
        char text[256];
        if (!stacked) {
            const Color tc = rgb(selected ? th->select_text : th->text);
            const int ty = int(rr.y + (row_h - float(vs_text_h(VS_BODY))) / 2);
            for (int c = 0; c < ncols; c++) {
                text[0] = '\0';
                cell(row, c, ctx, text, sizeof text);
                text[sizeof text - 1] = '\0';
                // xs is measured from the sheet's left edge, while rows start 2 pixels further in,
                // so positions are rebased on rr.x. Text keeps 6 pixels free on both sides.
                const int x = int(rr.x + (xs[c] - r.x)) + 6;
                const int w = int(ws[c]) - 12;
                if (w > 0) {
                    vs_text_fitted(text, x, ty, w, VS_BODY, tc);
                    // A second copy one pixel to the right makes the text look bold.
                    if (emph) vs_text_fitted(text, x + 1, ty, w, VS_BODY, tc);
                }
                const Rectangle cr{rr.x + (xs[c] - r.x), rr.y, ws[c], row_h};
                if (hovered && inside(cr, vin_pos())) {
                    g_sheet_hover = hover_report{id, row, c, cr};
                    cut_tip(id, cr, text, w);
                }
            }
        } else {
            const int left = int(rr.x) + 10, w = int(rr.x + rr.width) - left;
            text[0] = '\0';
            cell(row, 0, ctx, text, sizeof text);
            text[sizeof text - 1] = '\0';
            const Color title_c = rgb(selected ? th->select_text : th->text);
            const Color line_c = rgb(selected ? th->select_text : th->text_dim);
            vs_text_fitted(text, left, int(rr.y) + 8, w, emph ? VS_BOLD : VS_HEADING, title_c);
            char line[512];
            size_t used = 0;
            line[0] = '\0';
            for (int c = 1; c < ncols; c++) {
                text[0] = '\0';
                cell(row, c, ctx, text, sizeof text);
                text[sizeof text - 1] = '\0';
                // An empty cell, or one holding just this string, is left out together with its
                // title.
                if (!text[0] || !std::strcmp(text, "\xE2\x80\x94")) continue;
                const int n = std::snprintf(line + used, sizeof line - used, "%s%s %s", used ? "   " : "",
                                            cols[c].title ? cols[c].title : "", text);
                // snprintf returns the length it wanted to write. When that doesn't fit, the line
                // is already cut and terminated, so the remaining columns are dropped.
                if (n < 0 || size_t(n) >= sizeof line - used) {
                    used = sizeof line - 1;
                    break;
                }
                used += size_t(n);
            }
            if (line[0])
                vs_text_fitted(line, left, int(rr.y) + 10 + vs_line_h(VS_HEADING), w, VS_SMALL, line_c);
            vcr_DrawLineEx(Vector2{float(left), rr.y + rr.height - 0.5f}, Vector2{rr.x + rr.width, rr.y + rr.height - 0.5f},
                       1, rgb(th->rule));
            if (hovered) g_sheet_hover = hover_report{id, row, 0, rr};
        }
        // The row was painted before this test, so its highlight appears on the next frame. Both
        // buttons select, but only button 0 takes the focus and sets the result.
        if (hovered && !vui_modal_blocking()) {
            if (vin_pressed(0)) {
                st->sel_pos = k;
                st->sel_row = row;
                vui_set_focus(id);
                result = row;
            } else if (vin_pressed(1)) {
                st->sel_pos = k;
                st->sel_row = row;
                g_sheet_secondary = row;
            }
        }
    }
    vs_scissor_end();

    // The scroll bar column, with the rows scroll bar when rows are hidden.
    const Rectangle bar{r.x + body_w, head.y, bar_w, head_h + body.height};
    if (g_sheet_n > v && v > 0) {
        vs_draw_raised_bevel(Rectangle{bar.x, bar.y, bar.width, head_h});
        const Rectangle track{bar.x, body.y, bar.width, body.height};
        // Works in rows, not pixels. Paging moves by one row less than fits, so one row stays in
        // view as a reference, and by at least one.
        const float moved = vui_scrollbar_v(id ^ k_bar_bit, track, float(sc.first), float(max_first), float(v),
                                            float(g_sheet_n), float(v > 1 ? v - 1 : 1));
        // The thumb gives fractions of a row; they are rounded to the nearest row, and the pixel
        // offset is dropped so the view starts on a whole row. If the thumb didn't move, the
        // offset is left alone.
        if (int(moved) != sc.first) {
            sc.first = int(moved + 0.5f) > max_first ? max_first : int(moved + 0.5f);
            sc.offset = 0;
            sc.last = sc.first;
        }
    } else {
        // With every row in view there is nothing to scroll, so a plain bevel fills the column;
        // its width stays reserved and the columns don't shift.
        vs_draw_raised_bevel(bar);
    }
    return result;
}
