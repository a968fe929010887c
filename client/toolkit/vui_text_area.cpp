#include "client/toolkit/vui_text_area.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vtl.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_input.h"

namespace {

// The wrapped rows all areas share, and whether an insert did not fit this frame.
vtl_line *ta_rows = nullptr;
int ta_rows_cap = 0;
bool ta_full = false;
uint64_t ta_wraps = 0;

// The last long text wrapped: its rows stay in ta_rows until something else is wrapped there.
struct wrap_key {
    uint64_t len, hash;
    float width, font;
    int role, rows;
};
wrap_key g_wrap_key{};

constexpr uint64_t k_short_text = 4096, k_row_cap = 2047;
constexpr size_t k_paste_cap = 2048;
const Color k_find{255, 224, 96, 255};
const char *const k_full = "Full: the rest did not fit";

// What the row layout measures with: the role and its advance table, taken once per call.
struct measure_ctx {
    const float *table;
    int role;
};
measure_ctx g_measure{nullptr, VS_BODY};
float measure(const char *ch, int len, void *ctx) {
    const measure_ctx *m = static_cast<const measure_ctx *>(ctx);
    return vui_text_advance_in(m->table, ch, len, m->role);
}

float font_key(int role) { return float(vs_style(role).size) * vs_effective_scale() + (vs_fonts_loaded() ? 0.5f : 0); }

uint64_t text_hash(const char *t, uint64_t len) {
    uint64_t h = len ^ 0x9E3779B97F4A7C15ull;
    uint64_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, t + i, 8);
        h ^= w;
        h *= 0x100000001B3ull;
        h ^= h >> 29;
    }
    for (; i < len; i++) {
        h ^= static_cast<unsigned char>(t[i]);
        h *= 0x100000001B3ull;
    }
    return h ^ (h >> 32);
}

int ta_wrap(const char *text, uint64_t len, float width, int role) {
    if (len <= k_short_text) {
        g_wrap_key.rows = 0;  // the shared rows no longer hold the long text
        ta_wraps++;
        return vtl_wrap_grow(text, width, measure, &g_measure, &ta_rows, &ta_rows_cap);
    }
    const wrap_key k{len, text_hash(text, len), width, font_key(role), role, 0};
    if (g_wrap_key.rows > 0 && g_wrap_key.len == k.len && g_wrap_key.hash == k.hash && g_wrap_key.width == k.width &&
        g_wrap_key.font == k.font && g_wrap_key.role == k.role)
        return g_wrap_key.rows;
    ta_wraps++;
    g_wrap_key = k;
    g_wrap_key.rows = vtl_wrap_grow(text, width, measure, &g_measure, &ta_rows, &ta_rows_cap);
    return g_wrap_key.rows;
}

bool ctrl_held() { return IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL); }
bool shift_held() { return IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT); }
bool cont(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A word's bytes: letters, digits, underscores and whatever is not ASCII.
bool word_byte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || u == '_' || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

// The last primary press on an area: a second one on the same place soon after selects the word.
constexpr double k_double_click_s = 0.4;
vui_widget_id g_press_id = 0;
vin_stamp g_press_at;
uint64_t g_press_off = ~uint64_t(0);

// Inserts n bytes at the caret after removing the selection; what does not fit is cut back to a
// whole character and marks the area full. True when the text changed.
bool insert(vui_text_area_edit *e, const char *s, size_t n) {
    bool changed = vui_text_area_delete_selection(e) != 0;
    const uint64_t len = std::strlen(e->text);
    const uint64_t room = e->size > len + 1 ? e->size - 1 - len : 0;
    if (n > room) {
        ta_full = true;
        n = size_t(room);
        while (n > 0 && cont(s[n])) n--;
    }
    if (n == 0) return changed;
    std::memmove(e->text + e->cursor + n, e->text + e->cursor, len - e->cursor + 1);
    std::memcpy(e->text + e->cursor, s, n);
    e->cursor += n;
    e->anchor = e->cursor;
    return true;
}

void delete_range(vui_text_area_edit *e, uint64_t a, uint64_t b) {
    const uint64_t len = std::strlen(e->text);
    if (a > b) std::swap(a, b);
    b = std::min(b, len);
    if (a >= b) return;
    std::memmove(e->text + a, e->text + b, len - b + 1);
    e->cursor = e->anchor = a;
}

void copy_to_clipboard(const vui_text_area_edit *e) {
    char *t = vui_text_area_selected(e, true);
    if (!t) return;
    vin_clipboard_set(t);
    std::free(t);
}

// Input through the area's filter; a refusal shows the pop-let.
bool filtered(vui_widget_id id, vui_text_area_edit *e, const char *input, bool paste) {
    char out[k_paste_cap];
    if (vchars_filter(e->filter, e->text, std::min(e->cursor, e->anchor), std::max(e->cursor, e->anchor), input, paste,
                      out, sizeof out))
        vui_reject_show(id, e->filter);
    return out[0] ? insert(e, out, std::strlen(out)) : false;
}

float row_x(const char *text, const vtl_line &row, uint64_t off) { return vtl_x_of(text, row, off, measure, &g_measure); }

}  // namespace

uint64_t vui_text_area_wrap_count() { return ta_wraps; }

bool vui_text_area_has_selection(const vui_text_area_edit *e) { return e && e->cursor != e->anchor; }

char *vui_text_area_selected(const vui_text_area_edit *e, bool whole) {
    if (!e || !e->text) return nullptr;
    const uint64_t len = std::strlen(e->text);
    uint64_t a = std::min(std::min(e->cursor, e->anchor), len), b = std::min(std::max(e->cursor, e->anchor), len);
    if (a == b) {
        if (!whole) return nullptr;
        a = 0, b = len;
    }
    char *out = static_cast<char *>(std::malloc(size_t(b - a) + 1));
    if (!out) return nullptr;
    std::memcpy(out, e->text + a, size_t(b - a));
    out[b - a] = 0;
    return out;
}

int vui_text_area_delete_selection(vui_text_area_edit *e) {
    if (!e || !e->text || e->cursor == e->anchor) return 0;
    delete_range(e, e->cursor, e->anchor);
    return 1;
}

int vui_text_area_paste(vui_text_area_edit *e, const char *text) {
    if (!e || !e->text || !text || vchars_active(e->filter)) return 0;
    const size_t n = std::strlen(text);
    char *clean = static_cast<char *>(std::malloc(n + 1));
    if (!clean) return 0;
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            if (text[i + 1] == '\n') continue;
            clean[k++] = '\n';
        } else if (c == '\n' || (c >= 32 && c <= 126) || ((c == '\t' || c >= 128) && e->allow_wide)) {
            clean[k++] = char(c);
        }
    }
    insert(e, clean, k);
    std::free(clean);
    return 1;
}

int vui_text_area(vui_widget_id id, Rectangle r, vui_text_area_edit *e, const char *placeholder) {
    if (!e || !e->text || e->size == 0) return 0;
    vui_register_focusable(id);
    vui_scroll_follow_focus(id, r);
    if (e->console || e->completing) vui_frame_keys_skip();
    const bool keys_out = e->console || e->completing;
    e->caret_shown = 0;
    uint64_t len = std::strlen(e->text);
    e->cursor = std::min(e->cursor, len);
    e->anchor = std::min(e->anchor, len);
    const vs_theme *th = vs_theme_cur();
    const int role = VS_BODY;
    g_measure = measure_ctx{vui_text_advances(role), role};
    const float lh = float(vs_line_h(role));
    const float sbw = float(vs_metrics()->scrollbar_w);
    const Rectangle tp{r.x, r.y, r.width - sbw, r.height};
    const float tx = tp.x + 4, ty = tp.y + 2;
    const float wrap_w = e->no_wrap ? 10000000.0f : tp.width - 8;
    if (!e->no_wrap) e->scroll_x = 0;
    const int o = std::max(1, int((r.height - 4) / lh));
    int n = ta_wrap(e->text, len, wrap_w, role);
    if (n <= 0) return 1;
    bool focus = vui_has_focus(id);
    bool changed = false;
    const uint64_t cursor0 = e->cursor;
    vui_text_area_scroll &sc = e->scroll;
    const bool ro = e->read_only;

    // A choice of the selection menu.
    if (e->selection_menu) {
        const int pick = vui_selection_menu_pick(id);
        if (pick == VUI_SM_COPY || pick == VUI_SM_SHARE) {
            char *t = vui_text_area_selected(e, false);
            vui_selection_menu_apply(pick, t ? t : "");
            std::free(t);
        } else if (pick == VUI_SM_KIND_CUT && !ro && e->cursor != e->anchor) {
            copy_to_clipboard(e);
            changed |= vui_text_area_delete_selection(e) != 0;
            vui_set_focus(id);
        } else if (pick == VUI_SM_KIND_PASTE && !ro) {
            const char *clip = GetClipboardText();
            if (clip && !vchars_active(e->filter)) changed |= vui_text_area_paste(e, clip) != 0;
            vui_set_focus(id);
        } else if (pick == VUI_SM_KIND_SELECT_ALL) {
            e->anchor = 0, e->cursor = std::strlen(e->text);
            vui_set_focus(id);
        }
        focus = vui_has_focus(id);
        if (changed) {
            len = std::strlen(e->text);
            n = ta_wrap(e->text, len, wrap_w, role);
            if (n <= 0) return 1;
        }
    }

    // Pointer over the text part.
    const Vector2 m = vin_pos();
    auto offset_at = [&](float mx, float my) {
        bool at_end = false;
        const uint64_t off = vtl_index_at_point(e->text, ta_rows, n, mx - (tx - e->scroll_x),
                                                my - ty + float(sc.top) * lh + sc.rem, lh, measure, &g_measure, &at_end);
        e->at_line_end = at_end;
        return off;
    };
    if (vui_mouse_in_scroll(tp)) {
        vui_widget_press_release(id, tp);
        if (vin_pressed(1) && e->selection_menu && vin_hover_ok()) {
            vui_set_focus(id);
            focus = true;
            const uint64_t off = offset_at(m.x, m.y);
            if (off < std::min(e->cursor, e->anchor) || off > std::max(e->cursor, e->anchor)) e->cursor = e->anchor = off;
            vui_selection_menu_open(id, ro ? VUI_SM_SELECT_ALL : VUI_SM_CUT | VUI_SM_PASTE | VUI_SM_SELECT_ALL);
        }
        if (vin_pressed(0) && vin_hover_ok()) {
            vui_set_focus(id);
            focus = true;
            e->find_start = e->find_end = 0;
            e->cursor = offset_at(m.x, m.y);
            if (!shift_held()) e->anchor = e->cursor;
            e->dragging = 1;
            e->column_valid = 0;
            const vin_stamp press = vin_press_stamp(0);
            const double gap = vin_stamp_gap(g_press_at, press);
            if (g_press_id == id && g_press_off == e->cursor && gap >= 0 && gap <= k_double_click_s &&
                !shift_held()) {
                uint64_t a = e->cursor, b = e->cursor;
                const uint64_t end = std::strlen(e->text);
                while (a > 0 && word_byte(e->text[a - 1])) a--;
                while (b < end && word_byte(e->text[b])) b++;
                e->anchor = a;
                e->cursor = b;
                e->dragging = 0;  // a drag after it would undo the word
                g_press_id = 0;
            } else {
                g_press_id = id;
                g_press_at = press;
                g_press_off = e->cursor;
            }
        }
    }
    if (e->dragging && vin_down(0) && !vin_pressed(0)) {
        float my = m.y;
        if (e->no_wrap) {
            if (m.x < tx) e->scroll_x = std::max(0.0f, e->scroll_x - 12);
            if (m.x > tp.x + tp.width) e->scroll_x += 12;
        }
        if (m.y < ty && sc.top > 0) sc.top--, sc.rem = 0;
        if (m.y > ty + float(o) * lh && sc.top + o < n) sc.top++, sc.rem = 0;
        my = std::clamp(my, ty, ty + float(o) * lh - 1);
        e->cursor = offset_at(m.x, my);
    }
    if (e->dragging && !vin_down(0)) e->dragging = 0;

    // Keys; none on a frame whose press lands on another widget, which then takes them.
    if (focus && !vui_press_elsewhere(r)) {
        const bool ctrl = ctrl_held(), shift = shift_held();
        bool edited = false;
        if (ctrl) {
            if (vin_key_pressed(KEY_A)) e->anchor = 0, e->cursor = std::strlen(e->text);
            if (vin_key_pressed(KEY_C)) copy_to_clipboard(e);
            if (!ro && vin_key_pressed(KEY_X) && e->cursor != e->anchor) {
                copy_to_clipboard(e);
                edited |= vui_text_area_delete_selection(e) != 0;
            }
            if (!ro && vin_key_pressed(KEY_V)) {
                const char *clip = GetClipboardText();
                if (clip && clip[0]) {
                    if (vchars_active(e->filter)) edited |= filtered(id, e, clip, true);
                    else edited |= vui_text_area_paste(e, clip) != 0;
                }
            }
        } else if (!ro) {
            for (int c = vin_char(); c != 0; c = vin_char()) {
                char u[5];
                if (vchars_active(e->filter)) {
                    if (c <= 31 || c == 127 || vchars_utf8(c, u) == 0) continue;
                    edited |= filtered(id, e, u, false);
                } else if (c >= 32 && c <= 126) {
                    u[0] = char(c);
                    edited |= insert(e, u, 1);
                } else if (c > 127 && e->allow_wide) {
                    const int k = vchars_utf8(c, u);
                    if (k > 0) edited |= insert(e, u, size_t(k));
                }
            }
        }
        if (!ro && !keys_out && (vin_key_typed(KEY_ENTER) || vin_key_typed(KEY_KP_ENTER))) {
            if (vchars_active(e->filter)) edited |= filtered(id, e, "\n", false);
            else edited |= insert(e, "\n", 1);
        }
        if (!ro && vin_key_typed(KEY_BACKSPACE)) {
            if (!vui_text_area_delete_selection(e) && e->cursor > 0)
                delete_range(e, vtl_prev_char(e->text, e->cursor), e->cursor);
            edited = true;
        }
        if (!ro && vin_key_typed(KEY_DELETE)) {
            if (!vui_text_area_delete_selection(e) && e->text[e->cursor])
                delete_range(e, e->cursor, e->cursor + uint64_t(vtl_char_len(e->text, e->cursor)));
            edited = true;
        }
        if (edited) {
            changed = true;
            len = std::strlen(e->text);
            n = ta_wrap(e->text, len, wrap_w, role);
            if (n <= 0) return 1;
        }
        const bool sel = e->cursor != e->anchor;
        bool moved = false, vertical = false;
        if (vin_key_typed(KEY_LEFT)) {
            if (sel && !shift) e->cursor = std::min(e->cursor, e->anchor);
            else e->cursor = vtl_prev_char(e->text, e->cursor);
            e->at_line_end = 0;
            moved = true;
        }
        if (vin_key_typed(KEY_RIGHT)) {
            if (sel && !shift) e->cursor = std::max(e->cursor, e->anchor);
            else if (e->cursor < len) e->cursor += uint64_t(vtl_char_len(e->text, e->cursor));
            e->at_line_end = 0;
            moved = true;
        }
        if (vin_key_typed(KEY_HOME)) {
            e->cursor = ctrl ? 0 : vtl_home(ta_rows, n, e->cursor, e->at_line_end);
            e->at_line_end = 0;
            moved = true;
        }
        if (vin_key_typed(KEY_END)) {
            bool at_end = false;
            e->cursor = ctrl ? len : vtl_end(ta_rows, n, e->cursor, e->at_line_end, &at_end);
            e->at_line_end = ctrl ? 0 : at_end;
            moved = true;
        }
        int dir = 0, steps = 0;
        if (!keys_out && vin_key_typed(KEY_UP)) dir = -1, steps = 1;
        if (!keys_out && vin_key_typed(KEY_DOWN)) dir = 1, steps = 1;
        if (vin_key_typed(KEY_PAGE_UP)) dir = -1, steps = o;
        if (vin_key_typed(KEY_PAGE_DOWN)) dir = 1, steps = o;
        if (dir != 0) {
            if (!e->column_valid) {
                const int row = vtl_line_of(ta_rows, n, e->cursor, e->at_line_end);
                e->column_x = int32_t(row_x(e->text, ta_rows[row], e->cursor));
                e->column_valid = 1;
            }
            bool at_end = false;
            e->cursor = vtl_move_lines(e->text, ta_rows, n, e->cursor, e->at_line_end, dir, steps, float(e->column_x),
                                       measure, &g_measure, &at_end);
            e->at_line_end = at_end;
            if (steps > 1) sc.top = std::clamp(sc.top + dir * o, 0, std::max(0, n - o)), sc.rem = 0;
            vui_page_keys_take();
            vertical = moved = true;
        }
        if (moved && !vertical) e->column_valid = 0;
        if (moved && !shift) e->anchor = e->cursor;
    }

    // Follow the caret; reveal a find range once.
    const float text_w = tp.width - 8;
    if (changed || e->cursor != cursor0) {
        const int row = vtl_line_of(ta_rows, n, e->cursor, e->at_line_end);
        if (row < sc.top) sc.top = row, sc.rem = 0;
        if (row >= sc.top + o) sc.top = row - o + 1, sc.rem = 0;
        if (e->no_wrap) {
            const float cx = row_x(e->text, ta_rows[row], e->cursor);
            if (cx - e->scroll_x > text_w - 6) e->scroll_x = cx - (text_w - 6);
            if (cx < e->scroll_x) e->scroll_x = cx;
        }
    }
    if (e->find_reveal) {
        e->find_reveal = 0;
        if (e->find_start < e->find_end && e->find_start <= len) {
            const int row = vtl_line_of(ta_rows, n, e->find_start, false);
            if (row < sc.top || row >= sc.top + o) sc.top = std::max(0, row - o / 2), sc.rem = 0;
            if (e->no_wrap) {
                const float a = row_x(e->text, ta_rows[row], e->find_start);
                const float b = row_x(e->text, ta_rows[row], std::min(e->find_end, ta_rows[row].end));
                if (a < e->scroll_x) e->scroll_x = std::max(0.0f, a - 16);
                if (b > e->scroll_x + text_w) e->scroll_x = b - text_w + 16;
            }
        }
    }

    // Wheel and finger.
    if (vui_mouse_in_scroll(r)) {
        const float wheel = vin_wheel();
        if (e->no_wrap && shift_held() && wheel != 0) {
            e->scroll_x = std::max(0.0f, e->scroll_x - wheel * 3 * lh);
        } else if (n > o) {
            const int rows = int(-wheel * 3);
            const float px = -vin_take_scroll().y;
            if (rows != 0 || px != 0) sc.top = vrange_rowscroll(sc.top, &sc.rem, &sc.last, lh, n - o, rows, px);
        }
    }
    sc.top = std::clamp(sc.top, 0, std::max(0, n - o));
    if (sc.top >= n - o) sc.rem = 0;
    if (e->no_wrap) {
        float widest = 0;
        for (int i = sc.top; i < std::min(n, sc.top + o + 1); i++)
            widest = std::max(widest, row_x(e->text, ta_rows[i], ta_rows[i].end));
        e->scroll_x = std::clamp(e->scroll_x, 0.0f, std::max(0.0f, widest - text_w + 6));
    }

    // Drawing.
    const Rectangle track{r.x + r.width - sbw, r.y, sbw, r.height};
    vs_draw_field_bevel(tp);
    if (n <= o) vs_draw_raised_bevel(track);
    vs_scissor_begin(Rectangle{r.x + 2, r.y + 2, tp.width - 4, r.height - 4});
    const char *text = e->text;
    if (len == 0 && !focus && placeholder) vs_text_r(placeholder, int(r.x + 4), int(r.y + 4), role, vs_rgb(th->text_hint));
    const uint64_t s0 = std::min(e->cursor, e->anchor), s1 = std::max(e->cursor, e->anchor);
    const float x0 = tx - e->scroll_x;
    const int last = std::min(n, sc.top + o + (sc.rem > 0 ? 1 : 0));
    const float space_w = vui_text_advance_in(g_measure.table, " ", 1, role);
    char buf[k_row_cap + 1];
    vui_text_span spans[VUI_TA_SPANS];
    for (int i = sc.top; i < last; i++) {
        const vtl_line &row = ta_rows[i];
        const float y = ty + float(i - sc.top) * lh - sc.rem;
        if (e->find_start < e->find_end) {
            const uint64_t a = std::max(row.start, e->find_start), b = std::min(row.end, e->find_end);
            if (a < b) {
                const float xa = x0 + row_x(text, row, a), xb = x0 + row_x(text, row, b);
                vcr_DrawRectangleRec(Rectangle{xa, y, xb - xa, lh}, k_find);
            }
        }
        uint64_t from = 0, to = 0;
        bool through = false;
        const bool sel_here = focus && s0 != s1 && vtl_sel_span(row, s0, s1, &from, &to, &through);
        if (sel_here) {
            const float xa = x0 + row_x(text, row, from), xb = x0 + row_x(text, row, to) + (through ? space_w : 0);
            vcr_DrawRectangleRec(Rectangle{xa, y, xb - xa, lh}, vs_rgb(th->select));
        }
        const uint64_t end = std::min(row.end, row.start + k_row_cap);
        auto piece = [&](uint64_t a, uint64_t b, Color c) {
            a = std::max(a, row.start), b = std::min(b, end);
            if (a >= b) return;
            std::memcpy(buf, text + a, size_t(b - a));
            buf[b - a] = 0;
            vs_text_r(buf, int(x0 + row_x(text, row, a)), int(y), role, c);
        };
        const int ns = e->span_fn ? std::min(e->span_fn(e->span_ctx, text, len, row.start, row.end, spans, VUI_TA_SPANS),
                                             int(VUI_TA_SPANS))
                                  : 0;
        if (ns > 0) {
            uint64_t at = row.start;
            for (int k = 0; k < ns; k++) {
                piece(at, spans[k].start, vs_rgb(th->text));
                piece(spans[k].start, spans[k].end, spans[k].colour);
                at = std::max(at, spans[k].end);
            }
            piece(at, end, vs_rgb(th->text));
        } else {
            piece(row.start, end, vs_rgb(th->text));
        }
        if (sel_here) piece(from, to, vs_rgb(th->select_text));
    }
    if (focus) {
        const int row = vtl_line_of(ta_rows, n, e->cursor, e->at_line_end);
        if (row >= sc.top && row < sc.top + o) {
            e->caret_shown = 1;
            e->caret_x = x0 + row_x(text, ta_rows[row], e->cursor);
            e->caret_y = ty + float(row - sc.top) * lh - sc.rem;
            e->caret_h = vs_text_h(role);
            if (s0 == s1 && int(vui_caret_clock() * 2) % 2 == 0)
                vcr_DrawRectangleRec(Rectangle{e->caret_x, e->caret_y, 1, float(e->caret_h)}, vs_rgb(th->text));
        }
    }
    vs_scissor_end();

    // The scroll bar: thumb drags and paging on the track, a view's rows a page.
    if (n > o) {
        const vui_widget_id sid = id ^ vui_widget_id(0xA0000000u);
        if (vui_mouse_in_scroll(track)) vui_hover_claim(sid);
        const float top = vui_scrollbar_v(sid, track, float(sc.top), float(n - o), float(o), float(n), float(o));
        if (int(top + 0.5f) != sc.top) sc.top = std::clamp(int(top + 0.5f), 0, n - o), sc.rem = 0;
    }

    if (ta_full) {
        ta_full = false;
        if (!ro) vui_reject_show_text(id, k_full);
    }
    vui_reject_keep(id, r);
    return changed ? 1 : 0;
}
