// The notification panel's layout, drawing and presses.
#include "client/desktop/vntray.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/nav_model.h"
#include "client/models/notif_tray.h"
#include "client/rl/vcr.h"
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

// Lays out and draws the bell's panel of notifications and acts on presses in it. ntray_layout
// works out the rectangles from the vdesktop record, the client's tray and the bell, and the input
// pass and the draw pass both call it afresh, so a press is tested against the same geometry that
// is drawn. The state kept between frames is notif_open and notif_scroll. vd_ntray_toggle and
// vd_ntray_close change the open flag together with the holding back of toasts, so the panel
// should be opened and closed through them.
constexpr uint32_t k_layer_panel = 9;
// The read and row ids add the row index to their base. The bases lie 0x100 (256) apart and a
// layout holds at most 64 rows, so the two ranges cannot meet.
constexpr vui_widget_id k_id_mark = 0x7A5F0001, k_id_show = 0x7A5F0002, k_id_read = 0x7A5F0100, k_id_row = 0x7A5F0200;

// Half-open on the right and bottom, so a point on the edge two rows share belongs to the lower
// one alone: with rows at 100 to 140 and 140 to 180, y = 140 hits the second. A zero-sized rect
// contains no point.
bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

// The 20 leaves 10 units on either side once panel_button centres the label.
float button_w(const char *label) { return float(vs_text_w_r(label, VS_BODY) + 20); }

// Whole seconds of the system's clock, subtracted against an entry's time_s to get its age.
double wall_s() { return double(std::time(nullptr)); }

// Drawing only; the press itself is acted on in ntray_input. A held button shifts its label one
// unit right and down.
void panel_button(Rectangle r, const char *label, bool pressed) {
    if (pressed) vs_draw_sunken_bevel(r);
    else vs_draw_raised_bevel(r);
    const int off = pressed ? 1 : 0;
    vs_text_r(label, int(r.x + (r.width - float(vs_text_w_r(label, VS_BODY))) / 2) + off,
              int(r.y + (r.height - float(vs_text_h(VS_BODY))) / 2) + off, VS_BODY, vs_rgb(vs_theme_cur()->text));
}

}  // namespace

void vd_ntray_close(vdesktop *d) {
    // A panel that is already closed is left alone, so this does not release toasts it was not
    // holding back.
    if (!d->notif_open) return;
    d->notif_open = false;
    vui_toast_suppress(false);
}

bool vd_ntray_toggle(vdesktop *d) {
    if (d->notif_open) {
        vd_ntray_close(d);
        return false;
    }
    d->notif_open = true;
    d->start_open = false;
    d->more_open = false;
    d->notif_scroll = 0;
    vui_toast_suppress(true);
    return true;
}

void ntray_title(int count, int unread, char *buf, size_t size) {
    // With 2 unread of 5 the title is "Notifications: 2 new of 5"; with none unread it is
    // "Notifications (5)". snprintf cuts a long title to the buffer.
    if (unread <= 0 || count <= 0) std::snprintf(buf, size, "Notifications (%d)", count);
    else std::snprintf(buf, size, "Notifications: %d new of %d", unread, count);
}

ntray_layout_rec ntray_layout(const vdesktop *d, client_state *cs, Rectangle bell) {
    ntray_layout_rec L{};
    const notif_tray *t = cs ? cs->notifs : nullptr;
    // A null client or tray gives count 0, which the rest of the layout accepts. The cap keeps the
    // index within rows and read.
    L.count = t ? std::min<int>(t->count, NTRAY_ROWS) : 0;
    L.unread = t ? nt_unread(t) : 0;
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h());
    const float w = std::min(420.0f, sw - 16);
    const float c = float(vs_metrics()->control_h);
    L.row_h = float(vs_line_h(VS_BODY) + vs_line_h(VS_SMALL) + 8);
    const float head = c + 12, foot = c + 12;
    // Above the taskbar's bell on the desktop; under the bar's bell on the phone.
    const bool under = d->phone;
    const float bottom = under ? sh - 2 : sh - vui_taskbar_h() - 2, top_limit = under ? bell.y + bell.height : d->top_banner + 8;
    // Whole rows that fit between the limits, and at least one. With 500 units between them, head
    // and foot 36 each and rows of 40, 428 / 40 gives 10.
    const int fit = std::max(1, int((bottom - top_limit - head - foot) / L.row_h));
    // An empty tray still gets the height of one row, where the "No notifications." text goes.
    L.shown = std::min(fit, std::max(L.count, 1));
    const float h = float(L.shown) * L.row_h + head + foot;
    float right = std::min(bell.x + bell.width, sw - 4);
    // The panel's right edge follows the bell's, kept 4 from the screen's sides. On a screen 360
    // wide with the bell ending at 356, w is 344 and x is 12.
    float x = std::max(4.0f, right - w);
    L.panel = Rectangle{x, under ? top_limit : bottom - h, w, h};
    L.header = Rectangle{x, L.panel.y, w, head};
    // Without unread entries mark_all stays a zero rect; input and drawing both test unread before
    // using it.
    if (L.unread > 0) {
        const float bw = button_w("Mark all read");
        L.mark_all = Rectangle{x + w - 6 - bw, L.panel.y + 6, bw, c};
    }
    const float sbw = button_w("Show all");
    L.show_all = Rectangle{x + w - 6 - sbw, L.panel.y + h - foot + 6, sbw, c};
    L.list = Rectangle{x + 6, L.panel.y + head, w - 12, float(std::min(L.shown, std::max(L.count, 0))) * L.row_h};
    L.content_h = float(L.count) * L.row_h;
    // Rows give up the scrollbar's width only when the content is taller than the list.
    const float row_w = L.content_h > L.list.height ? L.list.width - float(vs_metrics()->scrollbar_w) : L.list.width;
    const float rbw = button_w("Read");
    for (int i = 0; i < L.count; i++) {
        // All rows are placed, even those scrolled out of sight, so their rects can reach over the
        // header or the foot. Users of them must also test against the list.
        L.rows[i] = Rectangle{L.list.x, L.list.y + float(i) * L.row_h - d->notif_scroll, row_w, L.row_h};
        L.read[i] = Rectangle{L.rows[i].x + row_w - 4 - rbw, L.rows[i].y + (L.row_h - c) / 2, rbw, c};
    }
    return L;
}

bool ntray_input(vdesktop *d, client_state *cs, Rectangle bell) {
    if (!d->notif_open) return false;
    const ntray_layout_rec L = ntray_layout(d, cs, bell);
    const Vector2 m = vin_mouse();
    const bool press = vin_pressed(0) || vin_pressed(1);
    if (!inside(L.panel, m)) {
        // A press on the bell is left alone: closing here would make a toggle run for the same
        // press open the panel again.
        if (!press || inside(bell, m)) return false;
        vd_ntray_close(d);
        return true;
    }
    d->input_taken = true;
    d->cursor = 0;
    // Zero when the rows all fit, which pins the scroll to 0. With 25 rows of 40 and a list 400
    // high, the scroll runs from 0 to 600.
    const float range = std::max(0.0f, L.content_h - L.list.height);
    const int px = vin_scroll_px(3 * L.row_h);
    if (px) d->notif_scroll = std::clamp(d->notif_scroll + float(px), 0.0f, range);
    // From here on only the left button acts. Other input over the panel is still reported as
    // taken, so it does not reach the windows beneath.
    if (!vin_pressed(0) || !cs || !cs->notifs) return true;
    notif_tray *t = cs->notifs;
    if (inside(L.show_all, m)) {
        vd_ntray_close(d);
        nav_ask(cs, "notifications");
        return true;
    }
    if (L.unread > 0 && inside(L.mark_all, m)) {
        nt_read_all(t);
        return true;
    }
    // Keeps a row that is partly scrolled away from answering presses outside the list.
    if (!inside(L.list, m)) return true;
    // The Read buttons are tried before the rows because each lies inside its row; the other way
    // round, marking an entry read would open its target.
    for (int i = 0; i < L.count; i++) {
        const notif_tray_entry &e = t->entries[i];
        if (e.unread && inside(L.read[i], m)) {
            nt_mark_read(t, e.id);
            // The entry's id is cast to a pointer merely to serve as the toast's key; it is not an
            // address to follow.
            vui_toast_dismiss_uid(reinterpret_cast<void *>(uintptr_t(e.id)));
            return true;
        }
    }
    for (int i = 0; i < L.count; i++) {
        if (!inside(L.rows[i], m)) continue;
        char tag[64];
        // The panel closes only when there is a target to go to. Otherwise it stays open, and the
        // press still counts as taken.
        if (nt_open_target(t, t->entries[i].id, tag, sizeof tag) && tag[0]) {
            vd_ntray_close(d);
            nav_ask(cs, tag);
        }
        break;
    }
    return true;
}

void vd_ntray_panel_draw(vdesktop *d, client_state *cs, Rectangle bell) {
    if (!d->notif_open) return;
    const vs_theme *th = vs_theme_cur();
    const ntray_layout_rec L = ntray_layout(d, cs, bell);
    const int layer = vui_layer_begin(vui_layer_key(k_layer_panel, 1), 1);
    vui_layer_rect(L.panel);
    vsh_shadow_window(L.panel, true);
    vs_draw_outer_frame(L.panel);
    vcr_DrawRectangleRec({L.panel.x + 2, L.panel.y + 2, L.panel.width - 4, L.panel.height - 4}, vs_rgb(th->face));
    char title[64];
    ntray_title(L.count, L.unread, title, sizeof title);
    vs_text_r(title, int(L.header.x + 6), int(L.header.y + (L.header.height - float(vs_text_h(VS_BOLD))) / 2), VS_BOLD,
              vs_rgb(th->text));
    const Vector2 m = vin_mouse();
    const bool down = vin_down(0);
    if (L.unread > 0) {
        panel_button(L.mark_all, "Mark all read", down && inside(L.mark_all, m));
        vui_tooltip(k_id_mark, L.mark_all, "Mark every notification read (they stay in the full list)");
    }
    panel_button(L.show_all, "Show all", down && inside(L.show_all, m));
    vui_tooltip(k_id_show, L.show_all, "Open the Notifications window: the full list");
    const notif_tray *t = cs ? cs->notifs : nullptr;
    if (L.count == 0 || !t) {
        vs_text_wrapped_r("No notifications.", int(L.panel.x + 6), int(L.header.y + L.header.height + 4),
                          int(L.panel.width - 12), VS_BODY, vs_rgb(th->text_dim));
    } else {
        // One colour for each level from 0 to 3; the clamp below brings a level outside that range
        // to the nearest end.
        static const Color stripes[4] = {{48, 112, 192, 255}, {64, 160, 64, 255}, {208, 160, 32, 255}, {192, 48, 48, 255}};
        vs_scissor_begin(L.list);
        const double now = wall_s();
        for (int i = 0; i < L.count; i++) {
            const Rectangle r = L.rows[i];
            // Skips rows wholly out of view; a partly visible one is drawn and cut by the scissor.
            // With the list at y 100, rows of 40 and a scroll of 50, row 0 (50 to 90) is skipped
            // and row 1 (90 to 130) is cut.
            if (r.y + r.height <= L.list.y || r.y >= L.list.y + L.list.height) continue;
            const notif_tray_entry &e = t->entries[i];
            const bool has_target = nt_has_target(&e);
            if (inside(r, m) && inside(L.list, m) && !(e.unread && inside(L.read[i], m)))
                vcr_DrawRectangleRec(r, vs_rgb(th->bevel_light));
            Color st = stripes[std::clamp<int>(e.level, 0, 3)];
            if (!e.unread) st.a = 112;
            vcr_DrawRectangleRec({r.x, r.y + 3, 4, r.height - 6}, st);
            // Text stops before the Read button when there is one. For a row at x 0, 400 wide,
            // with a 50-wide button, end is 346 and the room is 320, less the chevron's share if
            // there is a target.
            const float end = e.unread ? L.read[i].x : r.x + r.width;
            float room = end - (r.x + 10) - 16;
            if (has_target) room -= float(vs_text_w_r(">", VS_BOLD) + 4);
            vs_text_fitted(e.text, int(r.x + 10), int(r.y + 4), int(std::max(0.0f, room)), VS_BODY,
                           vs_rgb(e.unread ? th->text : th->text_dim));
            char age[48], line[96];
            nt_age_words(now - e.time_s, age, sizeof age);
            std::snprintf(line, sizeof line, "%s%s", age, has_target ? " · click to open it" : "");
            vs_text_fitted(line, int(r.x + 10), int(r.y + 4 + float(vs_line_h(VS_BODY))), int(std::max(0.0f, room)),
                           VS_SMALL, vs_rgb(th->text_dim));
            if (has_target)
                vs_text_r(">", int(end - 4 - float(vs_text_w_r(">", VS_BOLD)) - (e.unread ? 4 : 0)),
                          int(r.y + (r.height - float(vs_text_h(VS_BOLD))) / 2), VS_BOLD, vs_rgb(th->text_dim));
            if (e.unread) panel_button(L.read[i], "Read", down && inside(L.read[i], m));
            if (i + 1 < L.count)
                vcr_DrawLine(int(r.x + 8), int(r.y + r.height - 1), int(r.x + r.width), int(r.y + r.height - 1),
                             vs_rgb(th->bevel_dark));
        }
        vs_scissor_end();
        // A separate pass that takes only fully visible rows, so a cut-off row's tooltip area
        // cannot extend over the header or the foot.
        for (int i = 0; i < L.count; i++) {
            const Rectangle r = L.rows[i];
            if (r.y < L.list.y || r.y + r.height > L.list.y + L.list.height) continue;
            if (t->entries[i].unread) vui_tooltip(k_id_read + i, L.read[i], "Mark it read: it stays in the full list");
            // The area ends where the Read button starts, so the two tooltips do not overlap. It
            // carries the entry's whole text, which the row may have shortened.
            vui_tooltip(k_id_row + i, {r.x, r.y, (t->entries[i].unread ? L.read[i].x : r.x + r.width) - r.x, r.height},
                        t->entries[i].text);
        }
    }
    vui_layer_end(layer);
}
