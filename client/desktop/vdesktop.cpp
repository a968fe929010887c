/*
 * Keeps the table of open windows and does the work of opening, closing, stacking, minimising and
 * maximising them, and measures their chrome for drawing and hit tests. Open windows fill the
 * slots from 0 to count - 1, and focus and drag.win are indices into them, so vdesktop_close
 * repairs both when it fills a gap with the last window. A window's record comes from the caller
 * or the kind's make and goes back through the kind's free. vdesktop_init has to run first,
 * because an unset index is -1 and not zero.
 */
#include "client/desktop/vdesktop.h"

#include <algorithm>
#include <cstring>

#include "client/core/zevra_proto.h"
#include "client/desktop/vdicons.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"

namespace {

bool valid(const vdesktop *d, int index) { return d && index >= 0 && index < d->count; }

double now_s() { return double(zevra_link_now_ms()) / 1000.0; }

// The title bar's height: role-2 line plus 4, at least 40 on the tablet preset.
float title_h() { return float(vs_chrome_min(vs_line_h(VS_BOLD) + 4, 40)); }

float button_size() { return vs_metrics_tablet() ? 32.0f : 16.0f; }
float button_pitch() { return vs_metrics_tablet() ? 34.0f : 18.0f; }
float resize_margin() { return vs_metrics_tablet() ? 16.0f : 6.0f; }

float status_h(const vd_window *w) {
    return w->component && w->component->status_line ? float(vs_line_h(VS_BODY) + 6) : 0.0f;
}

// The right and bottom edges are outside: a 16-unit button at x 100 takes 100 up to, but not
// including, 116.
bool in_half_open(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

}  // namespace

void vdesktop_init(vdesktop *d) {
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    // Slot 0 is a real window, so the zero left by memset would mean the first window; the index
    // fields need -1.
    d->focus = -1;
    d->drag.win = -1;
    d->drag.last_click_win = -1;
    // memset wrote zero bytes over the stamp; assigning vin_stamp{} gives it its type's own
    // starting value.
    d->drag.last_click_at = vin_stamp{};
    d->hover = -1;
    vdi_defaults();
}

void vdesktop_free_records(vdesktop *d) {
    if (!d) return;
    for (int i = 0; i < d->count; i++) {
        vd_window *w = &d->windows[i];
        if (w->record && w->component && w->component->free) w->component->free(w->record);
        // Cleared so that a later vdesktop_close does not free it again and vdesktop_draw sees
        // that a new one is needed.
        w->record = nullptr;
    }
}

// Stores the pointer, not a copy, and does not look for duplicates: with two kinds of one id,
// vdesktop_lookup_component finds the one registered first.
int vdesktop_register_component(vdesktop *d, const vcomponent *c) {
    if (d->n_components >= VD_MAX_COMPONENTS) return VD_MAX_COMPONENTS;
    d->components[d->n_components] = c;
    return d->n_components++;
}

const char *vdesktop_current_id(const char *id) {
    // The chat window is the shipped chat applet's.
    if (id && std::strcmp(id, "chat") == 0) return "lua-chat";
    return id;
}

const vcomponent *vdesktop_lookup_component(const vdesktop *d, const char *id) {
    if (!d || !id) return nullptr;
    id = vdesktop_current_id(id);
    for (int i = 0; i < d->n_components; i++)
        if (d->components[i] && d->components[i]->id && std::strcmp(d->components[i]->id, id) == 0) return d->components[i];
    return nullptr;
}

// Compares without the chat alias, unlike vdesktop_lookup_component, so a caller holding an old id
// passes it through vdesktop_current_id first.
int vdesktop_find(const vdesktop *d, const char *id) {
    if (!d || !id) return -1;
    for (int i = 0; i < d->count; i++)
        if (d->windows[i].component && std::strcmp(d->windows[i].component->id, id) == 0) return i;
    return -1;
}

void *vdesktop_record(const vdesktop *d, const vcomponent *c) {
    if (!d || !c) return nullptr;
    for (int i = 0; i < d->count; i++)
        if (d->windows[i].component == c) return d->windows[i].record;
    return nullptr;
}

float vdesktop_bottom_reserve() { return vui_taskbar_h(); }

Rectangle vdesktop_work_area(const vdesktop *d) {
    return vg_work_area(float(vs_screen_w()), float(vs_screen_h()), vdesktop_bottom_reserve(), d ? d->top_banner : 0);
}

// A kind without a minimum gets 200 as it stands, neither scaled nor widened by the chrome.
float vdesktop_min_w(const vcomponent *c) {
    if (!c || c->min_w <= 0) return 200;
    return float(vs_tx(c->min_w) + vs_window_grow_w());
}

float vdesktop_min_h(const vcomponent *c) {
    if (!c || c->min_h <= 0) return 120;
    return float(vs_tx(c->min_h) + vs_window_grow_h());
}

void vdesktop_mark_dirty(vdesktop *d) {
    d->dirty = true;
    // Moves forward on each call, so it holds the time of the latest change and not the first.
    d->dirty_at = now_s();
}

void vdesktop_phone_set(vdesktop *d, bool on) { d->phone = on; }

void vdesktop_focus(vdesktop *d, int index) {
    if (!valid(d, index)) return;
    // z_top only grows here, so the raised window gets a z above those handed out before. The
    // layout is not marked dirty; callers that need that do it themselves.
    d->windows[index].z = ++d->z_top;
    d->focus = index;
}

int vdesktop_open(vdesktop *d, const vcomponent *c) { return vdesktop_open_with(d, c, nullptr); }

int vdesktop_open_with(vdesktop *d, const vcomponent *c, void *record) {
    // For the returns that make no new window: the caller has given the record away, so it must be
    // freed here.
    auto drop = [&] {
        if (record && c && c->free) c->free(record);
    };
    if (!d || !c) return drop(), -1;
    // The emergency window goes above every question a dialog asks.
    if (c->id && std::strcmp(c->id, "emergency") == 0) vui_modal_dismiss_all();
    for (int i = 0; i < d->count; i++)
        if (d->windows[i].component == c) {
            // One window per kind: the open one is brought back with the record it already has,
            // and the offered record is dropped.
            d->windows[i].minimized = false;
            vdesktop_focus(d, i);
            vdesktop_mark_dirty(d);
            drop();
            return i;
        }
    if (d->count >= VD_MAX_WINDOWS) return drop(), -1;
    int n = d->count++;
    vd_window *w = &d->windows[n];
    *w = vd_window{};
    w->component = c;
    // A given record wins over make. d->cs is set by the draw and input passes, so it is still
    // null for a window opened before the first of them.
    w->record = record ? record : c->make ? c->make(d->cs) : nullptr;
    // Cascades by table slot, wrapping so that windows do not walk off the screen: slot 0 gives 68
    // and 62, slot 8 gives 252 % 240 + 40 = 52 and 198 + 40 = 238.
    int dx = ((n + 1) * 28 % 240) + 40, dy = ((n + 1) * 22 % 200) + 40;
    Rectangle area = vdesktop_work_area(d);
    int sw = int(area.width), sh = int(area.height);
    Rectangle r{};
    // The screen has no size yet, so the kind's default is scaled by the body line height: 360
    // wide with a 24-unit line gives 360 * 24 / 18 = 480, plus the chrome.
    if (sw < 1 || sh < 1) {
        int line = vs_line_h(VS_BODY);
        r.width = float(vs_window_grow_w() + (c->default_w > 0 ? c->default_w : 360) * line / 18);
        r.height = float(vs_window_grow_h() + (c->default_h > 0 ? c->default_h : 240) * line / 18);
        r.x = float(dx);
        r.y = d->top_banner + float(dy);
    } else {
        int width = 2 * sw / 3, height = 2 * sh / 3;
        if (c->min_w > 0) width = std::max(width, int(vdesktop_min_w(c)));
        if (c->min_h > 0) height = std::max(height, int(vdesktop_min_h(c)));
        // The cap comes after the minimum, so a kind whose minimum exceeds the work area still
        // opens no larger than it.
        width = std::min(width, sw);
        height = std::min(height, sh);
        int x = dx;
        // Slides the window back to the right border: 800 wide at 68 in an area of 840 ends at
        // 868, so x becomes 40.
        if (x + width > sw) x = std::max(0, sw - width);
        if (dy + height > sh) dy = std::max(0, sh - height);
        r = {float(x), area.y + float(dy), float(width), float(height)};
    }
    w->rect = w->restore = r;
    w->z = ++d->z_top;
    d->focus = n;
    // restore keeps the cascaded rect set above, so the first un-maximise has a plain size to
    // return to.
    if (vs_metrics_tablet() && !c->keeps_size_on_tablet && sw >= 1 && sh >= 1) {
        w->rect = area;
        w->maximized = true;
    }
    vdesktop_mark_dirty(d);
    return n;
}

void vdesktop_close(vdesktop *d, int index) {
    if (!valid(d, index)) return;
    vd_window *w = &d->windows[index];
    const vcomponent *c = w->component;
    // The callbacks run before the free and before the table changes, so they still find the
    // record and the window in its slot.
    if (c && c->on_close && d->cs) c->on_close(w, d->cs);
    if (c && c->on_hide) c->on_hide(w);
    if (c && c->free && w->record) c->free(w->record);
    w->record = nullptr;
    int last = d->count - 1;
    bool had_focus = d->focus == index, last_had_focus = d->focus == last;
    // The last window fills the gap: closing slot 1 of 4 moves slot 3 to 1, and an index or
    // pointer a caller held to slot 3 is stale. Blanking the old slot leaves one owner of the
    // moved record.
    if (index != last) d->windows[index] = d->windows[last];
    d->windows[last] = vd_window{};
    d->count--;
    if (had_focus)
        d->focus = d->count > 0 ? 0 : -1;
    else if (last_had_focus)
        d->focus = index;
    // Either index now names another window or none, so a gesture on it must not go on.
    if (d->drag.win == index || d->drag.win == last) {
        d->drag.mode = VD_DRAG_NONE;
        d->drag.win = -1;
    }
    vdesktop_mark_dirty(d);
}

void vdesktop_close_by_operator(vdesktop *d, int index) {
    if (!valid(d, index)) return;
    const vcomponent *c = d->windows[index].component;
    // Without a client state the kind cannot be asked, and the window closes. A refusal brings the
    // window into view.
    if (c && c->may_close && d->cs && !c->may_close(&d->windows[index], d->cs)) {
        d->windows[index].minimized = false;
        vdesktop_focus(d, index);
        vdesktop_mark_dirty(d);
        return;
    }
    vdesktop_close(d, index);
}

void vdesktop_close_component(vdesktop *d, const char *id) {
    const vcomponent *c = vdesktop_lookup_component(d, id);
    if (!c) return;
    for (int i = 0; i < d->count; i++)
        if (d->windows[i].component == c) return vdesktop_close(d, i);
}

void vdesktop_minimize(vdesktop *d, int index) {
    if (!valid(d, index)) return;
    vd_window *w = &d->windows[index];
    // Called just on the change to minimised; a second minimise does not repeat it.
    if (!w->minimized && w->component && w->component->on_hide) w->component->on_hide(w);
    w->minimized = true;
    if (d->focus == index) d->focus = -1;
    vdesktop_mark_dirty(d);
}

void vdesktop_toggle_max(vdesktop *d, int index) {
    if (!valid(d, index)) return;
    vd_window *w = &d->windows[index];
    if (w->maximized) {
        w->rect = w->restore;
        w->maximized = w->snapped = false;
    } else {
        // A snapped window already has its plain rect in restore. Saving the snapped rect over it
        // would make a later un-maximise return to the half screen.
        if (!w->snapped) w->restore = w->rect;
        w->rect = vdesktop_work_area(d);
        w->maximized = true;
        w->snapped = false;
        w->snap_kind = 0;
    }
    vdesktop_mark_dirty(d);
}

void vdesktop_keep_reachable(vdesktop *d) {
    if (d->phone || vs_screen_w() < 1) return;
    Rectangle area = vdesktop_work_area(d);
    float grab = float(vs_chrome_min(vs_line_h(VS_BOLD) + 4, 40) + 6);
    for (int i = 0; i < d->count; i++) {
        // The window in hand is clamped by continue_move or continue_resize at its own size;
        // refitting it here too would fight the gesture.
        if (i == d->drag.win && (d->drag.mode == VD_DRAG_MOVE || d->drag.mode == VD_DRAG_RESIZE)) continue;
        vd_window *w = &d->windows[i];
        if (w->maximized) {
            // Recomputed from the work area on each call, so a maximised window follows a new
            // screen size or banner.
            w->rect = area;
        } else if (w->snapped) {
            w->rect = vg_snap_rect(w->snap_kind == 3 ? 3 : 2, area);
        } else {
            vg_keep_reachable(&w->rect, area, vdesktop_min_w(w->component), vdesktop_min_h(w->component), grab, 80);
            if (w->component && std::strcmp(w->component->id, "emergency") == 0)
                vg_fit_whole(&w->rect, area, vdesktop_min_h(w->component));
        }
    }
}

float vwindow_title_h() { return title_h(); }

Rectangle vwindow_content_rect(const vd_window *w) {
    Rectangle r = w->rect;
    float t = title_h();
    // A 400 by 300 window at (100, 100) with a title of 24 and no status strip gives (103, 127,
    // 394, 270). With a strip, the content ends exactly where vwindow_status_rect begins.
    return {r.x + 3, r.y + 3 + t, r.width - 6, r.height - 6 - t - status_h(w)};
}

Rectangle vwindow_status_rect(const vd_window *w) {
    Rectangle r = w->rect;
    float s = status_h(w);
    return {r.x + 3, r.y + r.height - 3 - s, r.width - 6, s};
}

Rectangle vwindow_button_rect(const vd_window *w, int kind) {
    if (kind < 1 || kind > 4) return Rectangle{};
    Rectangle r = w->rect;
    float b = button_size(), p = button_pitch(), t = title_h();
    int slot = kind - 1;
    // Counted back from the inner right border: at x 0, width 300 and pitch 18, close starts at
    // 297 - 18 = 279 and help at 297 - 72 = 225.
    return {r.x + 3 + (r.width - 6) - float(4 - slot) * p, r.y + 3 + (t - b) / 2, b, b};
}

// The bar includes the four buttons, so callers must test vwindow_hits_button before they treat a
// hit as the title.
bool vwindow_hits_title(const vd_window *w, Vector2 p) {
    Rectangle r = w->rect;
    return p.x >= r.x + 3 && p.x < r.x + 3 + (r.width - 6) && p.y >= r.y + 3 && p.y < r.y + 3 + title_h();
}

int vwindow_hits_button(const vd_window *w, Vector2 p) {
    for (int kind = 4; kind >= 1; kind--)
        if (in_half_open(vwindow_button_rect(w, kind), p)) return kind;
    return 0;
}

int vwindow_hits_resize_edges(const vd_window *w, Vector2 p) {
    Rectangle r = w->rect;
    float m = resize_margin();
    // The band reaches the margin to both sides of the border. With 6 units and a left border at
    // 100, x from 94 to 106 sets bit 1; a top left corner gives 1 + 4 = 5. The result 0 means
    // either well inside or outside.
    if (p.x < r.x - m || p.x > r.x + r.width + m || p.y < r.y - m || p.y > r.y + r.height + m) return 0;
    int mask = 0;
    if (p.x <= r.x + m) mask |= 1;
    if (p.x >= r.x + r.width - m) mask |= 2;
    if (p.y <= r.y + m) mask |= 4;
    if (p.y >= r.y + r.height - m) mask |= 8;
    return mask;
}

int vcomp_badge_value(const vcomponent *c, client_state *cs) {
    if (!c || !cs || !c->attn_badge) return 0;
    return c->attn_badge(cs);
}

const char *vwindow_title(const vd_window *w) {
    // Never null, so callers can look at the first character without a check.
    if (w->title[0]) return w->title;
    return w->component && w->component->title ? w->component->title : "";
}
