// The running alert sound over the alerts model.
#include "client/models/alerts_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/alerts_model.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/notices_model.h"
#include "client/models/notify.h"
#include "client/sound/alert_policy.h"
#include "client/sound/synth.h"
#include "common/text.h"

namespace {

constexpr int64_t kPanelOpenMs = 500;    // the page counts as open this long after it was drawn
constexpr int64_t kAskOpenMs = 3000;     // outputs asked this often with the page open
constexpr int64_t kAskMissingMs = 5000;  // and this often while the chosen speaker is missing
// While the transmit device's name is still empty, the lookup is repeated no more often than this;
// a changed device is asked for at once.
constexpr int64_t kTxNameRetryMs = 30000;

// The running alert sound: the sound worker is one for the process, and so is this record.
struct alerts_run_state {
    int64_t (*clock)() = nullptr;
    // dirty means the volumes changed in memory but alerts.cfg does not have them yet; save clears
    // it.
    bool inited = false, dirty = false;
    // The large negative start values lie further back than each interval they are measured
    // against, so even a replaced clock that starts at 0 finds the page closed and the first name
    // lookup due.
    int64_t panel_seen_ms = -1000000, last_enum_ms = 0, last_resolve_ms = -1000000;
    // dev_gen is the generation of the device list last handed to the policy, with -1 for none
    // taken yet.
    int dev_gen = -1, asks = 0;
    char sel_name[256] = {};  // the output the Alerts page has selected
    char msg[600] = {};       // the speaker choice's result
    char test_msg[160] = {};  // why a test tone did not play
} g_run;

// The times in this file all come from here, so a replaced clock moves the page, retry and policy
// timing together.
int64_t now_ms() {
    if (g_run.clock) return g_run.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Stamping the time here makes the page's own refresh and the periodic asks share one interval: a
// manual ask at 10000 ms puts the next one with the page open at 13000 ms.
void ask_outputs(int64_t now) {
    g_run.last_enum_ms = now;
    g_run.asks++;
    sound_out_request_devices();
}

// The heard calls and the own call as the emergency model keeps them.
void feed_emergency(client_state *cs) {
    // Without an emergency model the calls handed over earlier stay as they are; nothing is
    // cleared.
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

// The emergency calls go into the alerts model first, because alerts_fill_inputs builds the
// policy's inputs from what that model holds. The rest keeps the outputs and the transmit device's
// name fresh, asking for either only when it is due, since this runs once a frame.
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
        // The rows are handed to the policy only when their generation moved, while the listed
        // flag below is copied on every frame.
        if (gen != g_run.dev_gen) {
            alert_sound_set_outputs(&m.sound, rows, count, listed);
            g_run.dev_gen = gen;
        }
        m.sound.outputs_listed = listed;
    }
    // A page drawn at 10000 ms still counts as open at 10500 ms and as closed at 10501 ms, so a
    // few slow frames do not end the polling.
    const bool open = now - g_run.panel_seen_ms <= kPanelOpenMs;
    if (open) {
        if (now - g_run.last_enum_ms >= kAskOpenMs) ask_outputs(now);
    } else if (m.sound.verdict == ALERT_NOT_CONNECTED && now - g_run.last_enum_ms >= kAskMissingMs) {
        ask_outputs(now);
    }
    if (cs->link_state == ZC_CONNECTED && m.tx.known) {
        char key[200];
        std::snprintf(key, sizeof key, "%s|%s", m.tx.backend, m.tx.device);
        const bool changed = std::strcmp(key, m.tx.lookup_key) != 0;
        // A new backend and device pair is asked for at once. The same pair is asked for again
        // only while the name is empty and 30 s have passed, so a failed or lost answer is made up
        // for without a request on every frame.
        if (changed || (!m.tx.tx_name[0] && now - g_run.last_resolve_ms >= kTxNameRetryMs)) {
            g_run.last_resolve_ms = now;
            alerts_ask_tx_name(cs, m.tx.backend, m.tx.device, m.tx.lookup_key, sizeof m.tx.lookup_key);
        }
    }
}

// The flag is cleared whatever the write returns, so a failing write is not repeated on every
// frame; the next volume change sets it again.
bool save(client_state *cs) {
    g_run.dirty = false;
    return alert_settings_save(&cs->alerts->sound.settings);
}

// The name must match exactly, letter case included, and the first match wins. The result points
// into the policy's own list, so it must not be kept past the next alert_sound_set_outputs.
const sound_device *output_named(const alert_sound &st, const char *name) {
    for (int i = 0; i < st.output_count; i++)
        if (std::strcmp(st.outputs[i].name, name) == 0) return &st.outputs[i];
    return nullptr;
}

}  // namespace


void alerts_clock_set(int64_t (*clock)()) { g_run.clock = clock; }


// A sound worker that does not start is only reported: the record still counts as started, so the
// policy keeps ticking and its status and notices still reach the screen.
bool alerts_init(bool is_web, const sound_out_options *opt) {
    (void)is_web;  // this desktop edition has no browser sound to allow
    g_run.dirty = false;
    g_run.dev_gen = -1;
    g_run.asks = 0;
    g_run.panel_seen_ms = -1000000;
    g_run.last_resolve_ms = -1000000;
    // Starting from the present puts the first periodic ask a full interval after start instead of
    // in the first frame.
    g_run.last_enum_ms = now_ms();
    g_run.sel_name[0] = g_run.msg[0] = g_run.test_msg[0] = 0;
    if (!sound_out_init(opt)) std::fprintf(stderr, "[alerts] the sound worker did not start\n");
    g_run.inited = true;
    return true;
}

// A pending volume change is written only when the client state is still there, so this has to run
// before that is torn down. A second call does nothing.
void alerts_shutdown(client_state *cs) {
    if (!g_run.inited) return;
    if (g_run.dirty && cs && cs->alerts) save(cs);
    sound_out_shutdown();
    g_run.inited = false;
}

int alerts_output_asks() { return g_run.asks; }

void alerts_page_seen() { g_run.panel_seen_ms = now_ms(); }

// Activity and focus are noted before the frame, so the tick in alerts_frame_end judges by this
// frame's values.
void alerts_frame_begin(client_state *cs, bool input, bool focused) {
    if (!g_run.inited || !cs || !cs->alerts) return;
    if (input) alert_sound_note_activity(&cs->alerts->sound, now_ms());
    alert_sound_set_os_focused(&cs->alerts->sound, focused);
}

// The order matters: the tick needs fresh inputs, and the notice below is read after the tick so
// that one raised in this frame can be shown in it.
void alerts_frame_end(client_state *cs, bool mouse_held) {
    if (!g_run.inited || !cs || !cs->alerts) return;
    const int64_t now = now_ms();
    alert_inputs in;
    refresh_inputs(cs, &in, now);
    alert_sound &st = cs->alerts->sound;
    alert_sound_tick(&st, &in, now, sound_out_sink());
    // A sound-off notice waits until the station's radio readiness is known, and is dropped for a
    // station that has no radio yet (its greeting says enough).
    if (st.notice_pending) {
        // 0 shows the notice and 2 drops it; with another value it stays pending and the question
        // is put again next frame.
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
    // Dragging a volume from 40 to 70 changes the settings on many frames, but the file is written
    // once, on the first frame with the button up.
    if (g_run.dirty && !mouse_held) save(cs);
}

// The emergency calls are fed here as well, so the answer does not wait for the next
// alerts_frame_end to learn of a new call. Nothing is ticked or played.
bool alerts_alarm_active(client_state *cs) {
    if (!g_run.inited || !cs || !cs->alerts) return false;
    feed_emergency(cs);
    alert_inputs in;
    alerts_fill_inputs(cs, &in);
    return alert_sound_alarm_active(&cs->alerts->sound, &in);
}

// With own set, seq and crc16 are ignored; otherwise the two together pick the heard call to mark.
void alerts_emergency_seen(client_state *cs, bool view_focused, bool own, int seq, int crc16) {
    if (!g_run.inited || !cs || !cs->alerts || !cs->emergency) return;
    if (!alert_sound_operator_looking(&cs->alerts->sound, view_focused, now_ms())) return;
    if (own)
        emergency_incidents_mark_own_seen(cs->emergency);
    else
        emergency_incidents_mark_seen(cs->emergency, seq, crc16);
}

// Unlike the volumes, a speaker choice is saved at once, and only when the policy accepted it. A
// name that is not in the current list returns false and leaves the last result line standing.
bool alerts_use_speaker(client_state *cs, const char *name) {
    if (!cs || !cs->alerts) return false;
    alert_sound &st = cs->alerts->sound;
    alert_inputs in;
    alerts_fill_inputs(cs, &in);
    if (!name) {
        alert_sound_pick(&st, &in, nullptr, nullptr, 0);
        text_copy(g_run.msg, sizeof g_run.msg, "No speaker: alerts show on screen only.");
        g_run.sel_name[0] = 0;
        save(cs);
        return true;
    }
    const sound_device *dev = output_named(st, name);
    if (!dev) return false;
    // The longest reason still fits the result line: 13 characters of prefix and 511 of reason
    // make 524, below the 600 bytes of msg.
    char why[512] = {};
    if (!alert_sound_pick(&st, &in, dev, why, sizeof why)) {
        std::snprintf(g_run.msg, sizeof g_run.msg, "Not allowed: %s", why);
        return false;
    }
    std::snprintf(g_run.msg, sizeof g_run.msg, "Alerts will play on \"%s\".", name);
    save(cs);
    return true;
}

// Before start the policy gets a null sink. A successful test clears the reason left by an earlier
// failed one.
bool alerts_test_tone(client_state *cs, int tone) {
    if (!cs || !cs->alerts) return false;
    alert_inputs in;
    alerts_fill_inputs(cs, &in);
    if (alert_sound_test(&cs->alerts->sound, &in, tone, g_run.inited ? sound_out_sink() : nullptr)) {
        g_run.test_msg[0] = 0;
        return true;
    }
    text_copy(g_run.test_msg, sizeof g_run.test_msg,
              in.mac_transmitting && in.same_host ? "Not now: the station is transmitting."
                                                  : "No sound: see the line at the top.");
    return false;
}

// Sliders may call this with unchanged values on every frame; the early return keeps those calls
// from marking the settings for saving. Clamping comes after the assignment, so the stored values
// are the clamped ones.
void alerts_set_volumes(client_state *cs, int master_pct, int emergency_pct) {
    if (!cs || !cs->alerts) return;
    alert_settings &s = cs->alerts->sound.settings;
    if (s.master_pct == master_pct && s.emergency_pct == emergency_pct) return;
    s.master_pct = master_pct;
    s.emergency_pct = emergency_pct;
    alert_settings_clamp(&s);
    g_run.dirty = true;
}

// These three return the record's own buffers, never null; the text behind them changes with the
// next action on the page.
const char *alerts_page_message() { return g_run.msg; }
const char *alerts_page_test_message() { return g_run.test_msg; }
const char *alerts_page_selected() { return g_run.sel_name; }

void alerts_page_select(const char *name, bool clear_message) {
    text_copy(g_run.sel_name, sizeof g_run.sel_name, name ? name : "");
    if (clear_message) g_run.msg[0] = 0;
}

void alerts_ask_outputs() { ask_outputs(now_ms()); }

// On failure the policy's own verdict text is preferred as the reason, and the fixed line is used
// when there is none. On success buf is left untouched.
bool alerts_applet_target(client_state *cs, sound_device *output, float *volume, char *buf, size_t size) {
    static const char k_no_speaker[] = "Alert sound is off: no speaker is chosen in Settings > Alerts.";
    const bool ok = g_run.inited && cs && cs->alerts && alert_sound_applet_target(&cs->alerts->sound, output, volume);
    if (!ok && buf && size > 0) {
        const char *why = g_run.inited && cs && cs->alerts && cs->alerts->sound.verdict_text[0]
                              ? cs->alerts->sound.verdict_text
                              : k_no_speaker;
        text_copy(buf, size, why);
    }
    return ok;
}

// Renders the whole sound into memory and starts it as one voice on the output that
// alerts_applet_target allows; a refusal there returns false with no reason given.
bool alerts_play_patch(client_state *cs, const synth_sound *sound, float volume) {
    sound_device dev;
    float target_volume = 0;
    if (!sound || !alerts_applet_target(cs, &dev, &target_volume, nullptr, 0)) return false;
    const int32_t frames = synth_frames(sound);
    if (frames < 1) return false;
    float *samples = static_cast<float *>(std::malloc(sizeof(float) * size_t(frames)));
    if (!samples) return false;
    // The clip is given the count actually rendered, which may differ from the count allocated.
    const int32_t made = synth_render(sound, 0.5f, samples, frames);
    sound_clip *clip = sound_out_clip_new(samples, made);  // takes the samples in every case
    if (!clip) return false;
    // The caller's volume is limited to 0..1 before it scales the speaker's: 1.5 at a speaker
    // volume of 0.8 plays at 0.8, and 0.5 plays at 0.4.
    const float v = volume < 0 ? 0 : volume > 1 ? 1 : volume;
    const int32_t voice = sound_out_voice_play(clip, v * target_volume, 1.0f, false, 0, &dev);
    // The clip is released whether or not a voice started, so neither path leaks it.
    sound_out_clip_release(clip);
    return voice != 0;
}

// A null name, or a null from synth_preset, is turned down by the first test in alerts_play_patch.
bool alerts_play_preset(client_state *cs, const char *name, float volume) {
    return alerts_play_patch(cs, name ? synth_preset(name) : nullptr, volume);
}

void alerts_status_line(client_state *cs, char *buf, size_t size) {
    if (!buf || size == 0) return;
    if (g_run.inited && cs && cs->alerts)
        alert_sound_status_line(&cs->alerts->sound, buf, size);
    else
        text_copy(buf, size, "Alert sound is off.");
}
