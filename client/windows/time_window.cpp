#include "client/windows/time_window.h"

#include <cstdio>
#include <cstring>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/clock_logic.h"
#include "client/models/clock_text.h"
#include "client/models/station_clock.h"
#include "client/models/wwv_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/ui_rows.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x54490000,
    ID_SET_NOW = ID_BASE + 1,
    ID_CHECK,
    ID_DIALOG,
    ID_START,
    ID_CANCEL,
    ID_STOP,
    ID_AGAIN,
    ID_CLOSE,
};

const time_window_acts *g_acts = nullptr;

struct time_state {
    double last = -1e9;  // when the check's state was last asked
    bool dialog = false;
    bool pressed = false;
    double press_at = 0;
    int64_t press_prev = 0;
};
time_state g_t;

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }

bool connected(const client_state *cs) { return cs->link_state == ZC_CONNECTED; }

float text(const char *t, float x, float y, float w, int role, uint32_t colour) {
    return y + float(vs_text_wrapped_r(t, int(x), int(y), int(w), role, col(colour))) + 4;
}

float clock_row(const char *label, int64_t ms, const char *note, float x, float y, float w) {
    char when[48], line[160];
    ct_ymdhms_z(ms, when, sizeof when);
    std::snprintf(line, sizeof line, "%s:  %s", label, when);
    y = text(line, x, y, w, VS_BODY, th()->text);
    return note && note[0] ? text(note, x + 8, y, w - 8, VS_SMALL, th()->text_dim) : y;
}

bool may_check(client_state *cs) {
    int need = ui_cmd_need(cs, "wwv_check");
    if (need == 0) need = 1;
    return ui_gate(cs, need) == 0;
}

void draw_dialog(client_state *cs, double now_s) {
    const cs_wwv *m = cs->wwv;
    uint8_t open = 1;
    const Rectangle body = vui_modal_begin(ID_DIALOG, 560, 360, "Check the time on WWV", &open);
    const float x = body.x + 10, w = body.width - 20;
    float y = body.y + 8;
    const float by = body.y + body.height - ctl_h() - 8;
    if (time_window_first_page(cs, now_s)) {
        y = text("The station goes into Transmit Inhibit (it finishes anything it is sending first). The radio is tuned "
                 "to WWV, NIST's time station, at 10 MHz, or at 5 MHz if 10 cannot be heard. Zevra listens for about a "
                 "minute and reads the time from the station's time code, then sets the station's clock from it.",
                 x, y, w, VS_BODY, th()->text);
        text("Nothing is transmitted. WWV is easiest heard at night on 5 MHz and by day on 10 and 15 MHz.", x, y, w,
             VS_BODY, th()->text_dim);
        if (vui_button_enabled(ID_START, Rectangle{x, by, 90, ctl_h()}, "Start", connected(cs) && may_check(cs)))
            time_window_press_start(cs, now_s);
        if (vui_button(ID_CANCEL, Rectangle{x + 96, by, 90, ctl_h()}, "Cancel")) g_t.dialog = false;
    } else if (!m || !m->received) {
        text("Asking the station...", x, y, w, VS_BODY, th()->text_dim);
    } else {
        const bool running = cs_wwv_running(m);
        const uint32_t tone = running ? th()->text : std::strcmp(m->end, "done") == 0 ? th()->tone_ok : th()->tone_warn;
        y = text(m->message, x, y, w, VS_BOLD, tone);
        if (running) {
            vui_progress(Rectangle{x, y, w, 16}, float(cs_wwv_progress(m)), nullptr);
            y += 20;
            char heard[200];
            text(cs_wwv_heard_line(m, heard, sizeof heard), x, y, w, VS_SMALL, th()->text_dim);
            if (vui_button_enabled(ID_STOP, Rectangle{x, by, 130, ctl_h()}, "Stop the check",
                                   std::strcmp(m->state, "returning") != 0 && cs_wwv_hand_step(m) != 2) &&
                g_acts && g_acts->wwv_check)
                g_acts->wwv_check(cs, "cancel");
        } else {
            if (vui_button(ID_AGAIN, Rectangle{x, by, 110, ctl_h()}, "Check again")) time_window_press_start(cs, now_s);
            if (vui_button(ID_CLOSE, Rectangle{x + 116, by, 90, ctl_h()}, "Close")) g_t.dialog = false;
        }
    }
    vui_modal_end();
    if (!open) g_t.dialog = false;
}

}  // namespace

void time_window_lend(const time_window_acts *acts) { g_acts = acts; }

bool time_poll_due(bool is_connected, bool received, bool fast, double since_last_s) {
    if (!is_connected) return false;
    return !received || since_last_s >= (fast ? 1.0 : 10.0);
}

bool time_dialog_first_page(bool running, bool pressed, double since_press_s, int64_t started_ms,
                            int64_t started_at_press) {
    if (running) return false;
    if (!pressed) return true;
    return since_press_s > 2.0 && started_ms == started_at_press;
}

void time_window_tick(client_state *cs, double now_s) {
    if (!cs || !cs->wwv) return;
    const bool fast = g_t.dialog || cs_wwv_running(cs->wwv);
    if (time_poll_due(connected(cs), cs->wwv->received, fast, now_s - g_t.last) && g_acts && g_acts->get_wwv_check) {
        g_t.last = now_s;
        g_acts->get_wwv_check(cs);
    }
}

void time_window_open_dialog(client_state *cs) {
    g_t.dialog = true;
    g_t.pressed = false;
    if (g_acts && g_acts->get_wwv_check) g_acts->get_wwv_check(cs);
}

void time_window_press_start(client_state *cs, double now_s) {
    g_t.pressed = true;
    g_t.press_at = now_s;
    g_t.press_prev = cs->wwv ? cs->wwv->started_ms : 0;
    if (g_acts && g_acts->wwv_check) g_acts->wwv_check(cs, "start");
}

bool time_window_first_page(const client_state *cs, double now_s) {
    const cs_wwv *m = cs->wwv;
    const bool running = m && cs_wwv_running(m);
    const bool first = time_dialog_first_page(running, g_t.pressed, now_s - g_t.press_at, m ? m->started_ms : 0,
                                              g_t.press_prev);
    if (first) g_t.pressed = false;  // a start that did not take: the first page again
    return first;
}

void time_window_reset() { g_t = time_state{}; }

void time_window_draw(vd_window *, client_state *cs, Rectangle content) {
    const double now_s = double(zevra_link_now_ms()) / 1000.0;
    time_window_tick(cs, now_s);
    nt_request(now_s, 600);
    vcr_DrawRectangleRec(content, col(th()->face));
    const float x = content.x + 10, w = content.width - 20;
    float y = content.y + 8;
    bool checked = false;
    const int64_t device = station_time_device_now(now_s, &checked);
    char note[160];
    if (checked) std::snprintf(note, sizeof note, "checked against internet time (%s)", nt_how());
    y = clock_row("This computer", device, checked ? note : "its own clock, not checked against internet time", x, y, w);
    if (!connected(cs)) {
        y = text("Station:  not connected to a station", x, y, w, VS_BODY, th()->text);
    } else if (cs->clock && cs->clock->known) {
        const int64_t station = station_time_station_now(cs);
        char diff[160];
        stl_diff_sentence(station - device, diff, sizeof diff);
        y = clock_row("Station", station, diff, x, y, w);
    } else {
        y = text("Station:  waiting for the station to report its clock", x, y, w, VS_BODY, th()->text_dim);
    }
    const cs_wwv *m = cs->wwv;
    const int64_t wwv = m ? cs_wwv_utc_now(m, now_s) : 0;
    if (wwv > 0) y = clock_row("WWV by radio", wwv, m->station[0] ? m->station : "WWV", x, y, w);
    y += 6;
    int need = ui_cmd_need(cs, "set_station_time");
    if (need == 0) need = 2;
    const char *set_label = "Set the station's clock from this computer";
    const float sw = float(vs_text_w_r(set_label, VS_BODY)) + 20;
    if (vui_button_enabled(ID_SET_NOW, Rectangle{x, y, sw, ctl_h()}, set_label,
                           connected(cs) && ui_gate(cs, need) == 0))
        station_time_set_now(cs, now_s);
    y += ctl_h() + 6;
    const bool running = m && cs_wwv_running(m);
    const char *check_label = running ? "Show the check..." : "Check ppm and time...";
    if (vui_button_enabled(ID_CHECK, Rectangle{x, y, float(vs_text_w_r(check_label, VS_BODY)) + 20, ctl_h()},
                           check_label, connected(cs)))
        time_window_open_dialog(cs);
    if (g_t.dialog) draw_dialog(cs, now_s);
}
