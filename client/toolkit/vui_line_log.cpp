/*
 * Draws a scrolling log of lines with optional star, mark and button, and reports what the pointer
 * did to them. A frame first brings the cached layout up to date and settles the scroll position,
 * then draws the visible lines, then handles presses, keys and the selection. The selection and a
 * pending click remember lines by key hash, not by index, so they can be found again when the
 * host's array shifts. What must last between frames lives in the caller's state; the copied text
 * and the last tooltip sit in static buffers shared by every log.
 */
#include "client/toolkit/vui_line_log.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_popup.h"

namespace {

// Result.selected points in here, so a host must use or copy that text before another log is
// drawn.
char g_copy[VUI_LL_COPY];
char g_tip[480];

constexpr int k_star_w = 14;
const char *const k_tip_fav = "A favorite. Click to remove the mark.";
const char *const k_tip_unfav = "Click to mark this message as a favorite.";
// Sample text that sets the least width of the mark column in wide logs.
const char *const k_mark_floor = "trying again 99";
const Color k_amber{224, 160, 16, 255};
const Color k_grey{160, 160, 160, 255};
const Color k_button_hover{216, 224, 240, 255};

// The layout's measuring callback, also used for pointer hits, so both agree on where a character
// sits. A length outside 1 to 7 counts as no width.
float advance(const char *ch, int len, void *) {
    char b[8];
    if (len < 1 || len > 7) return 0;
    std::memcpy(b, ch, size_t(len));
    b[len] = '\0';
    return float(vs_text_w_r(b, VS_BODY));
}

// Shared by the layout and the drawing: a change here moves both together. The 12 pixels are 6 on
// either side of the label.
float button_w(const char *label, void *) { return float(vs_text_w_r(label, VS_SMALL) + 12); }

// A tooltip for the rectangle (shown by the toolkit after a rest of the pointer); the last one
// asked for is kept for vui_line_log_tip.
void tip(vui_widget_id id, Rectangle over, const char *text) {
    if (!text || !text[0] || !vui_mouse_in(over)) return;
    std::snprintf(g_tip, sizeof g_tip, "%s", text);
    vui_tooltip(id, over, text);
}

// Tones without a case of their own fall back to the plain text colour.
Color tone_colour(int tone) {
    const vs_theme *th = vs_theme_cur();
    switch (tone) {
    case 1: return vs_rgb(th->text_dim);
    case 2: return vs_rgb(th->tone_ok);
    case 3: return vs_rgb(th->tone_warn);
    case 4: return vs_rgb(th->tone_bad);
    default: return vs_rgb(th->text);
    }
}

// The order is the priority: a dim line stays dim even when it is also mine, and mine wins over
// to_me and known.
Color line_colour(const ll_line &l) {
    const vs_theme *th = vs_theme_cur();
    if (l.dim) return vs_rgb(th->text_dim);
    if (l.mine) return vs_rgb(th->tone_bad);
    if (l.to_me) return vs_rgb(th->tone_ok);
    if (l.known) return vs_rgb(th->tone_info);
    return vs_rgb(th->text);
}

// Width of the bytes from up to to; a reversed or empty range measures as an empty string. Both
// offsets must lie in a text built in an LL_DISPLAY buffer, or the copy would not fit.
float sub_w(const char *text, uint64_t from, uint64_t to) {
    char b[LL_DISPLAY];
    const size_t n = to > from ? size_t(to - from) : 0;
    std::memcpy(b, text + from, n);
    b[n] = '\0';
    return float(vs_text_w_r(b, VS_BODY));
}

void draw_piece(const char *text, uint64_t from, uint64_t to, float x, float y, Color c) {
    char b[LL_DISPLAY];
    const size_t n = to > from ? size_t(to - from) : 0;
    std::memcpy(b, text + from, n);
    b[n] = '\0';
    vs_text_r(b, int(x), int(y), VS_BODY, c);
}

}  // namespace

const char *vui_line_log_tip() { return g_tip; }

// Zero when no line has a mark, so the column vanishes. From 420 pixels on, the sample text is a
// lower limit, which keeps the column steady while short marks change: with a widest mark of 30
// and a sample of 80 it is 88, in a narrower log 38.
int vui_line_log_mark_w(const ll_line *lines, int count, float w) {
    bool any = false;
    int widest = 0;
    for (int i = 0; lines && i < count && i < LL_MAX; i++) {
        if (!lines[i].mark_label[0]) continue;
        any = true;
        const int lw = vs_text_w_r(lines[i].mark_label, VS_SMALL);
        if (lw > widest) widest = lw;
    }
    if (!any) return 0;
    if (w >= 420) {
        const int floor_w = vs_text_w_r(k_mark_floor, VS_SMALL);
        if (floor_w > widest) widest = floor_w;
    }
    return widest + 8;
}

bool vui_line_log(vui_widget_id id, Rectangle r, vui_line_log_state *st, const ll_line *lines, int count,
                  const vui_line_log_opts *opts, vui_line_log_result *res) {
    vui_line_log_result dummy;
    if (!res) res = &dummy;
    *res = vui_line_log_result{-1, -1, 0, -1, -1, 1, 0, nullptr};
    // Cleared on each draw, so an old tooltip is not reported once the pointer has left.
    g_tip[0] = '\0';
    if (!st) return false;
    static const vui_line_log_opts k_none{};
    if (!opts) opts = &k_none;
    if (!lines || count < 0) count = 0;
    if (count > LL_MAX) count = LL_MAX;
    const vs_theme *th = vs_theme_cur();
    const vs_metrics_preset *m = vs_metrics();
    vcr_DrawRectangleRec(r, vs_rgb(th->field));

    // Columns and the layout's measures.
    const int row_h = vs_text_h(VS_BODY) + 3;
    bool any_star = false;
    // A negative star means the line cannot be starred; one line with a star is enough to give
    // them all the column.
    for (int i = 0; i < count; i++) any_star = any_star || lines[i].star >= 0;
    const float star_w = any_star ? k_star_w : 0;
    const float mark_w = float(vui_line_log_mark_w(lines, count, r.width));
    ll_params p{};
    // What remains for text once the other columns are taken off. The scroll bar is always
    // counted, and the 6 pixels cover the 3 that text_x adds on the left and as many on the right.
    p.width = r.width - float(m->scrollbar_w) - star_w - 6 - mark_w;
    // Wrapped rows are set in by the width of a clock time, so they line up under the text that
    // follows it.
    p.indent = float(vs_text_w_r("00:00 ", VS_BODY));
    p.row_h = row_h;
    p.sep_h = vs_line_h(VS_SMALL) + 8;
    p.mark_h = vs_line_h(VS_SMALL) + 6;
    p.gap = 2;
    p.show_days = opts->show_days;
    p.new_mark_key = opts->new_mark_key;
    // Folds two font measures into one number that differs when either does: an M of 9 pixels and
    // rows of 17 give 144 + 69632 = 69776.
    p.font_gen = vs_text_w_r("M", VS_BODY) * 16 + row_h * 4096;
    p.measure = advance;
    p.measure_ctx = nullptr;

    // Keep what the view shows while scrolled up; else lay out afresh.
    if (st->scrolled_up && st->cache.n > 0) {
        // The anchor must be read from the old layout before ll_layout replaces it. Looking it up
        // in the new one gives the offset that keeps the same line in place when lines above come,
        // go or wrap differently.
        const ll_anchor a = ll_anchor_at(&st->cache, st->scroll.offset);
        ll_layout(&st->cache, lines, count, &p, button_w, nullptr);
        int s = ll_anchor_scroll(&st->cache, a, st->scroll.offset);
        // The 2 extra pixels match the content height given to vui_scroll_begin; fewer lines than
        // before may force the offset down to this limit.
        const int max_s = std::max(0, st->cache.total_h + 2 - int(r.height));
        st->scroll.offset = s > max_s ? max_s : s;
    } else {
        ll_layout(&st->cache, lines, count, &p, button_w, nullptr);
    }
    const ll_layout_cache &c = st->cache;
    const int max_scroll = std::max(0, c.total_h + 2 - int(r.height));

    if (opts->select_all && c.n > 0) {
        ll_sel_all(&st->sel, &c, lines);
        // Focus comes with it so that Ctrl+C works at once.
        vui_set_focus(id);
    }
    // Sticks to the newest line unless the host holds the view. The bottom of the last frame is
    // kept in follow; with 200 there and rows of 16, an offset of 192 or more jumps to the new
    // bottom, while 180 counts as scrolled up. Scrolling up resets follow to -1, so coming back to
    // the end sticks again.
    if (!opts->hold) {
        if (st->scrolled_up) st->follow = -1;
        else if (st->follow < 0 || st->scroll.offset >= st->follow - row_h / 2) {
            st->scroll.offset = max_scroll;
            st->follow = max_scroll;
        } else st->scrolled_up = 1;
    }

    const Vector2 mouse = vin_pos();
    if (st->dragging && vin_down(0)) {
        // Dragging past an edge scrolls one row per frame. This precedes vui_scroll_begin, so the
        // lines drawn and hit below already use the new offset.
        if (mouse.y < r.y) {
            st->scroll.offset = std::max(0, st->scroll.offset - row_h);
            st->scrolled_up = 1;
        } else if (mouse.y >= r.y + r.height) {
            st->scroll.offset = std::min(max_scroll, st->scroll.offset + row_h);
        }
        // Moving more than 5 pixels on either axis makes it a selection, so no click is reported
        // at release.
        if (std::fabs(mouse.x - st->press_pos[0]) > 5 || std::fabs(mouse.y - st->press_pos[1]) > 5)
            st->pending_click = 0;
    }
    if (st->dragging && !vin_down(0)) {
        st->dragging = 0;
        if (st->pending_click) {
            // A click is reported on release, and the line is looked up by its key because its
            // index may have changed since the press.
            res->clicked = ll_find(&c, st->pressed_key);
            st->pending_click = 0;
        }
    }

    // The log uses id + 1 for scrolling and id + 2 and id + 3 for tooltips, so these ids must not
    // serve other widgets.
    const Rectangle content = vui_scroll_begin(id + 1, r, &st->scroll, float(c.total_h + 2));
    const float text_x = content.x + star_w + mark_w + 3;
    const float right = content.x + content.width;
    // Hover: the line and row under the pointer (kept inside the log while dragging).
    int hover_line = -1, hover_row = 0;
    if (c.n > 0) {
        const int cy = int(mouse.y - content.y);
        if (st->dragging) {
            // While dragging, a pointer above or below the log is treated as being on its first or
            // last pixel row, which lets the selection reach the edge of the view.
            const float my = mouse.y < r.y ? r.y : mouse.y >= r.y + r.height ? r.y + r.height - 1 : mouse.y;
            hover_line = ll_hit_clamped(&c, int(my - content.y), row_h, &hover_row);
        } else if (vui_mouse_in(r)) {
            hover_line = ll_hit(&c, cy, row_h, &hover_row);
        }
    }
    int s0 = -1, s1 = -1;
    uint64_t so0 = 0, so1 = 0;
    const bool ranged = ll_sel_range(&st->sel, &c, lines, &s0, &so0, &s1, &so1);
    // Set by a star, mark or button under the pointer; it keeps the time tooltip and the press
    // handling further down from acting on the line as well.
    bool over_control = false;
    char disp[LL_DISPLAY];
    const float view_top = r.y, view_bottom = r.y + r.height;
    for (int i = 0; i < c.n; i++) {
        const ll_line &l = lines[i];
        const float block_y = content.y + float(c.block_top[i]);
        const float ty = content.y + float(c.text_top[i]);
        const float bottom = ty + float(c.rows[i] * row_h);
        // Lines wholly outside the view are skipped, separators included, since block_y lies above
        // them.
        if (bottom < view_top || block_y > view_bottom) continue;
        // Moves down past the day separator, so the "new messages" rule comes below it when a line
        // has both.
        float band_y = block_y;
        if (c.day_sep[i]) {
            char date[48];
            int64_t t = l.time / 1000;
            if (vui_time_zone()) {
                char zn[16];
                // Adding the zone's offset before splitting into a date gives the local day: 23:30
                // with an offset of 3600 seconds becomes 00:30 of the next day.
                t += vui_time_zone()(t, zn, sizeof zn);
            }
            int y, mo, d;
            vui_dt_from_epoch(t, &y, &mo, &d, nullptr, nullptr, nullptr);
            std::snprintf(date, sizeof date, "%d %s %d", d, vui_dt_month_abbr(mo), y);
            const int dw = vs_text_w_r(date, VS_SMALL);
            const float mid = band_y + float(p.sep_h) / 2;
            vs_text_r(date, int(text_x), int(mid - float(vs_text_h(VS_SMALL)) / 2), VS_SMALL, vs_rgb(th->text_dim));
            vcr_DrawLineEx(Vector2{text_x + float(dw) + 8, mid}, Vector2{right - 6, mid}, 1, vs_rgb(th->bevel_dark));
            band_y += float(p.sep_h);
        }
        if (i == c.mark_line) {
            const char *word = "new messages";
            const int ww = vs_text_w_r(word, VS_SMALL);
            const float mid = band_y + float(p.mark_h) / 2;
            const float wx = right - 8 - float(ww);
            vs_text_r(word, int(wx), int(mid - float(vs_text_h(VS_SMALL)) / 2), VS_SMALL, vs_rgb(th->tone_bad));
            vcr_DrawLineEx(Vector2{content.x + 6, mid}, Vector2{wx - 6, mid}, 1, vs_rgb(th->tone_bad));
        }
        const bool line_hovered = hover_line == i && !st->dragging;
        if (l.star >= 0) {
            const Rectangle cell{content.x, ty, star_w, float(row_h)};
            const bool over = vui_mouse_in(cell);
            if (over) {
                over_control = true;
                tip(id + 3, cell, l.star > 0 ? k_tip_fav : k_tip_unfav);
                if (vin_pressed(0)) res->starred = i;
            }
            const float gy = ty + (float(row_h) - 11) / 2;
            // A set star is always drawn; the empty one appears only while its line or cell is
            // under the pointer.
            if (l.star > 0) icon_glyph_draw("star", Rectangle{content.x + 1, gy, 11, 11}, k_amber);
            else if (over || line_hovered) icon_glyph_draw("star_off", Rectangle{content.x + 1, gy, 11, 11}, k_grey);
        }
        if (mark_w > 0 && l.mark_label[0]) {
            const Rectangle cell{content.x + star_w, ty, mark_w, float(row_h)};
            vs_text_r(l.mark_label, int(cell.x), int(ty + (float(row_h) - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL,
                      tone_colour(l.mark_tone));
            if (vui_mouse_in(cell)) {
                over_control = true;
                tip(id + 3, cell, l.mark_tip);
            }
        }
        // Spans and selection offsets are bytes into this built string, not into the host's
        // fields, so the hit tests below build it again the same way.
        const size_t len = ll_display(&l, disp, sizeof disp);
        const Color lc = line_colour(l);
        for (int row = 0; row < c.rows[i]; row++) {
            const chat_seg sp = c.spans[i][row];
            const float x = text_x + (row > 0 ? p.indent : 0), y = ty + float(row * row_h);
            const float yt = y + 1;
            draw_piece(disp, sp.start, sp.end, x, yt, lc);
            if (!ranged || i < s0 || i > s1) continue;
            // The first selected line starts at so0 and the last ends at so1; lines between are
            // taken whole. The next step cuts that to the row: a selection of 30 to 65 in a row
            // spanning 20 to 40 gives 30 to 40.
            const uint64_t from0 = i == s0 ? so0 : 0, to0 = i == s1 ? so1 : len;
            const uint64_t from = from0 > sp.start ? from0 : sp.start, to = to0 < sp.end ? to0 : sp.end;
            // A row without selected text is skipped, except the last row of a line the selection
            // runs on from: it still gets a space's width to show the line break.
            if (to <= from && !(row == c.rows[i] - 1 && i < s1)) continue;
            const float fx = x + sub_w(disp, sp.start, from), tx = x + sub_w(disp, sp.start, to > from ? to : from);
            float tw = tx - fx;
            if (row == c.rows[i] - 1 && i < s1) tw += float(vs_text_w_r(" ", VS_BODY));
            vcr_DrawRectangleRec(Rectangle{fx, y, tw, float(row_h)}, vs_rgb(th->select));
            if (to > from) draw_piece(disp, from, to, fx, yt, vs_rgb(th->select_text));
        }
        if (l.button_label[0]) {
            const float bw = button_w(l.button_label, nullptr), bh = float(vs_text_h(VS_BODY) + 1);
            // Sits at the right end of the line's first row, whatever number of rows the text
            // takes.
            const Rectangle b{right - 2 - bw, ty + 1, bw, bh};
            const bool over = vui_mouse_in(b);
            vcr_DrawRectangleRec(b, over ? k_button_hover : vs_rgb(th->face));
            vcr_DrawRectangleLinesEx(b, 1, vs_rgb(th->bevel_dark));
            vs_text_r(l.button_label, int(b.x) + 6, int(b.y + (bh - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL,
                      vs_rgb(th->text));
            if (over) {
                over_control = true;
                if (vin_pressed(0)) res->button = i;
            }
        }
    }
    // The time's tooltip over a line.
    if (hover_line >= 0 && !over_control && !st->dragging && lines[hover_line].time > 0) {
        char when[64];
        // The line's time is in milliseconds and the formatter gets seconds, as for the day
        // separator.
        vui_format_epoch(lines[hover_line].time / 1000, VUI_T_LOCAL_DATETIME, 1, when, sizeof when);
        char text[256];
        const char *detail = lines[hover_line].detail;
        std::snprintf(text, sizeof text, "%s%s%s", when, detail[0] ? "  " : "", detail);
        tip(id + 2, Rectangle{content.x, content.y + float(c.text_top[hover_line]), content.width,
                      float(c.rows[hover_line] * row_h)},
            text);
    }
    // Presses on a line or on the empty area.
    const bool in_view = vui_mouse_in(r) && mouse.x < content.x + content.width;
    const bool shift = IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT);
    if (in_view && !over_control && vin_pressed(0)) {
        if (hover_line >= 0) {
            const ll_line &l = lines[hover_line];
            ll_display(&l, disp, sizeof disp);
            // Rows after the first are drawn indented, so the indent comes off before the position
            // is turned into an offset.
            const float x = mouse.x - text_x - (hover_row > 0 ? p.indent : 0);
            const uint64_t off = ll_offset_at(disp, c.spans[hover_line][hover_row], x, advance, nullptr);
            const uint64_t key = c.key_hash[hover_line];
            // Shift with an active selection keeps the anchor and only moves the cursor end.
            if (!(shift && st->sel.active)) st->sel.anchor_key = key, st->sel.anchor_off = off;
            st->sel.cursor_key = key;
            st->sel.cursor_off = off;
            st->sel.active = 1;
            st->dragging = 1;
            // Extending with Shift is not a click on the line.
            st->pending_click = shift ? 0 : 1;
            st->pressed_key = key;
            st->press_pos[0] = mouse.x, st->press_pos[1] = mouse.y;
        } else {
            // A press on the empty area drops the selection.
            st->sel.active = 0;
        }
        vui_set_focus(id);
    } else if (st->dragging && vin_down(0) && hover_line >= 0) {
        ll_display(&lines[hover_line], disp, sizeof disp);
        const float x = mouse.x - text_x - (hover_row > 0 ? p.indent : 0);
        st->sel.cursor_key = c.key_hash[hover_line];
        // Only the cursor end follows the drag; ll_sel_range works out the range from both ends on
        // the next use.
        st->sel.cursor_off = ll_offset_at(disp, c.spans[hover_line][hover_row], x, advance, nullptr);
    }
    if (!vin_down(0) && !st->dragging) st->pending_click = 0;
    if (in_view && !over_control && vin_pressed(1)) {
        if (hover_line >= 0) res->right_clicked = hover_line;
        else res->right_empty = 1;
    }
    vui_scroll_end();
    // Counts as scrolled up only when more than one row from the end: with a limit of 500 and rows
    // of 16, 483 does and 484 does not. The next frame chooses by this between keeping its place
    // and following.
    st->scrolled_up = st->scroll.offset < max_scroll - row_h ? 1 : 0;
    res->at_bottom = st->scrolled_up ? 0 : 1;

    const bool ctrl = IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL);
    if (vui_has_focus(id) && c.n > 0 && ctrl) {
        if (vin_key_pressed(KEY_A)) ll_sel_all(&st->sel, &c, lines);
        if (vin_key_pressed(KEY_C)) {
            ll_sel_text(&st->sel, &c, lines, g_copy, sizeof g_copy, nullptr);
            vui_copy_text(g_copy);
        }
    }
    // Runs after the presses and keys, so a selection made in this frame is already in the result.
    // The text is limited to the size of g_copy.
    if (ll_sel_range(&st->sel, &c, lines, nullptr, nullptr, nullptr, nullptr)) {
        ll_sel_text(&st->sel, &c, lines, g_copy, sizeof g_copy, nullptr);
        res->has_selection = 1;
        res->selected = g_copy;
    }
    if (c.n == 0 && opts->empty_text && opts->empty_text[0])
        vs_text_wrapped_r(opts->empty_text, int(r.x) + 6, int(r.y) + 6, int(r.width) - 12, VS_SMALL,
                          vs_rgb(th->text_dim));
    // A standing selection keeps this true on each frame, not only when it changes; at_bottom does
    // not count towards it.
    return res->has_selection || res->clicked >= 0 || res->right_clicked >= 0 || res->right_empty ||
           res->starred >= 0 || res->button >= 0;
}
