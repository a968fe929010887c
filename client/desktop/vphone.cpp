// The phone layout's frame: the top bar, the shown window's page or the home screen, and Back.
#include "client/desktop/vphone.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/core/act_connect.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vntray.h"
#include "client/desktop/vquit.h"
#include "client/desktop/vstart.h"
#include "client/models/nav_model.h"
#include "client/models/station_model.h"
#include "client/models/station_words.h"
#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "common/lent_table.h"

namespace {

// Runs the desktop as one full-screen page at a time. The page is not stored: it is the
// non-minimised window with the highest z, and the home screen shows when there is none.
// vphone_handle_input routes the pointer to the notification panel, the bar or the page;
// vphone_draw then draws the page or the home screen, the bar and the overlays, and applies Back
// last. Both measure the transmit line first, because the content area starts below it. Hooks from
// a lent table fill in parts of the bar and home screen, and each may be absent.
constexpr vui_widget_id k_id_emergency = 0xF40002, k_id_back = 0xF40003, k_id_tx_row = 0xF40007,
                        k_id_presence_row = 0xF40008, k_id_power = 0xF40000 + 32, k_id_program = 0xF40000 + 256;
// The size of the row buffer in draw_home and the limit it passes to vd_menu_rows.
constexpr int k_menu_rows = 104;
// k_programs_top is tied to the EMERGENCY button: 10 above it, its height of 56 and 10 below make
// 76. Change the button's height and this must change too.
constexpr float k_emerg_h = 56, k_programs_top = 76, k_header_h = 30, k_pan_bar_h = 3;
constexpr int k_layer_phone = 13, k_layer_bar = 14;

// Written only by draw_home, and kept while a window is shown, so the home screen comes back at
// the same place. emergency_rect reads it as well.
float s_home_scroll = 0;
// Set by draw_bar and acted on at the end of vphone_draw, so that a window is not closed while the
// frame is still using it.
bool s_back_pressed = false;
// The program's table, lent once at start.
constinit lent_table<vphone_lent> g_phone_table{.name = "vphone_lent"};
// Callers test the table and then the hook they want, as either may be null.
const vphone_lent *phone_table() { return g_phone_table.get(); }
float s_tx_line_h = 0;  // the transmit line's height this frame (0 while the station can transmit)

// Must run before vphone_content_rect in both the input and the draw pass, since that rect is
// built from the height stored here.
void tx_line_measure(client_state *cs) {
    const vphone_lent *t = phone_table();
    s_tx_line_h = t && t->tx_line_h ? t->tx_line_h(cs) : 0;
}

const char *title_or_q(const vd_window *w) {
    const char *t = vwindow_title(w);
    return t[0] ? t : "?";
}

// The next window below the shown one: the non-minimised one with the highest z among the others.
int next_below(const vdesktop *d, int shown) {
    int best = -1;
    for (int i = 0; i < d->count; i++) {
        const vd_window *w = &d->windows[i];
        if (i == shown || w->minimized) continue;
        // The strict comparison lets the lower index win a tie. With z values 5, 9 and 7 the shown
        // window is index 1, and the next below it is index 2.
        if (best < 0 || w->z > d->windows[best].z) best = i;
    }
    return best;
}

// Follows the heading font's height, so rows grow with the text.
float row_h() { return float(vs_text_h(VS_HEADING)) + 20; }

void header(const char *name, float x, float y, uint32_t colour) {
    vs_text_r(name, int(x + 10), int(y + k_header_h - 4 - float(vs_text_h(VS_SMALL))), VS_SMALL, vs_rgb(colour));
}

// A home row: the label at x + 44, a ">" chevron at the right and a divider; its press is the answer.
bool home_row(vui_widget_id id, Rectangle r, const char *label, bool enabled) {
    const vs_theme *th = vs_theme_cur();
    // The tile is evaluated before anything is painted, so the highlight and ink colours match
    // this frame's hover.
    const vui_tile_state t = vui_tile(id, r, enabled);
    uint32_t ink = enabled ? th->text : th->bevel_dark;
    if (enabled && t.hovered) {
        vcr_DrawRectangleRec(r, vs_rgb(th->select));
        ink = th->select_text;
    }
    const float mid = r.y + r.height / 2;
    vs_text_fitted(label, int(r.x + 44), int(mid - float(vs_text_h(VS_HEADING)) / 2), int(r.width - 44 - 24), VS_HEADING,
                   vs_rgb(ink));
    const float cx = r.x + r.width - 18;
    vcr_DrawLineEx({cx, mid - 5}, {cx + 5, mid}, 1, vs_rgb(ink));
    vcr_DrawLineEx({cx + 5, mid}, {cx, mid + 5}, 1, vs_rgb(ink));
    vcr_DrawLine(int(r.x + 44), int(r.y + r.height - 1), int(r.x + r.width), int(r.y + r.height - 1), vs_rgb(th->bevel_dark));
    return t.clicked;
}

// Shared by the drawing and vphone_emergency_hit, so the button scrolls with the list and the hit
// test follows it.
Rectangle emergency_rect(Rectangle c) { return {c.x + 10, c.y + 10 - s_home_scroll, c.width - 20, k_emerg_h}; }

// A program row's icon (the letter tile without one) at x + 14, and its attention badge.
void program_marks(const vcomponent *k, client_state *cs, Rectangle r, const char *title) {
    // Capped so that a large icon stays inside its row.
    const float ic = std::min(float(icon_row_size()), r.height - 2);
    const Rectangle icon{r.x + 14, r.y + (r.height - ic) / 2, ic, ic};
    if (k->icon) icon_draw_fit(icon, k->icon);
    else vd_draw_default_icon(icon, title);
    const int badge = vcomp_badge_value(k, cs);
    if (badge != 0) vui_badge(r.x + r.width - 38 - vui_badge_width(badge) / 2, r.y + r.height / 2, badge, k->badge_urgent);
}

// The home screen: the programs in their start-menu groups, the switches, the operator's presence
// and the power items under EMERGENCY; at most one action runs after it is drawn, EMERGENCY
// first, then a program, then a power item (the switch rows act at once).
void draw_home(vdesktop *d, client_state *cs, Rectangle c) {
    const vs_theme *th = vs_theme_cur();
    const float h = row_h();
    vs_scissor_begin(c);
    const Rectangle e = emergency_rect(c);
    // The click is only noted here; it is acted on after the whole screen is drawn.
    const bool emergency = vui_tile(k_id_emergency, e, true).clicked;
    vcr_DrawRectangleRec(e, Color{192, 16, 16, 255});
    vs_draw_outer_frame(e);
    const int tw = vs_text_w_r("EMERGENCY", VS_TITLE);
    vs_text_r("EMERGENCY", int(e.x + (e.width - float(tw)) / 2), int(e.y + (e.height - float(vs_text_h(VS_TITLE))) / 2),
              VS_TITLE, vs_rgb(th->select_text));
    // y is a screen position with the scroll already taken off, and every block below moves it
    // down by what it used.
    float y = c.y + k_programs_top - s_home_scroll;
    // Remembered rather than opened in the loop, because opening a window changes the desktop
    // while its rows are being drawn.
    int program = -1;
    vd_menu_row rows[k_menu_rows];
    const int n = vd_menu_rows(d, rows, k_menu_rows);
    for (int i = 0; i < n; i++) {
        if (rows[i].kind != VSTART_ROW_PROGRAM) {
            const char *name = rows[i].name ? rows[i].name : "";
            header(name, c.x, y, std::strcmp(name, "Emergency") == 0 ? th->tone_bad : th->text_dim);
            y += k_header_h;
            continue;
        }
        const int ci = rows[i].component;
        // An index outside the component list gives a disabled row titled "?". The later lookup by
        // program relies on a disabled tile reporting no click.
        const vcomponent *k = ci >= 0 && ci < d->n_components ? d->components[ci] : nullptr;
        const char *title = k && k->title && k->title[0] ? k->title : "?";
        const Rectangle r{c.x, y, c.width, h};
        if (home_row(k_id_program + ci, r, title, k != nullptr)) program = ci;
        if (k) program_marks(k, cs, r, title);
        y += h;
    }
    header("Switches", c.x, y, th->text_dim);
    y += k_header_h;
    const Rectangle tx{c.x, y, c.width, h};
    const vphone_lent *t = phone_table();
    // The row is enabled only when the hook exists, and the call below relies on that.
    const bool can_press = t && t->switch_press;
    const char *words = t && t->switch_words ? t->switch_words(cs) : "Transmit";
    if (home_row(k_id_tx_row, tx, words, can_press)) t->switch_press(cs);
    if (t && t->switch_glyph) t->switch_glyph(cs, {tx.x + 14, tx.y + (h - 26) / 2, 26, 26});
    y += h;
    // Shown only while connected; otherwise the rows after it move up.
    if (cs && cs->link_state == ZC_CONNECTED) {
        // A missing station record counts as not present, so a press then asks for presence to be
        // turned on.
        const bool present = cs->station && cs->station->operator_present;
        char line[96];
        std::snprintf(line, sizeof line, "Operator: %s", ss_presence_words(present));
        const Rectangle pr{c.x, y, c.width, h};
        if (home_row(k_id_presence_row, pr, line, true)) act_set_operator_presence(cs, !present);
        if (t && t->presence_glyph) t->presence_glyph({pr.x + 14, pr.y + (h - 18) / 2, 18, 18}, present);
        y += h;
    }
    // An untitled gap, one header high, sets the power items apart.
    y += k_header_h;
    int power = -1;
    for (int i = 0; i < vd_power_count(); i++) {
        const Rectangle r{c.x, y, c.width, h};
        // Power ids start at 0xF40020 and program ids at 0xF40100, which leaves room for 224 power
        // items before they would overlap.
        if (home_row(k_id_power + i, r, vd_power_label(i), vd_power_enabled(cs, i))) power = i;
        vd_power_icon(i, {r.x + 14, r.y + (h - 16) / 2, 16, 16});
        y += h;
    }
    vs_scissor_end();
    // The scroll area's content: 10 more below the last power item.
    const float total = y + 10 + s_home_scroll - c.y;
    // Skipped when the input pass gave the pointer to something else. The new offset shows from
    // the next frame, as this one's rows are already placed.
    if (!d->input_taken && CheckCollisionPointRec(vin_pos(), c)) {
        vin_scroll_surface(c);
        s_home_scroll = std::clamp(s_home_scroll + float(vin_scroll_px(h)), 0.0f, std::max(0.0f, total - c.height));
    }
    if (emergency)
        nav_ask(cs, "emergency:declare");
    else if (program >= 0)
        vdesktop_open(d, d->components[program]);
    else if (power >= 0)
        vd_power_activate(d, cs, power);
}

// The transmit line under the bar, while the station cannot transmit.
void draw_tx_line(vdesktop *d, client_state *cs) {
    // Draws nothing unless there is both a height and a hook, so a reserved strip and its drawing
    // go together.
    if (s_tx_line_h <= 0 || !phone_table() || !phone_table()->tx_line_draw) return;
    phone_table()->tx_line_draw(cs, {0, d->top_banner + VPHONE_BAR_H, float(vs_screen_w()), s_tx_line_h});
}

// The top bar: the program's right end (bell, status icons, switch, Abort), then Back and the
// title on a window, or "Zevra" and the station's identity on the home screen.
void draw_bar(vdesktop *d, client_state *cs, int shown) {
    const vs_theme *th = vs_theme_cur();
    const float t = d->top_banner, w = float(vs_screen_w());
    const Rectangle bar{0, t, w, VPHONE_BAR_H};
    vcr_DrawRectangleRec(bar, vs_rgb(th->select));
    vcr_DrawLine(0, int(t + VPHONE_BAR_H - 1), int(w), int(t + VPHONE_BAR_H - 1), vs_rgb(th->frame));
    // The hook's result is taken as the x where the right-hand items begin, and titles stop 6
    // before it. Without the hook the whole width is free.
    const float right = (phone_table() && phone_table()->bar_right ? phone_table()->bar_right(d, cs, bar) : w) - 6;
    const float mid = t + (VPHONE_BAR_H - float(vs_text_h(VS_HEADING))) / 2;
    if (shown < 0) {
        // Zeroed so that the title is still a valid string when there is no identity hook.
        char ident[128] = {}, title[160];
        if (phone_table() && phone_table()->ident_text) phone_table()->ident_text(cs, ident, sizeof ident);
        std::snprintf(title, sizeof title, "Zevra  %s", ident);
        if (right - 12 > 0) vs_text_fitted(title, 12, int(mid), int(right - 12), VS_HEADING, vs_rgb(th->select_text));
        return;
    }
    const char *title = title_or_q(&d->windows[shown]);
    // The 102 is the wide Back button's 96 plus a gap of 6. With right at 300, a title of 190 fits
    // the 198 left and Back keeps its label; one of 210 does not, so Back shrinks to 44 and the
    // title gets 250.
    const bool wide = float(vs_text_w_r(title, VS_HEADING)) <= right - 102;
    const Rectangle back{0, t, wide ? 96.0f : 44.0f, VPHONE_BAR_H};
    const vui_tile_state b = vui_tile(k_id_back, back, true);
    if (b.hovered) vcr_DrawRectangleRec(back, vs_rgb(th->accent));
    const Color ink = vs_rgb(th->select_text);
    vcr_DrawLineEx({20, t + 17}, {14, t + 24}, 2, ink);
    vcr_DrawLineEx({14, t + 24}, {20, t + 31}, 2, ink);
    // The label runs from 26 to 94 at most, inside the 96-wide button.
    if (wide)
        vs_text_fitted(vphone_back_name(d), 26, int(t + (VPHONE_BAR_H - float(vs_text_h(VS_SMALL))) / 2), 68, VS_SMALL, ink);
    if (b.clicked) s_back_pressed = true;
    const float tx = back.width + 6;
    if (right - tx > 0) vs_text_fitted(title, int(tx), int(mid), int(right - tx), VS_HEADING, ink);
}

}  // namespace

// Passing -1 leaves no window out, so this is the topmost one; a result of -1 means the home
// screen.
int vphone_shown(const vdesktop *d) { return next_below(d, -1); }

// Empty on the home screen, where there is nothing to go back from.
const char *vphone_back_name(const vdesktop *d) {
    const int shown = vphone_shown(d);
    if (shown < 0) return "";
    const int next = next_below(d, shown);
    return next < 0 ? "Home" : title_or_q(&d->windows[next]);
}

void vphone_back(vdesktop *d, client_state *cs) {
    const int shown = vphone_shown(d);
    if (shown < 0) return;
    vd_window *w = &d->windows[shown];
    const vcomponent *k = w->component;
    // The kind handles Back itself while it shows a page within its window.
    if (k && k->draw_phone && k->phone_back && k->phone_back(w, cs)) return;
    // Nothing here chooses the next page: once this window is gone or minimised, vphone_shown
    // finds the one below it or the home screen.
    vdesktop_close_by_operator(d, shown);
}

void vphone_lend(const vphone_lent *t) { g_phone_table.install(t); }

// On a screen 360 wide the cell runs from 304 to 356. Input and drawing both pass this rect to the
// notification panel, so they lay it out alike.
Rectangle vphone_bell_rect(const vdesktop *d) { return {float(vs_screen_w()) - 56, d->top_banner, 52, VPHONE_BAR_H}; }

// Relies on tx_line_measure having run in this pass. The height stops at 0 on a screen too short
// for the bar and the line.
Rectangle vphone_content_rect(const vdesktop *d) {
    const float top = d->top_banner + VPHONE_BAR_H + s_tx_line_h;
    return {0, top, float(vs_screen_w()), std::max(0.0f, float(vs_screen_h()) - top)};
}

bool vphone_emergency_hit(const vdesktop *d, Vector2 p) {
    if (vphone_shown(d) >= 0) return false;
    const Rectangle c = vphone_content_rect(d);
    // Both tests are needed because the button can scroll up behind the bar. At a scroll of 40 it
    // spans c.y - 30 to c.y + 26, and only the lower 26 units count.
    return CheckCollisionPointRec(p, c) && CheckCollisionPointRec(p, emergency_rect(c));
}

Rectangle vphone_page_rect(vd_window *w, Rectangle content) {
    // A kind with its own phone drawing gets the content area as it is, and pan_x is left
    // untouched.
    if (!w->component || w->component->draw_phone) return content;
    const float page_w = std::max(content.width, float(std::max(0, w->component->min_w)));
    // Also writes the clamped offset back to the window. With content 360 wide, a min_w of 600 and
    // pan_x at 300, the offset becomes 240 and the page starts at x = -240, showing its right end.
    w->pan_x = std::clamp(w->pan_x, 0.0f, page_w - content.width);
    return {content.x - w->pan_x, content.y, page_w, content.height};
}

Rectangle vphone_pan_bar(const vd_window *w, Rectangle visible, float page_w) {
    const float vw = visible.width;
    // A page that fits gets a bar of zero width, which also keeps the divisions below away from
    // zero.
    if (page_w <= vw || vw <= 0) return {visible.x, visible.y + visible.height - k_pan_bar_h, 0, k_pan_bar_h};
    // The bar's share of the view equals the view's share of the page. For 360 of 600 it is 216
    // long, and a pan of 120 out of 240 puts it 72 from the left.
    const float len = vw * vw / page_w;
    const float x = visible.x + (vw - len) * std::clamp(w->pan_x, 0.0f, page_w - vw) / (page_w - vw);
    return {x, visible.y + visible.height - k_pan_bar_h, len, k_pan_bar_h};
}

void vphone_pan_by(vd_window *w, float dx, Rectangle visible, float page_w) {
    // dx is the pointer's movement, so it is subtracted: a finger moving 30 to the right lowers
    // the pan by 30 and the page follows it.
    w->pan_x = std::clamp(w->pan_x - dx, 0.0f, std::max(0.0f, page_w - visible.width));
}

Rectangle vphone_pan_begin(vd_window *w, Rectangle r, float content_w) {
    // Content that fits opens no scissor and drops any old offset.
    if (content_w <= r.width) {
        w->pan_x = 0;
        return r;
    }
    w->pan_x = std::clamp(w->pan_x, 0.0f, content_w - r.width);
    vs_scissor_begin(r);
    return {r.x - w->pan_x, r.y, content_w, r.height};
}

void vphone_pan_end(vd_window *w, Rectangle r, Rectangle page) {
    // Must reach the same answer as the test in vphone_pan_begin, or the scissor calls go out of
    // balance. Pass the same r and the page rect that call returned.
    if (page.width <= r.width) return;
    vs_scissor_end();
    // The sideways scroll of a finger on the rect's surface moves the page.
    if (CheckCollisionPointRec(vin_pos(), r)) {
        vin_scroll_surface(r);
        vphone_pan_by(w, vin_take_scroll_x(), r, page.width);
    }
    vcr_DrawRectangleRec(vphone_pan_bar(w, r, page.width), vs_rgb(vs_theme_cur()->accent));
}

void vphone_draw(vdesktop *d, client_state *cs) {
    const vs_theme *th = vs_theme_cur();
    const float sw = float(vs_screen_w()), sh = float(vs_screen_h());
    // Measured again here, because the content rect, the bar's layer and the transmit line all use
    // the height in this frame.
    tx_line_measure(cs);
    vui_begin_frame();
    vcr_DrawRectangleRec({0, 0, sw, sh}, vs_rgb(th->face));
    const Rectangle c = vphone_content_rect(d);
    // Toasts and dialogs are kept below the bar and the transmit line by these two calls.
    vui_toast_top_set(c.y + 8);
    vui_modal_set_top(c.y);
    const int shown = vphone_shown(d);
    const vcomponent *comp = shown >= 0 ? d->windows[shown].component : nullptr;
    // comp is null on the home screen, so going home from a window counts as a change too.
    if (comp != d->phone_shown) {
        // The kind that left the screen hears of it while its window stays open (minimising said so already).
        const vcomponent *left = d->phone_shown;
        if (left && left->on_hide) {
            // Looked up again by id, as the window may have closed since the last frame; a
            // negative index means there is nothing left to tell.
            const int was = vdesktop_find(d, left->id);
            if (was >= 0 && !d->windows[was].minimized) left->on_hide(&d->windows[was]);
        }
        d->phone_shown = comp;
    }
    // Cleared for all windows first, so at most the shown one is marked focused and in view.
    for (int i = 0; i < d->count; i++) d->windows[i].focused = d->windows[i].in_view = false;
    const int layer = vui_layer_begin(vui_layer_key(k_layer_phone, reinterpret_cast<uintptr_t>(comp)), 1);
    vui_layer_rect(c);
    // Stops the page's widgets and the home rows from reacting to a pointer that the input pass
    // has already given to the panel or the bar.
    vui_set_input_blocked(d->input_taken);
    if (shown < 0) {
        draw_home(d, cs, c);
    } else {
        vd_window *w = &d->windows[shown];
        w->focused = w->in_view = true;
        if (comp && comp->draw) {
            const Rectangle page = vphone_page_rect(w, c);
            vs_scissor_begin(c);
            if (comp->draw_phone)
                comp->draw_phone(w, cs, page);
            else
                comp->draw(w, cs, page);
            vs_scissor_end();
            if (page.width > c.width) {
                // A finger's sideways scroll pans the page, and so does a mouse dragging it.
                if (!d->input_taken && CheckCollisionPointRec(vin_pos(), c)) {
                    // A swipe takes precedence; without one, the mouse's movement counts only
                    // while the left button is held.
                    const float swipe = vin_take_scroll_x();
                    vphone_pan_by(w, swipe != 0 ? swipe : vin_down(0) ? vin_delta().x : 0, c, page.width);
                }
                vcr_DrawRectangleRec(vphone_pan_bar(w, c, page.width), vs_rgb(th->accent));
            }
        }
    }
    // Has to be lifted before the bar is drawn: vphone_handle_input marks input as taken when the
    // pointer is over the bar, and Back would otherwise be blocked.
    vui_set_input_blocked(false);
    vui_layer_end(layer);
    const int bar = vui_layer_begin(vui_layer_key(k_layer_bar, 0), 1);
    vui_layer_rect({0, d->top_banner, sw, VPHONE_BAR_H + s_tx_line_h});
    // Cleared just before draw_bar may set it, so a press counts for one frame only.
    s_back_pressed = false;
    draw_bar(d, cs, shown);
    draw_tx_line(d, cs);
    vui_layer_end(bar);
    vd_ntray_panel_draw(d, cs, vphone_bell_rect(d));
    vquit_draw(d, cs);
    if (d->draw_above) d->draw_above(cs);
    vui_end_frame();
    // Runs after the frame has ended, when no drawing still refers to the window that Back may
    // close.
    if (shown >= 0 && s_back_pressed) vphone_back(d, cs);
}

void vphone_handle_input(vdesktop *d, client_state *cs) {
    tx_line_measure(cs);
    // Windows are not dragged in this layout, so a drag left over from the desktop layout is
    // dropped; the start menu is closed likewise.
    d->drag.mode = VD_DRAG_NONE;
    if (d->start_open) vstart_close(d);
    // Becomes -1 on the home screen, which is tested further down.
    d->focus = vphone_shown(d);
    // The open panel is asked first because it lies over the page and may cover the content area.
    if (ntray_input(d, cs, vphone_bell_rect(d))) {
        d->input_taken = true;
        return;
    }
    const Rectangle c = vphone_content_rect(d);
    // The bar and the transmit line are outside the content, so a pointer there is marked taken
    // and the page's on_pointer does not see it.
    if (!CheckCollisionPointRec(vin_pos(), c)) {
        d->input_taken = true;
        return;
    }
    // The home screen's rows handle their own presses while draw_home runs.
    if (d->focus < 0) return;
    vd_window *w = &d->windows[d->focus];
    // Gets the same panned rect that drawing uses, so a position on a shifted page matches what is
    // seen there.
    if (w->component && w->component->on_pointer) w->component->on_pointer(w, cs, vphone_page_rect(w, c));
}
