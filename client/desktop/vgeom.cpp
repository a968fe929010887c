/*
 * Works out positions, sizes and choices for the desktop from plain numbers: windows, snapping,
 * menus, icon cells, popups, taskbar slots and the order in which Escape acts. Nothing here draws
 * or reads input. Snapping and modal stacking need memory between calls, and the caller owns it in
 * the struct it passes. The icon functions build on each other: metrics give the cell size, the
 * size and area give the column and row counts, and those bound the cell lookups.
 */
#include "client/desktop/vgeom.h"

#include <algorithm>

namespace {

const snap_tuning k_snap_finger_tablet{64, 24, 0.5f};
const snap_tuning k_snap_finger{32, 24, 0.5f};
const snap_tuning k_snap_mouse_tablet{8, 24, 0.3f};
const snap_tuning k_snap_mouse{3, 24, 0.3f};

// Truncation goes toward zero, so this rounds correctly only for values of zero or more.
int round_half(float v) { return int(v + 0.5f); }

}  // namespace

Rectangle vg_work_area(float screen_w, float screen_h, float bottom_reserve, float top) {
    float t = std::max(top, 0.0f);
    return {0, t, std::max(screen_w, 0.0f), std::max(screen_h - bottom_reserve - t, 0.0f)};
}

// Shrinks first, because the limits on x depend on the final width. With an area 1000 wide at x 0,
// a window 400 wide and keep_w 100, x may run from -300 to 900.
void vg_keep_reachable(Rectangle *r, Rectangle area, float min_w, float min_h, float grab_h, float keep_w) {
    if (r->width > area.width) r->width = std::max(area.width, min_w);
    if (r->height > area.height) r->height = std::max(area.height, min_h);
    float visible = std::min(r->width, keep_w);
    if (r->x < area.x + visible - r->width) r->x = area.x + visible - r->width;
    if (r->x > area.x + area.width - visible) r->x = area.x + area.width - visible;
    if (r->y > area.y + area.height - grab_h) r->y = area.y + area.height - grab_h;
    // Runs last so the top edge wins when the area is shorter than grab_h.
    if (r->y < area.y) r->y = area.y;
}

// Moves before it shrinks: in an area from 0 to 600, a 200 high window at 500 goes to 400, while a
// 700 high one goes to 0 and is cut to 600. If min_h is larger than the room, the bottom
// overhangs.
void vg_fit_whole(Rectangle *r, Rectangle area, float min_h) {
    float bottom = area.y + area.height;
    if (r->y + r->height > bottom) r->y = bottom - r->height;
    if (r->y < area.y) r->y = area.y;
    if (r->y + r->height > bottom) r->height = std::max(min_h, bottom - r->y);
}

void vg_fit_width(Rectangle *r, Rectangle area, float min_w) {
    if (r->width > area.width) r->width = std::max(area.width, min_w);
    if (r->x + r->width > area.x + area.width) r->x = area.x + area.width - r->width;
    if (r->x < area.x) r->x = area.x;
}

// The right half takes the odd unit, so the halves meet without a gap: width 1001 gives 500 and
// 501.
Rectangle vg_snap_rect(int kind, Rectangle area) {
    float half = float(int(area.width) / 2);
    if (kind == 2) return {area.x, area.y, half, area.height};
    if (kind == 3) return {area.x + half, area.y, area.width - half, area.height};
    return area;
}

const snap_tuning *vg_snap_tuning(bool finger, bool tablet) {
    if (finger) return tablet ? &k_snap_finger_tablet : &k_snap_finger;
    return tablet ? &k_snap_mouse_tablet : &k_snap_mouse;
}

void vg_snap_reset(snap_tracker *t) { *t = snap_tracker{}; }

// Returns the armed zone, or 0 while none is armed. The top is tested first, so a corner counts as
// zone 1. Both now and dwell must be in the same unit.
int vg_snap_track(snap_tracker *t, const snap_tuning *tune, float x, float y, float screen_w, float top, double now) {
    if (!t || !tune) return 0;
    float e = float(tune->edge);
    int z = 0;
    float depth = 0;
    if (y <= top + e) {
        z = 1;
        // Depth is positive only once the pointer is beyond the edge itself, not merely within the
        // band.
        depth = top - y;
    } else if (x <= e) {
        z = 2;
        depth = -x;
    } else if (x >= (screen_w - 1) - e) {
        z = 3;
        depth = x - (screen_w - 1);
    }
    if (z == 0) {
        if (t->zone != 0) {
            t->zone = 0;
            t->since = now;
        }
        t->armed = 0;
        return 0;
    }
    if (z != t->zone) {
        t->zone = z;
        t->armed = 0;
        t->since = now;
    } else if (t->armed) {
        // An armed zone stays armed while the pointer remains in it, even if it draws back from
        // the push depth.
        return t->armed;
    }
    if (depth >= float(tune->push) || now - t->since >= double(tune->dwell)) t->armed = z;
    return t->armed;
}

// All or nothing: when one minimum does not fit, out is left untouched.
bool vg_tile_first(Rectangle area, const float min_w[3], const float min_h[3], Rectangle out[3]) {
    float l = float(int(area.width) / 2), r = area.width - l, h = area.height;
    float t = float(int(h) / 2), b = h - t;
    if (min_w[0] > l || min_h[0] > h || min_w[1] > r || min_h[1] > t || min_w[2] > r || min_h[2] > b) return false;
    out[0] = {area.x, area.y, l, h};
    out[1] = {area.x + l, area.y, r, t};
    out[2] = {area.x + l, area.y + t, r, b};
    return true;
}

menu_fit vg_menu_fit(float list_h, float power_h, float head_h, float room, float arrow_h, float min_list) {
    menu_fit f{};
    room = std::max(room, 0.0f);
    if (list_h + power_h + head_h <= room) {
        f.power_fixed = true;
        f.panel_h = list_h + power_h + head_h;
        f.view_h = f.content_h = list_h;
        return f;
    }
    f.scrolls = true;
    f.panel_h = room;
    float fixed_view = room - head_h - power_h - 2 * arrow_h;
    // With list 300, power 40, head 30, arrows 16 and min_list 100, a room of 300 leaves 198 for
    // the list and the power part stays fixed. A room of 180 leaves only 78, so the power part
    // scrolls with the list: view 118, content 340.
    if (fixed_view >= min_list) {
        f.view_h = fixed_view;
        f.content_h = list_h;
        f.power_fixed = true;
    } else {
        float v = room - head_h - 2 * arrow_h;
        f.view_h = v < 1 ? 0 : v;
        f.content_h = list_h + power_h;
    }
    f.max_scroll = std::max(0.0f, f.content_h - f.view_h);
    return f;
}

float vg_menu_clamp_scroll(const menu_fit *fit, float offset) {
    if (!fit || !fit->scrolls) return 0;
    float o = std::min(offset, fit->max_scroll);
    return o < 0 ? 0 : o;
}

icon_metrics vg_icon_metrics(float s) {
    if (s < 1) return {76, 72, 32, 6};
    if (s > 2) return {152, 144, 64, 12};
    // Doubling a rounded half keeps the third size even. Scale 1.5 gives 114, 108, 48 and 9.
    return {round_half(76 * s), round_half(72 * s), 2 * round_half(16 * s), round_half(6 * s)};
}

// Partial columns are dropped, but the count is at least 1, which the clamp to cols - 1 in
// vg_icon_cell_at relies on.
int vg_icon_cols(Rectangle area, int cell_w) { return cell_w < 1 ? 1 : std::max(1, int(area.width) / cell_w); }

int vg_icon_rows(Rectangle area, int cell_h) { return cell_h < 1 ? 1 : std::max(1, int(area.height) / cell_h); }

Rectangle vg_icon_cell_rect(Rectangle area, int cell_w, int cell_h, int col, int row) {
    return {area.x + float(col * cell_w), area.y + float(row * cell_h), float(cell_w), float(cell_h)};
}

void vg_icon_cell_at(Rectangle area, int cell_w, int cell_h, Vector2 p, int *col, int *row) {
    int cols = vg_icon_cols(area, cell_w), rows = vg_icon_rows(area, cell_h);
    int c = cell_w < 1 ? 0 : int((p.x - area.x) / float(cell_w));
    int r = cell_h < 1 ? 0 : int((p.y - area.y) / float(cell_h));
    if (p.x < area.x) c = 0;
    if (p.y < area.y) r = 0;
    *col = std::clamp(c, 0, cols - 1);
    *row = std::clamp(r, 0, rows - 1);
}

// Pass the moving icon as own so that its present cell counts as free, or -1 for a new icon. On
// false, col and row are not written.
bool vg_icon_free_cell(const int *cols, const int *rows, int count, int own, int want_col, int want_row, int grid_cols,
                       int grid_rows, int *col, int *row) {
    if (grid_cols < 1 || grid_rows < 1) return false;
    want_col = std::clamp(want_col, 0, grid_cols - 1);
    want_row = std::clamp(want_row, 0, grid_rows - 1);
    bool found = false;
    long best = 0;
    // Columns then rows ascending, keeping only a strictly nearer cell: ties stay with the
    // smaller column, then the smaller row.
    for (int c = 0; c < grid_cols; c++)
        for (int r = 0; r < grid_rows; r++) {
            bool held = false;
            for (int i = 0; i < count && !held; i++) held = i != own && cols[i] == c && rows[i] == r;
            if (held) continue;
            // Squared distance in cells, not screen units. If (2, 3) is held and its neighbours
            // are free, (1, 3) wins the tie.
            long d = long(c - want_col) * (c - want_col) + long(r - want_row) * (r - want_row);
            if (!found || d < best) {
                found = true;
                best = d;
                *col = c;
                *row = r;
            }
        }
    return found;
}

Rectangle vg_modal_rect(float screen_w, float screen_h, float bottom_reserve, float top, float want_w, float want_h) {
    float band = screen_h - bottom_reserve - top;
    float h = std::max(1.0f, std::min(want_h, band - 40));
    float w = std::max(1.0f, std::min(want_w, screen_w - 40));
    return {(screen_w - w) * 0.5f, top + (band - h) * 0.5f, w, h};
}

// A cap of 0 or less means no cap. The floor of 16 comes last and overrides both limits.
float vg_tooltip_text_w(float text_w, float screen_w, float margin, float cap) {
    float w = std::min(text_w, screen_w - (2 * margin + 8));
    if (cap > 0 && cap < w) w = cap;
    return std::max(w, 16.0f);
}

Rectangle vg_popup_place(float px, float py, float w, float h, float screen_w, float screen_h) {
    float x = px + 14;
    if (x + w > screen_w) x = screen_w - w;
    float y = py + 18;
    if (y + h > screen_h) {
        // No room below, so it flips above the pointer: at py 590, height 40 and screen height
        // 600, y becomes 546.
        y = py - h - 4;
        if (y + h > screen_h) y = screen_h - h;
    }
    return {std::max(x, 0.0f), std::max(y, 0.0f), w, h};
}

// Call once per frame before the modals begin. The last one begun in the previous frame becomes
// top, since the current frame's last is not yet known.
void vg_modal_top_frame(modal_top_state *s) {
    s->top = s->newest;
    s->newest = 0;
}

void vg_modal_top_begun(modal_top_state *s, uint64_t id) { s->newest = id; }

bool vg_modal_closes(const modal_top_state *s, uint64_t id, bool already_closing, bool outside_or_esc) {
    if (already_closing) return true;
    return outside_or_esc && s->top != 0 && id == s->top;
}

taskbar_fit_result vg_taskbar_fit(int room, int count, int min_slot, int max_slot, int gap) {
    taskbar_fit_result f{};
    if (count <= 0) {
        f.slot_w = max_slot;
        return f;
    }
    int even = (room - gap * (count - 1)) / count;
    if (even >= min_slot) {
        f.shown = count;
        f.slot_w = std::min(even, max_slot);
        return f;
    }
    // One min_slot is set aside for the overflow button. Room 540, 8 windows, minimum 80 and gap 4
    // give 5 slots of 88.
    int fit = std::max(0, (room - min_slot) / (min_slot + gap));
    f.shown = fit < count ? fit : count - 1;
    f.slot_w = f.shown ? std::clamp((room - min_slot - gap * f.shown) / f.shown, min_slot, max_slot) : min_slot;
    f.overflow = true;
    f.more_w = min_slot;
    return f;
}

void vg_taskbar_order(int count, int shown, int focus, int *order) {
    for (int i = 0; i < count; i++) order[i] = i;
    if (shown > 0 && shown < count && focus >= shown && focus < count) {
        // Runs downward so each entry is read before it is overwritten. Six windows, 3 shown and
        // focus 4 give 0, 1, 4, 2, 3, 5.
        for (int i = focus; i > shown - 1; i--) order[i] = order[i - 1];
        order[shown - 1] = focus;
    }
}

bool vg_double_tap(double since_first, float dx, float dy, double max_s, float max_dist) {
    if (since_first < 0 || since_first > max_s) return false;
    return dx * dx + dy * dy <= max_dist * max_dist;
}

// The order of the tests is the priority: the first fact that holds takes the key, and 0 means
// nothing does.
int vg_esc_rung(const esc_facts *f) {
    if (!f) return 0;
    if (f->stop_daemon_question) return 1;
    if (f->net_control_question) return 2;
    if (f->start_menu_open) return 3;
    if (f->more_open) return 4;
    if (f->notif_panel_open) return 5;
    if (f->widget_focus || f->popup_open) return 6;
    if (f->sign_off_airing) return 7;
    if (f->modal_blocks) return 8;
    if (f->window_focused) return 9;
    if (f->back_key) return 10;
    return 0;
}
