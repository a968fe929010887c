/*
 * Holds the operator's sound picks in one ssnd_page record and turns them into station requests.
 * Picking a backend or device only marks the record; applying sends it and keeps the returned
 * ticket, and ssnd_backend_state must be called again later to settle that ticket from the
 * settings ring. The frame functions do the timed polling and send slider changes, so they work
 * only while the caller keeps drawing, at the rate ssnd_idle_hz gives. The backend and device
 * setters return a ticket, where 0 means not sent; the other requests whose result is tested
 * return 0 on success.
 */
#include "client/windows/settings_sound.h"

#include <cstdio>
#include <cstring>

#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/audio_model.h"
#include "client/models/mixer_model.h"
#include "client/models/settings_edit_model.h"

namespace {


bool connected(const client_state *cs) { return cs && cs->link_state == ZC_CONNECTED; }

// The pick is what the station already uses: its backend in use, with no devices (null) or the
// devices in use.
bool pick_in_use(const ssnd_page *p, const client_state *cs) {
    // Without audio data the loop is skipped and current stays null, so no pick counts as in use.
    const cs_audio *au = cs ? cs->audio : nullptr;
    const char *current = nullptr;
    for (int i = 0; au && i < au->backend_count; i++)
        if (au->backends[i].is_current) current = au->backends[i].name;
    return current && std::strcmp(p->backend, current) == 0 &&
           (std::strcmp(p->backend, "null") == 0 || !p->devices_dirty);
}

}  // namespace


ssnd_page *ssnd_page_shared() {
    static ssnd_page page;
    return &page;
}

void ssnd_pick_backend(ssnd_page *p, const char *backend) {
    if (!p) return;
    std::snprintf(p->backend, sizeof p->backend, "%s", backend ? backend : "");
    p->backend_dirty = true;
    // Forgets a command still waiting, so its late answer cannot settle this newer pick.
    p->backend_ticket = 0;
}

int ssnd_backend_state(ssnd_page *p, client_state *cs) {
    if (!p || !p->backend_dirty) return 0;
    if (!p->backend_ticket) {
        if (!pick_in_use(p, cs)) return 1;
        p->backend_dirty = false;  // picked back onto what is in use: nothing to apply
        p->devices_dirty = false;
        return 0;
    }
    // Negative is refused, positive accepted, 0 unanswered; without settings the pick stays in
    // state 2.
    const int r = cs && cs->settings ? se_ack_result(&cs->settings->ring, int32_t(p->backend_ticket)) : 0;
    if (r < 0) {
        // Only the ticket is cleared: the pick stays dirty and can be applied again.
        p->backend_ticket = 0;
        return 1;
    }
    if (r > 0) {
        p->backend_ticket = 0;
        p->backend_dirty = false;
        p->devices_dirty = false;
        return 0;
    }
    return 2;
}

bool ssnd_apply_backend(ssnd_page *p, client_state *cs) {
    if (!p || !p->backend_dirty || !connected(cs)) return false;
    // Picking "null" takes the path below, so device picks are not sent with it.
    if (p->devices_dirty && std::strcmp(p->backend, "null") != 0) {
        // The devices go with their backend in one command.
        p->backend_ticket = act_set_audio_devices(cs, p->backend, p->cap_pick.chosen, p->play_pick.chosen);
        return p->backend_ticket != 0;
    }
    p->backend_ticket = act_set_audio_backend(cs, p->backend, nullptr);
    return p->backend_ticket != 0;
}

bool ssnd_devices_frame(ssnd_page *p, client_state *cs, const char *backend, double now) {
    if (!p || !backend || !backend[0] || std::strcmp(backend, "null") == 0 || !connected(cs)) return false;
    cs_audio *au = cs->audio;
    const bool stale = au && au->devices_stale;
    // Asked at 10.0 for the same backend, a frame at 12.0 is too early unless the list is stale,
    // and one at 14.0 asks. The 1e-6 keeps rounding in the clock from delaying a due request by a
    // frame.
    if (std::strcmp(p->devices_asked_be, backend) == 0 && !stale && now - p->devices_asked < 4.0 - 1e-6) return false;
    // A failed request records nothing, so the next frame tries again.
    if (act_get_audio_devices(cs, backend) != 0) return false;
    std::snprintf(p->devices_asked_be, sizeof p->devices_asked_be, "%s", backend);
    p->devices_asked = now;
    audio_model_devices_asked(au);
    return true;
}

void ssnd_pick_device(ssnd_page *p, client_state *cs, bool capture, const char *device) {
    if (!p) return;
    device_pick *d = capture ? &p->cap_pick : &p->play_pick;
    std::snprintf(d->chosen, sizeof d->chosen, "%s", device ? device : "");
    d->initialised = true;
    const cs_audio *au = cs ? cs->audio : nullptr;
    // Both devices are compared whichever was picked, as one flag covers the pair. With "a" and
    // "b" in use, picking capture "c" sets it and picking "a" again clears it.
    const bool same = au && std::strcmp(p->cap_pick.chosen, au->capture_device) == 0 &&
                      std::strcmp(p->play_pick.chosen, au->playback_device) == 0;
    p->devices_dirty = !same;
    const char *current = "";
    for (int i = 0; au && i < au->backend_count; i++)
        if (au->backends[i].is_current) current = au->backends[i].name;
    if (!p->devices_dirty) {
        // The devices in use picked back on the backend in use: nothing is left to apply.
        if (p->backend_dirty && !p->backend_ticket && std::strcmp(p->backend, current) == 0) p->backend_dirty = false;
        return;
    }
    // Devices are sent together with a backend, so a device pick alone borrows the one in use; a
    // backend already picked is kept.
    if (!p->backend_dirty) std::snprintf(p->backend, sizeof p->backend, "%s", current);
    p->backend_dirty = true;
    p->backend_ticket = 0;
}

bool ssnd_capture_channel(client_state *cs, const char *channel) {
    return connected(cs) && act_set_audio_capture_channel(cs, channel) == 0;
}

void ssnd_levels_frame(ssnd_page *p, client_state *cs, double now) {
    if (p) p->levels_seen = now;
    if (!p || !connected(cs)) return;
    // The time moves on only when the request went out, so a failure is retried next frame.
    if (now - p->levels_at >= 0.2 - 1e-6 && act_get_audio_levels(cs, false) == 0) p->levels_at = now;
    float tx = 0, rx = 0;
    const bool send_tx = cs_level_slider_take_send(&p->tx, now, &tx);
    const bool send_rx = cs_level_slider_take_send(&p->rx, now, &rx);
    // One command carries both sliders; the flags tell which value counts.
    if (send_tx || send_rx) act_set_audio_levels(cs, send_tx, tx, send_rx, rx);
}

float ssnd_idle_hz(const ssnd_page *p, const client_state *cs, double now) {
    if (!p || !connected(cs)) return 0;
    // The polls run in the sections' frames: without a frame no meter reading is asked for.
    if (now - p->levels_seen <= 0.5) return 5;
    // At 1 frame a second, the 1.5 s limit lets each frame renew card_seen before it runs out.
    // Levels are tested first, so the faster rate wins when both sections show.
    if (now - p->card_seen <= 1.5) return 1;
    return 0;
}

void ssnd_card_frame(ssnd_page *p, client_state *cs, double now) {
    if (p) p->card_seen = now;
    if (!p || !connected(cs)) return;
    if (now - p->hw_asked >= 1.0 - 1e-6 && act_get_audio_hw_levels(cs) == 0) p->hw_asked = now;
    cs_mixer *m = cs->mixer;
    if (!m) return;
    for (hw_side *side : {&m->capture, &m->playback}) {
        const bool capture = side == &m->capture;
        for (int i = 0; i < side->control_count && i < HW_CONTROLS; i++) {
            hw_control *c = &side->controls[i];
            int32_t raw = 0;
            // Sends the level alone; ssnd_card_switch fills the other pair of arguments and sends
            // the switch alone.
            if (cs_hw_slider_take_send(c, now, &raw)) act_set_audio_hw_level(cs, capture, c->id, true, raw, false, false);
        }
    }
}

bool ssnd_card_switch(client_state *cs, bool capture, const char *id, bool on) {
    if (!connected(cs) || !cs->mixer) return false;
    // Stored before sending, so a false result can also mean that the control changed but the
    // request failed.
    cs_hw_switch_set(cs->mixer, capture, id, on);
    return act_set_audio_hw_level(cs, capture, id, false, 0, true, on) == 0;
}

bool ssnd_card_default(client_state *cs, bool save) {
    if (!connected(cs)) return false;
    return (save ? act_save_audio_hw_default(cs) : act_clear_audio_hw_default(cs)) == 0;
}

void ssnd_tune_refused(ssnd_page *p, int seconds) {
    if (!p) return;
    p->tune_asking = true;
    p->tune_seconds = seconds;
}

bool ssnd_take_tune_question(ssnd_page *p, client_state *cs) {
    if (!p) return false;
    // The model's flag is taken once, but tune_asking stays set until ssnd_tune_answer, so later
    // frames still return true.
    if (cs && cs_tune_question_take(cs->levels)) ssnd_tune_refused(p, 20);
    return p->tune_asking;
}

void ssnd_tune_answer(ssnd_page *p, client_state *cs, bool hold_and_tune) {
    if (!p || !p->tune_asking) return;
    // Closed before anything is sent and whatever the answer, so a second answer does nothing.
    p->tune_asking = false;
    if (hold_and_tune && connected(cs)) act_tune(cs, p->tune_seconds, true);
}

bool ssnd_tune_press(ssnd_page *p, client_state *cs, int seconds) {
    if (!p || !connected(cs)) return false;
    if (cs_tune_press_starts(cs->levels)) {
        p->tune_seconds = seconds;
        return act_tune(cs, seconds, false) == 0;
    }
    return act_tune_stop(cs) == 0;
}
