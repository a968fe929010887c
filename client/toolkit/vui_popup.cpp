/*
 * Keeps one static record for each kind of floating surface, fills it while the caller's widgets
 * run, and reads it again when the deferred draw functions run. A drop-down, a tooltip or a
 * context menu is therefore drawn from copied text, and it hit-tests the pointer during that later
 * draw. Picks made there are left in statics until the caller collects them. Modal dialogs are
 * drawn at once between a begin and an end that must be paired. The frame hooks at the bottom
 * bracket all of this: the first turns picks and dialog order into this frame's state, the last
 * clears one-frame requests.
 */
#include "client/toolkit/vui_popup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/core/client_seams.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vui_time.h"
#include "common/text.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vl_tree.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_toast.h"

namespace {

// The right and bottom edges are excluded, so two rectangles that share an edge never both claim a
// point.
bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }
Color rgb(uint32_t c) { return vs_rgb(c); }
// The result is truncated to a whole pixel: a 20 px row at y 100 with 13 px text gives 103.5, so
// 103. Text taller than the rectangle starts above it.
int centred_y(Rectangle r, int role) { return int(r.y + (r.height - float(vs_text_h(role))) / 2); }

// A floating surface's frame: soft shadow, outline, raised bevel inside it.
void float_frame(Rectangle r) {
    vsh_shadow_float(r);
    vs_draw_outer_frame(r);
    // The bevel is inset by one pixel on each side so that it does not paint over the outline.
    vs_draw_raised_bevel({r.x + 1, r.y + 1, r.width - 2, r.height - 2});
}

// ---- drop-down ----

struct dropdown_popup {
    // Labels and dim bytes are copied in because the list is drawn after vui_dropdown_ex has
    // returned, when the caller's arrays may be gone. The state is held by pointer and must
    // outlive that draw.
    Rectangle field, rect;
    vui_dropdown_state *st;
    int rows;
    char label[VUI_DROPDOWN_ROWS][VUI_DROPDOWN_LABEL];
    uint8_t dim[VUI_DROPDOWN_ROWS];
};

dropdown_popup g_dropdown{};
// Set by the press that opens a list and cleared by the list's first draw. That press still reads
// as pressed during the draw, and without this mark it could pick a row or close the list at once.
vui_dropdown_state *g_dropdown_opening = nullptr;
vui_dropdown_state *g_dropdown_picked = nullptr;  // the list a row was picked from, until taken (one list opens at a time)
bool g_dropdown_as_sheet = false;

void dropdown_draw() {
    dropdown_popup &d = g_dropdown;
    vui_dropdown_state *st = d.st;
    if (!st || !st->open) return;
    const bool fresh = g_dropdown_opening == st;
    g_dropdown_opening = nullptr;
    const vs_theme *th = vs_theme_cur();
    const Rectangle p = d.rect;
    const float rh = float(vs_metrics()->list_row_h);
    // Whole rows that fit between the 2 px borders, at least one: a 240 px popup with 20 px rows
    // shows 236 / 20 = 11.
    const int visible = std::max(1, int((p.height - 4) / rh));
    const bool over = vui_mouse_in_scroll(p);
    vui_rowscroll(&st->first, &st->offset, &st->last, rh, std::max(0, d.rows - visible), over);
    float_frame(p);
    const Rectangle in{p.x + 2, p.y + 2, p.width - 4, p.height - 4};
    vs_scissor_begin(in);
    // A pixel offset pushes the first row partly out at the top and uncovers part of another at
    // the bottom, so one more row is drawn then. The count stops at the last label, which keeps
    // the index within the copied rows.
    const int n = std::min(visible + (st->offset > 0 ? 1 : 0), d.rows - st->first);
    bool picked = false;
    for (int k = 0; k < n; k++) {
        const int row = st->first + k;
        const Rectangle rr{p.x + 2, p.y + 2 + float(k) * rh - float(st->offset), p.width - 4, rh};
        // Hover is tested on the part of the row inside the list, so a row cut off by the border
        // does not react to the pointer beyond it.
        const Rectangle vis = vui_row_visible(rr, in);
        const bool hover = vis.height > 0 && vui_mouse_in_scroll(vis);
        if (hover) vcr_DrawRectangleRec(rr, rgb(th->select));
        const uint32_t ink = hover ? th->select_text : d.dim[row] ? th->text_dim : th->text;
        vs_text_r(d.label[row], int(rr.x) + 4, centred_y(rr, VS_BODY), VS_BODY, rgb(ink));
        if (hover && vin_pressed(0) && !fresh) {
            // The pick goes straight into the caller's state and is also noted apart, because a
            // caller may overwrite selected before reading it. A dimmed row can be picked too: dim
            // changes only the ink.
            st->selected = row;
            st->open = 0;
            g_dropdown_picked = st;
            picked = true;
        }
    }
    vs_scissor_end();
    const Vector2 m = vin_pos();
    // A press on the field is left to vui_dropdown_ex, which toggles the list there.
    if (!picked && !fresh && vin_pressed(0) && !inside(p, m) && !inside(d.field, m)) st->open = 0;
    if (vin_key_pressed(KEY_ESCAPE)) st->open = 0;  // Escape closes every menu and list
    // A pick, an outside press and Escape all lead here, so the popup's block is withdrawn in the
    // same pass that closes the list.
    if (!st->open) vui_popup_block_withdraw(p);
}

// ---- tooltip ----

struct tooltip_rec {
    // An id of 0 means no tooltip is pending. The at point is where the pointer was when the delay
    // began, not its latest position.
    vui_widget_id id;
    Rectangle rect;
    char text[VUI_TOOLTIP_TEXT];
    double since;
    Vector2 at;
};

tooltip_rec g_tooltip{};
constexpr double k_tooltip_delay_s = 0.6;

void tooltip_draw() {
    if (g_tooltip.id == 0 || vui_now_s() - g_tooltip.since < k_tooltip_delay_s) return;
    const vs_theme *th = vs_theme_cur();
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h());
    // Text wraps at 360 px or at the screen width less 20, whichever is smaller. On a 320 px
    // screen, text 500 px long wraps at 300, and the 12 px of padding makes the box 312 wide.
    const int tw = std::max(16, std::min({vs_text_w_r(g_tooltip.text, VS_SMALL), int(sw) - 20, 360}));
    const int tht = vs_text_wrapped_h(g_tooltip.text, tw, VS_SMALL);
    const float w = float(tw + 12), h = float(tht + 12);
    const Vector2 m = vin_pos();
    float x = m.x + 14, y = m.y + 18;
    // Near the bottom the box flips above the pointer, while at the right it only slides left.
    // With the pointer at y 700, a 40 px box and a 720 px screen, 718 + 40 is too low, so y
    // becomes 656. The clamp to 0 comes last, so the top left corner stays on screen.
    if (y + h > sh) y = m.y - 4 - h;
    if (x + w > sw) x = sw - w;
    x = std::max(0.0f, x), y = std::max(0.0f, y);
    const Rectangle box{x, y, w, h};
    vcr_DrawRectangleRec(box, rgb(th->tooltip));
    vcr_DrawRectangleLinesEx(box, 1, rgb(th->frame));
    vs_text_wrapped_r(g_tooltip.text, int(x) + 6, int(y) + 6, tw, VS_SMALL, rgb(th->popup_text));
}

// ---- context menu ----

enum { ROW_PLAIN = 0, ROW_CATEGORY = 1, ROW_MEMBER = 2 };

// For a category row, item is the index of the first item in that category. The same index
// identifies the category in open_cat.
struct menu_row {
    int item, kind;
};

// One menu exists at a time, and open_cat holds a single index or -1, so unfolding one category
// folds the other. The anchor and its position are kept to notice when the menu is opened
// somewhere else.
struct context_menu {
    vui_menu_anchor *anchor;
    int n;
    char item[VUI_CTX_ITEMS][VUI_CTX_ITEM];
    int open_cat;
    float ax, ay;
    menu_row row[VUI_CTX_ROWS];
    int rows;
    Rectangle rect;
    int32_t shown_frame;  // the frame it was last drawn
};

context_menu g_ctx{nullptr, 0, {}, -1, 0, 0, {}, 0, {}, -1};
// A pick waits here for vui_context_menu_picked. The next context menu that is drawn overwrites
// it, with -1 if nothing was picked there.
int g_ctx_picked = -1;
vui_menu_anchor *g_ctx_picked_by = nullptr;

// The length of an item's category (the bytes before its first slash), 0 for a plain item.
size_t category_len(const char *s) {
    const char *slash = std::strchr(s, '/');
    // A slash in first place counts as no category, so "/x" is a plain item, while "Tools/Editor"
    // gives 5.
    return slash && slash != s ? size_t(slash - s) : 0;
}

bool same_category(const char *a, const char *b) {
    const size_t la = category_len(a);
    // Two plain items do not match, since their length is 0. Lengths are compared before bytes, so
    // "Edit/Cut" and "Editor/Run" stay in separate categories.
    return la > 0 && la == category_len(b) && std::memcmp(a, b, la) == 0;
}

// The texts a row shows and is measured by.
const char *member_name(const char *s) { return s + category_len(s) + 1; }

// Lays out the visible rows from the items and the open category, gathering members under their
// category's first item even when they are scattered. With "Open", "New/File", "Close",
// "New/Folder" and open_cat 1, the rows are Open, the New category, File, Folder, Close.
void context_rows(context_menu *c) {
    c->rows = 0;
    for (int i = 0; i < c->n && c->rows < VUI_CTX_ROWS; i++) {
        if (category_len(c->item[i]) == 0) {
            c->row[c->rows++] = {i, ROW_PLAIN};
            continue;
        }
        bool first = true;
        // An item whose category appeared earlier gets no row here: the category's first item has
        // already produced the heading and, if unfolded, the members.
        for (int j = 0; j < i && first; j++) first = !same_category(c->item[j], c->item[i]);
        if (!first) continue;
        c->row[c->rows++] = {i, ROW_CATEGORY};
        if (c->open_cat != i) continue;
        for (int j = i; j < c->n && c->rows < VUI_CTX_ROWS; j++)
            if (same_category(c->item[j], c->item[i])) c->row[c->rows++] = {j, ROW_MEMBER};
    }
}

Rectangle context_rect(const context_menu *c) {
    int widest = 0;
    for (int i = 0; i < c->rows; i++) {
        const char *t = c->item[c->row[i].item];
        widest = std::max(widest, vs_text_w_r(c->row[i].kind == ROW_MEMBER ? member_name(t) : t, VS_BODY));
    }
    // The 46 px on top of the widest text leave room for indents and borders. A text of 190 gives
    // 236, one of 100 is raised to 180 and one of 300 is held to 260.
    const float w = c->rows > 0 ? float(std::min(260, std::max(180, widest + 46))) : 180;
    const float h = float(c->rows * vs_metrics()->ctxmenu_row_h + 4);
    const float sw = float(vs_screen_w()), bottom = float(vs_screen_h()) - vui_taskbar_h();
    float x = c->ax, y = c->ay;
    if (x + w > sw) x = sw - w;
    // A menu too close to the taskbar is moved up just far enough to fit rather than flipped over
    // its anchor.
    if (y + h > bottom) y = bottom - h;
    return {std::max(0.0f, x), std::max(0.0f, y), w, h};
}

void context_draw() {
    context_menu &c = g_ctx;
    vui_menu_anchor *a = c.anchor;
    if (!a || !a->open) return;
    // The press that opened the menu is not one on or off it.
    const bool fresh = c.shown_frame != vui_frame_no() - 1;
    // The frame number is stamped on each draw, so a menu drawn in frame 41 is not fresh in 42,
    // but one that reappears in frame 50 is.
    c.shown_frame = vui_frame_no();
    const vs_theme *th = vs_theme_cur();
    const Rectangle p = c.rect;
    float_frame(p);
    const float rh = float(vs_metrics()->ctxmenu_row_h);
    int pick = -1;
    bool fold_changed = false;
    for (int i = 0; i < c.rows; i++) {
        const menu_row mr = c.row[i];
        const Rectangle rr{p.x + 2, p.y + 2 + float(i) * rh, p.width - 4, rh};
        const bool hover = vui_mouse_in_scroll(rr);
        if (hover) vcr_DrawRectangleRec(rr, rgb(th->select));
        const Color ink = rgb(hover ? th->select_text : th->text);
        const char *t = c.item[mr.item];
        const int ty = centred_y(rr, VS_BODY);
        if (mr.kind == ROW_PLAIN) {
            vs_text_r(t, int(rr.x) + 8, ty, VS_BODY, ink);
        } else if (mr.kind == ROW_MEMBER) {
            vs_text_r(member_name(t), int(rr.x) + 24, ty, VS_BODY, ink);
        } else {
            char buf[52];
            std::snprintf(buf, sizeof buf, "%s %.*s", c.open_cat == mr.item ? "v" : ">", int(category_len(t)), t);
            vs_text_r(buf, int(rr.x) + 8, ty, VS_BODY, ink);
        }
        if (hover && vin_pressed(0) && !fresh && !fold_changed) {
            if (mr.kind == ROW_CATEGORY) {
                // Only the fold index changes here. The rows being drawn stay as they are until
                // vui_context_menu lays them out again, and fold_changed stops a second row from
                // acting on the same press.
                c.open_cat = c.open_cat == mr.item ? -1 : mr.item;
                fold_changed = true;
            } else {
                a->open = 0;
                pick = mr.item;
            }
        }
    }
    // Either button closes the menu from outside, but only the left one picks or folds.
    if (!fresh && !inside(p, vin_pos()) && (vin_pressed(0) || vin_pressed(1))) a->open = 0;
    if (vin_key_pressed(KEY_ESCAPE)) a->open = 0;  // Escape closes every menu and list
    if (!a->open) vui_popup_block_withdraw(p);
    g_ctx_picked = pick;
    g_ctx_picked_by = pick >= 0 ? a : nullptr;
}

// ---- modal dialogs ----

enum { MODAL_DEPTH = 8 };
constexpr uint32_t k_kind_modal = 15;

// vui_modal_begin decides whether the dialog is to close and vui_modal_end acts on it. The open
// pointer is written through in the end call, so it must stay valid until then.
struct modal_rec {
    vui_widget_id id;
    int node;
    uint8_t *open;
    bool close;
    Rectangle dialog, body;
};

struct modal_state {
    // Records are stored only for the first eight nested dialogs, while depth may count higher. An
    // index taken from depth has to be checked against MODAL_DEPTH.
    modal_rec stack[MODAL_DEPTH];
    int depth;
    bool active;  // a dialog was begun this frame
    bool cancel, dismiss_all;
    bool scissor_suspended;
    vui_widget_id top, newest;  // the last begun in the previous frame, and in this one
};

modal_state g_dialog{};

// ---- selection menu ----

enum { SM_ROWS = 5 };

// The layer is the one that was current when the menu was opened, and the menu is queued when that
// layer closes. A pick lasts until the next vui_selmenu_begin.
struct selection_menu {
    void (*share)(const char *text, const char *second);
    vui_menu_anchor anchor;
    vui_widget_id owner;
    int flags;
    uint64_t layer;
    bool drawn, was_open;
    const char *label[SM_ROWS];
    int kind[SM_ROWS];
    int rows;
    int pick;
    vui_widget_id pick_owner;
};

selection_menu g_sm{nullptr, {}, 0, 0, 0, false, false, {}, {}, 0, -1, 0};

void notify_toast(int level, const char *text) { vui_toast_push_nav(level, text, "notifications"); }

}  // namespace

// ---- drop-down ----

Rectangle vui_dropdown_place(Rectangle f, int rows, int widest, bool sheet) {
    // At least 1, because the sheet height below is taken modulo the row height.
    const int rh = std::max(1, vs_metrics()->list_row_h);
    const int wanted = rows * rh + 4;
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h());
    Rectangle p;
    if (sheet) {
        const int cap = vs_screen_h() * 6 / 10;
        int h = wanted;
        // A sheet taller than 60% of the screen is trimmed to whole rows. On an 800 px screen with
        // 44 px rows the cap is 480, the remainder of 476 is 36, and the sheet becomes 444: ten
        // rows and the borders.
        if (h > cap) h = cap - (cap - 4) % rh;
        p = {0, sh - float(h), sw, float(h)};
    } else {
        const float h = float(std::min(wanted, 240));
        float y = f.y + f.height;
        if (y + h > sh - vui_taskbar_h()) {
            // With a field at y 600, 24 px high, and a 240 px list on a 768 px screen with a 40 px
            // taskbar, the list would end at 864, past 728, so it opens at 360 instead.
            y = f.y - h;
            if (y < 0) y = 0;
        }
        p = {f.x, y, f.width, h};
    }
    const float need = float(widest + vs_metrics()->scrollbar_w + 8);
    if (p.width < need) {
        // A list wider than its field grows to fit its longest label and the scroll bar, then
        // moves left to keep 4 px free at the right. The left limit is applied last and wins if
        // both cannot hold.
        p.width = need;
        if (p.x + p.width > sw - 4) p.x = sw - 4 - p.width;
        if (p.x < 2) p.x = 2;
    }
    return p;
}

int vui_dropdown_ex(vui_widget_id id, Rectangle r, vui_dropdown_state *st, const char *const *labels,
                    const uint8_t *dim, int count) {
    if (!st) return -1;
    count = std::max(0, count);
    const vs_theme *th = vs_theme_cur();
    const bool over = vui_mouse_in_scroll(r);
    if (over) {
        vui_hover_claim(id);
        if (vin_pressed(0)) {
            // Closing through the field takes effect at once, since no popup is queued below. A
            // row pick happens in the later draw, so its index is returned from the next call on.
            st->open = st->open ? 0 : 1;
            if (st->open) {
                vui_set_focus(id);
                g_dropdown_opening = st;
            }
        }
    }
    vs_draw_field_bevel(r);
    const bool has = st->selected >= 0 && st->selected < count && labels && labels[st->selected];
    const char *shown = has ? labels[st->selected] : "(none)";
    const uint32_t ink = has && dim && dim[st->selected] ? th->text_dim : th->text;
    vs_text_fitted(shown, int(r.x) + 4, centred_y(r, VS_BODY), std::max(0, int(r.width) - 26), VS_BODY, rgb(ink));
    // The label is fitted into the width less 26, and the tooltip offers the full text as soon as
    // it is wider than that: in a 120 px field, from 95 px on.
    if (vs_text_w_r(shown, VS_BODY) >= int(r.width) - 25) vui_tooltip(id, r, shown);
    const Rectangle arrow{r.x + r.width - 2 - 18, r.y + 2, 18, r.height - 4};
    vs_draw_raised_bevel(arrow);
    const float cx = arrow.x + 9, cy = arrow.y + arrow.height / 2;
    const Color c = rgb(th->text);
    vcr_DrawLineV({cx - 4, cy - 2}, {cx, cy + 2}, c);
    vcr_DrawLineV({cx, cy + 2}, {cx + 4, cy - 2}, c);
    if (over && vin_down(0)) vs_draw_press_wash(r);
    if (st->open) {
        dropdown_popup &d = g_dropdown;
        // Labels past the record's capacity are not listed, though the field can still show one
        // that is already selected.
        d.rows = std::min(count, int(VUI_DROPDOWN_ROWS));
        int widest = 0;
        for (int i = 0; i < d.rows; i++) {
            text_copy(d.label[i], sizeof d.label[i], labels ? labels[i] : nullptr, VUI_DROPDOWN_LABEL - 1, TEXT_CUT_UTF8);
            d.dim[i] = dim ? dim[i] : 0;
            widest = std::max(widest, vs_text_w_r(d.label[i], VS_BODY));
        }
        d.field = r;
        d.st = st;
        d.rect = vui_dropdown_place(r, d.rows, widest, g_dropdown_as_sheet);
        vui_defer_popup(dropdown_draw, d.rect, &d.field);
    }
    return st->selected;
}

int vui_dropdown(vui_widget_id id, Rectangle r, vui_dropdown_state *st, const char *const *labels, int count) {
    return vui_dropdown_ex(id, r, st, labels, nullptr, count);
}

int vui_dropdown_take_pick(vui_dropdown_state *st) {
    // Compares the state first, so asking for one drop-down does not use up a pick made in
    // another.
    if (!st || st != g_dropdown_picked) return -1;
    g_dropdown_picked = nullptr;
    return st->selected;
}

void vui_dropdown_as_sheet_set(bool on) { g_dropdown_as_sheet = on; }

// ---- tooltip ----

void vui_tooltip(vui_widget_id id, Rectangle r, const char *text) {
    if (!text || !text[0]) return;
    if (vin_is_touch() || vin_mouse_is_finger()) {
        g_tooltip.id = 0;
        return;
    }
    if (vui_mouse_in(r)) {
        const double now = vui_now_s();
        const Vector2 m = vin_pos();
        // The delay restarts for a new widget or when the pointer is more than 24 px from where it
        // began on either axis. Starting at x 100, moving to 120 keeps the timer and 125 restarts
        // it. Small moves do not shift the reference point, so slow drift counts too.
        if (g_tooltip.id != id || std::fabs(m.x - g_tooltip.at.x) > 24 || std::fabs(m.y - g_tooltip.at.y) > 24) {
            g_tooltip.id = id;
            g_tooltip.since = now;
            g_tooltip.at = m;
        }
        g_tooltip.rect = r;
        text_copy(g_tooltip.text, sizeof g_tooltip.text, text, VUI_TOOLTIP_TEXT - 1, TEXT_CUT_UTF8);
        vui_defer_still(tooltip_draw);
        // Keeps frames coming while the delay runs, so the text can appear even when the pointer
        // rests. Once it shows, no more are requested from here.
        if (now - g_tooltip.since < k_tooltip_delay_s) vui_request_frame();
    } else if (g_tooltip.id == id) {
        // Only the widget that owns the tooltip clears it. Otherwise each unhovered widget calling
        // later in the frame would cancel the one under the pointer.
        g_tooltip.id = 0;
    }
}

// ---- context menu ----

int vui_context_menu(vui_widget_id, vui_menu_anchor *anchor, const char *const *items, int count) {
    if (!anchor || !anchor->open) return -1;
    context_menu &c = g_ctx;
    // Another anchor or another position starts with the categories folded. Reopening the same
    // anchor at the same place keeps the fold.
    if (c.anchor != anchor || c.ax != anchor->x || c.ay != anchor->y) {
        c.open_cat = -1;
        c.anchor = anchor;
        c.ax = anchor->x, c.ay = anchor->y;
        c.shown_frame = -1;
    }
    c.n = std::clamp(count, 0, int(VUI_CTX_ITEMS));
    for (int i = 0; i < c.n; i++)
        text_copy(c.item[i], sizeof c.item[i], items ? items[i] : nullptr, VUI_CTX_ITEM - 1, TEXT_CUT_UTF8);
    context_rows(&c);
    c.rect = context_rect(&c);
    vui_defer_popup(context_draw, c.rect, nullptr);
    // Input is taken in context_draw, after this returns, so there is no pick to report yet;
    // vui_context_menu_picked delivers it.
    return -1;
}

int vui_context_menu_picked(vui_menu_anchor *anchor) {
    if (!anchor || anchor != g_ctx_picked_by || g_ctx_picked < 0) return -1;
    const int i = g_ctx_picked;
    g_ctx_picked = -1;
    g_ctx_picked_by = nullptr;
    return i;
}

// ---- modal dialogs ----

namespace {
float modal_bar_h() { return float(vs_chrome_min(vs_line_h(VS_BOLD) + 4, 40)); }
}  // namespace

// The 6 px are the 3 px of frame above and below. This must match the body height computed in
// vui_modal_begin, which is h - 6 - bar_h.
float vui_modal_chrome_h() { return modal_bar_h() + 6; }

Rectangle vui_modal_begin(vui_widget_id id, float width, float height, const char *title, uint8_t *open) {
    modal_state &g = g_dialog;
    // Read before vui_modal_begin() below registers this dialog. If no modal was blocking until
    // now, a press in this frame does not count for the close box.
    const bool presses_ignored = !vui_modal_blocking();
    vui_modal_begin();
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h());
    const int node = vui_layer_begin(vui_layer_key(k_kind_modal, uint64_t(uint32_t(id))), VL_COVERS | VL_MODAL);
    vui_layer_rect({0, 0, sw, sh});
    // Only the outermost dialog suspends the clip, and the end call that brings depth back to 0
    // resumes it. Nested dialogs leave it alone.
    if (g.depth == 0 && !g.scissor_suspended) {
        vs_scissor_suspend();
        g.scissor_suspended = true;
    }
    const float top = vui_modal_top(), work_h = sh - top - vui_modal_bottom();
    // The dialog keeps at least 20 px of margin and is centred between the top and bottom insets,
    // though the dimming covers the whole screen. A 400 px dialog on a 360 px screen becomes 320
    // wide at x 20.
    const float w = std::max(1.0f, std::min(width, sw - 40)), h = std::max(1.0f, std::min(height, work_h - 40));
    const float x = std::floor((sw - w) / 2), y = std::floor(top + (work_h - h) / 2);
    const Rectangle dlg{x, y, w, h};
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangle(0, 0, int(sw), int(sh), Color{0, 0, 0, (unsigned char)vsh_modal_dim()});
    float_frame(dlg);
    const float bar_h = modal_bar_h();
    const Rectangle bar{x + 3, y + 3, w - 6, bar_h};
    vsh_title_fill(bar, true, th->select, th->title_inactive, th->title_inactive_text);
    const float cb = float(vs_chrome_min(16, 32));
    const Rectangle box{bar.x + bar.width - 2 - cb, bar.y + (bar_h - cb) / 2, cb, cb};
    if (title)
        vs_text_fitted(title, int(bar.x) + 6, centred_y(bar, VS_BODY), std::max(0, int(box.x - bar.x) - 8), VS_BODY,
                       rgb(th->select_text));
    vs_draw_raised_bevel(box);
    const Color ink = rgb(th->text);
    const float cx = box.x + cb / 2 - 4, cy = box.y + cb / 2 - 4;
    // Each diagonal of the cross is drawn twice, one pixel apart, to make it thicker.
    for (int k = 0; k < 2; k++) {
        vcr_DrawLineV({cx, cy + float(k)}, {cx + 8, cy + 8 + float(k)}, ink);
        vcr_DrawLineV({cx + 8, cy + float(k)}, {cx, cy + 8 + float(k)}, ink);
    }
    modal_rec rec{id, node, open, false, dlg, {x + 3, y + 3 + bar_h, w - 6, h - 6 - bar_h}};
    if (g.dismiss_all) rec.close = true;
    // Whether another dialog will begin after this one is not known yet, so the topmost is taken
    // from the previous frame's last begin.
    if (g.cancel && id == g.top) rec.close = true;
    g.newest = id;
    g.active = true;
    if (!presses_ignored && vin_pressed(0) && inside(box, vin_pos())) rec.close = true;
    if (g.depth < MODAL_DEPTH) g.stack[g.depth] = rec;
    // Counts even when no record was stored, so that later end calls still pop the record that
    // belongs to them.
    g.depth++;
    return rec.body;
}

void vui_modal_end() {
    modal_state &g = g_dialog;
    if (g.depth <= 0) return;
    g.depth--;
    if (g.depth >= MODAL_DEPTH) return;
    const modal_rec &rec = g.stack[g.depth];
    vui_layer_end(rec.node);
    if (g.depth == 0 && g.scissor_suspended) {
        vs_scissor_resume();
        g.scissor_suspended = false;
    }
    // The flag is cleared here rather than in begin, so the caller still draws the whole body in
    // the closing frame. The next line also covers a caller that cleared the flag itself. With a
    // null open neither applies.
    if (rec.close && rec.open) *rec.open = 0;
    if (rec.open && !*rec.open) vui_modal_closed(rec.node);
}

bool vui_modal_active() { return g_dialog.active; }
// This and vui_modal_dismiss_all take effect only on dialogs begun later in the same frame:
// vui_modal_begin reads the flags and vui_popups_frame_end clears them.
void vui_modal_cancel() { g_dialog.cancel = true; }
void vui_modal_dismiss_all() { g_dialog.dismiss_all = true; }
bool vui_modal_dismissed() { return g_dialog.dismiss_all; }

// ---- selection menu and sharing ----

void vui_selection_menu_open(vui_widget_id owner, int flags) {
    g_sm.owner = owner;
    g_sm.flags = flags;
    g_sm.layer = vui_layer_current_key();
    const Vector2 m = vin_pos();
    g_sm.anchor = {1, m.x, m.y};
    g_sm.was_open = false;
    g_sm.pick = -1;
}

int vui_selection_menu_pick(vui_widget_id owner) {
    // Owner 0 never receives a pick, so a widget without an id cannot take one by accident.
    return g_sm.pick >= 0 && owner != 0 && owner == g_sm.pick_owner ? g_sm.pick : -1;
}

int vui_selection_menu_apply(int kind, const char *text) {
    if (kind == VUI_SM_COPY) vui_copy_text(text);
    else if (kind == VUI_SM_SHARE) vui_share_text(text);
    return kind;
}

void vui_copy_text(const char *text) {
    if (vin_clipboard_set(text ? text : "")) notify_toast(TOAST_SUCCESS, "Copied.");
    else notify_toast(TOAST_ERROR, "This browser did not allow copying.");
}

void vui_share_text(const char *text) {
    if (g_sm.share) g_sm.share(text ? text : "", "");
    else notify_toast(TOAST_ERROR, "Sharing by mail is not available here.");
}

void vui_share_hook_set(void (*hook)(const char *text, const char *second)) { g_sm.share = hook; }
bool vui_share_available(void) { return g_sm.share != nullptr; }

void vui_selmenu_begin() {
    g_sm.pick = -1;
    g_sm.drawn = false;
    // The menu was queued earlier and its anchor has closed since, by a pick or otherwise, so this
    // is the moment to ask for the pick.
    if (g_sm.was_open && !g_sm.anchor.open) {
        const int row = vui_context_menu_picked(&g_sm.anchor);
        if (row >= 0 && row < g_sm.rows) {
            // Row numbers depend on which offers were shown, so the row is translated through the
            // stored kinds. Without Cut, row 0 is Copy.
            g_sm.pick = g_sm.kind[row];
            g_sm.pick_owner = g_sm.owner;
        }
        g_sm.was_open = false;
    }
}

void vui_selmenu_layer_end(uint64_t layer_key) {
    // A layer key may close more than once in a frame; drawn lets only the first queue the menu.
    if (!g_sm.anchor.open || g_sm.drawn || layer_key != g_sm.layer) return;
    static const struct {
        const char *label;
        int kind, flag;
    } k_rows[SM_ROWS] = {
        {"Cut", VUI_SM_KIND_CUT, VUI_SM_CUT},
        {"Copy", VUI_SM_COPY, 0},
        {"Paste", VUI_SM_KIND_PASTE, VUI_SM_PASTE},
        {"Select all", VUI_SM_KIND_SELECT_ALL, VUI_SM_SELECT_ALL},
        {"Share via mail\xE2\x80\xA6", VUI_SM_SHARE, -1},
    };
    g_sm.rows = 0;
    for (const auto &r : k_rows) {
        // A flag of 0 always shows, a positive one needs its bit in the owner's flags, and a
        // negative one needs a share hook. With no flags and no hook, only Copy is left.
        const bool shown = r.flag == 0 || (r.flag > 0 && (g_sm.flags & r.flag)) || (r.flag < 0 && g_sm.share);
        if (!shown) continue;
        g_sm.label[g_sm.rows] = r.label;
        g_sm.kind[g_sm.rows] = r.kind;
        g_sm.rows++;
    }
    g_sm.drawn = true;
    g_sm.was_open = true;
    vui_context_menu(0, &g_sm.anchor, g_sm.label, g_sm.rows);
}

void vui_selmenu_end() {
    // If the layer that opened the menu did not close in this frame, nothing queued the menu, and
    // the anchor is shut instead of staying open unseen.
    if (g_sm.anchor.open && !g_sm.drawn) g_sm.anchor.open = 0;
}

void vui_popups_frame_begin() {
    // The previous frame's last dialog must be saved as top before newest is reset. If no dialog
    // begins in a frame, top is 0 in the next and a cancel matches none with a non-zero id.
    g_dialog.top = g_dialog.newest;
    g_dialog.newest = 0;
    g_dialog.active = false;
    g_dialog.depth = 0;
    g_dialog.scissor_suspended = false;
    vui_selmenu_begin();
}

void vui_popups_frame_end() {
    // Close requests last for one frame, so one made with no dialog open does not close a dialog
    // that appears later.
    g_dialog.cancel = false;
    g_dialog.dismiss_all = false;
    vui_selmenu_end();
}
