// The taskbar's geometry, slots, more-windows panel, start button and the bar's drawing.
#include "client/desktop/vtaskbar.h"

#include "client/desktop/vntray.h"
#include "client/desktop/vstart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_widgets.h"
#include "common/lent_table.h"

namespace {

// Pixel widths and the gap for the slots; k_min_slot is also the width of the more-windows button.
constexpr int k_min_slot = 36, k_max_slot = 200, k_gap = 2;
constexpr uint32_t k_layer_taskbar = 6, k_layer_more = 8;

// The program's table, lent once at start.
constinit lent_table<vtaskbar_lent> g_tray_table{.name = "vtaskbar_lent"};
// May be null, so callers test both the table and the hook they need before using it.
const vtaskbar_lent *tray_table() { return g_tray_table.get(); }

// The taskbar's picture-cache key: the address of a byte of its own.
const char k_taskbar_key = 0;
// Shared by the input and drawing passes; each recomputes it on entry, and taskbar_last_slots
// hands out its address.
taskbar_slots g_slots{};

// The right and bottom edges are excluded, so two rectangles that touch never both claim a point,
// and an empty one claims none.
bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

float tray_width(client_state *cs) {
    const vtaskbar_lent *t = tray_table();
    return t && t->tray_measure ? t->tray_measure(cs) : 0.0f;
}

// Falls back from the window's own title to its kind's title, then to "?", so callers never get
// null.
const char *slot_label(const vd_window *w) {
    if (w->title[0]) return w->title;
    return w->component && w->component->title ? w->component->title : "?";
}

// A window's picture: its kind's icon, else a tile with the label's first letter.
void window_icon(const vd_window *w, Rectangle r) {
    if (w->component && w->component->icon) {
        icon_draw_fit(r, w->component->icon);
        return;
    }
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, vs_rgb(th->select));
    vcr_DrawRectangleLinesEx(r, 1, vs_rgb(th->frame));
    char letter[2] = {slot_label(w)[0], 0};
    const int role = r.height >= 20 ? VS_BOLD : VS_SMALL;
    vs_text_r(letter, int(r.x + (r.width - float(vs_text_w_r(letter, role))) / 2),
              int(r.y + (r.height - float(vs_text_h(role))) / 2), role, vs_rgb(th->select_text));
}

// ---- more-windows panel ----

float panel_row_h() { return float(vs_metrics()->menu_row_h); }

// The rows are the windows without a slot: with count = 12 and shown = 9 there are 3, taken from
// order[9] to order[11].
int panel_rows(const taskbar_slots *s) { return s->more ? s->count - s->shown : 0; }

Rectangle panel_rect(const vdesktop *d, const taskbar_slots *s) {
    const int rows = panel_rows(s);
    float w = 180;
    // Room for the longest suffix is reserved on every row, so the panel keeps its width when a
    // window is minimized or restored.
    const float extra = float(vs_text_w_r("  (minimized)", VS_BODY) + icon_row_size() + 32);
    for (int k = 0; k < rows; k++) w = std::max(w, float(vs_text_w_r(slot_label(&d->windows[s->order[s->shown + k]]), VS_BODY)) + extra);
    w = std::min(w, float(vs_screen_w()) - 8);
    const Rectangle more = taskbar_more_rect(s);
    // The panel starts at the more button and shifts left as far as needed to stay on the screen,
    // but not past the left edge.
    float x = std::min(more.x, float(vs_screen_w()) - w);
    x = std::max(x, 0.0f);
    const float content = float(rows) * panel_row_h();
    // The 7 is the panel's 3 px inset at top and bottom plus the 1 px gap above the bar; the 6 is
    // the margin under the top banner. With the bar at y = 700 and no banner, room is 687, so a
    // full panel is 693 high and starts at y = 6. At least one row's height is kept even when room
    // is smaller.
    const float room = taskbar_full_rect().y - 7 - d->top_banner - 6;
    const float visible = content <= room ? content : std::max(room, panel_row_h());
    const float h = visible + 6;
    return Rectangle{x, taskbar_full_rect().y - 1 - h, w, h};
}

// The content height beyond the visible part, zero when everything fits: 20 rows of 24 px in a 300
// px view give 180.
float panel_scroll_range(const vdesktop *d, const taskbar_slots *s) {
    const Rectangle p = panel_rect(d, s);
    return std::max(0.0f, float(panel_rows(s)) * panel_row_h() - (p.height - 6));
}

// Shared by the slots and the panel rows. An index outside the window list is ignored, which
// covers -1.
void restore_focus(vdesktop *d, int index) {
    if (index < 0 || index >= d->count) return;
    d->windows[index].minimized = false;
    vdesktop_focus(d, index);
    vdesktop_mark_dirty(d);
}

// The panel's input: true when it took the frame's pointer.
bool panel_input(vdesktop *d, const taskbar_slots *s) {
    // The panel gives way to the start menu and the notifications, and closes once every window
    // has a slot again, since it would have no rows left.
    if (d->more_open && (d->start_open || d->notif_open || !s->more)) d->more_open = false;
    if (!d->more_open) return false;
    const Rectangle p = panel_rect(d, s);
    const Vector2 m = vin_pos();
    if (inside(p, m)) {
        d->input_taken = true;
        d->cursor = 0;
        const int px = vin_scroll_px(3 * panel_row_h());
        if (px) d->more_scroll = std::clamp(d->more_scroll + float(px), 0.0f, panel_scroll_range(d, s));
        if (vin_pressed(0)) {
            const Rectangle inner{p.x + 3, p.y + 3, p.width - 6, p.height - 6};
            if (inside(inner, m)) {
                // The scroll offset turns a screen position into a content position: with 24 px
                // rows, a press 30 px below the inner top at scroll 48 gives 78 / 24, so row 3.
                const int row = int((m.y - inner.y + d->more_scroll) / panel_row_h());
                if (row >= 0 && row < panel_rows(s)) {
                    d->more_open = false;
                    restore_focus(d, s->order[s->shown + row]);
                }
            }
        }
        return true;
    }
    // A press outside closes the panel and is used up by that. This is also why pressing the more
    // button again closes the panel: the press never reaches the code that would open it.
    if (vin_pressed(0) || vin_pressed(1)) {
        d->more_open = false;
        d->input_taken = true;
        return true;
    }
    // Merely hovering outside leaves the pointer to the rest of the input pass.
    return false;
}

void panel_draw(vdesktop *d, const taskbar_slots *s) {
    const vs_theme *th = vs_theme_cur();
    const Rectangle p = panel_rect(d, s);
    const int layer = vui_layer_begin(vui_layer_key(k_layer_more, 1), 1);
    vui_layer_rect(p);
    vsh_shadow_window(p, true);
    vs_draw_outer_frame(p);
    vs_draw_raised_bevel({p.x + 1, p.y + 1, p.width - 2, p.height - 2});
    const Rectangle inner{p.x + 3, p.y + 3, p.width - 6, p.height - 6};
    const float rh = panel_row_h();
    vs_scissor_begin(inner);
    const Vector2 m = vin_pos();
    for (int k = 0; k < panel_rows(s); k++) {
        const int idx = s->order[s->shown + k];
        const vd_window *w = &d->windows[idx];
        const Rectangle row{inner.x, inner.y + float(k) * rh - d->more_scroll, inner.width, rh};
        // Rows wholly outside the view are skipped; the scissor cuts those partly inside.
        if (row.y + rh < inner.y || row.y > inner.y + inner.height) continue;
        // The inner test matters for a row cut by the scissor, whose rectangle reaches beyond what
        // is visible. It matches the press test in panel_input, so a highlighted row is one that
        // can be pressed.
        const bool hover = vin_hover_ok() && !vin_is_touch() && inside(row, m) && inside(inner, m);
        if (hover) vcr_DrawRectangleRec(row, vs_rgb(th->select));
        if (idx == d->focus && !w->minimized) vs_draw_sunken_bevel(row);
        const float ic = std::min(float(icon_row_size()), rh - 2);
        window_icon(w, {row.x + 5, row.y + (rh - ic) / 2, ic, ic});
        char text[VD_TITLE + 32];
        taskbar_panel_row_text(d, idx, text, sizeof text);
        const int tx = int(row.x + 5 + ic + 6);
        vs_text_fitted(text, tx, int(row.y + (rh - float(vs_text_h(VS_BODY))) / 2), int(row.x + row.width) - tx - 4, VS_BODY,
                       vs_rgb(hover ? th->select_text : th->text));
    }
    vs_scissor_end();
    vui_layer_end(layer);
}

}  // namespace

void vtaskbar_lend(const vtaskbar_lent *t) { g_tray_table.install(t); }

float taskbar_h() { return float(vs_chrome_min(vs_line_h(VS_BODY) + 14, 48)); }

Rectangle taskbar_rect() {
    const float h = taskbar_h();
    return Rectangle{0, float(vs_screen_h()) - h, float(vs_screen_w()), h};
}

// The bar plus the status line above it. Both rectangles end at the bottom of the screen, and
// popups and pointer tests use this taller one.
Rectangle taskbar_full_rect() {
    const float r = vui_taskbar_h();
    return Rectangle{0, float(vs_screen_h()) - r, float(vs_screen_w()), r};
}

// The strip left over above the bar: a full height of 68 with a bar of 48 leaves 20. It has no
// height when the two are equal, and the drawing then skips it.
Rectangle taskbar_status_rect() {
    const Rectangle f = taskbar_full_rect();
    return Rectangle{0, f.y, f.width, f.height - taskbar_h()};
}

// The 12 is the button's 3 px inset in the bar and the picture's 3 px inset in the button, each at
// top and bottom. It must agree with taskbar_start_rect and the inset used in vtaskbar_draw.
// Rounding up keeps the slots' left edge on a whole pixel.
float taskbar_banner_w() { return std::ceil(icon_start_banner_w(taskbar_h() - 12)); }

Rectangle taskbar_start_rect() {
    const Rectangle b = taskbar_rect();
    return Rectangle{3, b.y + 3, taskbar_banner_w() + 6, b.height - 6};
}

// The slots start 13 px plus the banner's width from the left (see taskbar_slot_rect); the other 4
// of the 17 separate them from the tray. Change both places together.
float taskbar_slot_area(float tray_w) { return float(vs_screen_w()) - taskbar_banner_w() - tray_w - 17; }

// Splits s.order in two: the first s.shown entries fill the slots, the rest go to the more-windows
// panel. A null desktop gives a layout for zero windows with no focus.
taskbar_slots taskbar_layout(const vdesktop *d, float area_w) {
    taskbar_slots s{};
    s.count = d ? d->count : 0;
    const taskbar_fit_result f = vg_taskbar_fit(int(area_w), s.count, k_min_slot, k_max_slot, k_gap);
    s.shown = f.shown;
    s.slot_w = f.slot_w;
    s.more = f.overflow;
    vg_taskbar_order(s.count, s.shown, d ? d->focus : -1, s.order);
    return s;
}

// slot is a position on the bar, not a window index. With slot_w = 100, slot 2 starts 204 px after
// slot 0. Passing s->shown is allowed and gives the place just after the last slot.
Rectangle taskbar_slot_rect(const taskbar_slots *s, int slot) {
    const Rectangle b = taskbar_rect();
    return Rectangle{3 + taskbar_banner_w() + 6 + 4 + float(slot) * float(s->slot_w + k_gap), b.y + 3, float(s->slot_w),
                     b.height - 6};
}

// Takes the position after the last slot. Without overflow the rectangle is empty, so hit tests on
// it fail.
Rectangle taskbar_more_rect(const taskbar_slots *s) {
    if (!s->more) return Rectangle{0, 0, 0, 0};
    const Rectangle r = taskbar_slot_rect(s, s->shown);
    return Rectangle{r.x, r.y, float(k_min_slot), r.height};
}

// Returns a window index, not the slot's position; the gaps between slots and the more button give
// -1.
int taskbar_hit_slot(const taskbar_slots *s, Vector2 p) {
    for (int i = 0; i < s->shown; i++)
        if (inside(taskbar_slot_rect(s, i), p)) return s->order[i];
    return -1;
}

void taskbar_more_tip(int hidden, char *buf, size_t size) {
    std::snprintf(buf, size, "%d more window%s: press to choose one", hidden, hidden == 1 ? "" : "s");
}

// Minimized wins over active when a window is both. The index is used unchecked, so it must be a
// valid window.
void taskbar_panel_row_text(const vdesktop *d, int index, char *buf, size_t size) {
    const vd_window *w = &d->windows[index];
    const char *tail = w->minimized ? "  (minimized)" : (index == d->focus ? "  (active)" : "");
    std::snprintf(buf, size, "%s%s", slot_label(w), tail);
}

// The pointer stays valid, but the contents change with the next input or drawing pass.
const taskbar_slots *taskbar_last_slots() { return &g_slots; }

namespace {

// A slot's press ends: released over the slot pressed, it restores, minimises the window in
// front or raises another.
void slot_released(vdesktop *d, const taskbar_slots *s, Vector2 m) {
    const int over = taskbar_hit_slot(s, m);
    const int i = d->drag.win;
    // Cleared ahead of the early return, so the press ends even when it is released elsewhere or
    // the window is gone.
    d->drag.mode = VD_DRAG_NONE;
    if (over != i || i < 0 || i >= d->count) return;
    // Tested before the focus because the focused index can belong to a minimized window, which
    // should come back rather than be minimized again.
    if (d->windows[i].minimized) {
        restore_focus(d, i);
    } else if (i == d->focus) {
        vdesktop_minimize(d, i);
        vdesktop_mark_dirty(d);
    } else {
        restore_focus(d, i);
    }
}

}  // namespace

// Offers the pointer in a fixed order: notifications, more-windows panel, start menu, then the bar
// itself. The first to take it ends the pass, so an open popup handles a press before the bar
// beneath it does.
void vtaskbar_input(vdesktop *d, client_state *cs) {
    g_slots = taskbar_layout(d, taskbar_slot_area(tray_width(cs)));
    const taskbar_slots *s = &g_slots;
    const vtaskbar_lent *t = tray_table();
    const Rectangle bell = t && t->bell_rect ? t->bell_rect(taskbar_rect()) : Rectangle{0, 0, 0, 0};
    if (ntray_input(d, cs, bell)) return;
    if (panel_input(d, s)) return;
    if (vstart_input(d, cs)) return;
    const Vector2 m = vin_pos();
    // A held slot press keeps the pointer wherever it moves. This has to come before the bar test,
    // or a release off the bar would go unseen and leave the drag mode set.
    if (d->drag.mode == VD_DRAG_SLOT) {
        d->input_taken = true;
        if (!vin_down(0)) slot_released(d, s, m);
        return;
    }
    if (!inside(taskbar_full_rect(), m)) return;
    // The whole bar, status line included, takes the pointer even without a press, so nothing
    // behind it reacts.
    d->input_taken = true;
    d->cursor = 0;
    if (!vin_pressed(0)) return;
    if (inside(taskbar_start_rect(), m)) {
        if (d->start_open) vstart_close(d);
        else vstart_open(d);
        return;
    }
    if (s->more && inside(taskbar_more_rect(s), m) && !d->start_open) {
        d->more_open = true;
        d->more_scroll = 0;
        // If d->notif_open stayed set, panel_input would close this panel again on the next pass.
        vd_ntray_close(d);
        return;
    }
    // A slot acts on release, so the press only records which window it began on; sliding off
    // before letting go cancels it.
    const int i = taskbar_hit_slot(s, m);
    if (i >= 0) {
        d->drag.mode = VD_DRAG_SLOT;
        d->drag.win = i;
        d->drag.press = m;
        // Pressed and released within the frame: the slot's click at once, where it was pressed.
        if (!vin_down(0)) slot_released(d, s, m);
    }
}

// Lays the slots out afresh, since windows may have changed after the input pass. The bar is drawn
// inside its own layer and cache block; the popups follow after both have ended.
void vtaskbar_draw(vdesktop *d, client_state *cs) {
    const vs_theme *th = vs_theme_cur();
    g_slots = taskbar_layout(d, taskbar_slot_area(tray_width(cs)));
    const taskbar_slots *s = &g_slots;
    const Rectangle bar = taskbar_rect(), full = taskbar_full_rect();
    const int layer = vui_layer_begin(vui_layer_key(k_layer_taskbar, 1), 1);
    vui_layer_rect(full);
    vcache_handle block = vcache_block_begin(reinterpret_cast<uintptr_t>(&k_taskbar_key), "taskbar", full, false);
    vs_draw_raised_bevel(bar);
    vsh_grain(bar, 0.7f);

    const Rectangle line = taskbar_status_rect();
    if (line.height > 0) {
        vcr_DrawRectangleRec(line, vs_rgb(th->face));
        vcr_DrawLine(int(line.x + 2), int(line.y), int(line.x + line.width - 2), int(line.y), vs_rgb(th->bevel_light));
        vcr_DrawLine(int(line.x + 2), int(line.y + line.height - 2), int(line.x + line.width - 2),
                     int(line.y + line.height - 2), vs_rgb(th->bevel_dark));
        if (tray_table() && tray_table()->status_draw) tray_table()->status_draw(d, cs, line);
    }

    const Rectangle start = taskbar_start_rect();
    vs_draw_raised_bevel(start);
    if (d->start_open) vs_draw_sunken_bevel(start);
    const Rectangle inset{start.x + 3, start.y + 3, start.width - 6, start.height - 6};
    // The word is drawn only when the banner picture could not be.
    if (!icon_start_banner_draw(inset)) {
        const char *word = "Zevra";
        vs_text_r(word, int(start.x + (start.width - float(vs_text_w_r(word, VS_BOLD))) / 2),
                  int(start.y + (start.height - float(vs_text_h(VS_BOLD))) / 2), VS_BOLD, vs_rgb(th->text));
    }

    for (int k = 0; k < s->shown; k++) {
        const int idx = s->order[k];
        const vd_window *w = &d->windows[idx];
        const Rectangle r = taskbar_slot_rect(s, k);
        if (idx == d->focus && !w->minimized) vs_draw_sunken_bevel(r);
        else vs_draw_raised_bevel(r);
        const float ic = std::min(float(icon_row_size()), r.height - 4);
        window_icon(w, {r.x + 4, r.y + (r.height - ic) / 2, ic, ic});
        // The right limit for the label, moved left by a badge. In a 120 px slot with a 16 px icon
        // and a 20 px badge, the label runs from 24 to 94, so it has 70 px.
        float right = r.x + r.width - 4;
        const int badge = w->component ? vcomp_badge_value(w->component, cs) : 0;
        if (badge != 0) {
            const float bw = vui_badge_width(badge);
            vui_badge(r.x + r.width - 4 - bw / 2, r.y + r.height / 2, badge, w->component->badge_urgent);
            right -= bw + 2;
        }
        const float lx = r.x + 4 + ic + 4;
        // With under 10 px left, the label is dropped and the slot shows only its icon and any
        // badge.
        if (right - lx >= 10)
            vs_text_fitted(slot_label(w), int(lx), int(r.y + (r.height - float(vs_text_h(VS_BODY))) / 2), int(right - lx),
                           VS_BODY, vs_rgb(w->minimized ? th->text_dim : th->text));
        if (d->drag.mode == VD_DRAG_SLOT && d->drag.win == idx) vs_draw_press_wash(r);
    }
    if (s->more) {
        const Rectangle mr = taskbar_more_rect(s);
        if (d->more_open) vs_draw_sunken_bevel(mr);
        else vs_draw_raised_bevel(mr);
        vs_text_r("...", int(mr.x + (mr.width - float(vs_text_w_r("...", VS_BOLD))) / 2),
                  int(mr.y + (mr.height - float(vs_text_h(VS_BOLD))) / 2), VS_BOLD, vs_rgb(th->text));
        // Static storage keeps the text alive after this function returns; it is rewritten on each
        // draw with overflow.
        static char tip[64];
        taskbar_more_tip(s->count - s->shown, tip, sizeof tip);
        vui_tooltip(0x7A5C0002, mr, tip);
    }
    if (tray_table() && tray_table()->tray_draw) tray_table()->tray_draw(d, cs, bar);
    vcache_block_end(&block);
    vui_layer_end(layer);
    // s->more is checked again because this pass has its own layout, which may have no overflow
    // even though the panel is still marked open.
    if (d->more_open && s->more) panel_draw(d, s);
    const vtaskbar_lent *t = tray_table();
    // The notification panel is placed from the bell's rectangle, so it is drawn only when the
    // lent table can supply one.
    if (d->notif_open && t && t->bell_rect) vd_ntray_panel_draw(d, cs, t->bell_rect(bar));
    vstart_draw(d, cs);
}
