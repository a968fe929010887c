/*
 * Lays out pages as a column that grows downwards. A begin call measures the labels and sets the
 * form's metrics, then later calls draw at f->y, or hand out a rectangle there, and move it on, so
 * the order of calls is the order on screen. The toolbar works the same way sideways and wraps
 * into rows. The text view wraps its text anew on each draw, turns pointer positions into byte
 * offsets and keeps one selection in g_tv, tied to a widget id and a hash of the text. Its line
 * buffer g_tv_lines is shared too, so its content belongs to the view drawn last.
 */
#include "client/toolkit/vui_form.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/core/client_seams.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_fit.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vtl.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"

namespace {

Color rgb(uint32_t c) { return vs_rgb(c); }
bool empty(const char *s) { return !s || !s[0]; }

// The widest label plus 12 pixels of air, or 0 when there is no label with text; callers take 0 as
// "no column".
int label_column(const char *const *labels, int count) {
    int w = 0;
    for (int i = 0; labels && i < count; i++)
        if (!empty(labels[i])) w = std::max(w, vs_text_w_r(labels[i], VS_BODY) + 12);
    return w;
}

// Reads f->label_w to place field_x, so the begin functions must settle the label column before
// they call this.
void form_metrics(vui_form *f, float x, float y, float width) {
    f->x = x;
    f->y = f->top = y;
    f->width = width;
    f->row_h = vs_metrics()->control_h;
    f->row_gap = vs_metrics()->gap;
    f->field_x = x + float(f->label_w);
}

// Wrapped lines centred in a column, for the empty state.
struct centred_lines {
    // Passed through vs_wrap's untyped context to draw_centred; x and w are the column, y the top
    // of the first line.
    int x, y, w, role;
    Color ink;
};
int measure_body(const char *text, void *ctx) { return vs_text_w_r(text, *static_cast<int *>(ctx)); }
void draw_centred(const char *line, int y, void *ctx) {
    const centred_lines *c = static_cast<const centred_lines *>(ctx);
    vs_text_r(line, c->x + (c->w - vs_text_w_r(line, c->role)) / 2, c->y + y, c->role, c->ink);
}

// ---- text view ----

struct text_view_sel {
    // Offsets are bytes into the text whose hash is kept here. The anchor stays where the press
    // fell and the cursor follows the pointer, so either may be the larger.
    vui_widget_id owner;
    uint32_t hash;
    int64_t anchor, cursor;
    bool dragging;
};

text_view_sel g_tv{};
// Grown by vtl_wrap_grow and kept between frames to spare an allocation per draw. Pointers into it
// must not outlive the next wrap.
vtl_line *g_tv_lines = nullptr;
int g_tv_cap = 0;

// 32-bit FNV-1a over the bytes up to the terminator. It tells whether a text changed since the
// selection was made without keeping a copy; s must not be null.
uint32_t fnv1a(const char *s) {
    uint32_t h = 2166136261u;
    for (; *s; s++) {
        h ^= uint8_t(*s);
        h *= 16777619u;
    }
    return h;
}

float measure_char(const char *ch, int len, void *ctx) {
    char b[8];
    // At most 7 bytes are copied, which leaves room for the terminator in b.
    const int n = std::clamp(len, 0, 7);
    std::memcpy(b, ch, size_t(n));
    b[n] = 0;
    return float(vs_text_w_r(b, *static_cast<int *>(ctx)));
}

// Id 0 stands for no owner, so it never matches even though a cleared g_tv has owner 0.
bool holds(vui_widget_id id, const char *text) { return id != 0 && g_tv.owner == id && g_tv.hash == fnv1a(text); }

// Focus goes to the view as well, because Ctrl+C is only heard by the focused one.
void select_all(vui_widget_id id, const char *text) {
    g_tv.owner = id;
    g_tv.hash = fnv1a(text);
    g_tv.anchor = 0;
    g_tv.cursor = int64_t(std::strlen(text));
    vui_set_focus(id);
}

}  // namespace

// ---- forms ----

void vui_form_begin(vui_form *f, float x, float y, float width, const char *const *labels, int count) {
    if (!f) return;
    int lw = label_column(labels, count);
    const float rest = width - float(lw);
    // The column is given up, and labels go above their fields, when fields would get under 160
    // pixels or under 60% of the width. At width 400 a column of 150 leaves 250 and stays; one of
    // 170 leaves 230, less than 240, and goes.
    if (lw > 0 && (rest < 160 || rest < 0.6f * width)) lw = 0;
    f->label_w = lw;
    form_metrics(f, x, y, width);
}

void vui_kv_begin(vui_form *f, float x, float y, float width, const char *const *labels, int count) {
    if (!f) return;
    int lw = label_column(labels, count);
    const int two_thirds = std::max(1, int(width * 2 / 3));
    // Unlike a form, key-value lines keep a column whatever happens: with no labels, or labels too
    // wide, it is two thirds of the width, such as 200 of 300.
    if (lw == 0 || lw > two_thirds) lw = two_thirds;
    f->label_w = lw;
    form_metrics(f, x, y, width);
}

// Draws the label, returns the field's rectangle and moves the cursor past the row. For x 0, width
// 400, label column 100 and field_w 120 the field spans 100 to 220 and *right starts at 228 with
// 172 pixels. When the field fills the row, *right has width 0.
Rectangle vui_form_row_w(vui_form *f, const char *label, float field_w, Rectangle *right) {
    if (!f) return {0, 0, 0, 0};
    const vs_theme *th = vs_theme_cur();
    float fx = f->field_x;
    if (f->label_w > 0) {
        if (!empty(label))
            vs_text_fitted(label, int(f->x), int(f->y + float(f->row_h - vs_text_h(VS_BODY)) / 2), f->label_w - 6,
                           VS_BODY, rgb(th->text));
    } else {
        fx = f->x;
        if (!empty(label)) {
            vs_text_fitted(label, int(f->x), int(f->y), int(f->width), VS_BODY, rgb(th->text));
            // The label used a line of its own, so the cursor moves down before the field's
            // rectangle is taken from it.
            f->y += float(vs_line_h(VS_BODY));
        }
    }
    const float room = f->x + f->width - fx;
    const float w = field_w > 0 && field_w <= room ? field_w : std::max(0.0f, room);
    const Rectangle field{fx, f->y, w, float(f->row_h)};
    if (right) {
        const float rx = fx + w + 8;
        *right = {rx, f->y, std::max(0.0f, f->x + f->width - rx), float(f->row_h)};
    }
    f->y += float(f->row_h + f->row_gap);
    return field;
}

Rectangle vui_form_row(vui_form *f, const char *label) { return vui_form_row_w(f, label, 0, nullptr); }

int vui_form_note(vui_form *f, const char *text, int tone) {
    if (!f || empty(text)) return 0;
    const float x = f->label_w > 0 ? f->field_x : f->x;
    // The row before has already added row_gap, so the note steps back over it to sit 2 pixels
    // under that row's field. Adding h + 2 afterwards puts the full gap below the note again.
    const int h = vs_text_wrapped_r(text, int(x), int(f->y - float(f->row_gap) + 2), int(f->x + f->width - x),
                                    VS_SMALL, vui_tone_color(tone));
    f->y += float(h + 2);
    return h;
}

int vui_form_text(vui_form *f, const char *text, int role, int tone) {
    if (!f || empty(text)) return 0;
    const int h = vs_text_wrapped_r(text, int(f->x), int(f->y), int(f->width), role, vui_tone_color(tone));
    f->y += float(h + f->row_gap);
    return h;
}

float vui_form_section(vui_form *f, const char *title) {
    if (!f) return 0;
    // Extra air separates a section from what precedes it; the first one in a form starts flush
    // with the top.
    if (f->y > f->top) f->y += 8;
    f->y += float(vui_section(int(f->x), int(f->y), int(f->width), title));
    return f->y;
}

float vui_form_kv(vui_form *f, const char *key, const char *value, int tone, int emphasis) {
    if (!f) return 0;
    // A form begun without a label column still needs a place for values, so the key gets 40% of
    // the width here.
    const int key_w = f->label_w > 0 ? f->label_w : int(f->width * 0.4f);
    f->y += float(vui_kv(int(f->x), int(f->y), int(f->width), key_w, key, value, tone, emphasis));
    return f->y;
}

// Reserves space without drawing; the height is taken as given and may exceed what the host can
// show.
Rectangle vui_form_block(vui_form *f, float height) {
    if (!f) return {0, 0, 0, 0};
    const Rectangle r{f->x, f->y, f->width, height};
    f->y += height + float(f->row_gap);
    return r;
}

float vui_form_gap(vui_form *f, float pixels) {
    if (!f) return 0;
    f->y += pixels;
    return f->y;
}

// Includes the gap that the last row or block added after itself.
int vui_form_end(const vui_form *f) { return f ? int(f->y - f->top) : 0; }

// ---- standalone blocks ----

int vui_section(int x, int y, int width, const char *title) {
    const vs_theme *th = vs_theme_cur();
    const int bar_h = vs_line_h(VS_BOLD) + 4;
    vcr_DrawRectangle(x, y, width, bar_h, rgb(th->section));
    if (!empty(title))
        vs_text_fitted(title, x + 6, y + (bar_h - vs_text_h(VS_BOLD)) / 2, width - 12, VS_BOLD, rgb(th->select_text));
    // The bar is 4 pixels taller than its line and the result 10, which leaves 6 pixels free under
    // the bar.
    return vs_line_h(VS_BOLD) + 10;
}

int vui_kv(int x, int y, int width, int key_w, const char *key, const char *value, int tone, int emphasis) {
    if (!empty(key)) vs_text_fitted(key, x, y, key_w - 6, VS_BODY, rgb(vs_theme_cur()->text_dim));
    if (!empty(value))
        vs_text_fitted(value, x + key_w, y, width - key_w, emphasis == 1 ? VS_BOLD : VS_BODY, vui_tone_color(tone));
    // An empty key or value still uses a full line, so lines below keep their place.
    return vs_line_h(VS_BODY);
}

int vui_notice_height(int width, const char *title, const char *text) {
    const int inner = std::max(24, std::max(40, width) - 12);
    // The 14 pixels are 6 above the title, 2 between title and text and 6 below; without a title 6
    // above and 6 below remain. These must match the offsets in vui_notice_box, or the text leaves
    // its frame.
    int h = empty(title) ? 12 : vs_text_wrapped_h(title, inner, VS_BODY) + 14;
    if (!empty(text)) h += vs_text_wrapped_h(text, inner, VS_SMALL);
    return h;
}

int vui_notice_box(int x, int y, int width, int type, const char *title, const char *text) {
    const vs_theme *th = vs_theme_cur();
    // The same lower limits as in vui_notice_height, so that the height measured there belongs to
    // the width wrapped at here.
    width = std::max(40, width);
    const int inner = std::max(24, width - 12);
    const int h = vui_notice_height(width, title, text);
    Color fill = rgb(th->face);
    if (type == VUI_NOTICE_GOOD) fill = Color{226, 244, 226, 255};
    else if (type == VUI_NOTICE_WARN) fill = Color{255, 250, 205, 255};
    else if (type == VUI_NOTICE_BAD) fill = Color{255, 228, 225, 255};
    vcr_DrawRectangle(x, y, width, h, fill);
    vcr_DrawRectangleLines(x, y, width, h, rgb(th->bevel_dark));
    int ty = y + 6;
    if (!empty(title)) ty = y + vs_text_wrapped_r(title, x + 6, y + 6, inner, VS_BODY, rgb(th->text)) + 8;
    if (!empty(text)) vs_text_wrapped_r(text, x + 6, ty, inner, VS_SMALL, rgb(th->text));
    return h;
}

int vui_hint(int x, int y, int width, const char *text, int role, int tone) {
    if (empty(text)) return 0;
    return vs_text_wrapped_r(text, x, y, std::max(24, width), role, vui_tone_color(tone));
}

int vui_empty_state_wrap_w(Rectangle r) {
    // Sixteen pixels of margin on either side and 520 at most: 600 wide wraps at 520, 100 at 68.
    // Below 72 the margins would leave too little, so the whole width is used.
    return r.width >= 72 ? std::min(520, int(r.width) - 32) : int(r.width);
}

void vui_empty_state(Rectangle r, const char *text) {
    if (empty(text)) return;
    const int w = vui_empty_state_wrap_w(r);
    int role = VS_BODY;
    const int lh = vs_line_h(VS_BODY);
    // The first pass has no draw callback and only measures, since the top depends on the height;
    // the second pass repeats the same wrapping and draws.
    const int th = vs_wrap(text, w, lh, measure_body, &role, nullptr, nullptr);
    // A third of the spare height goes above the text: 60 pixels of text in 300 start at 80. Text
    // taller than the rectangle still starts 8 pixels down.
    const int top = int(r.y) + std::max(8, (int(r.height) - th) / 3);
    centred_lines c{int(r.x + (r.width - float(w)) / 2), top, w, VS_BODY, rgb(vs_theme_cur()->text_dim)};
    vs_wrap(text, w, lh, measure_body, &role, draw_centred, &c);
}

Color vui_tone_color(int tone) {
    const vs_theme *th = vs_theme_cur();
    switch (tone) {
    case VUI_TONE_DIM: return rgb(th->text_dim);
    case VUI_TONE_OK: return rgb(th->tone_ok);
    case VUI_TONE_WARN: return rgb(th->tone_warn);
    case VUI_TONE_BAD: return rgb(th->tone_bad);
    case VUI_TONE_INFO: return rgb(th->tone_info);
    default: return rgb(th->text);
    }
}

int vui_button_w(const char *label) { return vs_text_w_r(label ? label : "", VS_BODY) + 24; }
int vui_checkbox_w(const char *label) { return vs_text_w_r(label ? label : "", VS_BODY) + 24; }

// ---- toolbar ----

void vui_toolbar_begin(vui_toolbar *t, float x, float y, float width) {
    if (!t) return;
    *t = {x, width, x, y, vs_metrics()->control_h, 4};
}

Rectangle vui_toolbar_next(vui_toolbar *t, float width) {
    if (!t) return {0, 0, 0, 0};
    // A button wider than the toolbar is cut to its width, so it takes a row alone instead of
    // running past the edge.
    width = std::min(width, t->width);
    // The first cell of a row never wraps, which avoids an empty row. In 200 pixels, cells of 90
    // land at 0 and 94; a third would end at 278 and opens the next row.
    if (t->x > t->left && t->x + width > t->left + t->width) {
        t->y += float(t->button_h + 4);
        t->x = t->left;
    }
    const Rectangle cell{t->x, t->y, width, float(t->button_h)};
    t->x += width + float(t->gap);
    return cell;
}

bool vui_toolbar_button(vui_toolbar *t, vui_widget_id id, const char *label) {
    if (!t) return false;
    return vui_button(id, vui_toolbar_next(t, float(vui_button_w(label))), label);
}

// The bottom of the row in progress; a toolbar without buttons still counts as one row.
float vui_toolbar_bottom(const vui_toolbar *t) { return t ? t->y + float(t->button_h) : 0; }

// ---- text view ----

bool vui_text_view_has_selection(vui_widget_id id, const char *text) {
    return holds(id, text ? text : "") && g_tv.anchor != g_tv.cursor;
}

// Compares the id only, not the text, so the range may refer to the text of the last draw.
bool vui_text_view_range(vui_widget_id id, int64_t *anchor, int64_t *cursor) {
    if (id == 0 || g_tv.owner != id) return false;
    if (anchor) *anchor = g_tv.anchor;
    if (cursor) *cursor = g_tv.cursor;
    return true;
}

char *vui_text_view_selected(vui_widget_id id, const char *text) {
    if (!text) text = "";
    const size_t len = std::strlen(text);
    size_t from = 0, to = len;
    if (vui_text_view_has_selection(id, text)) {
        // A selection made backwards is put in order, so anchor 9 and cursor 4 give bytes 4 to 9.
        // The limits keep the copy inside the text.
        from = size_t(std::clamp<int64_t>(std::min(g_tv.anchor, g_tv.cursor), 0, int64_t(len)));
        to = size_t(std::clamp<int64_t>(std::max(g_tv.anchor, g_tv.cursor), 0, int64_t(len)));
    }
    char *out = static_cast<char *>(std::malloc(to - from + 1));
    if (!out) return nullptr;
    std::memcpy(out, text + from, to - from);
    out[to - from] = 0;
    return out;
}

bool vui_text_view_copy(vui_widget_id id, const char *text) {
    char *s = vui_text_view_selected(id, text);
    if (!s) return false;
    const bool ok = vin_clipboard_set(s);
    std::free(s);
    return ok;
}

void vui_text_view(vui_widget_id id, Rectangle r, int32_t *scroll, const char *text, int role) {
    if (!text) text = "";
    vs_draw_field_bevel(r);
    const Rectangle area{r.x + 8, r.y + 6, r.width - 16, r.height - 8};
    // Leaves before vui_scroll_begin, so that begin and end stay paired.
    if (area.width < 8 || area.height < 8) return;
    const vs_theme *th = vs_theme_cur();
    const int len = int(std::min<size_t>(std::strlen(text), size_t(INT32_MAX)));
    const float bar_w = float(vs_metrics()->scrollbar_w);
    const int lh = vs_line_h(role);
    // The scroll bar's width is always taken off, so line breaks do not depend on whether the bar
    // is needed.
    int n = vtl_wrap_grow(text, std::max(1.0f, area.width - bar_w), measure_char, &role, &g_tv_lines, &g_tv_cap);
    // For "ab\n" the last line starts and ends at 3, the text's length, and is dropped, leaving
    // one line.
    if (n > 0 && g_tv_lines[n - 1].start == uint64_t(len) && g_tv_lines[n - 1].end == uint64_t(len) && len > 0 &&
        text[len - 1] == '\n')
        n--;  // the empty line after a trailing line break holds nothing
    const float content_h = float(n * lh);
    const uint32_t hash = fnv1a(text);
    // Offsets into an older text mean nothing in the new one, so a change drops the selection and
    // ends a drag.
    if (g_tv.owner == id && g_tv.hash != hash) g_tv = text_view_sel{};
    vui_scroll sc{scroll ? *scroll : 0, 0, scroll ? *scroll : 0, 0};
    const Rectangle content = vui_scroll_begin(id, area, &sc, content_h + 4);
    const Rectangle text_area{area.x, area.y, area.width - bar_w, area.height};
    const Vector2 m = vin_pos();
    // Screen to text: content is the scrolled origin, so subtracting it gives a position among the
    // wrapped lines.
    auto offset_at = [&](float px, float py) {
        bool at_end = false;
        return int64_t(vtl_index_at_point(text, g_tv_lines, n, px - content.x, py - content.y, float(lh), measure_char,
                                          &role, &at_end));
    };
    const bool over = vui_mouse_in(text_area);
    if (over) vui_hover_claim(id);
    if (over && vin_pressed(0)) {
        const bool shift = IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT);
        const int64_t off = offset_at(m.x, m.y);
        // With Shift held and the selection already in this view the anchor stays and the press
        // extends it; otherwise a new one starts here.
        if (!(shift && g_tv.owner == id)) g_tv.anchor = off;
        g_tv.cursor = off;
        g_tv.owner = id;
        g_tv.hash = hash;
        g_tv.dragging = true;
        vui_set_focus(id);
    } else if (g_tv.owner == id && g_tv.dragging) {
        if (!vin_down(0)) {
            g_tv.dragging = false;
        } else {
            // Keeps the looked-up point inside the view while the pointer is beyond it. The two
            // steps below then scroll one line per frame, so the selection grows as lines come in.
            const float y = std::clamp(m.y, text_area.y, text_area.y + text_area.height - 1);
            g_tv.cursor = offset_at(m.x, y);
            if (m.y < text_area.y) sc.offset = std::max(0, sc.offset - lh);
            if (m.y >= text_area.y + text_area.height) sc.offset += lh;
        }
    }
    if (over && vin_pressed(1)) {
        vui_set_focus(id);
        // A right press keeps this view's own selection for the menu. Otherwise it claims an empty
        // one, with which Copy takes the whole text.
        if (!holds(id, text)) {
            g_tv = text_view_sel{id, hash, 0, 0, false};
        }
        vui_selection_menu_open(id, VUI_SM_SELECT_ALL);
    }
    const int pick = vui_selection_menu_pick(id);
    if (pick == VUI_SM_KIND_SELECT_ALL) {
        select_all(id, text);
    } else if (pick == VUI_SM_COPY || pick == VUI_SM_SHARE) {
        char *s = vui_text_view_selected(id, text);
        if (s) vui_selection_menu_apply(pick, s);
        std::free(s);
    }
    // The visible lines; a selection drawn under its text and the text again over it.
    const bool sel = holds(id, text) && g_tv.anchor != g_tv.cursor;
    const uint64_t s0 = uint64_t(std::min(g_tv.anchor, g_tv.cursor)), s1 = uint64_t(std::max(g_tv.anchor, g_tv.cursor));
    const int first = std::max(0, int((area.y - content.y) / float(lh)));
    char buf[1024];
    for (int i = first; i < n; i++) {
        const float y = content.y + float(i * lh);
        if (y > area.y + area.height) break;
        const vtl_line &ln = g_tv_lines[i];
        // A line's text is cut at 1023 bytes to fit buf, and the selected part below is limited to
        // the same bytes.
        const size_t blen = std::min<size_t>(size_t(ln.end - ln.start), sizeof buf - 1);
        std::memcpy(buf, text + ln.start, blen);
        buf[blen] = 0;
        uint64_t from = 0, to = 0;
        bool through = false;
        const bool on = sel && vtl_sel_span(ln, s0, s1, &from, &to, &through);
        if (on) {
            const float x0 = vtl_x_of(text, ln, from, measure_char, &role), x1 = vtl_x_of(text, ln, to, measure_char, &role);
            // When the selection runs on past this line, a space's width is added, so the break
            // shows as selected even on an empty line.
            const float extra = through ? measure_char(" ", 1, &role) : 0;
            vcr_DrawRectangleRec({content.x + x0, y, x1 - x0 + extra, float(lh)}, rgb(th->select));
        }
        vs_text_r(buf, int(content.x), int(y), role, rgb(th->text));
        if (on && to > from && from - ln.start < blen) {
            char part[1024];
            const size_t plen = std::min<size_t>(size_t(to - from), blen - size_t(from - ln.start));
            std::memcpy(part, text + from, plen);
            part[plen] = 0;
            const float x0 = vtl_x_of(text, ln, from, measure_char, &role);
            vs_text_r(part, int(content.x + x0), int(y), role, rgb(th->select_text));
        }
    }
    vui_scroll_end();
    // Carries the scrolling done by a drag back to the caller; with a null scroll it is forgotten
    // after the frame.
    if (scroll) *scroll = sc.offset;
    // Keys while focused with Control held.
    if (vui_has_focus(id) && (IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL))) {
        // Select-all comes first, so if both keys arrive in one frame the copy takes the new
        // selection.
        if (vin_key_pressed(KEY_A)) select_all(id, text);
        if (vin_key_pressed(KEY_C) && !vui_text_view_copy(id, text))
            vui_toast_push_nav(TOAST_ERROR, "This browser did not allow copying.", "notifications");
    }
}
