// The desktop's frame: its drawing in order and its input pass over the same record.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vdi_drag.h"
#include "client/desktop/vdicons.h"
#include "client/desktop/vntray.h"
#include "client/desktop/vphone.h"
#include "client/desktop/vquit.h"
#include "client/desktop/vstart.h"
#include "client/desktop/vtaskbar.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"

namespace {

// The first part of vui_layer_key, which keeps windows, the snap preview and the overlays apart.
// The overlay number is used twice, with 0 for the icons' overlay and 1 for the switcher.
constexpr uint32_t k_layer_window = 3, k_layer_snap = 4, k_layer_overlay = 10;
const char *const k_hint = "Release Ctrl to switch. Tab: next. Shift+Tab: back. Esc: cancel.";
const char *const k_switch_title = "Switch window";

double now_s() { return double(zevra_link_now_ms()) / 1000.0; }

// The background block's key: the address of a byte of its own.
const char k_background_key = 0;
// Keys of the runs after the windows: the taskbar, and what is drawn above it.
const char k_taskbar_run = 0, k_above_run = 0;

// Content that changes without input is drawn every frame, never kept.
bool window_is_live(const char *id) {
    // A window with an empty id counts as live. The prefix test takes in the chat window too,
    // whose id is "lua-chat".
    return !id[0] || std::strcmp(id, "waterfall") == 0 || std::strcmp(id, "spectrum") == 0 ||
           std::strcmp(id, "map") == 0 || std::strncmp(id, "lua-", 4) == 0;
}

// Equal to resize_margin in vdesktop.cpp, and the two must stay so: vdesktop_window_at finds a
// window by this margin, and a smaller one would cut off the outer part of the resize band.
float shadow_margin() { return vs_metrics_tablet() ? 16.0f : 6.0f; }

// A negative margin shrinks the rect, as draw_snap_preview uses it.
Rectangle grown(Rectangle r, float m) { return {r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m}; }

bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

// Chooses the wider slop and double-tap distance for fingers; the tablet preset counts as touch
// even when a mouse is used.
bool touchy() { return vin_is_touch() || vin_mouse_is_finger() || vs_metrics_tablet(); }

bool ctrl_down() { return IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL); }
bool alt_down() { return IsKeyDown(KEY_LEFT_ALT) || IsKeyDown(KEY_RIGHT_ALT); }
bool shift_down() { return IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT); }

// Has a rect of its own choosing. The rects of maximised and snapped windows are derived from the
// work area by vdesktop_keep_reachable.
bool is_plain(const vd_window *w) { return !w->minimized && !w->maximized && !w->snapped; }

// Keeps a rect being moved or resized reachable at its own size.
void clamp_to_desktop(const vdesktop *d, Rectangle *r) {
    Rectangle area = vdesktop_work_area(d);
    float grab = float(vs_chrome_min(vs_line_h(VS_BOLD) + 4, 40) + 6);
    // The rect's present size goes in as the minimum size, where vdesktop_keep_reachable passes
    // the kind's minimum.
    vg_keep_reachable(r, area, r->width, r->height, grab, 80);
}

void raise(vdesktop *d, int i) { vdesktop_focus(d, i); }

// --- switcher keys --------------------------------------------------------------------------

// Whether the switcher used this frame's Escape.
bool switcher_keys(vdesktop *d) {
    const bool tab = vin_key_pressed(KEY_TAB), ctrl = ctrl_down(), alt = alt_down();
    int step = 0;
    // Ctrl with Tab is looked at first, and the Alt forms count only without Ctrl, so one frame
    // gives at most one step.
    if (ctrl && tab) step = shift_down() ? -1 : 1;
    else if (!ctrl && alt && vin_key_pressed(KEY_DOWN)) step = 1;
    else if (!ctrl && alt && vin_key_pressed(KEY_UP)) step = -1;
    vsw_state *s = &d->switcher;
    if (!s->active) {
        // A drag whose button came up in this frame ends in it: the keys pressed with it still count.
        if (step != 0 && !vui_modal_blocking() && (d->drag.mode == VD_DRAG_NONE || !vin_down(0))) {
            // vsw_begin takes the stacking as a plain array, indexed like the window table.
            int32_t z[VD_MAX_WINDOWS];
            for (int i = 0; i < d->count; i++) z[i] = d->windows[i].z;
            if (vsw_begin(s, z, d->count, d->focus, step)) {
                // Remembers which modifier keeps the switcher up, as releasing that one makes the
                // choice.
                d->switcher_alt = !ctrl;
                d->switcher_at = now_s();
            }
        }
        // An Escape in the frame that starts the switcher is not used here and goes on to the
        // Escape ladder.
        return false;
    }
    // The switcher's order holds table indices. When a window has opened or closed meanwhile, they
    // may name the wrong ones, so the switch is dropped with nothing raised.
    if (s->n != d->count || vin_key_pressed(KEY_ESCAPE)) {
        bool esc = vin_key_pressed(KEY_ESCAPE);
        vsw_cancel(s);
        return esc;
    }
    // Steps before the release is looked at, so a Tab that arrives in the same frame as the
    // modifier's release still counts.
    if (step != 0) vsw_step(s, step);
    if (!(d->switcher_alt ? alt : ctrl)) {
        int w = vsw_end(s);
        if (w >= 0 && w < d->count) {
            // Focusing alone does not restore a minimised window, so a chosen one is shown first.
            d->windows[w].minimized = false;
            raise(d, w);
            vdesktop_mark_dirty(d);
        }
    }
    return false;
}

// --- gestures -------------------------------------------------------------------------------

void continue_move(vdesktop *d, Vector2 m) {
    // A press on the title is a click until the pointer passes the slop, and a move from then on.
    // Both ends lead through here: a click leaves its stamp for the double-press test in
    // window_pointer, and a move may end in a snap.
    vd_drag *g = &d->drag;
    if (g->win < 0 || g->win >= d->count) {
        g->mode = VD_DRAG_NONE;
        return;
    }
    vd_window *w = &d->windows[g->win];
    const float dx = m.x - g->press.x, dy = m.y - g->press.y;
    // Compared with the squared distance, so 16 means 4 units and 100 means 10. A travel of (3, 2)
    // gives 13 and is still a click; (3, 3) gives 18 and starts the move.
    const float slop = touchy() ? 100.0f : 16.0f;
    if (!g->moved && dx * dx + dy * dy <= slop) {
        // A button that is simply up ends the gesture as well as a release in this frame, so a
        // release that went by in a frame without this call cannot leave the window stuck to the
        // pointer.
        if (vin_released(0) || !vin_down(0)) {
            // A title click: remembered for the double press, by when it was let go.
            g->last_click_at = vin_release_stamp(0);
            // A negative time means the release has no usable stamp; the present time stands in
            // for it.
            if (g->last_click_at.frame_s < 0) g->last_click_at = vin_stamp{.frame_s = now_s()};
            g->last_click_at_pt = g->press;
            g->last_click_win = g->win;
            g->mode = VD_DRAG_NONE;
            g->win = -1;
        }
        return;
    }
    if (!g->moved) {
        // Stays set for the rest of the gesture, so coming back to the press point does not turn
        // the move into a click.
        g->moved = true;
        // Pulling a maximised or snapped window off its place gives it back its earlier size, at
        // least the kind's minimum, and puts the title under the pointer: a restore width of 800
        // with the pointer at x 500 gives x 100.
        if (w->maximized || w->snapped) {
            Rectangle r = w->restore;
            r.width = std::max(r.width, vdesktop_min_w(w->component));
            r.height = std::max(r.height, vdesktop_min_h(w->component));
            r.x = m.x - r.width / 2;
            r.y = m.y - vwindow_title_h() / 2;
            clamp_to_desktop(d, &r);
            w->rect = r;
            w->maximized = w->snapped = false;
            vdesktop_mark_dirty(d);
            // The travel is counted anew from here. With the old press point, the distance covered
            // so far would be added to a rect already placed at the pointer.
            g->press = m;
            g->rect_at_press = r;
        }
    }
    d->snap_preview = vg_snap_track(&d->snap, vg_snap_tuning(touchy() && vin_is_touch(), vs_metrics_tablet()), m.x, m.y,
                                    float(vs_screen_w()), d->top_banner, now_s());
    // Starts from the rect at the press and adds the whole travel, so rounding does not build up
    // over the frames, and a window held back by the clamp meets the pointer again on the way
    // back.
    Rectangle r = g->rect_at_press;
    r.x += std::round(m.x - g->press.x);
    r.y += std::round(m.y - g->press.y);
    clamp_to_desktop(d, &r);
    w->rect = r;
    if (vin_released(0) || !vin_down(0)) {
        int kind = d->snap_preview;
        if (kind != 0) {
            // The rect from before the drag is kept, not the one at the screen edge where the snap
            // was made, so leaving the snap returns the window to where it was picked up.
            if (!w->snapped && !w->maximized) w->restore = g->rect_at_press;
            w->rect = vg_snap_rect(kind, vdesktop_work_area(d));
            // Kind 1 fills the work area and counts as maximised; the other kinds are halves, and
            // snap_kind remembers which for vdesktop_keep_reachable.
            w->maximized = kind == 1;
            w->snapped = kind != 1;
            w->snap_kind = kind == 1 ? 0 : kind;
        }
        // Clears the tracker and the preview together with the gesture, so the next move does not
        // begin with this one's snap.
        vg_snap_reset(&d->snap);
        d->snap_preview = 0;
        g->mode = VD_DRAG_NONE;
        g->win = -1;
        vdesktop_mark_dirty(d);
    }
}

// Works from the rect at the press, as a move does. The edges named in the mask follow the pointer
// and the opposite ones stay, through the minimum size too, until the final clamp to the desktop.
void continue_resize(vdesktop *d, Vector2 m) {
    vd_drag *g = &d->drag;
    if (g->win < 0 || g->win >= d->count) {
        g->mode = VD_DRAG_NONE;
        return;
    }
    vd_window *w = &d->windows[g->win];
    const float dx = std::round(m.x - g->press.x), dy = std::round(m.y - g->press.y);
    Rectangle r = g->rect_at_press;
    const float right = r.x + r.width, bottom = r.y + r.height;
    // The width gives back what x gains: 400 wide at 100, dragged right by 30, becomes 370 at 130,
    // and the right border stays at 500.
    if (g->edges & 1) r.x += dx, r.width -= dx;
    if (g->edges & 2) r.width += dx;
    if (g->edges & 4) {
        r.y += dy, r.height -= dy;
        // The top stops at the banner and the bottom stays. With a banner of 20, a top at 12 and a
        // height of 300, the height becomes 292. It has to change before r.y does, since it is
        // worked out from the old top.
        if (r.y < d->top_banner) r.height -= d->top_banner - r.y, r.y = d->top_banner;
    }
    if (g->edges & 8) r.height += dy;
    const float mw = vdesktop_min_w(w->component), mh = vdesktop_min_h(w->component);
    if (r.width < mw) {
        r.width = mw;
        // Growing back to the minimum would push the right border out, so x is set from it: right
        // 500 and a minimum of 200 give x 300.
        if (g->edges & 1) r.x = right - mw;
    }
    if (r.height < mh) {
        r.height = mh;
        if (g->edges & 4) r.y = bottom - mh;
    }
    clamp_to_desktop(d, &r);
    w->rect = r;
    if (vin_released(0) || !vin_down(0)) {
        g->mode = VD_DRAG_NONE;
        g->win = -1;
        d->cursor = 0;
        vdesktop_mark_dirty(d);
    }
}

// Waits while the button is held, then acts if the pointer is still on the same title button of
// the same window; sliding off before the release cancels the click.
void continue_button(vdesktop *d, client_state *cs, Vector2 m) {
    vd_drag *g = &d->drag;
    if (!vin_released(0) && vin_down(0)) return;
    const int i = g->win, b = g->button;
    // The gesture is cleared before the action, since closing reorders the table and may call the
    // kind's callbacks. i and b were copied for that reason.
    g->mode = VD_DRAG_NONE;
    g->win = -1;
    if (i < 0 || i >= d->count || vwindow_hits_button(&d->windows[i], m) != b) return;
    // "?" asks for help on this window's kind: the frame loop focuses its topic and opens Help.
    if (b == 1 && cs && cs->nav && d->windows[i].component)
        nav_model_focus(cs->nav, "help", -1, d->windows[i].component->id);
    if (b == 2) vdesktop_minimize(d, i);
    if (b == 3) vdesktop_toggle_max(d, i);
    // Goes by way of may_close, so the kind can keep its window open.
    if (b == 4) vdesktop_close_by_operator(d, i);
}

int edge_cursor(int mask) {
    const bool l = mask & 1, r = mask & 2, t = mask & 4, b = mask & 8;
    // Corners come first, because a corner also has a side bit set: mask 5, top left, must give 7
    // and not the 5 of a plain left edge. Opposite corners share a shape.
    if ((t && l) || (b && r)) return 7;
    if ((t && r) || (b && l)) return 8;
    if (l || r) return 5;
    if (t || b) return 6;
    return 0;
}

// Handles the pointer over window i, which vdesktop_window_at has found to be the highest there. A
// press is sorted in a fixed order: button, title, then edge. The areas overlap, so that order
// decides who gets it. With a 6-unit margin the top resize band reaches 6 units below the border,
// but the title begins at 3, so from there on a press moves the window.
void window_pointer(vdesktop *d, client_state *cs, int i, Vector2 m) {
    vd_window *w = &d->windows[i];
    const int edges = vwindow_hits_resize_edges(w, m);
    const bool title = vwindow_hits_title(w, m);
    const int button = vwindow_hits_button(w, m);
    if ((title && !button) || (edges && !w->maximized)) vin_claim_drag();
    d->cursor = !title && !button ? edge_cursor(edges) : 0;
    if (vin_pressed(0)) {
        // A press anywhere on the window raises it, in its content and margin too. The table order
        // does not change, so i and w stay good.
        raise(d, i);
        vd_drag *g = &d->drag;
        if (button) {
            g->mode = VD_DRAG_BUTTON;
            g->win = i;
            g->button = button;
            // Pressed and released within the frame: the button's click at once, where it was
            // pressed (an idle client's next frame may come only when the pointer has left).
            if (!vin_down(0)) continue_button(d, cs, m);
        } else if (title) {
            // The gap runs from the last click's release to this press, so how long either press
            // was held does not count. Within 0.4 s, close to the last point and on the same
            // window, it is a double press.
            const double since = vin_stamp_gap(g->last_click_at, vin_press_stamp(0));
            const float max_d = touchy() ? 20.0f : 8.0f;
            if (g->last_click_win == i &&
                vg_double_tap(since, m.x - g->last_click_at_pt.x, m.y - g->last_click_at_pt.y, 0.4, max_d)) {
                vdesktop_toggle_max(d, i);
                // Forgets the click, so a third quick press starts a new one and does not toggle
                // the window back.
                g->last_click_win = -1;
            } else {
                vg_snap_reset(&d->snap);
                g->mode = VD_DRAG_MOVE;
                g->win = i;
                g->press = m;
                // Taken for a maximised window as well; continue_move replaces it once the window
                // is pulled off its place.
                g->rect_at_press = w->rect;
                g->moved = false;
                // Pressed and released within the frame: a title click at once.
                if (!vin_down(0)) continue_move(d, m);
            }
        } else if (edges && !w->maximized) {
            g->mode = VD_DRAG_RESIZE;
            g->win = i;
            g->edges = edges;
            g->press = m;
            g->rect_at_press = w->rect;
            // Pressed and released within the frame: a click on the edge, which resizes nothing.
            if (!vin_down(0)) continue_resize(d, m);
        }
    }
    // The press above has already moved the focus, so the content gets the very press that focused
    // it. A window that is merely hovered gets no on_pointer.
    if (d->focus == i && w->component && w->component->on_pointer) {
        Rectangle c = vwindow_content_rect(w);
        if (inside(c, m)) w->component->on_pointer(w, cs, c);
    }
}

// --- drawing --------------------------------------------------------------------------------

void draw_switcher(const vdesktop *d) {
    const vs_theme *th = vs_theme_cur();
    const vsw_state *s = &d->switcher;
    // One row is a body line plus 4. At most ten rows are shown, and vsw_first_row chooses which
    // of a longer list comes first.
    const float row_h = float(vs_line_h(VS_BODY) + 4);
    const int rows = std::min(int(s->n), 10);
    const int first = vsw_first_row(s->n, s->sel, 10);
    int text_w = std::max(vs_text_w_r(k_hint, VS_SMALL), vs_text_w_r(k_switch_title, VS_BOLD));
    // Measures all the entries and not just the visible rows, so the box keeps its width while the
    // list scrolls.
    for (int k = 0; k < s->n; k++) {
        const vd_window *w = &d->windows[s->order[k]];
        const char *t = vwindow_title(w);
        int tw = int(row_h) + vs_text_w_r(t[0] ? t : "?", VS_BODY) + 12;
        if (w->minimized) tw += vs_text_w_r("  (minimized)", VS_BODY);
        text_w = std::max(text_w, tw);
    }
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h()) - vdesktop_bottom_reserve();
    float width = std::min(float(text_w + 12), sw - 24);
    // The screen's limit comes before the least width of 260: text of 180 on a screen of 1000
    // gives 192 and then 260, while on a screen of 250 the limit of 226 stands.
    if (sw - 24 >= 260) width = std::max(width, 260.0f);
    // The 20 is the spacing used below: 6 above the title, 4 under it, 4 above the hint and 6 at
    // the bottom.
    const float height = float(vs_line_h(VS_BOLD) + vs_line_h(VS_SMALL)) + float(rows) * row_h + 20;
    Rectangle box{std::floor((sw - width) / 2), std::max(8.0f, std::floor((sh - height) / 2)), width, height};
    vcr_DrawRectangleRec(box, vs_rgb(th->face));
    vs_draw_raised_bevel(box);
    vs_text_r(k_switch_title, int(box.x) + 6, int(box.y) + 6, VS_BOLD, vs_rgb(th->text));
    float y = box.y + 6 + float(vs_line_h(VS_BOLD)) + 4;
    for (int k = first; k < first + rows; k++) {
        const vd_window *w = &d->windows[s->order[k]];
        const bool sel = k == s->sel;
        Rectangle row{box.x + 6, y, box.width - 12, row_h};
        if (sel) vcr_DrawRectangleRec(row, vs_rgb(th->select));
        // Holds a window's own title of up to 79 characters, the 13 of the minimised mark and the
        // terminator; snprintf cuts a longer kind title.
        char text[VD_TITLE + 16];
        const char *t = vwindow_title(w);
        std::snprintf(text, sizeof text, "%s%s", t[0] ? t : "?", w->minimized ? "  (minimized)" : "");
        // The text starts one row height in from the left, the same room that the width measure
        // above added to each entry.
        vs_text_fitted(text, int(row.x + row_h), int(row.y) + 2, int(row.width - row_h), VS_BODY,
                       vs_rgb(sel ? th->select_text : th->text));
        y += row_h;
    }
    vs_text_fitted(k_hint, int(box.x) + 6, int(y + 4), int(box.width - 12), VS_SMALL, vs_rgb(th->text_dim));
}

// Uses the rect that continue_move gives the window on release, drawn 4 units smaller on each
// side, so what is shown is where the window will land.
void draw_snap_preview(const vdesktop *d) {
    const vs_theme *th = vs_theme_cur();
    Rectangle r = vg_snap_rect(d->snap_preview, vdesktop_work_area(d));
    r = {r.x + 4, r.y + 4, r.width - 8, r.height - 8};
    vcr_DrawRectangleRec(r, vs_rgba(th->select, 56));
    vcr_DrawRectangleLinesEx(r, 3, vs_rgba(0xffffff, 208));
    // One line runs just outside the 3-unit white border and the next just inside it, so the white
    // is edged on both sides.
    vcr_DrawRectangleLinesEx(grown(r, 1), 1, vs_rgb(th->frame));
    vcr_DrawRectangleLinesEx(grown(r, -3), 1, vs_rgb(th->frame));
}

}  // namespace

// Built from the kind and not the table slot, so a window keeps its layer when vdesktop_close
// moves it to another slot.
uint64_t vdesktop_window_layer_key(const vd_window *w) {
    return vui_layer_key(k_layer_window, uint64_t(reinterpret_cast<uintptr_t>(w->component)));
}

int vdesktop_window_at(const vdesktop *d, Vector2 p) {
    int best = -1;
    for (int i = 0; i < d->count; i++) {
        const vd_window *w = &d->windows[i];
        // The margin belongs to the window as much as its inside does: near its border, a higher
        // window takes the pointer from the content of a lower one.
        if (w->minimized || !inside(grown(w->rect, shadow_margin()), p)) continue;
        if (best < 0 || w->z > d->windows[best].z) best = i;
    }
    return best;
}

bool vdesktop_switcher_shown(const vdesktop *d, double now) {
    // A quick single step that is released within 0.2 s switches without the list flashing up.
    return d->switcher.active && (d->switcher.steps > 1 || now - d->switcher_at >= 0.2);
}

// Sorts by insertion while it collects, leaving out minimised windows: z values 5, 2, 9 give 1, 0,
// 2. Equal values keep table order. out needs room for d->count entries.
int vdesktop_draw_order(const vdesktop *d, bool have_modal, uint64_t modal_key, int32_t *out) {
    int n = 0;
    for (int i = 0; i < d->count; i++) {
        if (d->windows[i].minimized) continue;
        int j = n++;
        while (j > 0 && d->windows[out[j - 1]].z > d->windows[i].z) {
            out[j] = out[j - 1];
            j--;
        }
        out[j] = i;
    }
    // The modal's window goes to the end and the ones after it move down one, keeping their order:
    // 1, 0, 2 with the modal in window 1 becomes 0, 2, 1. z is not changed, so once the modal is
    // gone the old stacking returns.
    if (have_modal)
        for (int k = 0; k < n; k++)
            if (vdesktop_window_layer_key(&d->windows[out[k]]) == modal_key) {
                const int32_t m = out[k];
                for (int j = k; j < n - 1; j++) out[j] = out[j + 1];
                out[n - 1] = m;
                break;
            }
    return n;
}

// Takes the width and the height less the bottom reserve. The first known size fits windows that
// were placed without one, a smaller size may cascade them again, and a larger one is just
// remembered.
void vdesktop_screen_changed(vdesktop *d, float sw, float sh) {
    const float top = d->top_banner;
    Rectangle area = vdesktop_work_area(d);
    // seen_w is zero after vdesktop_init, which marks the first size. The windows are fitted where
    // they are and not cascaded.
    if (d->seen_w <= 0) {
        for (int i = 0; i < d->count; i++) {
            vd_window *w = &d->windows[i];
            if (!is_plain(w)) continue;
            vg_fit_whole(&w->rect, area, vdesktop_min_h(w->component));
            vg_fit_width(&w->rect, area, vdesktop_min_w(w->component));
        }
    } else if (sw < d->seen_w || sh < d->seen_h) {
        bool out = false;
        for (int i = 0; i < d->count; i++) {
            const vd_window *w = &d->windows[i];
            if (!is_plain(w)) continue;
            const Rectangle r = w->rect;
            // One unit over the right or bottom border is let pass, so rounding does not set off a
            // new cascade.
            out = out || r.x + r.width > sw + 1 || r.y + r.height > sh + 1 || r.x < 0 || r.y < top;
        }
        if (out) {
            int k = 0;
            // One window outside is enough to lay out all the plain ones again; maximised and
            // snapped windows are refitted by vdesktop_keep_reachable.
            for (int i = 0; i < d->count; i++) {
                vd_window *w = &d->windows[i];
                if (!is_plain(w)) continue;
                Rectangle r = w->rect;
                // The size is cut first, so the free room below is not negative. The floor of 1
                // avoids a remainder by zero when the window fills the screen.
                r.width = std::min(r.width, sw);
                r.height = std::min(r.height, sh - top);
                // Wraps within the free room: on a screen of 800 a window of 600 has 200 to spare,
                // so the third one starts at 48 and the tenth at 216 % 200 = 16.
                r.x = float((k * 24) % std::max(1, int(sw - r.width)));
                r.y = top + float((k * 24) % std::max(1, int(sh - top - r.height)));
                w->rect = r;
                // Counts plain windows alone, so the others leave no gaps in the cascade.
                k++;
            }
            vdesktop_mark_dirty(d);
        }
    }
    // Stored whatever happened above; vdesktop_handle_input compares with these, so the same
    // change is not handled again in the next frame.
    d->seen_w = sw;
    d->seen_h = sh;
}

namespace {

// A held press on a toast: sideways travel swipes it and holds it there (looked up where the
// pointer was last frame, which is where the toast was drawn); a release that never went past
// the slop clicks it.
void toast_pointer(vdesktop *d, Vector2 m) {
    constexpr float k_slop = 6;
    d->input_taken = true;
    d->cursor = 0;
    const Vector2 dv = vin_delta();
    // Only sideways travel counts, so a press that wanders up or down is still a click.
    if (std::fabs(m.x - d->drag.press.x) > k_slop) d->drag.moved = true;
    vui_toast_swipe(Vector2{m.x - dv.x, m.y - dv.y}, dv.x);
    if (vin_released(0) || !vin_down(0)) {
        // Clicks where the press was, not where the pointer ended up.
        if (!d->drag.moved) vui_toast_click(d->drag.press);
        d->drag.mode = VD_DRAG_NONE;
    }
}

}  // namespace

// Offers the frame's input from the top down: switcher, Escape ladder, modal, toasts, carried
// icons, the gesture under way, taskbar, windows and last the bare desktop. Most takers return at
// once, so what lies below them sees neither pointer nor keys in that frame.
void vdesktop_handle_input(vdesktop *d, client_state *cs) {
    d->cs = cs;
    const bool esc_used = d->phone ? false : switcher_keys(d);
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h()) - vdesktop_bottom_reserve();
    // Comes before vdesktop_keep_reachable, which moves rects: run the other way round, the test
    // for windows left outside would look at rects already pulled in.
    if (sw >= 1 && (sw != d->seen_w || sh != d->seen_h)) vdesktop_screen_changed(d, sw, sh);
    if (sw >= 1) vdesktop_keep_reachable(d);
    if (vin_key_pressed(KEY_ESCAPE) && !esc_used) {
        // vg_esc_rung gets the whole situation and names one rung, so a single Escape undoes a
        // single thing and does not close a menu and a window together.
        esc_facts f{};
        f.widget_focus = vui_focus() != 0;
        f.popup_open = vui_popup_open();
        f.modal_blocks = vui_modal_blocking();
        f.window_focused = d->focus >= 0;
        f.stop_daemon_question = d->ask_stop_daemon;
        f.net_control_question = d->ask_net_control;
        f.start_menu_open = d->start_open;
        f.more_open = d->more_open;
        f.notif_panel_open = d->notif_open;
        const int rung = vg_esc_rung(&f);
        if (rung == 1 || rung == 2 || rung == 8) vui_modal_cancel();
        if (rung == 3) vstart_escape(d);
        if (rung == 4) d->more_open = false;
        if (rung == 5) vd_ntray_close(d);
        // The last rung handled here closes the focused window as the operator's close button
        // does, so may_close can still refuse.
        if (rung == 9) {
            if (d->phone)
                vphone_back(d, cs);
            else
                vdesktop_close_by_operator(d, d->focus);
        }
    }
    // Set again below by whatever takes the pointer. vdesktop_draw reads it, and while it is set
    // no window counts as hovered.
    d->input_taken = false;
    const Vector2 m = vin_pos();
    if (vui_modal_blocking()) {
        // A move or resize under way is not advanced while the modal blocks. If the button is up
        // by the time it has gone, the gesture ends at its next call.
        d->input_taken = true;
        // The emergency launcher (the phone's EMERGENCY button) works above any question.
        if (d->phone && vin_pressed(0) && vphone_emergency_hit(d, m)) nav_ask(cs, "emergency:declare");
        // On the desktop the icon has to be uncovered: a window over it keeps the press from
        // reaching it.
        if (!d->phone && vin_pressed(0) && vdesktop_window_at(d, m) < 0 && vdi_emergency_icon_at(d, m))
            vdi_open(d, cs, vdi_icon_at(d, m));
        return;
    }
    // Comes before the hit tests, so the press stays with the toast even when the pointer has left
    // it.
    if (d->drag.mode == VD_DRAG_TOAST) {
        toast_pointer(d, m);
        return;
    }
    if (d->phone) {
        // An overlay over a toast goes first. Merely hovering on the toast takes the input too, so
        // what lies beneath does not react.
        if (!vui_overlay_hit(m) && vui_toast_hit(m)) {
            d->input_taken = true;
            if (vin_pressed(0)) {
                d->drag.mode = VD_DRAG_TOAST;
                d->drag.press = m;
                d->drag.moved = false;
                // Run in the frame of the press, so a press and release within one frame still
                // clicks the toast.
                toast_pointer(d, m);
            }
            return;
        }
        vphone_handle_input(d, cs);
        return;
    }
    // Needs no gesture under way, so a window dragged across a toast is not dropped there.
    if (d->drag.mode == VD_DRAG_NONE && !vui_overlay_hit(m) && vui_toast_hit(m)) {
        d->input_taken = true;
        d->cursor = 0;
        if (vin_pressed(0)) {
            d->drag.mode = VD_DRAG_TOAST;
            d->drag.press = m;
            d->drag.moved = false;
            toast_pointer(d, m);
        }
        return;
    }
    // An item a window offered becomes carried once the pointer leaves it with the button held.
    if (vdi_offer_poll(d)) {
        d->input_taken = true;
        return;
    }
    if (vdi_busy()) {
        d->input_taken = true;
        vdi_continue(d);
        return;
    }
    // A gesture keeps the pointer whatever it passes over. A press on a taskbar slot is not among
    // these cases and goes on to vtaskbar_input.
    switch (d->drag.mode) {
    case VD_DRAG_MOVE: continue_move(d, m); return;
    case VD_DRAG_RESIZE: continue_resize(d, m); return;
    case VD_DRAG_BUTTON: continue_button(d, cs, m); return;
    default: break;
    }
    // Comes before the windows, so the taskbar and its panels win where a window reaches under
    // them.
    vtaskbar_input(d, cs);
    if (d->input_taken) return;
    const int i = vdesktop_window_at(d, m);
    if (i >= 0) {
        window_pointer(d, cs, i, m);
    } else {
        d->cursor = 0;
        // Over the banner, outside the work area, the desktop's icons get nothing.
        if (!d->phone && inside(vdesktop_work_area(d), m)) vdi_desktop_input(d, cs);
    }
    if (!d->phone) vdi_keys(d, cs);
}

float vdesktop_max_idle_hz(vdesktop *d, client_state *cs) {
    float hz = 0;
    // The list appears by the passing of time, with no input to wake the frame loop, so an active
    // switcher asks for a frame about every 50 ms.
    if (d->switcher.active) hz = 20;
    for (int i = 0; i < d->count; i++) {
        vd_window *w = &d->windows[i];
        if (w->minimized || !w->component || !w->component->idle_hz) continue;
        // The most demanding window decides: rates of 2 and 10 give 10. Minimised windows ask for
        // nothing.
        hz = std::max(hz, w->component->idle_hz(w, cs));
    }
    return hz;
}

// Relies on w->focused, which vdesktop_draw sets just before. The frame and fills come first,
// since the title text and buttons are drawn over them.
void vwindow_draw_chrome(const vd_window *w) {
    const vs_theme *th = vs_theme_cur();
    const Rectangle r = w->rect;
    const float t = vwindow_title_h();
    vs_draw_outer_frame(r);
    vs_draw_raised_bevel({r.x + 1, r.y + 1, r.width - 2, r.height - 2});
    const Rectangle bar{r.x + 3, r.y + 3, r.width - 6, t};
    vsh_title_fill(bar, w->focused, th->select, th->title_inactive, th->title_inactive_text);
    if (th->title_bevel) vs_draw_bevel_edges(bar, true);
    vsh_grain_frame({r.x + 1, r.y + 1, r.width - 2, r.height - 2}, 3, 1);
    vsh_grain(bar, 1);
    const char *title = vwindow_title(w);
    const int hx = int(vwindow_button_rect(w, 1).x), tx = int(r.x + 9);
    // The title has the room from 9 units inside the left border to 4 before the help button; in a
    // window too narrow for any, it is left out.
    if (title[0] && hx - 4 - tx > 0) {
        int x = tx;
        const int tw = vs_text_w_r(title, VS_BOLD);
        if (th->title_centred) {
            // Centred between the inner left border and the help button: at r.x 0, hx 225 and a
            // text of 60, the middle is 114 and the text starts at 84. When it would not fit that
            // way, it starts at the left and is fitted to the room.
            const int cx = int((float(hx) - (r.x + 3)) * 0.5f + (r.x + 3)) - tw / 2;
            if (cx > tx && cx + tw <= hx - 4) x = cx;
        }
        const int y = int(r.y + 3 + (t - float(vs_text_h(VS_BOLD))) * 0.5f);
        vs_text_fitted(title, x, y, hx - 4 - x, VS_BOLD, vs_rgb(w->focused ? th->select_text : th->title_inactive_text));
    }
    const Color ink = vs_rgb(th->text);
    // The symbols' scale: 1 for the 16-unit buttons, 2 for the 32-unit ones of the tablet preset.
    const int k = std::max(1, int(std::lround(vwindow_button_rect(w, 1).width / 16.0f)));
    for (int kind = 1; kind <= 4; kind++) {
        const Rectangle b = vwindow_button_rect(w, kind);
        vs_draw_raised_bevel(b);
        const int cx = int(b.x + b.width / 2), cy = int(b.y + b.height / 2);
        if (kind == 1) {
            const int role = k >= 2 ? VS_BODY : VS_SMALL;
            vs_text_r("?", cx - vs_text_w_r("?", role) / 2, cy - vs_text_h(role) / 2, role, ink);
        } else if (kind == 2) {
            if (th->button_style == 1)
                vcr_DrawRectangle(cx - 3 * k / 2, cy - 3 * k / 2, 3 * k, 3 * k, ink);
            else
                vcr_DrawRectangle(cx - 4 * k, cy + 4 * k, 8 * k + 1, 2 * k, ink);
        } else if (kind == 3) {
            if (th->button_style == 1) {
                vcr_DrawRectangleLinesEx({float(cx - 3 * k), float(cy - 3 * k), float(6 * k), float(6 * k)}, float(k), ink);
            } else {
                vcr_DrawRectangleLinesEx({float(cx - 5 * k), float(cy - 4 * k), float(10 * k), float(9 * k)}, float(k), ink);
                vcr_DrawRectangle(cx - 5 * k, cy - 4 * k, 10 * k, 2 * k, ink);
            }
        } else {
            const float s = float(4 * k);
            vcr_DrawLineEx({float(cx) - s, float(cy) - s}, {float(cx) + s, float(cy) + s}, float(2 * k), ink);
            vcr_DrawLineEx({float(cx) - s, float(cy) + s}, {float(cx) + s, float(cy) - s}, float(2 * k), ink);
        }
    }
    const Rectangle c = vwindow_content_rect(w);
    // Lies on the title bar's lowest row, as the content starts right under the bar, so it has to
    // be drawn after the bar's fill.
    vcr_DrawLine(int(c.x), int(c.y - 1), int(c.x + c.width), int(c.y - 1), vs_rgb(th->bevel_dark));
}

void vwindow_draw_status(const vd_window *w, const char *text) {
    const Rectangle s = vwindow_status_rect(w);
    // The height is zero for a kind without a status line. A kind that has one gets its strip even
    // when the text is empty.
    if (s.height <= 0) return;
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(s, vs_rgb(th->face));
    vs_draw_sunken_bevel({s.x + 2, s.y + 2, s.width - 4, s.height - 3});
    if (text && text[0])
        vs_text_fitted(text, int(s.x + 2 + 6), int(s.y + 2 + (s.height - 3 - float(vs_text_h(VS_BODY))) * 0.5f),
                       int(s.width - 4 - 12), VS_BODY, vs_rgb(th->text));
}

void vdesktop_draw(vdesktop *d, client_state *cs) {
    // Kept before anything else, so a window opened or closed from within this frame's drawing
    // finds the client state for make and on_close.
    d->cs = cs;
    // A window whose record went (the records freed at a client state's end) gets a fresh one.
    for (int i = 0; i < d->count; i++) {
        vd_window *w = &d->windows[i];
        // Done ahead of the phone branch, so both layouts draw with records in place.
        if (!w->record && w->component && w->component->make) w->record = w->component->make(cs);
    }
    if (d->phone) {
        vphone_draw(d, cs);
        return;
    }
    const vs_theme *th = vs_theme_cur();
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h());
    // Repeated after the input pass, as windows may have been opened since, and their rects must
    // be right before anything is drawn.
    if (sw >= 1) vdesktop_keep_reachable(d);
    vui_begin_frame();
    vui_menu_open_set(d->start_open || d->more_open || d->notif_open);
    vcache_frame_begin_x(vs_effective_scale(), 0, 0, 1);
    vui_modal_set_top(vdesktop_work_area(d).y);
    const Rectangle bg{0, 0, sw, sh - vdesktop_bottom_reserve()};
    // Not live, so the block may be kept from frame to frame; the key is an address no other block
    // uses.
    vcache_handle bg_block = vcache_block_begin(reinterpret_cast<uintptr_t>(&k_background_key), "desktop", bg, false);
    vcr_DrawRectangleRec(bg, vs_rgb(th->desktop));
    vsh_grain(bg, 1);
    vsh_vignette(bg);
    vcache_block_end(&bg_block);
    if (!d->phone) vdi_draw(d, cs);

    // With the input taken elsewhere no window is hovered, and each window's content below is
    // drawn with its input blocked.
    const int hovered = d->input_taken ? -1 : vdesktop_window_at(d, vin_pos());
    uint64_t modal_key = 0;
    const bool have_modal = vui_layer_modal_root(&modal_key);
    int32_t order[VD_MAX_WINDOWS];
    const int n = vdesktop_draw_order(d, have_modal, modal_key, order);
    // Cleared for all windows, because the loop below skips the minimised ones and they would keep
    // last frame's values.
    for (int i = 0; i < d->count; i++) d->windows[i].focused = d->windows[i].in_view = false;
    for (int k = 0; k < n; k++) {
        vd_window *w = &d->windows[order[k]];
        w->focused = order[k] == d->focus;
        w->in_view = true;
        // Each window's drawing is a run of its own for drawing in parts, so what it adds or takes
        // away leaves the others' calls matched.
        rlPartsRun(reinterpret_cast<uintptr_t>(w->component));
        const int layer = vui_layer_begin(vdesktop_window_layer_key(w), 1);
        // Includes the margin, as the shadow is drawn outside the window's own rect.
        vui_layer_rect(grown(w->rect, shadow_margin()));
        vsh_shadow_window(w->rect, w->focused);
        if (w->focused) vsh_halo(w->rect);
        const char *id = w->component && w->component->id ? w->component->id : "";
        vcache_handle block =
            vcache_block_begin(reinterpret_cast<uintptr_t>(w->component), id, w->rect, window_is_live(id));
        vwindow_draw_chrome(w);
        if (w->component && w->component->draw) {
            const Rectangle c = vwindow_content_rect(w);
            // Controls in the content react only in the highest window under the pointer, so a
            // lower one does not light up or click through it.
            vui_set_input_blocked(order[k] != hovered);
            // Keeps the content inside its rect. It is ended before the status strip, which lies
            // outside that rect.
            vs_scissor_begin(c);
            w->component->draw(w, cs, c);
            vs_scissor_end();
        }
        if (w->component && w->component->status_line) {
            // Zeroed, so a callback that writes nothing leaves an empty text.
            char buf[VD_STATUS] = {};
            w->component->status_line(w, cs, buf, int(sizeof buf));
            vwindow_draw_status(w, buf);
        }
        // Drawn last, so it covers chrome, content and status strip alike, and inside the block,
        // so it is kept with them.
        if (!w->focused) vsh_veil(w->rect);
        vcache_block_end(&block);
        vui_layer_end(layer);
    }
    // The last window may have left input blocked, and the taskbar and dialogs drawn next must not
    // inherit that.
    vui_set_input_blocked(false);
    rlPartsRun(reinterpret_cast<uintptr_t>(&k_taskbar_run));
    vtaskbar_draw(d, cs);
    rlPartsRun(reinterpret_cast<uintptr_t>(&k_above_run));
    {
        const int layer = vui_layer_begin(vui_layer_key(k_layer_overlay, 0), 0);
        vdi_draw_overlay(d);
        vui_layer_end(layer);
    }
    vquit_draw(d, cs);
    vstart_draw_above_dialogs(d, cs);
    // From the taskbar on, the order of drawing is the stacking: icons' overlay, quit questions,
    // start menu, this preview, the switcher and then the program's own layers.
    if (d->drag.mode == VD_DRAG_MOVE && d->snap_preview != 0) {
        const int layer = vui_layer_begin(vui_layer_key(k_layer_snap, 0), 0);
        draw_snap_preview(d);
        vui_layer_end(layer);
    }
    if (vdesktop_switcher_shown(d, now_s())) {
        const int layer = vui_layer_begin(vui_layer_key(k_layer_overlay, 1), 0);
        draw_switcher(d);
        vui_layer_end(layer);
    }
    if (d->draw_above) d->draw_above(cs);
    vui_end_frame();
    vcache_frame_end();
}
