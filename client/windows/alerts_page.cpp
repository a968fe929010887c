#include "client/windows/alerts_page.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/actions/act_setup.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/alerts_model.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/nav_model.h"
#include "client/models/notices_model.h"
#include "client/models/notify.h"
#include "client/sound/alert_policy.h"
#include "client/sound/synth.h"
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

constexpr int64_t kPanelOpenMs = 500;    // the page counts as open this long after it was drawn
constexpr int64_t kAskOpenMs = 3000;     // outputs asked this often with the page open
constexpr int64_t kAskMissingMs = 5000;  // and this often while the chosen speaker is missing
constexpr int64_t kTxNameRetryMs = 30000;

int64_t (*g_clock)() = nullptr;
bool g_inited = false, g_dirty = false;
int64_t g_panel_seen_ms = -1000000, g_last_enum_ms = 0, g_last_resolve_ms = -1000000;
int g_dev_gen = -1, g_asks = 0;
char s_sel_name[256], s_msg[600], s_test_msg[160];

int64_t now_ms() {
    if (g_clock) return g_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ask_outputs(int64_t now) {
    g_last_enum_ms = now;
    g_asks++;
    sound_out_request_devices();
}

// The heard calls and the own call as the emergency model keeps them.
void feed_emergency(client_state *cs) {
    if (!cs->emergency) return;
    const cs_emergency &e = *cs->emergency;
    alert_heard_call calls[CS_EMERGENCY_INCIDENTS];
    int n = 0;
    for (int i = 0; i < e.incident_count && n < CS_EMERGENCY_INCIDENTS; i++) {
        const cs_emergency_incident &c = e.incidents[i];
        calls[n++] = alert_heard_call{c.seq, c.crc16, c.kind, c.seen, c.cleared, c.reopened, c.last_heard_ms};
    }
    alerts_set_heard(cs, calls, n);
    alerts_set_own_call(cs, e.own_active, e.own_kind, e.own_seen);
}

void refresh_inputs(client_state *cs, alert_inputs *in, int64_t now) {
    cs_alerts &m = *cs->alerts;
    feed_emergency(cs);
    alerts_fill_inputs(cs, in);
    m.sound.env.same_host = in->same_host;
    if (sound_out_running()) {
        sound_device rows[ALERT_OUTPUTS];
        bool listed = false;
        int gen = 0;
        const int count = sound_out_devices(rows, ALERT_OUTPUTS, &listed, &gen);
        if (gen != g_dev_gen) {
            alert_sound_set_outputs(&m.sound, rows, count, listed);
            g_dev_gen = gen;
        }
        m.sound.outputs_listed = listed;
    }
    const bool open = now - g_panel_seen_ms <= kPanelOpenMs;
    if (open) {
        if (now - g_last_enum_ms >= kAskOpenMs) ask_outputs(now);
    } else if (m.sound.verdict == ALERT_NOT_CONNECTED && now - g_last_enum_ms >= kAskMissingMs) {
        ask_outputs(now);
    }
    if (cs->link_state == ZC_CONNECTED && m.tx.known) {
        char key[200];
        std::snprintf(key, sizeof key, "%s|%s", m.tx.backend, m.tx.device);
        const bool changed = std::strcmp(key, m.tx.lookup_key) != 0;
        if (changed || (!m.tx.tx_name[0] && now - g_last_resolve_ms >= kTxNameRetryMs)) {
            g_last_resolve_ms = now;
            act_get_tx_audio_device_name(cs, m.tx.backend, m.tx.device, m.tx.lookup_key, sizeof m.tx.lookup_key);
        }
    }
}

bool save(client_state *cs) {
    g_dirty = false;
    return alert_settings_save(&cs->alerts->sound.settings);
}

const sound_device *output_named(const alert_sound &st, const char *name) {
    for (int i = 0; i < st.output_count; i++)
        if (std::strcmp(st.outputs[i].name, name) == 0) return &st.outputs[i];
    return nullptr;
}

}  // namespace

void alerts_clock_set(int64_t (*clock)()) { g_clock = clock; }


bool alerts_init(bool is_web, const sound_out_options *opt) {
    (void)is_web;  // this desktop edition has no browser sound to allow
    g_dirty = false;
    g_dev_gen = -1;
    g_asks = 0;
    g_panel_seen_ms = -1000000;
    g_last_resolve_ms = -1000000;
    g_last_enum_ms = now_ms();
    s_sel_name[0] = s_msg[0] = s_test_msg[0] = 0;
    if (!sound_out_init(opt)) std::fprintf(stderr, "[alerts] the sound worker did not start\n");
    g_inited = true;
    return true;
}

void alerts_shutdown(client_state *cs) {
    if (!g_inited) return;
    if (g_dirty && cs && cs->alerts) save(cs);
    sound_out_shutdown();
    g_inited = false;
}

bool alerts_started() { return g_inited; }

int alerts_output_asks() { return g_asks; }

void alerts_page_seen() { g_panel_seen_ms = now_ms(); }

void alerts_frame_begin(client_state *cs, bool input, bool focused) {
    if (!g_inited || !cs || !cs->alerts) return;
    if (input) alert_sound_note_activity(&cs->alerts->sound, now_ms());
    alert_sound_set_os_focused(&cs->alerts->sound, focused);
}

void alerts_frame_end(client_state *cs, bool mouse_held) {
    if (!g_inited || !cs || !cs->alerts) return;
    const int64_t now = now_ms();
    alert_inputs in;
    refresh_inputs(cs, &in, now);
    alert_sound &st = cs->alerts->sound;
    alert_sound_tick(&st, &in, now, sound_out_sink());
    // A sound-off notice waits until the station's radio readiness is known, and is dropped for a
    // station that has no radio yet (its greeting says enough).
    if (st.notice_pending) {
        const int quiet = np_radio_quiet(cs->notices ? cs->notices->radio_state : 0);
        if (quiet == 0) {
            // No speaker chosen yet is a set-up step, told plainly; a chosen one that fails is an error.
            const int level = st.verdict == ALERT_NO_SPEAKER ? TOAST_INFO : TOAST_ERROR;
            if (const char *text = alert_sound_take_notice(&st))
                client_seams_notify_toast(cs, "sound_off", level, "settings:alerts", text);
        } else if (quiet == 2) {
            alert_sound_take_notice(&st);
        }
    }
    if (g_dirty && !mouse_held) save(cs);
}

bool alerts_alarm_active(client_state *cs) {
    if (!g_inited || !cs || !cs->alerts) return false;
    feed_emergency(cs);
    alert_inputs in;
    alerts_fill_inputs(cs, &in);
    return alert_sound_alarm_active(&cs->alerts->sound, &in);
}

void ui_emergency_seen(client_state *cs, bool view_focused, bool own, int seq, int crc16) {
    if (!g_inited || !cs || !cs->alerts || !cs->emergency) return;
    if (!alert_sound_operator_looking(&cs->alerts->sound, view_focused, now_ms())) return;
    if (own)
        emergency_incidents_mark_own_seen(cs->emergency);
    else
        emergency_incidents_mark_seen(cs->emergency, seq, crc16);
}

bool alerts_use_speaker(client_state *cs, const char *name) {
    if (!cs || !cs->alerts) return false;
    alert_sound &st = cs->alerts->sound;
    alert_inputs in;
    alerts_fill_inputs(cs, &in);
    if (!name) {
        alert_sound_pick(&st, &in, nullptr, nullptr, 0);
        text_copy(s_msg, sizeof s_msg, "No speaker: alerts show on screen only.");
        s_sel_name[0] = 0;
        save(cs);
        return true;
    }
    const sound_device *dev = output_named(st, name);
    if (!dev) return false;
    char why[512] = {};
    if (!alert_sound_pick(&st, &in, dev, why, sizeof why)) {
        std::snprintf(s_msg, sizeof s_msg, "Not allowed: %s", why);
        return false;
    }
    std::snprintf(s_msg, sizeof s_msg, "Alerts will play on \"%s\".", name);
    save(cs);
    return true;
}

bool alerts_test_tone(client_state *cs, int tone) {
    if (!cs || !cs->alerts) return false;
    alert_inputs in;
    alerts_fill_inputs(cs, &in);
    if (alert_sound_test(&cs->alerts->sound, &in, tone, g_inited ? sound_out_sink() : nullptr)) {
        s_test_msg[0] = 0;
        return true;
    }
    text_copy(s_test_msg, sizeof s_test_msg,
              in.mac_transmitting && in.same_host ? "Not now: the station is transmitting."
                                                  : "No sound: see the line at the top.");
    return false;
}

void alerts_set_volumes(client_state *cs, int master_pct, int emergency_pct) {
    if (!cs || !cs->alerts) return;
    alert_settings &s = cs->alerts->sound.settings;
    if (s.master_pct == master_pct && s.emergency_pct == emergency_pct) return;
    s.master_pct = master_pct;
    s.emergency_pct = emergency_pct;
    alert_settings_clamp(&s);
    g_dirty = true;
}

const char *alerts_page_message() { return s_msg; }
const char *alerts_page_test_message() { return s_test_msg; }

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
    if (!s_sel_name[0]) {
        if (st.settings.device_name[0])
            text_copy(s_sel_name, sizeof s_sel_name, st.settings.device_name);
        else if (suggest >= 0)
            text_copy(s_sel_name, sizeof s_sel_name, st.outputs[suggest].name);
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
        const bool selected = std::strcmp(d.name, s_sel_name) == 0;
        if (selected) {
            sel = &d;
            vcr_DrawRectangleRec(r, vs_rgb(th.select));
        }
        vs_text_fitted(row, x + 4, y + 2, width - 8, VS_BODY,
                       vs_rgb(selected ? th.select_text : allowed ? th.text : th.text_dim));
        if (vin_pressed(0) && CheckCollisionPointRec(vin_mouse(), r)) {
            text_copy(s_sel_name, sizeof s_sel_name, d.name);
            s_msg[0] = 0;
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
        if (hit && b == 2) ask_outputs(now_ms());
        bx += int(r.width) + 8;
    }
    y += bh + 4;
    if (s_msg[0]) y += text_block(s_msg, x, y, width, vs_rgb(th.text));
    return y - y0;
}

bool alerts_applet_target(client_state *cs, sound_device *output, float *volume, char *buf, size_t size) {
    static const char k_no_speaker[] = "Alert sound is off: no speaker is chosen in Settings > Alerts.";
    const bool ok = g_inited && cs && cs->alerts && alert_sound_applet_target(&cs->alerts->sound, output, volume);
    if (!ok && buf && size > 0) {
        const char *why = g_inited && cs && cs->alerts && cs->alerts->sound.verdict_text[0]
                              ? cs->alerts->sound.verdict_text
                              : k_no_speaker;
        text_copy(buf, size, why);
    }
    return ok;
}

bool alerts_play_patch(client_state *cs, const synth_sound *sound, float volume) {
    sound_device dev;
    float target_volume = 0;
    if (!sound || !alerts_applet_target(cs, &dev, &target_volume, nullptr, 0)) return false;
    const int32_t frames = synth_frames(sound);
    if (frames < 1) return false;
    float *samples = static_cast<float *>(std::malloc(sizeof(float) * size_t(frames)));
    if (!samples) return false;
    const int32_t made = synth_render(sound, 0.5f, samples, frames);
    sound_clip *clip = sound_out_clip_new(samples, made);  // takes the samples in every case
    if (!clip) return false;
    const float v = volume < 0 ? 0 : volume > 1 ? 1 : volume;
    const int32_t voice = sound_out_voice_play(clip, v * target_volume, 1.0f, false, 0, &dev);
    sound_out_clip_release(clip);
    return voice != 0;
}

bool alerts_play_preset(client_state *cs, const char *name, float volume) {
    return alerts_play_patch(cs, name ? synth_preset(name) : nullptr, volume);
}

void alerts_status_line(client_state *cs, char *buf, size_t size) {
    if (!buf || size == 0) return;
    if (g_inited && cs && cs->alerts)
        alert_sound_status_line(&cs->alerts->sound, buf, size);
    else
        text_copy(buf, size, "Alert sound is off.");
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
    if (s_test_msg[0]) y += text_block(s_test_msg, x, y, width, vs_rgb(th.tone_bad));
    y += 6;
    for (const char *t : k_hear_text) y += text_block(t, x, y, width, vs_rgb(th.text)) + 2;
    return y - y0;
}
