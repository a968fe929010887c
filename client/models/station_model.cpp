/*
 * Keeps the client's picture of the station up to date from its JSON answers and events. The
 * router finds a handler through k_rows; after the checks for null and error, the members are
 * merged into cs->station, and the emergency, clock, alert and own-callsign facts go on to their
 * models. An update may be partial, so many absent members keep their old value, and the main
 * exceptions are noted where they occur. Failed fzevra and keying requests can raise a blocking
 * reason, which the next good data lowers. The radio state and the slow class are worked out from
 * this stored state when asked.
 */
#include "client/models/station_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/alerts_model.h"
#include "client/models/clock_logic.h"
#include "client/models/model_answers.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_send.h"
#include "client/models/messages_model.h"
#include "client/models/notices_model.h"
#include "client/models/notify.h"
#include "client/models/release_model.h"
#include "client/models/rig_catalogue.h"
#include "client/models/rig_model.h"
#include "client/models/station_clock.h"
#include "client/models/stations_model.h"
#include "common/json.h"
#include "common/text.h"

cs_station *station_model_create() { return new (std::nothrow) cs_station; }

void station_model_destroy(cs_station *m) { delete m; }

namespace {

bool has(const char *j, const char *key) { return json_member(j, key).kind != JSON_KIND_ABSENT; }

// Writes the field in any case: when json_get_string finds nothing, the old text is emptied. The
// string it returns is a heap copy, so it is freed here.
void take(const char *j, const char *key, char *dst, size_t size) {
    char *v = json_get_string(j, key);
    text_copy(dst, size, v ? v : "");
    std::free(v);
}

void take_if(const char *j, const char *key, char *dst, size_t size) {
    if (has(j, key)) take(j, key, dst, size);
}

void flag_if(const char *j, const char *key, bool *dst) {
    // The default -1 marks an absent flag, so a reported false is written while silence changes
    // nothing.
    const int v = json_get_bool(j, key, -1);
    if (v >= 0) *dst = v == 1;
}

// A distress call's kind named by key: exactly "real" 1, "drill" 2, "conflict" 3, else 0.
int call_kind_of(const char *j, const char *key) {
    char word[16];
    if (json_get_string_key_strict(j, key, word, sizeof word) != 1) return 0;
    if (std::strcmp(word, "real") == 0) return 1;
    if (std::strcmp(word, "drill") == 0) return 2;
    if (std::strcmp(word, "conflict") == 0) return 3;
    return 0;
}

// The emergency facts of a configuration, kept by the emergency model; a missing member keeps
// its value, except the held-without-audio flag.
void apply_emergency_facts(cs_emergency *e, const char *j) {
    flag_if(j, "emergency_autorelay", &e->autorelay);
    // The old values are saved before the update overwrites them, because
    // emergency_incidents_own_seen_update is given both sides of the change.
    const bool was_active = e->own_active;
    const int was_kind = e->own_kind;
    flag_if(j, "emergency_beacon_active", &e->own_active);
    // The kind is read only with an active beacon, so the kind of a call that has just ended stays
    // in own_kind. An active beacon without a kind gives 0.
    if (has(j, "emergency_beacon_active") && e->own_active) e->own_kind = call_kind_of(j, "emergency_beacon_call_kind");
    emergency_incidents_own_seen_update(e, was_active, was_kind);
    e->held_no_audio = json_get_bool(j, "emergency_beacon_held_no_audio", 0) == 1;
    flag_if(j, "emergency_all_clear_available", &e->all_clear_available);
    if (has(j, "emergency_all_clear_available") && e->all_clear_available)
        e->last_call_kind = call_kind_of(j, "emergency_last_call_kind");
}

void int_if(const char *j, const char *key, int32_t *dst) {
    if (has(j, key)) *dst = json_get_int(j, key, *dst);
}

void apply_offset(cs_station *m, const char *j) {
    // offc_state stands for the whole group. Without it nothing changes; with it the members form
    // one snapshot, and one that is absent becomes 0, false or empty instead of keeping the value
    // of an earlier measurement.
    if (!has(j, "offc_state")) return;
    take(j, "offc_state", m->offc_state, sizeof m->offc_state);
    m->offc_known = true;
    m->offc_hz = model_double_float(json_get_double(j, "offc_hz", 0), 0);
    m->offc_agree = json_get_int(j, "offc_agree", 0);
    m->offc_heard = json_get_int(j, "offc_heard", 0);
    m->offc_can_retune = json_get_bool(j, "offc_can_retune", 0) == 1;
    take(j, "offc_sideband", m->offc_sideband, sizeof m->offc_sideband);
    m->offc_dial_fix_hz = json_get_int(j, "offc_dial_fix_hz", 0);
    m->offc_last_retune_hz = json_get_int(j, "offc_last_retune_hz", 0);
    m->offc_last_retune_ms = json_get_int64(j, "offc_last_retune_ms", 0);
    take(j, "offc_text", m->offc_text, sizeof m->offc_text);
}

void apply_config(client_state *cs, const char *j) {
    cs_station *m = cs->station;
    take_if(j, "callsign", m->callsign, sizeof m->callsign);
    take_if(j, "grid", m->grid, sizeof m->grid);
    if (has(j, "relay_policy_name")) {
        take(j, "relay_policy_name", m->relay_policy_name, sizeof m->relay_policy_name);
        text_copy(m->relay_policy, sizeof m->relay_policy, m->relay_policy_name);
    }
    flag_if(j, "operator_present", &m->operator_present);
    flag_if(j, "tx_inhibited", &m->tx_inhibited);
    // Unlike the flags around it, an absent member here means not pending, so a finished change
    // cannot leave the flag standing.
    m->tx_inhibit_pending = json_get_bool(j, "tx_inhibit_pending", 0) == 1;
    m->config_known = true;
    int_if(j, "aprs_beacon_interval_s", &m->aprs_beacon_interval_s);
    flag_if(j, "gps_enabled", &m->gps_enabled);
    flag_if(j, "gps_fix", &m->gps_fix);
    int_if(j, "gps_port", &m->gps_port);
    take_if(j, "gps_host", m->gps_host, sizeof m->gps_host);
    // The station's own callsign and grid go out as arguments of later commands; the station is
    // no station it heard.
    text_copy(cs->station_callsign, sizeof cs->station_callsign, m->callsign);
    text_copy(cs->station_grid, sizeof cs->station_grid, m->grid);
    // Called after the two copies, so that both models run with the new callsign already in cs.
    stations_model_forget_own(cs);
    messages_model_own_callsign(cs);
    if (cs->emergency) apply_emergency_facts(cs->emergency, j);
    // Whether the own distress call is held, and held by the transmit inhibit (an update that
    // says nothing of the hold leaves it as it was).
    if (cs->emergency && (has(j, "emergency_beacon_held") || has(j, "emergency_beacon_held_inhibit"))) {
        // own_active was brought up to date by apply_emergency_facts above, so the order matters:
        // a hold reported for a call that is no longer active counts as not held.
        const bool held = cs->emergency->own_active && json_get_bool(j, "emergency_beacon_held", 0) == 1;
        cs_emergency_config_seen(cs->emergency, held, json_get_bool(j, "emergency_beacon_held_inhibit", 0) == 1);
    }
}

// The texts of a dropped link: the command may or may not have arrived, so nothing is concluded.
bool link_dropped(const char *err) {
    static const char *const words[] = {
        "timeout", "disconnected",
        "The link to the station dropped while this was on its way, so it may or may not have reached the station. "
        "Check before doing it again.",
        "The link to the station dropped while this was on its way. The emergency window shows what the station is "
        "doing now.",
        "Not sent: too much was waiting while the link to the station was down."};
    // Compared whole and exactly: if the wording changes where these texts are made, a dropped
    // link would pass for another error and view_failed would report a version mismatch.
    for (const char *w : words)
        if (std::strcmp(err, w) == 0) return true;
    return false;
}

// A failed ask of a view: the error kept, and a daemon that does not know the command raises the
// version-mismatch reason.
void view_failed(client_state *cs, const char *err, char *error, size_t size, const char *code, const char *what,
                 const char *command) {
    text_copy(error, size, err ? err : "no response");
    // A dropped link proves nothing about the daemon, so its text is kept and no reason is raised.
    // A null err does go on, as "no response".
    if (err && link_dropped(err)) return;
    char cut[201];
    // The cut to 200 characters keeps a long error from pushing the closing bracket out of msg;
    // with the names used here the whole text fits in its 400 bytes.
    text_copy(cut, sizeof cut, error);
    char msg[400];
    std::snprintf(msg, sizeof msg, "client/daemon version mismatch: daemon does not implement %s config (%s: %s)", what,
                  command, cut);
    cs_blocking_local(cs, code, msg, true);
}

void apply_fzevra(client_state *cs, const char *j) {
    cs_station *m = cs->station;
    m->fzevra_known = true;
    m->fzevra_error[0] = 0;
    // Lowers the reason that view_failed raised, so the code must be the same in both places. An
    // event gets here too, and a pushed configuration thus clears an earlier failure.
    cs_blocking_local(cs, "fzevra_version_mismatch", nullptr, false);
    flag_if(j, "enabled", &m->fzevra_enabled);
    flag_if(j, "from_rig", &m->fzevra_from_rig);
    flag_if(j, "rig_mode_available", &m->fzevra_rig_mode_available);
    flag_if(j, "ofdm_capable", &m->fzevra_ofdm_capable);
    flag_if(j, "repeater", &m->fzevra_repeater);
    int_if(j, "repeater_lead_ms", &m->fzevra_repeater_lead_ms);
}

void apply_keying(client_state *cs, const char *j) {
    cs_station *m = cs->station;
    m->keying_known = true;
    m->keying_error[0] = 0;
    cs_blocking_local(cs, "keying_version_mismatch", nullptr, false);
    flag_if(j, "vox", &m->keying_vox);
    int_if(j, "vox_leader_ms", &m->keying_vox_leader_ms);
    flag_if(j, "from_rig", &m->keying_from_rig);
    // vox and vox_leader_ms are taken first because the default is built from them: with VOX on
    // and a leader of 300 ms, both leaders below become 300 if absent; with VOX off they become 0.
    const int32_t dflt = m->keying_vox ? m->keying_vox_leader_ms : 0;
    m->keying_effective_leader_ms = json_get_int(j, "effective_leader_ms", dflt);
    m->keying_own_leader_ms = json_get_int(j, "own_leader_ms", dflt);
    flag_if(j, "rig_available", &m->keying_rig_available);
}

// The alert sound's speaker check reads the transmit device and the MAC state from these too.
void on_status_answer(client_state *cs, const char *a, const char *err) {
    station_model_on_status(cs, a, err);
    alerts_take_status(cs, a, err);
}
void on_config_answer(client_state *cs, const char *a, const char *err) { station_model_on_config(cs, a, err); }
void on_fzevra_answer(client_state *cs, const char *a, const char *err) { station_model_on_fzevra(cs, a, err); }
void on_keying_answer(client_state *cs, const char *a, const char *err) { station_model_on_keying(cs, a, err); }
void on_mac(client_state *cs, const char *, const char *e) {
    station_model_on_mac_event(cs, e);
    alerts_take_mac_state(cs, e);
}
void on_config_event(client_state *cs, const char *, const char *e) { station_model_on_config(cs, e, nullptr); }
// Goes straight to apply_fzevra, since station_model_on_fzevra would take an event without a body
// for a failed request and raise a version mismatch.
void on_fzevra_event(client_state *cs, const char *, const char *e) {
    if (cs && cs->station && e) apply_fzevra(cs, e);
}
void on_keying_event(client_state *cs, const char *, const char *e) {
    if (cs && cs->station && e) apply_keying(cs, e);
}
void on_offset_event(client_state *cs, const char *, const char *e) {
    if (cs && cs->station && e) apply_offset(cs->station, e);
}

// A row describes either an answer, by name, or an event, by its stream; the fields for the other
// sort stay null.
const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_radio_on_get_status_resp", .on_answer = on_status_answer},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_radio_on_get_config_resp", .on_answer = on_config_answer},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_radio_on_get_fzevra_resp", .on_answer = on_fzevra_answer},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_radio_on_get_keying_resp", .on_answer = on_keying_answer},
    {.stream = "mac_state", .type = nullptr, .on_event = on_mac, .answer = nullptr, .on_answer = nullptr},
    {.stream = "config", .type = nullptr, .on_event = on_config_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "fzevra", .type = nullptr, .on_event = on_fzevra_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "keying", .type = nullptr, .on_event = on_keying_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "freq_offset", .type = nullptr, .on_event = on_offset_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool station_model_register() { return cr_register("station", k_rows); }

void station_model_on_status(client_state *cs, const char *a, const char *err) {
    if (!cs || !cs->station || err || !a) return;
    cs_station *m = cs->station;
    take_if(a, "mac_state", m->mac_state, sizeof m->mac_state);
    // An absent count becomes 0 here, while an absent text keeps its value.
    m->heard_total = json_get_int(a, "heard_total", 0);
    m->messages_total = json_get_int(a, "messages_total", 0);
    m->outbox_pending = json_get_int(a, "outbox_pending", 0);
    m->outbox_airing = json_get_int(a, "outbox_airing", 0);
    take_if(a, "relay_policy", m->relay_policy, sizeof m->relay_policy);
    take_if(a, "posture", cs->posture, sizeof cs->posture);
    take_if(a, "account", cs->account, sizeof cs->account);
    take_if(a, "role", cs->role, sizeof cs->role);
    if (has(a, "tx_audio_backend")) {
        // Read into locals first, to be compared with the stored pair. The stored fields must hold
        // at least as much as these buffers, or a cut copy would look changed in each answer.
        char backend[24], device[160];
        take(a, "tx_audio_backend", backend, sizeof backend);
        const bool named = has(a, "tx_audio_device");
        take(a, "tx_audio_device", device, sizeof device);
        // The first answer counts as a change, and so does a device that was named before and is
        // now absent. tx_lookup_key is emptied along with the old pair, and survives answers that
        // repeat the same one.
        const bool changed = !m->tx_audio_known || std::strcmp(backend, m->tx_audio_backend) != 0 ||
                             (named && std::strcmp(device, m->tx_audio_device) != 0) ||
                             (!named && m->tx_audio_device[0]);
        if (changed) {
            text_copy(m->tx_audio_backend, sizeof m->tx_audio_backend, backend);
            text_copy(m->tx_audio_device, sizeof m->tx_audio_device, named ? device : "");
            m->tx_lookup_key[0] = 0;
        }
        m->tx_audio_known = true;
        take(a, "station_host", m->station_host, sizeof m->station_host);
    }
    apply_offset(m, a);
    station_time_on_status(cs, a);
}

void station_model_on_config(client_state *cs, const char *a, const char *err) {
    // A failed request keeps the last known configuration and raises no reason, unlike the two
    // views below.
    if (!cs || !cs->station || err || !a) return;
    apply_config(cs, a);
}

void station_model_on_fzevra(client_state *cs, const char *a, const char *err) {
    if (!cs || !cs->station) return;
    if (err || !a) {
        // The known flag and the values stay as they were: a view that arrived once remains usable
        // after a failed refresh.
        view_failed(cs, err, cs->station->fzevra_error, sizeof cs->station->fzevra_error, "fzevra_version_mismatch",
                    "fzevra", "get_fzevra_config");
        return;
    }
    apply_fzevra(cs, a);
}

void station_model_on_keying(client_state *cs, const char *a, const char *err) {
    if (!cs || !cs->station) return;
    if (err || !a) {
        view_failed(cs, err, cs->station->keying_error, sizeof cs->station->keying_error, "keying_version_mismatch",
                    "keying", "get_keying_config");
        return;
    }
    apply_keying(cs, a);
}

void station_model_on_mac_event(client_state *cs, const char *e) {
    if (!cs || !cs->station || !e || !has(e, "to")) return;
    cs_station *m = cs->station;
    take(e, "to", m->mac_state, sizeof m->mac_state);
    m->mac_transmitting = std::strcmp(m->mac_state, "TX_TRANSMISSION") == 0;
    // The time is this computer's at arrival. A status answer also writes mac_state, but leaves
    // this time and mac_transmitting alone.
    m->mac_state_at_ms = nt_device_ms();
}

void cs_blocking_local(client_state *cs, const char *code, const char *message, bool raise) {
    if (cs && code) notices_model_local(cs, code, message ? message : "", raise);
}

int station_model_radio_state(const client_state *cs) {
    if (!cs || !cs->station) return 0;
    const cs_station *m = cs->station;
    const rig_config *rc = cs->rigs ? &cs->rigs->config : nullptr;
    const bool valid = rc && rc->valid;
    // VOX counts once the keying view has arrived, and only if the setting is not taken from the
    // rig.
    const bool vox = m->keying_known && m->keying_vox && !m->keying_from_rig;
    bool not_chosen = false, any = false;
    if (const cs_notices *n = cs->notices) {
        any = n->blocking_count > 0;
        for (int i = 0; i < n->blocking_count; i++)
            not_chosen = not_chosen || !std::strcmp(n->blocking[i].code, "audio_device_not_chosen");
    }
    // The station's reasons are known once one arrived or the release state (which lists them) did.
    const bool known = any || (cs->release && cs->release->fetched_once);
    return np_radio_state(valid, valid ? rc->kind : "", valid ? rc->ptt_line : 0, m->fzevra_enabled, vox, known,
                          not_chosen);
}

void cs_radio_slow_class(client_state *cs, bool *slow_key, bool *slow_hear) {
    bool key = false, hear = false;
    if (cs && cs->station && cs->station->fzevra_enabled) {
        // A leader of its own sets both flags, while a slow rig file sets only the hearing one.
        // With fzevra off both stay false.
        key = cs->station->keying_own_leader_ms > 0;
        hear = key;
        const cs_rigs *rigs = cs->rigs;
        if (rigs && rigs->config.valid && rigs->config.ini[0]) {
            // The table is searched by bare file name, so the path is cut after its last separator
            // of either kind: "a/b\c.ini" becomes "c.ini", and a name without a separator is used
            // whole.
            const char *base = rigs->config.ini;
            for (const char *p = rigs->config.ini; *p; p++)
                if (*p == '/' || *p == '\\') base = p + 1;
            const rig_file_row *row = rig_file_find(rigs->files, rigs->file_count, base);
            if (row && row->slow) hear = true;
        }
    }
    if (slow_key) *slow_key = key;
    if (slow_hear) *slow_hear = hear;
}

void cs_client_defect(const char *text) { std::fprintf(stderr, "[defect] %s\n", text ? text : ""); }
