/*
 * Draws and runs three scrolling row widgets in immediate mode: each call scrolls, draws the rows
 * in view, tests the pointer against them and returns the row hit. The list box and the tree share
 * one path: rows_begin moves the scroll and lays out the frame, rows_drawn limits the loop, and
 * rows_bar handles the scroll column last. The row list scrolls by pixels through vui_scroll
 * instead. The tree first flattens its open rows into a shared table, so its screen rows map back
 * to the caller's rows through that table. The callers own the scroll and selection state.
 */
#include "client/toolkit/vui_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vrange.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_time.h"

namespace {

// Holds the answer for the latest vui_rowlist call only, since each call resets it. With several
// row lists in a frame, read it before the next one is drawn.
int g_rowlist_secondary = -1;

// Shown rows of a tree, rebuilt each call.
int32_t g_tree_vis[VUI_TREE_MAX];

// Longest gap in seconds between two presses on the same tree row that still counts as a double
// press.
constexpr double k_double_press_s = 0.4;

Color rgb(uint32_t c) { return vs_rgb(c); }

// The frame a list and a tree share: the sunken body, the scroll column and the row scroll.
struct rows_frame {
    Rectangle body, bar, clip;
    float row_h;
    // fit counts whole rows only; max_first is the first row that puts the last row at the bottom.
    int fit, max_first;
};

// The scroll moves before any row is drawn, so the rows of this call already use the new position.
rows_frame rows_begin(vui_widget_id id, Rectangle r, int32_t *first, int32_t *offset, int32_t *last, int count,
                      float row_h) {
    rows_frame f{};
    const float bar_w = float(vs_metrics()->scrollbar_w);
    f.body = {r.x, r.y, std::max(0.0f, r.width - bar_w), r.height};
    f.bar = {r.x + r.width - bar_w, r.y, bar_w, r.height};
    f.row_h = row_h;
    // The 4 pixels are the bevel, 2 above and 2 below. A height of 104 with rows of 20 gives fit
    // 5, and 12 rows then give max_first 7.
    f.fit = std::max(0, int((r.height - 4) / row_h));
    f.max_first = std::max(0, count - f.fit);
    vs_draw_sunken_bevel(f.body);
    const bool over = vui_mouse_in_scroll(r);
    if (over) vui_hover_claim(id);
    // The scroller is called even when it may not scroll, because it also clamps the position
    // after the rows have become fewer.
    vui_rowscroll(first, offset, last, row_h, f.max_first, over && f.fit > 0 && f.fit < count);
    f.clip = {r.x + 2, r.y + 2, std::max(0.0f, r.width - bar_w - 4), std::max(0.0f, r.height - 4)};
    return f;
}

// The scroll column: a bare bevel, or the rows scroll bar when the rows do not fit.
void rows_bar(vui_widget_id id, const rows_frame &f, int32_t *first, int32_t *offset, int32_t *last, int count) {
    if (f.fit > 0 && f.fit < count) {
        const float was = float(*first);
        // Subtracting 0x80000000 in 32 bits flips the top bit, which gives the bar an id apart
        // from its list's: 0x12 becomes 0x80000012.
        const float v = vui_scrollbar_v(vui_widget_id(uint32_t(id) - 0x80000000u), f.bar, was, float(f.max_first),
                                        float(f.fit), float(count), float(std::max(1, f.fit - 1)));
        // Written back only when the whole row number differs, so an idle bar leaves the pixel
        // offset from wheel or finger alone. A move of the bar lands on a whole row and clears
        // that offset.
        if (int(v) != *first) {
            *first = std::clamp(int(v + 0.5f), 0, f.max_first);
            *offset = 0;
            *last = *first;
        }
    } else {
        vs_draw_raised_bevel(f.bar);
    }
}

int rows_drawn(const rows_frame &f, int first, int offset, int count) {
    // A pixel offset cuts the top row and uncovers part of one more at the bottom. With fit 5 and
    // offset 6 six rows are drawn, or fewer when the data ends first.
    const int n = f.fit + (offset > 0 ? 1 : 0);
    return std::max(0, std::min(n, count - first));
}

}  // namespace

int vui_rowscroll(int32_t *first, int32_t *offset, int32_t *last, float row_h, int max_first, bool enable) {
    float rem = float(*offset);
    int l = *last;
    float px = 0;
    // Without permission to scroll the input is not read and px stays 0, which leaves only the
    // clamping to the call below.
    if (enable && row_h >= 1 && max_first > 0) px = float(vin_scroll_px(3 * row_h));
    const int top = vrange_rowscroll(*first, &rem, &l, row_h, max_first, 0, px);
    *first = top;
    *offset = int32_t(rem);
    *last = l;
    return top;
}

// Without an overlap the size is 0 but the position may lie outside both rectangles, so callers
// test width or height before they use the result.
Rectangle vui_row_visible(Rectangle r, Rectangle clip) {
    const float x0 = std::max(r.x, clip.x), y0 = std::max(r.y, clip.y);
    const float x1 = std::min(r.x + r.width, clip.x + clip.width), y1 = std::min(r.y + r.height, clip.y + clip.height);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

int vui_list(vui_widget_id id, Rectangle r, vui_list_state *st, int count, float row_h, vui_list_text_fn text,
             void *ctx) {
    if (!st) return -1;
    // Also catches 0, which rows_begin would otherwise divide by.
    if (row_h < 1) row_h = float(vs_metrics()->list_row_h);
    count = std::max(0, count);
    const vs_theme *th = vs_theme_cur();
    const rows_frame f = rows_begin(id, r, &st->first, &st->offset, &st->last, count, row_h);
    int pressed = -1;
    vs_scissor_begin(f.clip);
    const int n = rows_drawn(f, st->first, st->offset, count);
    for (int k = 0; k < n; k++) {
        const int row = st->first + k;
        const Rectangle rr{r.x + 2, r.y + 2 + float(k) * row_h - float(st->offset), f.clip.width, row_h};
        // The scissor cuts only the drawing. Presses are tested against this visible part, or the
        // hidden strip of a half-scrolled row would still react.
        const Rectangle vis = vui_row_visible(rr, f.clip);
        const bool sel = row == st->selected;
        if (sel) vcr_DrawRectangleRec(rr, rgb(th->select));
        char buf[VUI_LIST_TEXT] = "";
        if (text) text(row, ctx, buf, sizeof buf);
        // Ends the string even if the callback filled the whole buffer. A null callback leaves the
        // row blank.
        buf[sizeof buf - 1] = 0;
        vs_text_r(buf, int(r.x + 6), int(rr.y + (row_h - float(vs_text_h(VS_BODY))) / 2), VS_BODY,
                  rgb(sel ? th->select_text : th->text));
        if (vin_finger_pressing() && vui_mouse_in_scroll(vis)) vs_draw_press_wash(vis);
        // The row was already painted above, so the new highlight shows from the next call on.
        // Pressing the selected row again is reported too.
        if (vin_pressed(0) && vis.width > 0 && vis.height > 0 && vui_mouse_in(vis)) {
            st->selected = row;
            pressed = row;
            vui_set_focus(id);
        }
    }
    vs_scissor_end();
    // Drawn after the scissor ends because the column lies outside the clip. A move of the bar
    // reaches the rows on the next call.
    rows_bar(id, f, &st->first, &st->offset, &st->last, count);
    return pressed;
}

int vui_rowlist_row_h() {
    // The 16 are 8 above the title, 2 between the lines and 6 below the subtitle; vui_rowlist
    // places its texts by the same numbers.
    return std::max(vs_metrics()->control_h + 14, vs_line_h(VS_HEADING) + vs_line_h(VS_SMALL) + 16);
}

int vui_rowlist_secondary() { return g_rowlist_secondary; }

int vui_rowlist(vui_widget_id id, Rectangle r, vui_scroll *scroll, int count, vui_rowlist_fn row_fn, void *ctx) {
    g_rowlist_secondary = -1;
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, rgb(th->field));
    count = std::max(0, count);
    const int h = vui_rowlist_row_h();
    const Rectangle content = vui_scroll_begin(id, r, scroll, float(h) * float(count));
    const int off = scroll ? scroll->offset : 0;
    const Rectangle clip{r.x, r.y, content.width, r.height};
    // The extra row covers a view cut at both ends. With h 50, height 210 and offset 149, rows 2
    // to 7 are walked, and row 7 starts 201 pixels down. A count of 0 makes last -1 and the loop
    // does not run.
    const int first = off / h, last = std::min(first + int(r.height) / h + 1, count - 1);
    int clicked = -1;
    for (int row = first; row <= last; row++) {
        vui_rowlist_row rw{};
        if (row_fn) row_fn(row, ctx, &rw);
        const float y = r.y + float(row * h - off);
        const Rectangle rr{content.x, y, content.width, float(h)};
        const Rectangle vis = vui_row_visible(rr, clip);
        const float right = rr.x + rr.width;
        const bool hover = vui_mouse_in(vis) && vis.height > 0;
        if (hover) vcr_DrawRectangleRec(rr, rgb(th->row_hover));
        if (rw.marker)
            vcr_DrawRectangleRec({rr.x, y + 4, 4, float(h - 8)},
                                 Color{rw.marker_rgba[0], rw.marker_rgba[1], rw.marker_rgba[2], rw.marker_rgba[3]});
        const int n = rw.note ? vs_text_w_r(rw.note, VS_SMALL) + 10 : 0;
        // Leaves 12 at the left, the note with its gap, and 22 for the chevron. A row of 300 with
        // a 40 pixel note has n 50 and a title width of 216, so the title ends at 228 and the note
        // starts at 234.
        const int tx = int(rr.x) + 12, tw = std::max(0, int(rr.width) - 12 - n - 22);
        const int ty = rw.subtitle ? int(y) + 8 : int(y + float(h - vs_line_h(VS_HEADING)) / 2);
        if (rw.emphasis) {
            // Drawn twice, one pixel apart, to thicken the strokes.
            vs_text_fitted(rw.title ? rw.title : "", tx, ty, tw, VS_HEADING, rgb(th->select));
            vs_text_fitted(rw.title ? rw.title : "", tx + 1, ty, tw, VS_HEADING, rgb(th->select));
        } else {
            vs_text_fitted(rw.title ? rw.title : "", tx, ty, tw, VS_HEADING, rgb(th->text));
        }
        if (rw.subtitle) vs_text_fitted(rw.subtitle, tx, ty + vs_line_h(VS_HEADING) + 2, tw, VS_SMALL, rgb(th->text_dim));
        if (rw.note) vs_text_r(rw.note, int(right) - n - 16, ty + 2, VS_SMALL, rgb(th->text_dim));
        // Taken 6 above the centre so that the chevron's tip, at mid + 6, falls on the middle of
        // the row.
        const float mid = y + float(h) / 2 - 6;
        const Color chev = rgb(th->bevel_dark);
        vcr_DrawLineV({right - 14, mid + 1}, {right - 9, mid + 6}, chev);
        vcr_DrawLineV({right - 9, mid + 6}, {right - 14, mid + 11}, chev);
        vcr_DrawLine(int(rr.x) + 12, int(y) + h - 1, int(right), int(y) + h - 1, rgb(th->rule));
        const uint32_t uid = uint32_t(id);
        // Each row needs its own id for press and release. It is packed from bits 16 to 23 and the
        // low byte of the list's id and the low byte of the row: list 0x120034, row 5 gives
        // 0x60123405.
        const vui_widget_id did = vui_widget_id(0x60000000u | (uid & 0xFF0000u) | ((uid & 0xFFu) << 8) | (uint32_t(row) & 0xFFu));
        if (vis.height > 0) {
            if (vui_widget_press_release(did, vis)) clicked = row;
            vui_press_wash(did, vis);
            // The right button counts on the press, while the left click waits for the release.
            if (hover && vin_pressed(1)) g_rowlist_secondary = row;
        }
    }
    if (scroll) vui_scroll_end();
    return clicked;
}

// One pass over rows in depth-first order, parents before children. Depths 0, 1, 2, 1, 0 with row
// 0 collapsed give rows 0 and 4. The first row no deeper than the collapsed one ends the hiding
// and may start its own. Without a state or expanded array every row shows, up to max.
int vui_tree_visible(const vui_tree_state *st, const vui_tree_row *rows, int count, int32_t *out, int max) {
    if (!rows || !out) return 0;
    int n = 0;
    int hide_below = -1;  // depth of the collapsed row whose deeper rows are hidden; -1 none
    for (int i = 0; i < count && n < max; i++) {
        if (hide_below >= 0) {
            if (rows[i].depth > hide_below) continue;
            hide_below = -1;
        }
        out[n++] = i;
        if (st && st->expanded && !rows[i].leaf && st->expanded[i] == 0) hide_below = rows[i].depth;
    }
    return n;
}

int vui_tree(vui_widget_id id, Rectangle r, vui_tree_state *st, const vui_tree_row *rows, int count) {
    if (!st) return -1;
    // Cleared before the check on rows, so an activation lasts for one call even if the next call
    // has no rows.
    st->activated = -1;
    if (!rows) return -1;
    const vs_theme *th = vs_theme_cur();
    const int nvis = vui_tree_visible(st, rows, count, g_tree_vis, VUI_TREE_MAX);
    const float row_h = float(vs_metrics()->choice_row_h);
    const rows_frame f = rows_begin(id, r, &st->first, &st->offset, &st->last, nvis, row_h);
    int pressed = -1;
    vs_scissor_begin(f.clip);
    const int n = rows_drawn(f, st->first, st->offset, nvis);
    for (int k = 0; k < n; k++) {
        // k counts rows on screen; selection, press_row and expanded all use the caller's row
        // number, so collapsing a branch does not shift them.
        const int row = g_tree_vis[st->first + k];
        const vui_tree_row &tr = rows[row];
        const int depth = std::max(0, tr.depth);
        const Rectangle rr{r.x + 2, r.y + 2 + float(k) * row_h - float(st->offset), f.clip.width, row_h};
        const bool sel = row == st->selected;
        if (sel) vcr_DrawRectangleRec(rr, rgb(th->select));
        const float ix = r.x + 6 + float(depth * 16);
        if (!tr.leaf) {
            const Rectangle box{ix, rr.y + (row_h - 12) / 2, 12, 12};
            const bool open = !st->expanded || st->expanded[row] != 0;
            vs_draw_outer_frame(box);
            vcr_DrawRectangleRec({box.x + 1, box.y + 1, 10, 10}, rgb(th->bevel_light));
            const int cx = int(box.x) + 6, cy = int(box.y) + 6;
            vcr_DrawRectangle(cx - 3, cy, 7, 1, rgb(th->frame));
            // The bar above is the minus of an open row; this stroke turns it into the plus of a
            // collapsed one.
            if (!open) vcr_DrawRectangle(cx, cy - 3, 1, 7, rgb(th->frame));
            const Rectangle bv = vui_row_visible(box, f.clip);
            // The list of visible rows is already built, so a toggle takes effect on the next
            // call.
            if (st->expanded && vin_pressed(0) && bv.width > 0 && bv.height > 0 && vui_mouse_in(bv))
                st->expanded[row] = st->expanded[row] ? 0 : 1;
        }
        int lx = int(ix) + 18;
        const int right = int(rr.x + rr.width);
        if (tr.prefix && tr.prefix[0]) {
            const Color red = sel ? Color{255, 128, 128, 255} : Color{204, 0, 0, 255};
            lx += vs_text_fitted(tr.prefix, lx, int(rr.y + (row_h - float(vs_text_h(VS_BODY))) / 2),
                                 std::max(0, right - lx), VS_BODY, red) +
                  4;
        }
        vs_text_fitted(tr.label ? tr.label : "", lx, int(rr.y + (row_h - float(vs_text_h(VS_BODY))) / 2),
                       std::max(0, right - lx), VS_BODY, rgb(sel ? th->select_text : th->text));
        // Starts right of the expander, so pressing the box does not select the row. At depth 1
        // the box covers r.x + 22 to 34 and this area starts at r.x + 36.
        const float ax = r.x + 2 + float(depth * 16) + 18;
        const Rectangle area = vui_row_visible({ax, rr.y, std::max(0.0f, float(right) - ax), row_h}, f.clip);
        if (area.width <= 0 || area.height <= 0) continue;
        if (vin_finger_pressing() && vui_mouse_in_scroll(area)) vs_draw_press_wash(area);
        if (vin_pressed(0) && vui_mouse_in(area)) {
            st->selected = row;
            pressed = row;
            vui_set_focus(id);
            const vin_stamp press = vin_press_stamp(0);
            const double gap = vin_stamp_gap(st->press_at, press);
            // Both presses must hit the same row, and a negative gap does not count. Activation
            // forgets the row, so of three presses 0.3 s apart the second activates and the third
            // only starts a new pair.
            if (st->press_row == row && gap >= 0 && gap <= k_double_press_s) {
                st->activated = row;
                st->press_row = -1;
                if (!tr.leaf && st->expanded) st->expanded[row] = st->expanded[row] ? 0 : 1;
            } else {
                st->press_row = row;
                st->press_at = press;
            }
        }
    }
    vs_scissor_end();
    rows_bar(id, f, &st->first, &st->offset, &st->last, nvis);
    return pressed;
}
