#include "client/windows/alerts_page.h"

#include <cstdio>
#include <cstring>

#include "client/core/client_state.h"
#include "client/models/alerts_model.h"
#include "client/models/alerts_run.h"
#include "client/models/nav_model.h"
#include "client/sound/alert_policy.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"

namespace {

enum {
    ID_ALERTS_ROW = 0x41540000,  // + row index
    ID_ALERTS_USE = 0x41540100,
    ID_ALERTS_NONE,
    ID_ALERTS_REFRESH,
    ID_ALERTS_MASTER,
    ID_ALERTS_EMERG,
    ID_ALERTS_EVENTS,
    ID_ALERTS_TEST,  // + tone
};

const char *const k_test_labels[5] = {"Test emergency", "Test drill", "Test chat", "Test mail", "Test station error"};

const char *const k_hear_text[7] = {
    "What you hear:",
    "Real or unconfirmed emergency - two pitches alternating, high-low, for about two seconds, every four seconds "
    "until you open the call (Emergency > Heard, or Mail > Emergencies, with the call selected; your own station's "
    "call on Emergency > Declare). Acknowledging on the air does not stop it; the sender's ALL CLEAR does.",
    "Drill - one steady, lower note, once.",
    "Chat or mail from a friend whose alert is Sound - one short beep.",
    "An error of the station (the connection lost, it cannot transmit, the radio's port lost or its CAT silent, a "
    "message not sent) - two falling low notes, once.",
    "Which events sound, and with which of these tones, is Settings > Notifications.",
    "Nothing plays while this station is transmitting.",
};

int text_block(const char *text, int x, int y, int width, Color colour) {
    return vs_text_wrapped_r(text, x, y, width, VS_BODY, colour);
}

int button_w(const char *label) { return vs_text_w_r(label, VS_BODY) + 24; }

}  // namespace

int alert_speaker_step(client_state *cs, int x, int y, int width) {
    const vs_theme &th = *vs_theme_cur();
    const int y0 = y, line = vs_line_h(VS_BODY), bh = line + 8;
    alerts_page_seen();
    alert_sound &st = cs->alerts->sound;
    alert_inputs in;
    alerts_fill_inputs(cs, &in);
    const int suggest = alert_device_suggest(in.tx, st.outputs, st.output_count, &st.env);
    if (!alerts_page_selected()[0]) {
        if (st.settings.device_name[0])
            alerts_page_select(st.settings.device_name, false);
        else if (suggest >= 0)
            alerts_page_select(st.outputs[suggest].name, false);
    }
    y += text_block("Speaker for alerts (this computer's outputs):", x, y, width, vs_rgb(th.text));
    if (!st.outputs_listed) {
        y += text_block("Looking for sound devices...", x, y, width, vs_rgb(th.text_dim));
    } else if (st.output_count == 0) {
        y += text_block("No sound outputs found on this computer.", x, y, width, vs_rgb(th.text_dim));
    }
    const sound_device *sel = nullptr;
    for (int i = 0; i < st.output_count; i++) {
        const sound_device &d = st.outputs[i];
        const bool chosen = std::strcmp(d.name, st.settings.device_name) == 0;
        const bool allowed = alert_dev_verdict_plays(alert_sound_check_candidate(&st, &in, &d, nullptr, 0));
        char row[400];
        std::snprintf(row, sizeof row, "%s%s%s%s", d.name, chosen ? "   [chosen]" : "",
                      allowed ? "" : "   [radio - not allowed]", i == suggest && !chosen ? "   [suggested]" : "");
        const Rectangle r = {float(x), float(y), float(width), float(line + 4)};
        const bool selected = std::strcmp(d.name, alerts_page_selected()) == 0;
        if (selected) {
            sel = &d;
            vcr_DrawRectangleRec(r, vs_rgb(th.select));
        }
        vs_text_fitted(row, x + 4, y + 2, width - 8, VS_BODY,
                       vs_rgb(selected ? th.select_text : allowed ? th.text : th.text_dim));
        if (vin_pressed(0) && CheckCollisionPointRec(vin_pos(), r)) {
            alerts_page_select(d.name, true);
        }
        y += line + 4;
    }
    if (sel) {
        char why[512] = {};
        const bool ok = alert_dev_verdict_plays(alert_sound_check_candidate(&st, &in, sel, why, sizeof why));
        y += text_block(why, x, y, width, vs_rgb(ok ? th.tone_ok : th.tone_bad));
    }
    y += 4;
    int bx = x;
    const char *labels[3] = {"Use this speaker", "No speaker", "Refresh list"};
    for (int b = 0; b < 3; b++) {
        const Rectangle r = {float(bx), float(y), float(button_w(labels[b])), float(bh)};
        bool hit;
        if (b == 0)
            hit = vui_button_enabled(ID_ALERTS_USE, r, labels[b], sel != nullptr);
        else
            hit = vui_button(ID_ALERTS_USE + b, r, labels[b]);
        if (b == 0) vui_tooltip(ID_ALERTS_USE, r, "Play alert sounds on the selected device");
        if (b == 1) vui_tooltip(ID_ALERTS_NONE, r, "Turn alert sound off (emergencies still show on screen)");
        if (hit && b == 0 && sel) {
            char name[256];
            text_copy(name, sizeof name, sel->name);
            alerts_use_speaker(cs, name);
        }
        if (hit && b == 1) alerts_use_speaker(cs, nullptr);
        if (hit && b == 2) alerts_ask_outputs();
        bx += int(r.width) + 8;
    }
    y += bh + 4;
    if (const char *msg = alerts_page_message(); msg[0]) y += text_block(msg, x, y, width, vs_rgb(th.text));
    return y - y0;
}

int alert_settings_body(client_state *cs, int x, int y, int width) {
    if (!cs || !cs->alerts) return 0;
    const vs_theme &th = *vs_theme_cur();
    const int y0 = y, line = vs_line_h(VS_BODY), bh = line + 8;
    alert_sound &st = cs->alerts->sound;
    char status[700];
    alerts_status_line(cs, status, sizeof status);
    y += text_block(status, x, y, width, vs_rgb(alert_dev_verdict_plays(st.verdict) ? th.tone_ok : th.tone_bad)) + 6;
    y += alert_speaker_step(cs, x, y, width) + 8;

    alert_settings &s = st.settings;
    float master = float(s.master_pct), emerg = float(s.emergency_pct);
    char label[96];
    std::snprintf(label, sizeof label, "Master volume: %d %%", s.master_pct);
    y += text_block(label, x, y, width, vs_rgb(th.text));
    vui_slider(ID_ALERTS_MASTER, Rectangle{float(x), float(y), float(width), float(bh)}, &master, 20, 100, nullptr);
    y += bh + 4;
    std::snprintf(label, sizeof label, "Emergency and drill: %d %% of master", s.emergency_pct);
    y += text_block(label, x, y, width, vs_rgb(th.text));
    vui_slider(ID_ALERTS_EMERG, Rectangle{float(x), float(y), float(width), float(bh)}, &emerg, 30, 100, nullptr);
    y += bh + 6;
    alerts_set_volumes(cs, int(master + 0.5f), int(emerg + 0.5f));

    const Rectangle ev = {float(x), float(y), float(button_w("Choose which events sound")), float(bh)};
    if (vui_button(ID_ALERTS_EVENTS, ev, "Choose which events sound")) nav_ask(cs, "settings:notifications");
    y += bh + 6;
    y += text_block("Emergency sound cannot be turned off: at its lowest it plays at 30 % of the master volume, and the "
                    "master cannot go below 20 %. This computer's own volume and mute still apply; check them.",
                    x, y, width, vs_rgb(th.text_dim)) + 6;

    int bx = x;
    for (int t = 0; t < 5; t++) {
        const int w = button_w(k_test_labels[t]);
        if (bx > x && bx + w > x + width) {
            bx = x;
            y += bh + 4;
        }
        if (vui_button(ID_ALERTS_TEST + t, Rectangle{float(bx), float(y), float(w), float(bh)}, k_test_labels[t]))
            alerts_test_tone(cs, t + 1);
        bx += w + 8;
    }
    y += bh + 4;
    if (const char *msg = alerts_page_test_message(); msg[0]) y += text_block(msg, x, y, width, vs_rgb(th.tone_bad));
    y += 6;
    for (const char *t : k_hear_text) y += text_block(t, x, y, width, vs_rgb(th.text)) + 2;
    return y - y0;
}
