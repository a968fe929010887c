// The tray's state, cells, presses and the status line; the beacon strip.
#include "client/tray.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/actions/act_emergency.h"
#include "client/applets/window/applet_windows.h"
#include "client/beacon_strip.h"
#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_cmd.h"
#include "client/core/client_prefs.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vntray.h"
#include "client/desktop/vphone.h"
#include "client/desktop/vtaskbar.h"
#include "client/models/clock_text.h"
#include "client/models/emergency_model.h"
#include "client/models/levels_model.h"
#include "client/models/notif_tray.h"
#include "client/models/outbox_model.h"
#include "client/models/station_model.h"
#include "client/models/station_words.h"
#include "client/nav.h"
#include "client/core/reconnect.h"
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
#include "client/toolkit/vui_widgets.h"
#include "client/windows/mail_logic.h"
#include "client/windows/ui_rows.h"
#include "client/models/access_words.h"
#include "client/models/accounts_model.h"
#include "client/models/emergency_incidents.h"

namespace {


// The tray's state, rebuilt by each measuring pass.
struct tray_state {
    // The defaults stand for a tray without a client: transmit unknown, the red light, and the
    // third lamp set, which makes draw_meter show its "no audio" patch.
    int tx = TW_TX_UNKNOWN;
    int light = RC_LIGHT_RED;
    bool lamps[3] = {false, false, true};
    int emergency_light = 0, emergency_count = 0;
    char mail[16] = {}, chat[16] = {}, emergency[32] = {};
    char ident[128] = {};
    bool abortable = false;
    // The width each cell asks for, indexed by its TW_ number; 0 leaves the cell out.
    int widths[TW_PARTS] = {};
    // The widths tw_fit granted. Placing and drawing go by these and not by the wanted widths, so
    // a cell may be narrower than its words.
    int fitted[TW_PARTS] = {};
    int total = 0;
} s_tray;

// Bases for ranges of ids 0x100 apart. Cells add their TW_ number; the presence switch uses its
// base as it is and the status parts add 1 to 12, so a longer parts array must still end below the
// strip's base.
constexpr vui_widget_id k_id_cell = 0x7A5D0000, k_id_presence = 0x7A5D0100, k_id_strip = 0x7A5D0200;

int l0(const char *t) { return vs_text_w_r(t, VS_SMALL); }
int l1(const char *t) { return vs_text_w_r(t, VS_BODY); }
int l2(const char *t) { return vs_text_w_r(t, VS_BOLD); }

// The right and bottom edges are left out, so a point on the border of two touching rectangles
// belongs to one of them.
bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

// The one place where the link's colour is decided for the tray and the phone; without a client it
// is red. The null argument means that the light's words are not wanted here.
int link_light(client_state *cs) {
    if (!cs) return RC_LIGHT_RED;
    return rc_light(cs->link_state, cs->resume_elapsed_ms, cs->reconnect.reconnecting, nullptr);
}

// Stricter than being connected: the light must be green as well. What the station last reported,
// such as its activity or transmit setting, is shown as current only when this holds.
bool green(client_state *cs) { return cs && cs->link_state == ZC_CONNECTED && link_light(cs) == RC_LIGHT_GREEN; }

// Why the link is down (TW_DOWN_*): a refused sign-in, nothing answering, no station chosen.
int link_down(const client_state *cs) {
    return cs ? tw_link_down(cs->link_state, cs->host[0] != 0) : TW_DOWN_NO_STATION;
}

// The identity cell's link words: with the red light, why the link is down.
const char *link_words(const client_state *cs, int light) {
    return light == RC_LIGHT_RED ? tw_link_down_words(link_down(cs)) : tw_link_words(light);
}

// The chat count is the chat applet's badge (a stopped applet's mark counts as none).
int tray_unread_chat(client_state *cs) { return std::max(0, applets_chat_badge(cs)); }

// The emergency light: 0 none, 1 drill, 2 unconfirmed, 3 real, from the open calls heard and this
// station's own call (a drill heard lights it as drill), as its tooltip counts them.
int tray_emergency_light(client_state *cs, int *count) {
    *count = 0;
    if (!cs || !cs->emergency) return 0;
    return emergency_incidents_light(cs->emergency, count);
}

// Fills label with the zone's name, or with one made from the offset when the first call leaves
// the label empty.
void clock_zone(char *label, size_t size, int64_t now_s) {
    const int64_t off = ct_tray_local_offset(now_s, label, size);
    if (!label[0]) ct_offset_name(off, label, size);
}

// Measured from sample lines and not from the running time, so the cell keeps its width while the
// seconds change. The widest of the three lines counts, plus 16 for the sides.
int clock_width() {
    char zone[32] = {};
    clock_zone(zone, sizeof zone, int64_t(std::time(nullptr)));
    char a[64];
    std::snprintf(a, sizeof a, "00:00:00 %s", zone);
    return std::max({l0(a), l0("00:00:00 Z"), l0("Wed 30 May")}) + 16;
}

void text_centred(const char *t, Rectangle r, int role, Color c) {
    vs_text_r(t, int(r.x + (r.width - float(vs_text_w_r(t, role))) / 2), int(r.y + (r.height - float(vs_text_h(role))) / 2),
              role, c);
}

// ---- cells ----

// The frame that last drew the clock: while it shows, the loop wakes for each new second.
int32_t s_clock_frame = -1;
// Means something only while s_clock_frame is the current frame; the two readers further down
// check that first.
Rectangle s_clock_rect{};

void draw_clock(Rectangle r) {
    s_clock_frame = vui_frame_no();
    s_clock_rect = r;
    const vs_theme *th = vs_theme_cur();
    vs_draw_sunken_bevel(r);
    const int mode = act_display_cfg()->tray_clock;
    const int64_t now = int64_t(std::time(nullptr));
    char zone[32] = {};
    const int64_t off = ct_tray_local_offset(now, zone, sizeof zone);
    if (!zone[0]) ct_offset_name(off, zone, sizeof zone);
    char a[48], b[48];
    ct_tray_lines(mode, now, off, zone, a, sizeof a, b, sizeof b);
    const float lh = float(vs_text_h(VS_SMALL));
    // Two lines with three equal gaps: a cell 36 high with lines of 12 gives gaps of 4, so the
    // lines start at 4 and 20. In a cell too low for both the gap stays at 0 instead of going
    // negative.
    const float gap = std::max(0.0f, (r.height - 2 * lh) / 3);
    vs_text_r(a, int(r.x + (r.width - float(l0(a))) / 2), int(r.y + gap), VS_SMALL, vs_rgb(th->text));
    vs_text_r(b, int(r.x + (r.width - float(l0(b))) / 2), int(r.y + 2 * gap + lh), VS_SMALL, vs_rgb(th->text));
    // Static, as in the other cells, so the pointer handed to vui_tooltip stays valid after this
    // function has returned.
    static char tip[200];
    tray_clock_tip(mode, zone, tip, sizeof tip);
    vui_tooltip(k_id_cell + TW_CLOCK, r, tip);
    // The new mode is stored and saved at once, but this frame was drawn with the old one; the
    // other lines appear with the next frame.
    if (vui_tile(k_id_cell + TW_CLOCK, r, true).clicked) {
        act_display_cfg()->tray_clock = ct_tray_next(mode);
        act_display_cfg_save();
    }
}

void draw_identity(client_state *cs, Rectangle r) {
    const vs_theme *th = vs_theme_cur();
    vs_draw_sunken_bevel(r);
    // Indexed by the light's value, so the order here has to follow the RC_LIGHT_ constants:
    // green, amber, red.
    const Color lights[3] = {{32, 176, 48, 255}, {232, 160, 32, 255}, {208, 32, 32, 255}};
    const int light = s_tray.light;
    vcr_DrawCircleV({r.x + 10, r.y + r.height / 2}, 5, lights[light]);
    vcr_DrawCircleLinesV({r.x + 10, r.y + r.height / 2}, 5, vs_rgb(th->frame));
    const char *words = link_words(cs, light);
    // The text is not shortened to the fitted cell, so the clip keeps a long identity with its
    // link words from running over the next cell.
    vs_scissor_begin({r.x + 2, r.y, r.width - 4, r.height});
    const int y = int(r.y + (r.height - float(vs_text_h(VS_BODY))) / 2);
    int x = int(r.x + 18);
    const int need = l1(s_tray.ident) + (words[0] ? l1(" · ") + l1(words) : 0);
    // Centres the text in the room right of the lamp when there is some to spare: in a cell 200
    // wide a text of 100 has 178, so it moves 39 to the right. A text too long starts right after
    // the lamp and is clipped at its end.
    if (need < int(r.width) - 18 - 4) x += (int(r.width) - 18 - 4 - need) / 2;
    // With role badges shown and the link up, the identity carries the role and takes its colour.
    const bool badge = cs && cs->link_state == ZC_CONNECTED && rv_shows_role_badge(rv_posture(cs->posture));
    vs_text_r(s_tray.ident, x, y, VS_BODY, badge ? ui_role_color(cs->role) : vs_rgb(th->text));
    x += l1(s_tray.ident);
    if (words[0]) {
        vs_text_r(" · ", x, y, VS_BODY, vs_rgb(th->text));
        x += l1(" · ");
        vs_text_r(words, x, y, VS_BODY, vs_rgb(light == RC_LIGHT_AMBER ? th->tone_warn : th->tone_bad));
    }
    vs_scissor_end();
    static char tip[640];
    char access[320] = {};
    if (cs && green(cs))
        rv_access_text(rv_posture(cs->posture), rv_role(cs->role), cs->account, cs->guest, cs->client_name, access,
                       sizeof access);
    const char *light_words = "";
    // The light itself is already known from the measuring pass; this second call is made for the
    // sentence it writes into light_words.
    if (cs) rc_light(cs->link_state, cs->resume_elapsed_ms, cs->reconnect.reconnecting, &light_words);
    else rc_light(0, -1, false, &light_words);
    // A reason for being down is looked up only with the red light. For any other light
    // TW_DOWN_OTHER leaves the sentence from rc_light in place.
    const int down = light == RC_LIGHT_RED ? link_down(cs) : TW_DOWN_OTHER;
    if (down != TW_DOWN_OTHER) light_words = tw_link_down_words(down);
    tray_ident_tip(light, down, cs ? cs->station_callsign : "", access, light_words,
                   cs ? cs->host : "127.0.0.1", cs ? cs->port : 8488u, tip, sizeof tip);
    vui_tooltip(k_id_cell + TW_IDENTITY, r, tip);
    if (cs && vui_tile(k_id_cell + TW_IDENTITY, r, true).clicked) client_navigate(cs, "station");
}

// The raised hand of the transmit switch, 16 units, turned by deg about a point below its centre.
void inhibit_glyph(Rectangle r, bool inhibited, double deg) {
    const Color c = inhibited ? Color{232, 160, 32, 255} : Color{48, 176, 64, 255};
    const Color f = vs_rgb(vs_theme_cur()->frame);
    const float cx = r.x + 8, cy = r.y + 15;
    // Turns a point about the pivot. As y grows downwards a positive angle turns clockwise: at 90
    // degrees a point straight above the pivot ends up to its right.
    const float a = float(deg * M_PI / 180.0), ca = std::cos(a), sa = std::sin(a);
    auto rot = [&](float x, float y) {
        const float dx = x - cx, dy = y - cy;
        return Vector2{cx + dx * ca - dy * sa, cy + dx * sa + dy * ca};
    };
    const float boxes[3][4] = {{r.x + 4, r.y + 7, 8, 8}, {r.x + 4, r.y + 2, 8, 5}, {r.x + 12, r.y + 8, 3, 4}};
    for (const auto &b : boxes) {
        const Vector2 p1 = rot(b[0], b[1]), p2 = rot(b[0] + b[2], b[1]), p3 = rot(b[0] + b[2], b[1] + b[3]),
                      p4 = rot(b[0], b[1] + b[3]);
        // A turned box is no longer a plain rectangle, so it is filled as two triangles and
        // outlined edge by edge. Both triangles run counter-clockwise on the screen, the order
        // raylib needs to draw them.
        vcr_DrawTriangle(p1, p4, p3, c);
        vcr_DrawTriangle(p1, p3, p2, c);
        vcr_DrawLineV(p1, p2, f);
        vcr_DrawLineV(p2, p3, f);
        vcr_DrawLineV(p3, p4, f);
        vcr_DrawLineV(p4, p1, f);
    }
}

const char *const k_no_entry =
    " The no-entry sign: Settings > Radio > Relay policy is listen only, so the station transmits nothing but its own "
    "distress call whatever the switch says; the switch does not lift it.";

// Writes one sentence per transmit state. Only with the switch on is ss_blocking_why asked,
// because there something else may still hold the station back; its reason is then put into the
// sentence. The note about the no-entry sign is added in the on and the listen only states when
// mark is set.
void tray_switch_tip(client_state *cs, int st, bool mark, char *buf, size_t size) {
    const char *no_entry = mark ? k_no_entry : "";
    if (st == TW_TX_ON) {
        char why[160] = {}, tag[48], tip[8];
        const bool blocked = cs && ss_blocking_why(cs, why, sizeof why, tag, sizeof tag, tip, sizeof tip);
        std::snprintf(buf, size,
                      "Transmit on: the switch lets the station transmit.%s%s%s Click to switch to listen only (this also "
                      "holds your own distress call: Zevra asks first if one of your emergency transmissions is going out; "
                      "with an exchange under way it finishes that first). Right-click: Set up the station.",
                      blocked ? " The station still cannot transmit now: " : "", blocked ? why : "", no_entry);
    } else if (st == TW_TX_LISTEN) {
        std::snprintf(buf, size,
                      "Listen only: transmit is switched off. Inhibit also holds your own distress call, its repeats, an "
                      "all-clear and an acknowledgment; Zevra asks before lifting it.%s Click to let this station transmit. "
                      "Right-click: Set up the station.",
                      no_entry);
    } else if (st == TW_TX_FINISHING) {
        std::snprintf(buf, size,
                      "Finishing first: you asked for Inhibit while an exchange is in progress. Zevra finishes it, starts "
                      "nothing new, then stops transmitting. Click again to stop at the next frame. Right-click: Set up the "
                      "station.");
    } else {
        std::snprintf(buf, size,
                      "Transmit: not known until the client is connected and the station has sent its settings, so a "
                      "click sends nothing. Right-click: Set up the station.");
    }
}

void draw_switch(client_state *cs, Rectangle r) {
    const vs_theme *th = vs_theme_cur();
    vs_draw_raised_bevel(r);
    const int st = s_tray.tx;
    vd_draw_inhibit_glyph({r.x + 6, r.y + (r.height - 16) / 2, 16, 16}, cs);
    // A cell squeezed to 32 units or less shows the glyph alone; the words start at 28.
    if (r.width > 32) {
        const uint32_t tone = st == TW_TX_ON ? th->tone_ok : (st == TW_TX_UNKNOWN ? th->text_dim : th->tone_warn);
        vs_text_r(tw_tx_words(st), int(r.x + 6 + 16 + 6), int(r.y + (r.height - float(vs_text_h(VS_BODY))) / 2), VS_BODY,
                  vs_rgb(tone));
    }
    const bool listen_only = cs && cs->station && std::strcmp(cs->station->relay_policy, "listen_only") == 0;
    if (tw_tx_policy_mark(st, listen_only)) {
        vd_draw_refused_mark({r.x + r.width - 18, r.y + (r.height - 14) / 2, 14, 14}, vs_rgb(th->tone_warn));
    }
    static char tip[1024];  // the longest sentences with a blocking reason and the no-entry note
    tray_switch_tip(cs, st, tw_tx_policy_mark(st, listen_only), tip, sizeof tip);
    vui_tooltip(k_id_cell + TW_SWITCH, r, tip);
    // Without a client the tile is disabled. With one, the state still decides: a click in a state
    // for which tw_tx_click_sends says no does nothing.
    if (vui_tile(k_id_cell + TW_SWITCH, r, cs != nullptr).clicked && tw_tx_click_sends(st)) act_tx_switch_press(cs, tw_tx_press(st));
    // The right button is read directly, by position, and works in any transmit state as long as
    // there is a client.
    if (cs && vin_pressed(1) && inside(r, vin_pos())) client_navigate(cs, "first_run");
}

void draw_meter(client_state *cs, Rectangle r) {
    const vs_theme *th = vs_theme_cur();
    vs_draw_sunken_bevel(r);
    level_bars bars{};
    if (cs && cs->levels) cs_level_bars(cs->levels, GetTime(), &bars);
    const float lh = float(vs_text_h(VS_SMALL));
    const float row_h = r.height / 2;
    const char *labels[2] = {"RX", "TX"};
    // Both tracks start after the width of "RX", so the two bars line up although the labels
    // differ in width.
    const float track_x = r.x + float(l0("RX")) + 14, track_w = r.x + r.width - 5 - track_x;
    const float bar_h = std::max(3.0f, lh - 4);
    for (int k = 0; k < 2; k++) {
        const float y = r.y + row_h * float(k);
        const bool on = s_tray.lamps[k];
        const Rectangle lab{r.x + 4, y + (row_h - lh) / 2, float(l0(labels[k])) + 4, lh};
        if (on) vcr_DrawRectangleRec(lab, k == 0 ? Color{32, 160, 48, 255} : Color{192, 32, 32, 255});
        vs_text_r(labels[k], int(r.x + 6), int(y + (row_h - lh) / 2), VS_SMALL, on ? Color{245, 245, 245, 255} : vs_rgb(th->text_dim));
        const Rectangle track{track_x, y + (row_h - bar_h) / 2, std::max(0.0f, track_w), bar_h};
        vcr_DrawRectangleRec(track, Color{32, 32, 32, 255});
        // With the third lamp set both tracks stay empty and the "no audio" patch is laid over
        // them after the loop.
        if (s_tray.lamps[2]) continue;
        const float frac = std::clamp(k == 0 ? bars.rx : bars.tx, 0.0f, 1.0f);
        // The lower bar is filled only while the levels say that the station transmits, so a
        // leftover transmit level does not show.
        if (k == 1 && !bars.transmitting) continue;
        const Color fill = k == 0 ? (bars.clip ? Color{208, 32, 32, 255} : Color{48, 192, 64, 255})
                                  : (bars.over ? Color{208, 32, 32, 255} : Color{240, 144, 32, 255});
        vcr_DrawRectangleRec({track.x, track.y, track.width * frac, track.height}, fill);
    }
    if (s_tray.lamps[2]) {
        const int w = l0("no audio") + 6;
        const Rectangle patch{track_x + (track_w - float(w)) / 2, r.y + (r.height - lh - 2) / 2, float(w), lh + 2};
        vcr_DrawRectangleRec(patch, vs_rgb(th->face));
        text_centred("no audio", patch, VS_SMALL, vs_rgb(th->text));
    }
    static char tip[400];
    char levels[200] = {};
    if (cs && cs->levels) cs_level_bars_text(cs->levels, GetTime(), levels, sizeof levels);
    // The station's activity is taken only over a green link; otherwise the tooltip is built from
    // an empty state.
    const char *mac = cs && cs->station && green(cs) ? cs->station->mac_state : "";
    tray_meter_tip(ss_mac_state_words(mac), levels, tip, sizeof tip);
    vui_tooltip(k_id_cell + TW_METER, r, tip);
    if (cs && vui_tile(k_id_cell + TW_METER, r, true).clicked) client_navigate(cs, "settings:levels");
}

void warn_glyph(Rectangle g, Color fill, Color mark) {
    // The corners go top, lower left, lower right, which is counter-clockwise on the screen as
    // raylib's triangles need. The mark colour draws the outline and the exclamation mark.
    vcr_DrawTriangle({g.x + 8, g.y + 1}, {g.x + 1, g.y + 15}, {g.x + 15, g.y + 15}, fill);
    vcr_DrawTriangleLines({g.x + 8, g.y + 1}, {g.x + 1, g.y + 15}, {g.x + 15, g.y + 15}, mark);
    vcr_DrawRectangleRec({g.x + 7, g.y + 5, 2, 6}, mark);
    vcr_DrawRectangleRec({g.x + 7, g.y + 12, 2, 2}, mark);
}

void draw_emergency(client_state *cs, Rectangle r) {
    const int light = s_tray.emergency_light;
    // Light 3 is red, 1 yellow and the remaining one purple. vd_status_icon_draw holds the same
    // colours for the phone, so a change belongs in both places.
    const Color fill = light == 3 ? Color{208, 32, 32, 255} : (light == 1 ? Color{255, 216, 48, 255} : Color{90, 30, 122, 255});
    const Color ink = light == 1 ? Color{64, 40, 0, 255} : Color{245, 245, 245, 255};
    vcr_DrawRectangleRec(r, fill);
    vs_draw_raised_bevel(r);
    // Filled a second time inside the bevel's 2-unit edge, so the alarm colour shows there
    // whatever the bevel painted over the first fill.
    vcr_DrawRectangleRec({r.x + 2, r.y + 2, r.width - 4, r.height - 4}, fill);
    warn_glyph({r.x + 6, r.y + (r.height - 16) / 2, 16, 16}, fill, ink);
    vs_text_r(s_tray.emergency, int(r.x + 28), int(r.y + (r.height - float(vs_text_h(VS_BOLD))) / 2), VS_BOLD, ink);
    static char tip[240];
    // The buffer is static and still holds an earlier frame's text, so it is emptied before the
    // call that may be skipped.
    tip[0] = 0;
    if (cs && cs->emergency) emergency_incidents_light_text(cs->emergency, tip, sizeof tip);
    vui_tooltip(k_id_cell + TW_EMERGENCY, r, tip);
    if (cs && vui_tile(k_id_cell + TW_EMERGENCY, r, true).clicked) client_navigate(cs, "emergency");
}

void draw_glyph_cell(client_state *cs, Rectangle r, int cell, const char *glyph, const char *words) {
    const vs_theme *th = vs_theme_cur();
    vs_draw_raised_bevel(r);
    icon_glyph_draw(glyph, {r.x + 6, r.y + (r.height - 16) / 2, 16, 16}, vs_rgb(th->text));
    vs_text_r(words, int(r.x + 27), int(r.y + (r.height - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL, vs_rgb(th->text));
    // Mail and chat are both drawn in one frame through this function. One buffer each keeps the
    // second tooltip from overwriting the first.
    static char tips[2][96];
    char *tip = tips[cell == TW_MAIL ? 1 : 0];
    if (cell == TW_MAIL) tray_mail_tip(tray_unread_mail(cs), tip, sizeof tips[0]);
    else tray_chat_tip(applets_chat_badge(cs), tip, sizeof tips[0]);
    // The chat tooltip was given the raw badge, where a negative value means that chat is not
    // running, while the words in the cell come from a count floored at 0.
    vui_tooltip(k_id_cell + cell, r, tip);
    if (cs && vui_tile(k_id_cell + cell, r, true).clicked) client_navigate(cs, cell == TW_MAIL ? "messages" : "chat");
}

// The bell: the unread count on a red patch, or the kept count dimmed, nothing with neither.
void bell_glyph(Rectangle r, client_state *cs, bool open) {
    const vs_theme *th = vs_theme_cur();
    if (open) vs_draw_sunken_bevel(r);
    else vs_draw_raised_bevel(r);
    const float bx = r.x + 6, by = r.y + (r.height - 16) / 2;
    const Color ink = vs_rgb(th->text);
    vcr_DrawCircleSector({bx + 8, by + 7}, 4.5f, 180, 360, 12, ink);
    vcr_DrawRectangleRec({bx + 3.5f, by + 7, 9, 4}, ink);
    vcr_DrawRectangleRec({bx + 2, by + 11, 12, 1.5f}, ink);
    vcr_DrawCircleV({bx + 8, by + 13.5f}, 1.5f, ink);
    const int unread = cs && cs->notifs ? nt_unread(cs->notifs) : 0;
    const int kept = cs && cs->notifs ? cs->notifs->count : 0;
    // Unread notices win over kept ones: 3 unread of 10 kept show "3" on red, none unread of 10
    // show a dimmed "10". With both at 0 no number is drawn.
    const int n = unread > 0 ? unread : kept;
    if (n > 0) {
        char num[8];
        if (n > 99) std::snprintf(num, sizeof num, "99+");
        else std::snprintf(num, sizeof num, "%d", n);
        const float w = float(l0(num)) + 6, h = float(vs_text_h(VS_SMALL)) + 2;
        const Rectangle patch{bx + 18, r.y + (r.height - h) / 2, w, h};
        if (unread > 0) {
            vcr_DrawRectangleRounded(patch, 0.5f, 6, Color{208, 32, 32, 255});
            text_centred(num, patch, VS_SMALL, Color{255, 255, 255, 255});
        } else {
            text_centred(num, patch, VS_SMALL, vs_rgb(th->text_dim));
        }
    }
}

void draw_bell(vdesktop *d, client_state *cs, Rectangle r) {
    // The look is shared with the phone's bar, which reaches bell_glyph through vd_bell_draw; the
    // tooltip and the tile belong to the taskbar only.
    bell_glyph(r, cs, d->notif_open);
    const int unread = cs && cs->notifs ? nt_unread(cs->notifs) : 0;
    const int kept = cs && cs->notifs ? cs->notifs->count : 0;
    static char tip[160];
    if (unread > 0)
        std::snprintf(tip, sizeof tip, "%d new notification%s. Click to see them (%d kept).", unread, unread == 1 ? "" : "s",
                      kept);
    else if (kept > 0)
        std::snprintf(tip, sizeof tip, "Notifications: %d kept, none new. Click to see them.", kept);
    else
        std::snprintf(tip, sizeof tip, "Notifications: none. Click to open the list.");
    vui_tooltip(k_id_cell + TW_BELL, r, tip);
    if (vui_tile(k_id_cell + TW_BELL, r, true).clicked) vd_ntray_toggle(d);
}

void draw_abort(client_state *cs, Rectangle r) {
    vui_tooltip(k_id_cell + TW_ABORT, r, k_tray_abort_tip);
    if (vui_button(k_id_cell + TW_ABORT, r, "Abort") && cs) act_cancel_transmission(cs);
}

void tray_draw(vdesktop *d, client_state *cs, Rectangle bar) {
    // Measuring comes first because the skipping and placing below read s_tray.fitted, and the
    // cells draw the words, light and lamps stored in s_tray.
    tray_measure(cs);
    // From right to left, the order in which tray_cell_rect lays the cells out. It relies on the
    // TW_ numbers running without a gap from TW_ABORT up to TW_CLOCK.
    for (int cell = TW_CLOCK; cell >= TW_ABORT; cell--) {
        if (s_tray.fitted[cell] <= 0) continue;
        const Rectangle r = tray_cell_rect(bar, cell);
        // A cell that would reach into the Start button comes back with width 0. It is left out
        // whole, with its tile and tooltip.
        if (r.width <= 0) continue;
        switch (cell) {
        case TW_CLOCK: draw_clock(r); break;
        case TW_IDENTITY: draw_identity(cs, r); break;
        case TW_SWITCH: draw_switch(cs, r); break;
        case TW_METER: if (cs) draw_meter(cs, r); break;
        case TW_EMERGENCY: if (cs) draw_emergency(cs, r); break;
        case TW_CHAT: if (cs) draw_glyph_cell(cs, r, TW_CHAT, "chat", s_tray.chat); break;
        case TW_MAIL: if (cs) draw_glyph_cell(cs, r, TW_MAIL, "mail", s_tray.mail); break;
        case TW_BELL: if (cs) draw_bell(d, cs, r); break;
        case TW_ABORT: if (cs) draw_abort(cs, r); break;
        default: break;
        }
    }
    // While connected the meter keeps its level stream.
    if (cs && cs->link_state == ZC_CONNECTED) act_subscribe_audio_levels(cs, true);
}

}  // namespace

void vd_draw_presence_glyph(Rectangle r, bool at_radio) {
    // The offsets are fixed for a box of 18 units and do not scale with r. The seat is drawn in
    // the text colour, and the figure over it in the selection colour only when at_radio is set.
    const vs_theme *th = vs_theme_cur();
    const Color c = vs_rgb(th->text);
    vcr_DrawRectangleRec({r.x + 4, r.y + 10, 10, 2}, c);
    vcr_DrawRectangleRec({r.x + 4, r.y + 3, 2, 9}, c);
    vcr_DrawRectangleRec({r.x + 5, r.y + 12, 1.5f, 5}, c);
    vcr_DrawRectangleRec({r.x + 12, r.y + 12, 1.5f, 5}, c);
    if (at_radio) {
        const Color p = vs_rgb(th->select);
        vcr_DrawCircleV({r.x + 10, r.y + 3}, 2.2f, p);
        vcr_DrawRectangleRec({r.x + 8, r.y + 5.5f, 4, 4.5f}, p);
        vcr_DrawRectangleRec({r.x + 8, r.y + 8.5f, 8, 1.5f}, p);
    }
}

namespace {

void status_draw(vdesktop *, client_state *cs, Rectangle line) {
    const vs_theme *th = vs_theme_cur();
    // The right limit for the status parts. The presence switch is placed first and moves it left,
    // so the parts never run under the switch.
    float right = line.x + line.width - 4;
    if (cs && cs->link_state == ZC_CONNECTED && cs->station) {
        const bool present = cs->station->operator_present;
        const char *words = ss_presence_words(present);
        const float w = float(l1(words)) + 40;
        const Rectangle sw{right - w, line.y + 2, w, line.height - 3};
        if (present) vs_draw_sunken_bevel(sw);
        else vs_draw_raised_bevel(sw);
        vd_draw_presence_glyph({sw.x + 8, sw.y + (sw.height - 18) / 2, 18, 18}, present);
        vs_text_r(words, int(sw.x + 32), int(sw.y + (sw.height - float(vs_text_h(VS_BODY))) / 2), VS_BODY, vs_rgb(th->text));
        // Asks for the opposite of what the station last reported, which is also the state drawn
        // in this frame.
        if (vui_tile(k_id_presence, sw, true).clicked) act_set_operator_presence(cs, !present);
        right = sw.x - 8;
    }
    if (!cs) return;
    ss_part parts[12];
    // The 12 passed here is the size of parts; change both together, and mind the ids counted from
    // k_id_presence.
    const int n = ss_parts(cs, parts, 12);
    float x = line.x + 8;
    const int y = int(line.y + (line.height - float(vs_text_h(VS_BODY))) / 2);
    for (int i = 0; i < n && x < right; i++) {
        if (i > 0) {
            vs_text_r(" · ", int(x), y, VS_BODY, vs_rgb(th->text_dim));
            x += float(l1(" · "));
        }
        const uint32_t tone = parts[i].tone == SS_TONE_GOOD ? th->tone_ok
                              : parts[i].tone == SS_TONE_ATTENTION ? th->tone_warn
                              : parts[i].tone == SS_TONE_ALARM   ? th->tone_bad
                                                                  : th->text;
        // The part that reaches the limit is cut to what is left: at x 350 with the limit at 400 a
        // text of 90 gets 50. That brings x up to the limit and ends the loop.
        const float w = std::min(float(l1(parts[i].text)), right - x);
        if (w <= 0) break;
        vs_text_fitted(parts[i].text, int(x), y, int(w), VS_BODY, vs_rgb(tone));
        const Rectangle pr{x, line.y, w, line.height};
        // A part without a tag leads nowhere, so no tile is made for it and it does not react to
        // the pointer.
        if (parts[i].tag[0] && vui_tile(k_id_presence + 1 + i, pr, true).clicked) client_navigate(cs, parts[i].tag);
        x += w;
    }
}

Rectangle bell_rect(Rectangle bar) { return tray_cell_rect(bar, TW_BELL); }

// The functions the taskbar calls to measure and draw the tray. The desktop code reaches the tray
// through this table, so a changed signature here has to match vtaskbar_lent.
const vtaskbar_lent k_tray_lent{
    .tray_measure = tray_measure,
    .tray_draw = tray_draw,
    .status_draw = status_draw,
    .bell_rect = bell_rect,
};

// ---- the phone's bar and switches ----

constexpr vui_widget_id k_id_ph_abort = 0xF40004, k_id_ph_bell = 0xF40005, k_id_ph_switch = 0xF40006,
                        k_id_ph_line = 0xF40009, k_id_ph_status = 0xF40000 + 16;

bool phone_line(client_state *cs, ss_part *part) { return cs && ss_cannot_tx_line(cs, part); }

// The switch's box: the face colour, a raised bevel, the glyph, and the refused mark while the
// transmit line says the station cannot transmit.
void phone_switch_glyph(client_state *cs, Rectangle box) {
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(box, vs_rgb(th->face));
    vs_draw_raised_bevel(box);
    vd_draw_inhibit_glyph({box.x + 5, box.y + 5, 16, 16}, cs);
    ss_part part{};
    if (!phone_line(cs, &part)) return;
    // A disc in the face colour clears the ground under the mark. Both have their centre at 22
    // across and 3 down, so the mark sticks out over the box's upper right corner.
    vcr_DrawCircleV({box.x + 22, box.y + 3}, 8, vs_rgb(th->face));
    vd_draw_refused_mark({box.x + 15, box.y - 4, 14, 14}, vs_rgb(th->tone_bad));
}

// The same rule as a click on the taskbar's switch, but with the state worked out afresh instead
// of read from s_tray, which only the taskbar's measuring pass fills.
void phone_switch_press(client_state *cs) {
    const int st = vd_tx_state(cs);
    if (cs && tw_tx_click_sends(st)) act_tx_switch_press(cs, tw_tx_press(st));
}

const char *phone_switch_words(client_state *cs) { return tw_tx_words(vd_tx_state(cs)); }

// The bar's right end, leftwards: the bell, the four status icons (3 nearest the bell), the
// transmit switch and, while a transmission can be called off, Abort; the x of the leftmost.
float phone_bar_right(vdesktop *d, client_state *cs, Rectangle bar) {
    const float t = bar.y;
    const Rectangle bell = vphone_bell_rect(d);
    vd_bell_draw({bell.x, t + 6, bell.width, 36}, cs, d->notif_open);
    if (vui_tile(k_id_ph_bell, bell, true).clicked) vd_ntray_toggle(d);
    // x walks left from the bell. With the bell at 300 the four icons start at 260, 220, 180 and
    // 140, the switch at 108 and Abort at 40; the result is 40, or 108 without Abort.
    float x = bell.x;
    for (int i = VD_STATUS_CHAT; i >= VD_STATUS_LINK; i--) {
        x -= 40;
        vd_status_icon_draw(i, {x + 3, t + 11, 34, 26}, cs);
        // The tile takes the full 40 units and the bar's whole height, more than the 34 by 26
        // icon, which makes it easier to hit with a finger.
        if (vui_tile(k_id_ph_status + vui_widget_id(i), {x, t, 40, VPHONE_BAR_H}, cs != nullptr).clicked)
            vd_status_icon_activate(d, cs, i);
    }
    x -= 32;
    phone_switch_glyph(cs, {x + 3, t + 11, 26, 26});
    if (vui_tile(k_id_ph_switch, {x, t, 32, VPHONE_BAR_H}, cs != nullptr).clicked) phone_switch_press(cs);
    if (!vd_tx_abortable(cs)) return x;
    const Rectangle abort{x - 68, t + 8, 64, 32};
    if (vui_button(k_id_ph_abort, abort, "Abort") && cs) act_cancel_transmission(cs);
    return abort.x;
}

// 0 when there is nothing to tell, so the line takes no room. Uses the same test as
// phone_line_draw, so height and drawing agree.
float phone_line_h(client_state *cs) {
    ss_part part{};
    return phone_line(cs, &part) ? float(vs_line_h(VS_BOLD) + 8) : 0;
}

// The transmit line: why the station cannot transmit, a tap going where it is dealt with.
void phone_line_draw(client_state *cs, Rectangle r) {
    ss_part part{};
    if (!phone_line(cs, &part)) return;
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, vs_rgb(th->field));
    vcr_DrawLine(int(r.x), int(r.y + r.height - 1), int(r.x + r.width), int(r.y + r.height - 1), vs_rgb(th->bevel_dark));
    const float side = std::max(14.0f, float(vs_text_h(VS_BOLD)));
    const Color bad = vs_rgb(th->tone_bad);
    vd_draw_refused_mark({r.x + 10, r.y + (r.height - side) / 2, side, side}, bad);
    const float cx = r.x + r.width - 18, mid = r.y + r.height / 2;
    const int tx = int(r.x + 10 + side + 8);
    vs_text_fitted(part.text, tx, int(r.y + (r.height - float(vs_text_h(VS_BOLD))) / 2), int(cx - 8) - tx, VS_BOLD, bad);
    vcr_DrawLineEx({cx, mid - 5}, {cx + 5, mid}, 1, bad);
    vcr_DrawLineEx({cx + 5, mid}, {cx, mid + 5}, 1, bad);
    // The whole line is the tile, but a tap goes somewhere only when the reason carries a tag.
    if (vui_tile(k_id_ph_line, r, true).clicked && part.tag[0]) client_navigate(cs, part.tag);
}

const vphone_lent k_phone_lent{
    .bar_right = phone_bar_right,
    .tx_line_h = phone_line_h,
    .tx_line_draw = phone_line_draw,
    .switch_words = phone_switch_words,
    .switch_glyph = phone_switch_glyph,
    .switch_press = phone_switch_press,
    .presence_glyph = vd_draw_presence_glyph,
    .ident_text = vd_ident_text,
};

}  // namespace

void tray_install() {
    // The tables are constants that live as long as the program, so handing over their addresses
    // is enough.
    vtaskbar_lend(&k_tray_lent);
    vphone_lend(&k_phone_lent);
}

void tray_ident_compose(const char *callsign, const char *middle, const char *role, int max_w,
                        int (*measure)(const char *), char *buf, size_t size) {
    // Without a role the result is the callsign alone, even if a middle part was given.
    if (!role || !role[0]) {
        std::snprintf(buf, size, "%s", callsign);
        return;
    }
    if (!middle) {
        std::snprintf(buf, size, "%s · %s", callsign, role);
        return;
    }
    // The full text is written first and stays in buf when it fits, when there is no measure
    // function, or when none of the shorter trials below fits.
    std::snprintf(buf, size, "%s · %s · %s", callsign, middle, role);
    if (!measure || measure(buf) <= max_w) return;
    char cut[128];
    std::snprintf(cut, sizeof cut, "%s", middle);
    char trial[256];
    // Only the middle part gives way; callsign and role stay whole. "operator" is tried as
    // "operato..", then "operat.." and so on, and the first that fits max_w is taken. A middle
    // part of 3 bytes or less is not shortened.
    for (size_t len = std::strlen(cut); len > 3;) {
        len--;
        while (len > 3 && (static_cast<unsigned char>(cut[len]) & 0xC0) == 0x80) len--;  // whole characters
        cut[len] = 0;
        std::snprintf(trial, sizeof trial, "%s · %s.. · %s", callsign, cut, role);
        if (measure(trial) <= max_w) {
            std::snprintf(buf, size, "%s", trial);
            return;
        }
    }
}

void tray_ident_text(client_state *cs, char *buf, size_t size) {
    if (!cs) {
        std::snprintf(buf, size, "(offline)");
        return;
    }
    // From here on the callsign is never empty, so the composed text always starts with something
    // readable.
    const char *call = cs->station_callsign[0] ? cs->station_callsign : "(no call)";
    // The role badge shows for stations with people's own accounts, while connected.
    if (cs->link_state != ZC_CONNECTED || !rv_shows_role_badge(rv_posture(cs->posture))) {
        // A null role gives the callsign alone; the width is not looked at on this path.
        tray_ident_compose(call, nullptr, nullptr, 248, nullptr, buf, size);
        return;
    }
    char guest[48];
    const char *middle = nullptr;
    // An account name goes before the guest name. With neither, middle stays null and the text is
    // just callsign and role.
    if (cs->account[0]) {
        middle = cs->account;
    } else if (cs->guest) {
        std::snprintf(guest, sizeof guest, "guest:%s", cs->client_name[0] ? cs->client_name : "?");
        middle = guest;
    }
    tray_ident_compose(call, middle, accounts_role_short(cs->role), 248, l1, buf, size);
}

int tray_unread_mail(client_state *cs) { return cs && cs->mail ? mail_inbox_unread(cs) : 0; }

void tray_ident_tip(int light, int down, const char *callsign, const char *access, const char *light_words,
                    const char *host, unsigned port, char *buf, size_t size) {
    // An absent and an empty callsign count the same; the sentences below use it to drop the part
    // that would name it.
    const bool call = callsign && callsign[0];
    char first[200];
    if (light == RC_LIGHT_RED && down == TW_DOWN_REFUSED)
        std::snprintf(
            first, sizeof first,
            "Not connected: the station refused the password. Type the right one in the Connect window "
            "(Start menu > Connect...).");
    else if (light == RC_LIGHT_RED && down == TW_DOWN_SILENT)
        std::snprintf(
            first, sizeof first,
            "Not connected: nothing answers at this address. Is the station running? The Connect window "
            "(Start menu > Connect...) can start one here.");
    else if (light == RC_LIGHT_RED && down == TW_DOWN_NO_STATION)
        std::snprintf(first, sizeof first,
                      "Not connected: no station is chosen. Choose one in the Connect window (Start menu > "
                      "Connect...).");
    else if (light == RC_LIGHT_AMBER)
        std::snprintf(first, sizeof first, "Not connected: getting back to the station%s%s.",
                      call ? ", which transmits as " : "", call ? callsign : "");
    else if (light == RC_LIGHT_RED)
        std::snprintf(first, sizeof first, "Not connected to a station%s%s%s.", call ? " (it was " : "",
                      call ? callsign : "", call ? ")" : "");
    else if (call)
        std::snprintf(first, sizeof first, "Transmitting as %s.", callsign);
    else
        std::snprintf(first, sizeof first, "Callsign: none set, so the station does not transmit (Settings > Station).");
    // The access sentence is added only with the green light, because the role and account it
    // speaks of hold for a working link.
    const bool more = light == RC_LIGHT_GREEN && access && access[0];
    std::snprintf(buf, size, "%s%s%s The light is the link to the station: %s (%s:%u). Click: the Station window.", first,
                  more ? " " : "", more ? access : "", light_words ? light_words : "", host ? host : "", port);
}

void tray_meter_tip(const char *doing, const char *levels, char *buf, size_t size) {
    std::snprintf(buf, size,
                  "Level meter: receive (RX) over transmit (TX). RX lights while a transmission is being received, TX "
                  "while this station transmits. Doing now: %s. %s",
                  doing ? doing : "", levels ? levels : "");
}

void tray_chat_tip(int badge, char *buf, size_t size) {
    // A negative badge is the mark of a stopped applet, not a count, so it has to be caught before
    // the number is printed.
    if (badge < 0) std::snprintf(buf, size, "Chat is not running. Click to open Chat and start it.");
    else std::snprintf(buf, size, "%d unread chat message%s. Click to open Chat.", badge, badge == 1 ? "" : "s");
}

void tray_mail_tip(int unread, char *buf, size_t size) {
    std::snprintf(buf, size, "%d unread mail in the inbox. Click to open Mail.", unread);
}

const char *const k_tray_abort_tip = "Abort: calls off the current transmission and puts it back in Drafts.";

void tray_clock_tip(int mode, const char *zone, char *buf, size_t size) {
    // Each sentence also names what the next click brings: from both clocks to UTC with its date,
    // then local time with its date, then both again. This has to agree with the order
    // ct_tray_next gives.
    if (mode == 1)
        std::snprintf(buf, size, "UTC (Z) and today's date in UTC. Click: local time (%s) and its date.", zone);
    else if (mode == 2)
        std::snprintf(buf, size, "Local time (%s) and today's local date. Click: UTC and local time.", zone);
    else
        std::snprintf(buf, size, "UTC (Z) above, local time (%s) below. Click: UTC and today's date in UTC.", zone);
}

int tray_tx_state(client_state *cs) {
    // Without a station there is no setting to show, so the state is unknown. It is the shared
    // source for the taskbar's switch, the phone's switch and the glyph.
    if (!cs || !cs->station) return TW_TX_UNKNOWN;
    bool inhibited = cs->station->tx_inhibited;
    // While the levels report this tune hold the station's inhibit flag is left out of account, so
    // the flag alone does not turn the switch to listen only.
    if (cs->levels && std::strcmp(cs->levels->tune_hold, "inhibited") == 0) inhibited = false;
    return tw_tx_state(green(cs), cs->station->config_known, inhibited, cs->station->tx_inhibit_pending);
}

float tray_measure(client_state *cs) {
    tray_state &t = s_tray;
    // Everything is cleared first, so no word, lamp or width from an earlier frame survives a link
    // that has gone. Any caller of tray_cell_rect or tray_cell_widths depends on this pass having
    // run.
    t = tray_state{};
    t.light = link_light(cs);
    t.tx = tray_tx_state(cs);
    // Null unless the link is green, so an activity the station reported earlier does not light
    // the lamps.
    const char *mac = cs && cs->station && green(cs) ? cs->station->mac_state : nullptr;
    level_bars bars{};
    if (cs && cs->levels) cs_level_bars(cs->levels, GetTime(), &bars);
    tw_meter(t.lamps, mac, cs && cs->levels && bars.shown, bars.transmitting);
    tw_mail_words(tray_unread_mail(cs), t.mail, sizeof t.mail);
    tw_chat_words(tray_unread_chat(cs), t.chat, sizeof t.chat);
    t.emergency_light = tray_emergency_light(cs, &t.emergency_count);
    if (t.emergency_light) tw_emergency_words(t.emergency_light, t.emergency_count, t.emergency, sizeof t.emergency);
    // Without the green light a known callsign stands alone, which leaves room for the words that
    // say what is wrong with the link. Otherwise the fuller identity is composed.
    if (cs && t.light != RC_LIGHT_GREEN && cs->station_callsign[0]) std::snprintf(t.ident, sizeof t.ident, "%s", cs->station_callsign);
    else tray_ident_text(cs, t.ident, sizeof t.ident);
    t.abortable = cs && cs->station && (cs->station->outbox_pending > 0 || cs->station->outbox_airing > 0);

    int *w = t.widths;
    // Without a client these widths stay 0, so the tray asks for room for the switch, the identity
    // and the clock only.
    if (cs) {
        w[TW_ABORT] = t.abortable ? std::max(56, l1("Abort") + 20) : 0;
        // Always measured for the widest count, so the cells left of the bell do not shift when
        // its number changes.
        w[TW_BELL] = l0("99+") + (vs_metrics_tablet() ? 46 : 28);
        w[TW_MAIL] = t.mail[0] ? l0(t.mail) + 33 : 0;
        w[TW_CHAT] = t.chat[0] ? l0(t.chat) + 33 : 0;
        w[TW_EMERGENCY] = t.emergency[0] ? l2(t.emergency) + 36 : 0;
        w[TW_METER] = l0("RX") + 82;
    }
    const bool listen_only = cs && cs->station && std::strcmp(cs->station->relay_policy, "listen_only") == 0;
    // The 54 holds 28 up to the words and room behind them, with 18 of it for the refused mark.
    // Words 60 wide ask for 114 with the mark and 96 without.
    w[TW_SWITCH] = l1(tw_tx_words(t.tx)) + 54 - (tw_tx_policy_mark(t.tx, listen_only) ? 0 : 18);
    const char *words = link_words(cs, t.light);
    int iw = l1(t.ident) + (words[0] ? l1(" · ") + l1(words) : 0) + 26;
    // Between 84 and 260 whatever the text; what does not fit is clipped by draw_identity.
    iw = std::clamp(iw, 84, 260);
    // On a narrower screen the cell takes a third at most: 200 on a screen of 600. The test for
    // 255 keeps that third (85) from falling below the lower limit of 84.
    if (vs_screen_w() >= 255) iw = std::min(iw, vs_screen_w() / 3);
    w[TW_IDENTITY] = iw;
    w[TW_CLOCK] = clock_width();
    const int avail = vs_screen_w() - int(taskbar_banner_w()) - 55;
    // Shares out the room beside the banner. The switch may be narrowed as far as TW_SWITCH_MIN;
    // the widths that come out are the ones used for drawing.
    t.total = tw_fit(w, TW_SWITCH_MIN, TW_GAP, avail, t.fitted);
    return float(t.total);
}

// Points into s_tray, with TW_PARTS entries; the next measuring pass overwrites them in place.
const int *tray_cell_widths() { return s_tray.fitted; }

double tray_clock_next_s() {
    // The clock counts as shown only if it was drawn in this very frame. After a frame without it
    // the answer is -1, and the loop need not wake for the seconds.
    if (s_clock_frame < 0 || s_clock_frame != vui_frame_no()) return -1;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double frac = double(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000) / 1000.0;
    // The rest of the current second plus 0.02, so the wake falls just after the change and not
    // before it: at .250 the answer is 0.77.
    return 1.0 - frac + 0.02;
}

bool tray_clock_rect(Rectangle *r) {
    // On false *r is left as it was.
    if (s_clock_frame < 0 || s_clock_frame != vui_frame_no()) return false;
    *r = s_clock_rect;
    return true;
}

Rectangle tray_cell_rect(Rectangle bar, int cell) {
    // Walks from the right edge and steps over cells without a width. In a bar 800 wide from x 0 a
    // clock of 100 takes 696 to 796, and the next cell ends at 692.
    float right = bar.x + bar.width - 4;
    const float limit = taskbar_start_rect().x + taskbar_start_rect().width + 4;
    for (int c = TW_CLOCK; c >= TW_ABORT; c--) {
        const int w = s_tray.fitted[c];
        if (w <= 0) continue;
        const Rectangle r{right - float(w), bar.y + 3, float(w), bar.height - 6};
        // A cell that would start left of the Start button's edge keeps its place but gets width
        // 0, which tells the caller not to draw it.
        if (c == cell) return r.x < limit ? Rectangle{r.x, r.y, 0, r.height} : r;
        right = r.x - 4;
    }
    return Rectangle{0, 0, 0, 0};
}

float tray_beacon_strip_h(client_state *cs) {
    // Without a client or emergency data the beacon counts as inactive with kind 0.
    // tray_beacon_strip builds the same value, so the reserved height and the drawn strip go by
    // the same facts.
    own_beacon b{cs && cs->emergency && cs->emergency->own_active, cs && cs->emergency ? cs->emergency->own_kind : 0};
    return float(bstrip_height(&b));
}

void tray_keep_below_strip(vdesktop *d, float top) {
    // Windows are moved only when the strip's height changes. In other frames they stay where the
    // user has put them.
    if (top == d->top_banner) return;
    for (int i = 0; i < d->count; i++) {
        vd_window *w = &d->windows[i];
        // Minimized and snapped windows are passed over and keep their stored rectangles.
        if (w->minimized || w->snapped) continue;
        int y = int(w->rect.y), h = int(w->rect.height);
        bstrip_keep_below(&y, &h, w->maximized, int(d->top_banner), int(top));
        w->rect.y = float(y);
        w->rect.height = float(h);
    }
    // Stored after the loop, because each window is moved by comparing the old height with the new
    // one.
    d->top_banner = top;
}

void tray_beacon_strip(client_state *cs) {
    own_beacon b{cs && cs->emergency && cs->emergency->own_active, cs && cs->emergency ? cs->emergency->own_kind : 0};
    const int look = bstrip_look(&b);
    if (look == BSTRIP_NONE) return;
    const float sw = float(vs_screen_w());
    const Rectangle r{0, 0, sw, float(BSTRIP_HEIGHT)};
    // Opened after the early return above, so every layer begun here is also ended at the bottom
    // of the function. The tile has to lie between the two to belong to the strip's layer.
    const int layer = vui_layer_begin(vui_layer_key(5, 1), 1);
    vui_layer_rect(r);
    // Swings from 0 to 1 and back every 2 seconds: 0 at the start, 0.5 after half a second, 1
    // after one.
    const double p = 0.5 - 0.5 * std::cos(2 * M_PI * GetTime() / 2);
    Color c{};
    // p stays within 0 and 1, so each channel stays within a byte: the red here goes from 192 down
    // to 120 and back.
    if (look == BSTRIP_EMERGENCY) c = {uint8_t(192 - 72 * p), uint8_t(16 - 16 * p), uint8_t(16 - 16 * p), 255};
    else if (look == BSTRIP_DRILL) c = {uint8_t(255 - 23 * p), uint8_t(216 - 40 * p), uint8_t(48 - 48 * p), 255};
    else c = {uint8_t(90 - 38 * p), uint8_t(30 - 22 * p), uint8_t(122 - 42 * p), 255};
    vcr_DrawRectangleRec(r, c);
    vcr_DrawLine(0, BSTRIP_HEIGHT - 1, int(sw), BSTRIP_HEIGHT - 1, vs_rgb(vs_theme_cur()->frame));
    const Color ink = look == BSTRIP_DRILL ? Color{32, 24, 0, 255} : Color{255, 255, 255, 255};
    const float arrow_w = float(vs_text_w_r("»", VS_TITLE));
    const char *text = bstrip_text(look, true);
    // The shorter wording is taken when the long one would not fit beside the arrow and the
    // margins.
    if (float(vs_text_w_r(text, VS_TITLE)) > sw - arrow_w - 30) text = bstrip_text(look, false);
    const int y = int((float(BSTRIP_HEIGHT) - float(vs_text_h(VS_TITLE))) / 2);
    vs_scissor_begin({0, 0, std::max(0.0f, sw - 10 - arrow_w - 20), float(BSTRIP_HEIGHT)});
    vs_text_r(text, 10, y, VS_TITLE, ink);
    vs_scissor_end();
    vs_text_r("»", int(sw - 10 - arrow_w), y, VS_TITLE, ink);
    if (vui_tile(k_id_strip, r, true).clicked) bstrip_activate(cs);
    vui_layer_end(layer);
}

int vd_tx_state(client_state *cs) { return tray_tx_state(cs); }

bool vd_tx_abortable(client_state *cs) {
    // The same condition as the taskbar's abortable flag: something waits in the outbox or is on
    // the air.
    return cs && cs->station && (cs->station->outbox_pending > 0 || cs->station->outbox_airing > 0);
}

void vd_ident_text(client_state *cs, char *buf, size_t size) { tray_ident_text(cs, buf, size); }

void vd_bell_draw(Rectangle r, client_state *cs, bool open) { bell_glyph(r, cs, open); }

void vd_draw_inhibit_glyph(Rectangle r, client_state *cs) {
    const int st = tray_tx_state(cs);
    if (st == TW_TX_UNKNOWN) {
        text_centred("?", r, VS_BOLD, vs_rgb(vs_theme_cur()->text));
        return;
    }
    const double t = GetTime();
    // The second half of each second falls through to the raised hand, so the two pictures
    // alternate while the station finishes.
    if (st == TW_TX_FINISHING && t - std::floor(t) < 0.5) {
        // Finishing: a clock face for the first half of each second.
        const Color amber{232, 160, 32, 255};
        const Vector2 c{r.x + r.width / 2, r.y + r.height / 2};
        // The clock face scales with the width of r, 16 being its plain size; the raised hand
        // below has fixed offsets for 16 units.
        const float k = r.width / 16;
        vcr_DrawCircleV(c, 7.5f * k, amber);
        vcr_DrawCircleLinesV(c, 7.5f * k, vs_rgb(vs_theme_cur()->frame));
        vcr_DrawLineEx(c, {c.x, c.y - 5 * k}, 1.5f, Color{40, 24, 0, 255});
        vcr_DrawLineEx(c, {c.x + 3.5f * k, c.y}, 1.5f, Color{40, 24, 0, 255});
        return;
    }
    // Only with transmit off by listen only does the hand wave; otherwise it stands upright. It is
    // green when transmit is on and amber in the other states.
    inhibit_glyph(r, st != TW_TX_ON, st == TW_TX_LISTEN ? tw_wave_deg(t) : 0);
}

void vd_draw_refused_mark(Rectangle r, Color c) {
    const Vector2 m{r.x + r.width / 2, r.y + r.height / 2};
    // Ring and bar scale with the width: at 16 the ring runs from 5.5 to 7.5 units, and the bar
    // reaches 4/14 of the width to each side.
    vcr_DrawRing(m, r.width * 5.5f / 16, r.width * 7.5f / 16, 0, 360, 24, c);
    vcr_DrawLineEx({m.x - r.width * 4 / 14, m.y}, {m.x + r.width * 4 / 14, m.y}, 2, c);
}

void vd_status_icon_draw(int kind, Rectangle r, client_state *cs) {
    const vs_theme *th = vs_theme_cur();
    vs_draw_sunken_bevel(r);
    const Vector2 c{r.x + r.width / 2, r.y + r.height / 2};
    const Rectangle g{c.x - 8, c.y - 8, 16, 16};
    // A red dot at the glyph's upper right, with a count (at most 99) when there is one.
    auto dot = [&](int n) {
        char num[8] = {};
        // Without a positive count num stays empty, its width is 0 and the result is a plain dot 8
        // by 8. This is how the negative badge of a stopped chat applet shows.
        if (n > 0) std::snprintf(num, sizeof num, "%d", std::min(n, 99));
        const float w = std::max(8.0f, float(l0(num)) + 4), h = n > 0 ? float(vs_text_h(VS_SMALL)) : 8.0f;
        const Rectangle p{g.x + 12, g.y - 3, w, h};
        vcr_DrawRectangleRounded(p, 0.5f, 6, Color{208, 32, 32, 255});
        if (n > 0) text_centred(num, p, VS_SMALL, Color{255, 255, 255, 255});
    };
    if (kind == VD_STATUS_LINK) {
        const Color lights[3] = {{32, 176, 48, 255}, {232, 160, 32, 255}, {208, 32, 32, 255}};
        vcr_DrawCircleV(c, 5, lights[link_light(cs)]);
        vcr_DrawCircleLinesV(c, 5, vs_rgb(th->frame));
    } else if (kind == VD_STATUS_MAIL) {
        icon_glyph_draw("mail", g, vs_rgb(th->text));
        const int n = tray_unread_mail(cs);
        if (n > 0) dot(n);
    } else if (kind == VD_STATUS_EMERGENCY) {
        int count = 0;
        const int light = tray_emergency_light(cs, &count);
        // Indexed by the emergency light, 0 to 3: grey for none, then drill, unconfirmed and real.
        const Color fills[4] = {{128, 128, 128, 255}, {255, 216, 48, 255}, {90, 30, 122, 255}, {208, 32, 32, 255}};
        const Color ink = light == 1 ? Color{64, 40, 0, 255} : Color{245, 245, 245, 255};
        if (light) {
            warn_glyph(g, fills[light], ink);
        } else {
            vcr_DrawTriangle({g.x + 8, g.y + 1}, {g.x + 1, g.y + 15}, {g.x + 15, g.y + 15}, fills[0]);
            vcr_DrawTriangleLines({g.x + 8, g.y + 1}, {g.x + 1, g.y + 15}, {g.x + 15, g.y + 15}, vs_rgb(th->frame));
        }
    } else if (kind == VD_STATUS_CHAT) {
        icon_glyph_draw("chat", g, vs_rgb(th->text));
        const int badge = cs ? applets_chat_badge(cs) : 0;
        // Tested against 0 and not for a positive number, so a stopped chat applet still gets its
        // dot.
        if (badge != 0) dot(badge);
    }
}

void vd_status_icon_activate(vdesktop *, client_state *cs, int kind) {
    // Indexed by the status icon's number, so the order has to follow the VD_STATUS_ constants. A
    // number outside 0 to 3 is ignored.
    static const char *const k_tags[4] = {"station", "messages", "emergency", "chat"};
    if (cs && kind >= 0 && kind < 4) client_navigate(cs, k_tags[kind]);
}

void vd_draw_beacon_strip(client_state *cs) { tray_beacon_strip(cs); }
