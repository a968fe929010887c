/*
 * Turns the station's notifications into sounds, list entries and toasts, and keeps the list of
 * raised blocking codes. An event passes through notices_model_push, which leaves blocking ones to
 * apply_blocking; local notices go straight to the latter. A blocking notice about the radio may
 * be held back with announce_pending until notices_model_tick sees radio state 2. The tick also
 * refreshes the radio_state that this choice reads, so it has to keep running. The release model
 * holds a copy of the codes, renewed when one is added or removed.
 */
#include "client/models/notices_model.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/emergency_model.h"
#include "client/models/model_answers.h"
#include "client/models/net_model.h"
#include "client/models/notify.h"
#include "client/models/release_model.h"
#include "client/models/rig_model.h"
#include "client/models/station_model.h"
#include "common/text.h"

namespace {

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The release model keeps the raised codes for its poll's digest.
void mirror_codes(client_state *cs) {
    // Slots beyond the count are emptied too, so a cleared code does not linger in the copy.
    // Needed after each change to the codes or their order, not after a new message.
    cs_notices *m = cs->notices;
    cs_release *r = cs->release;
    if (!r) return;
    r->blocking_reason_count = m->blocking_count;
    for (int i = 0; i < CS_BLOCKING_NOTICES; i++)
        text_copy(r->blocking_reasons[i], sizeof r->blocking_reasons[i], i < m->blocking_count ? m->blocking[i].code : "");
}

void announce(client_state *cs, const cs_blocking_notice &n) {
    char text[300];
    std::snprintf(text, sizeof text, "Station cannot transmit: %s", n.message[0] ? n.message : n.code);
    notices_model_alert_sound(cs, NP_CANNOT_SEND);
    cs_station_error(cs, np_kind_name(NP_CANNOT_SEND), text, notif_nav_tag(n.code));
}

void apply_blocking(client_state *cs, const char *code, const char *message, const char *state, bool blocks_tx) {
    cs_notices *m = cs->notices;
    int at = -1;
    for (int i = 0; i < m->blocking_count; i++)
        if (is(m->blocking[i].code, code)) at = i;
    // Any state other than "cleared" counts as raised. Removal keeps the order of the rest and
    // blanks the freed slot; a notice still waiting to be announced goes with its entry,
    // unannounced.
    if (is(state, "cleared")) {
        if (at < 0) return;
        for (int i = at; i + 1 < m->blocking_count; i++) m->blocking[i] = m->blocking[i + 1];
        m->blocking[--m->blocking_count] = cs_blocking_notice{};
        mirror_codes(cs);
        return;
    }
    // A code raised again is updated without being announced a second time, and an empty message
    // keeps the earlier words.
    if (at >= 0) {
        m->blocking[at].advisory = !blocks_tx;
        if (message[0]) text_copy(m->blocking[at].message, sizeof m->blocking[at].message, message);
        return;
    }
    if (m->blocking_count >= CS_BLOCKING_NOTICES) return;  // a ninth code is neither kept nor told
    cs_blocking_notice &n = m->blocking[m->blocking_count++];
    n = cs_blocking_notice{};
    text_copy(n.code, sizeof n.code, code);
    mirror_codes(cs);
    if (blocks_tx) {
        // The message must be in place before announce, which falls back to the code when it is
        // empty.
        if (message[0]) text_copy(n.message, sizeof n.message, message);
        if (np_radio_code(code) && np_radio_quiet(m->radio_state) != 0)
            n.announce_pending = true;
        else
            announce(cs, n);
    } else if (!is(code, "telemetry_notice")) {
        const int kind = is(code, "rig_port_replaced") ? NP_RADIO_LOST : is(code, "clock_looks_off") ? NP_STATION_NOTICE : 31;
        const char *tag = notif_nav_tag(code);
        if (message[0]) {
            // With the list channel off for this kind, the notice is still kept as an advisory but
            // not passed to cs_notify.
            if (!np_on(kind, NP_CH_LIST)) {
                n.advisory = true;
                text_copy(n.message, sizeof n.message, message);
                return;
            }
            cs_notify(cs, 2, message, tag, code, false, 0);
        } else if (np_on(kind, NP_CH_LIST)) {
            cs_notify(cs, 2, code, tag, code, false, 0);
        }
    }
    n.advisory = !blocks_tx;
    if (message[0]) text_copy(n.message, sizeof n.message, message);
}

}  // namespace

cs_notices *notices_model_create() { return new (std::nothrow) cs_notices; }

void notices_model_destroy(cs_notices *m) { delete m; }

// Only counts the request: tones 1 to 5 raise counters 0 to 4, and any other tone raises none.
void notices_model_alert_sound(client_state *cs, int kind) {
    if (!cs || !cs->notices || !np_on(kind, NP_CH_SOUND)) return;
    const int tone = np_tone(kind);
    if (tone >= 1 && tone <= 5) cs->notices->alert_tone_counts[tone - 1]++;
}

uint64_t notices_model_push(client_state *cs, const char *disposition, const char *severity, const char *code,
                            const char *message, int64_t time_ms) {
    if (!cs || !cs->notices) return 0;
    const char *c = code ? code : "";
    const char *sev = severity ? severity : "";
    char text[256];
    text_copy(text, sizeof text, message && message[0] ? message : c);
    emerg_via_text_fix(text, sizeof text);
    // Blocking notices end here with id 0, so that apply_blocking alone decides how they are told.
    if (disposition && is(disposition, "blocking")) return 0;
    // A net command the station refused after taking it: the Nets window keeps the words too.
    net_model_notice(cs->net, c, sev, text);
    // These codes only mark the audio health as stale; they make no sound, entry or toast.
    if (is(c, "audio_health") || std::strncmp(c, "rx_lane_", 8) == 0) {
        cs->notices->audio_health_stale = true;
        return 0;
    }
    const int kind = np_kind_for_code(c, sev);
    // An error is critical, ends in "_failed", starts with "tx_failed" or is "tx_expired". The
    // length test keeps the suffix pointer inside codes shorter than 7 characters.
    const bool station_error = is(sev, "critical") || (std::strlen(c) >= 7 && is(c + std::strlen(c) - 7, "_failed")) ||
                               std::strncmp(c, "tx_failed", 9) == 0 || is(c, "tx_expired");
    if (kind != NP_EMERG_CALL && station_error) notices_model_alert_sound(cs, kind);
    const int level = is(sev, "critical") ? 3 : is(sev, "warning") ? 2 : 0;
    char tag[32];
    if (!nt_nav_for(c, text, tag, sizeof tag)) text_copy(tag, sizeof tag, notif_nav_tag(c));
    uint64_t id = 0;
    // Milliseconds become seconds, 1500 giving 1.5; a time below 1 is passed as 0. id stays 0 when
    // the list channel is off, and the toast below is still raised from level 2 up.
    if (np_on(kind, NP_CH_LIST)) id = cs_notify(cs, level, text, tag, c, false, time_ms >= 1 ? double(time_ms) / 1000.0 : 0);
    if (level >= 2) np_toast_uid(kind, level, text, tag, id);
    return id;
}

void notices_model_apply_event(client_state *cs, const char *event) {
    if (!cs || !cs->notices || !event) return;
    model_field f[] = {{"disposition", {}}, {"severity", {}}, {"code", {}},     {"message", {}},
                       {"state", {}},       {"blocks_tx", {}}, {"time_ms", {}}};
    model_read_fields(json_value{JSON_KIND_OBJECT, event, std::strlen(event)}, f);
    char disposition[24], severity[24], code[40], message[256], state[24];
    model_value_copy(f[0].value, disposition, sizeof disposition);
    model_value_copy(f[1].value, severity, sizeof severity);
    model_value_copy(f[2].value, code, sizeof code);
    model_value_copy(f[3].value, message, sizeof message);
    model_value_copy(f[4].value, state, sizeof state);
    notices_model_push(cs, disposition, severity, code, message, model_value_int(f[6].value, 0));
    // A blocking event without a code is dropped. A missing state means raised and a missing
    // blocks_tx means true, so an incomplete event is taken as stopping transmission.
    if (is(disposition, "blocking") && code[0])
        apply_blocking(cs, code, message, state[0] ? state : "raised", model_value_bool(f[5].value, true));
}

void notices_model_local(client_state *cs, const char *code, const char *message, bool raised) {
    if (!cs || !cs->notices || !code || !code[0]) return;
    apply_blocking(cs, code, message ? message : "", raised ? "raised" : "cleared", true);
}

void notices_model_tick(client_state *cs) {
    cs_notices *m = cs ? cs->notices : nullptr;
    if (!m) return;
    if (cs->link_state != ZC_CONNECTED) {
        // Waiting announcements are kept while the link is down and go out once it is back and the
        // radio state is 2.
        m->radio_state = 0;
        return;
    }
    m->radio_state = station_model_radio_state(cs);
    if (m->radio_state == 1 && !m->radio_greeted) {
        m->radio_greeted = true;
        np_toast(NP_STATION_NOTICE, 1, "Zevra running, connect and set up a radio when ready.", "first_run");
    }
    if (m->radio_state != 2) return;
    for (int i = 0; i < m->blocking_count; i++) {
        if (!m->blocking[i].announce_pending) continue;
        // Cleared before announcing, so each held notice is told once however often the tick runs.
        m->blocking[i].announce_pending = false;
        announce(cs, m->blocking[i]);
    }
}

namespace {

void on_event(client_state *cs, const char *, const char *event) { notices_model_apply_event(cs, event); }

const cr_row k_rows[] = {
    {.stream = "notifications", .type = nullptr, .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool notices_model_register() { return cr_register("notices", k_rows); }
