#include "client/windows/connect_window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/core/act_connect.h"
#include "client/core/client_prefs.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/models/access_words.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x43430000,
    ID_HOST = ID_BASE + 1,
    ID_PORT = ID_BASE + 2,
    ID_PASSWORD = ID_BASE + 3,
    ID_SHOW = ID_BASE + 4,
    ID_NAME = ID_BASE + 5,
    ID_POSITION = ID_BASE + 6,
    ID_REMEMBER = ID_BASE + 7,
    ID_SAVE_PW = ID_BASE + 8,
    ID_MAIN = ID_BASE + 9,
    ID_START = ID_BASE + 10,
    ID_SCROLL = ID_BASE + 11,
};

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct connect_window {
    bool show_password = false;
    // Why Connect or Start local daemon tried nothing (a port that is none); empty when nothing is said.
    char port_note[120] = {};
    // The fields' height as last drawn, and their scroll when the window is too short for them.
    float content_h = 0;
    vui_scroll sc{};
};

float line_h() { return float(vs_text_wrapped_h("Ag", 1000, VS_BODY)); }

// Steps shared by Connect and Start local daemon: the port checked and written back, the sign-in
// message cleared, the preferences saved. A port that is none is said and nothing is tried: it
// never becomes another port behind the operator's back. False then.
bool prepare(connect_window &rec, client_state *cs) {
    const int port = connect_port_of(cs->port_text);
    if (!port) {
        snprintf(rec.port_note, sizeof rec.port_note,
                 "The port must be a whole number from 1 to 65535, not \"%.12s\". Nothing was tried.",
                 cs->port_text);
        return false;
    }
    rec.port_note[0] = 0;
    cs->port = uint16_t(port);
    snprintf(cs->port_text, sizeof cs->port_text, "%d", port);
    cs->auth_message[0] = 0;
    act_save_connect_prefs(cs);
    return true;
}

void connect_now(connect_window &rec, client_state *cs) {
    if (!prepare(rec, cs)) return;
    // Neither the lost-connection error nor the automatic reconnection acts until this connects.
    cs->operator_connection_change = true;
    act_connect(cs);
}

float field(vui_widget_id id, float x, float y, float label_w, float w, const char *label, char *buf, size_t size,
            const char *placeholder, const vchars_rule *filter, bool password, bool secret = false) {
    const float h = line_h() + 10;
    vs_text_r(label, int(x), int(y + 5), VS_BODY, vs_rgb(vs_theme_cur()->text));
    vui_text_edit e{};
    e.text = buf;
    e.size = size;
    e.password = password ? 1 : 0;
    e.filter = filter;
    if (secret) vs_text_log_hold(true);
    vui_text_input(id, Rectangle{x + label_w, y, w, h}, &e, placeholder);
    if (secret) vs_text_log_hold(false);
    vui_scroll_follow_focus(id, Rectangle{x + label_w, y, w, h});
    return y + h + 6;
}

}  // namespace

int connect_port_of(const char *text) {
    if (!text || !text[0]) return 0;
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9') return 0;
    const long v = strtol(text, nullptr, 10);
    return v >= 1 && v <= 65535 ? int(v) : 0;
}

void connect_status_line(const client_state *cs, char *buf, size_t size, Color *colour) {
    const vs_theme *th = vs_theme_cur();
    const char *name = client_state_conn_state_name(cs->link_state);
    switch (cs->link_state) {
    case ZC_CONNECTED:
        snprintf(buf, size, "Status: %s", name);
        *colour = vs_rgb(th->tone_ok);
        break;
    case ZC_CONNECTING:
    case ZC_AUTHENTICATING:
        snprintf(buf, size, "Status: %s", name);
        *colour = Color{144, 112, 0, 255};
        break;
    case ZC_AUTH_FAILED:
        rv_signin_status_text(cs->auth_code, cs->lost_session, buf, size);
        *colour = vs_rgb(th->tone_bad);
        break;
    case ZC_TIMED_OUT:
        snprintf(buf, size, "Status: timed-out (no daemon answering at %s:%u)", cs->host, unsigned(cs->port));
        *colour = vs_rgb(th->tone_bad);
        break;
    default:
        snprintf(buf, size, "Status: %s", name);
        *colour = vs_rgb(th->text_dim);
        break;
    }
}

void connect_window_draw(vd_window *win, client_state *cs, Rectangle r) {
    connect_window *recp = static_cast<connect_window *>(win ? win->record : nullptr);
    if (!recp) return;
    connect_window &rec = *recp;
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, vs_rgb(th->face));
    if (!cs) return;
    // An empty port text shows the port again, once the operator is no longer typing in it.
    if (!cs->port_text[0] && !vui_has_focus(ID_PORT))
        snprintf(cs->port_text, sizeof cs->port_text, "%u", unsigned(cs->port));
    // The buttons keep the window's bottom row; in a window too short for the fields above them
    // (its smallest size, a small screen, a long refusal) the fields scroll and the buttons stay.
    const float pad = 12, bh = line_h() + 12;
    const float room = fmaxf(line_h(), r.height - pad - bh - 8);
    const bool scrolls = rec.content_h > room;
    const Rectangle body =
        scrolls ? vui_scroll_begin(ID_SCROLL, Rectangle{r.x, r.y, r.width, room}, &rec.sc, rec.content_h) : r;
    const float x = body.x + pad;
    float label_w = 0;
    for (const char *l : {"Host:", "Port:", "Password:", "Name:", "Position:"})
        if (float w = float(vs_text_w_r(l, VS_BODY)); w > label_w) label_w = w;
    label_w += 12;
    const float fw = body.width - 2 * pad - label_w;
    float y = body.y + pad;
    y = field(ID_HOST, x, y, label_w, fw, "Host:", cs->host, sizeof cs->host, "127.0.0.1 or remote IP", nullptr, false);

    // The port takes a typed number at once when it is a port; other texts leave it as it was.
    {
        const float h = line_h() + 10;
        vs_text_r("Port:", int(x), int(y + 5), VS_BODY, vs_rgb(th->text));
        vui_text_edit e{};
        e.text = cs->port_text;
        e.size = sizeof cs->port_text;
        e.filter = &vchars_digits;
        if (vui_text_input(ID_PORT, Rectangle{x + label_w, y, 90, h}, &e, "8488")) {
            if (const int p = connect_port_of(cs->port_text)) cs->port = uint16_t(p);
            rec.port_note[0] = 0;
        }
        y += h + 6;
    }

    // The password, masked unless "show" is ticked; never written to the text log either way.
    {
        const float show_w = float(vs_text_w_r("show", VS_BODY) + 30);
        const float pw_y = y;
        y = field(ID_PASSWORD, x, y, label_w, fw - show_w - 8, "Password:", cs->password, sizeof cs->password,
                  "daemon password", nullptr, !rec.show_password, true);
        vui_checkbox(ID_SHOW, Rectangle{x + label_w + fw - show_w, pw_y + 4, show_w, line_h()}, "show",
                     &rec.show_password);
    }

    const float name_y = y;
    y = field(ID_NAME, x, y, label_w, fw, "Name:", cs->client_name, sizeof cs->client_name, "your name or account",
              nullptr, false);
    vui_tooltip(ID_NAME, Rectangle{x + label_w, name_y, fw, line_h() + 10},
                "Who is at this seat. If the station has an account with this name, its password signs you in; "
                "otherwise the station password does");
    y += float(vs_text_wrapped_r("If your name has an account on the station, the password is your account password; "
                                 "otherwise the station password signs you in.",
                                 int(x), int(y), int(body.width - 2 * pad), VS_SMALL, vs_rgb(th->text_dim))) +
         6;
    const float pos_y = y;
    y = field(ID_POSITION, x, y, label_w, fw, "Position:", cs->tactical_position, sizeof cs->tactical_position,
              "tactical position (optional)", nullptr, false);
    vui_tooltip(ID_POSITION, Rectangle{x + label_w, pos_y, fw, line_h() + 10},
                "e.g. OPS CHIEF / SHELTER-3. Rides with your operator name on outgoing mail");

    const float cb_w = float(vs_text_w_r("Remember host/port", VS_BODY) + 30);
    vui_checkbox(ID_REMEMBER, Rectangle{x, y, cb_w, line_h()}, "Remember host/port", &cs->remember_target);
    vui_checkbox(ID_SAVE_PW, Rectangle{x + cb_w + 16, y, float(vs_text_w_r("Save password", VS_BODY) + 30), line_h()},
                 "Save password", &cs->save_password);
    if (cs->save_password) cs->remember_target = true;
    y += line_h() + 12;

    char status[240];
    Color sc{};
    connect_status_line(cs, status, sizeof status, &sc);
    vs_text_r(status, int(x), int(y), VS_BODY, sc);
    y += line_h() + 4;
    if (cs->auth_message[0]) {
        const bool refused = cs->link_state == ZC_AUTH_FAILED && cs->auth_code[0];
        y += float(vs_text_wrapped_r(cs->auth_message, int(x), int(y), int(body.width - 2 * pad), VS_BODY,
                                     vs_rgb(refused ? th->tone_bad : th->text_dim)));
    }
    if (rec.port_note[0])
        y += float(vs_text_wrapped_r(rec.port_note, int(x), int(y) + 4, int(body.width - 2 * pad), VS_BODY,
                                     vs_rgb(th->tone_bad))) +
             4;

    if (scrolls) vui_scroll_end();
    if (y - body.y != rec.content_h) {
        rec.content_h = y - body.y;
        vui_request_frame();
    }

    // The buttons along the bottom right, below the fields.
    const float by = r.y + r.height - pad - bh;
    const Rectangle main_r{r.x + r.width - pad - 120, by, 120, bh};
    const Rectangle start_r{main_r.x - 10 - 150, by, 150, bh};
    const bool local = conn_host_is_loopback(cs->host);
    switch (cs->link_state) {
    case ZC_CONNECTED:
        if (vui_button(ID_MAIN, main_r, "Disconnect")) act_disconnect(cs);
        break;
    case ZC_CONNECTING:
    case ZC_AUTHENTICATING:
        if (vui_button(ID_MAIN, main_r, "Connecting...") && cs->reconnect.reconnecting) connect_now(rec, cs);
        if (local) vui_button(ID_START, start_r, "Start local daemon");
        break;
    default:
        if (vui_button(ID_MAIN, main_r, "Connect")) connect_now(rec, cs);
        if (local && vui_button(ID_START, start_r, "Start local daemon") && prepare(rec, cs)) {
            cs->operator_connection_change = true;
            act_daemon_start(cs);
        }
        break;
    }
}

void *connect_window_make(client_state *) { return new (std::nothrow) connect_window(); }

void connect_window_free(void *record) { delete static_cast<connect_window *>(record); }
