/*
 * Collects what the alert sounds depend on in cs->alerts and hands it to the sound engine on each
 * tick. The take and set functions only store the latest facts; alerts_tick turns them into one
 * alert_inputs and passes it to alert_sound_tick. The transmit device's name takes a longer path:
 * alerts_ask_tx_name sends a request, and the answer comes back through the row that
 * alerts_model_register registers, so registration has to come first.
 */
#include "client/models/alerts_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <string>

#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/notices_model.h"
#include "client/models/notif_kinds.h"
#include "client/models/notify.h"
#include "client/sound/sound_out.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// The JSON reader hands over a heap string, freed here after the copy. An absent member and an
// empty one both give "", so callers that must tell them apart ask has_member.
std::string member_text(const char *json, const char *key) {
    char *v = json_get_string(json, key);
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

bool has_member(const char *json, const char *key) { return json_field_kind(json, key) != JSON_KIND_ABSENT; }

// The station's device list asked for the transmit device's name.
void on_tx_devices(client_state *cs, const char *answer, const char *err) {
    if (!cs || !cs->alerts || err || !answer) return;
    alert_tx_resolve_from_devices(&cs->alerts->tx, answer);
}

// The answer name is the one alerts_ask_tx_name passes with its request; change both together or
// the answer finds no handler.
const cr_row k_alerts_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "alert_tx_resolve_from_devices",
     .on_answer = on_tx_devices},
};

}  // namespace

bool alerts_model_register() { return cr_register("alerts", k_alerts_rows); }

cs_alerts *alerts_model_create() {
    cs_alerts *m = new (std::nothrow) cs_alerts;
    if (!m) return nullptr;
    alert_sound_init(&m->sound);
    alert_settings_load(&m->sound.settings);
    return m;
}

void alerts_model_destroy(cs_alerts *m) { delete m; }

// The transmit device and host of a get_status answer; a changed device forgets its resolved name.
void alerts_take_status(client_state *cs, const char *answer, const char *err) {
    // An answer without "tx_audio_backend" changes nothing, not even the station host.
    if (!cs || err || !answer || !cs->alerts || !has_member(answer, "tx_audio_backend")) return;
    cs_alerts &m = *cs->alerts;
    const std::string backend = member_text(answer, "tx_audio_backend");
    const bool given = has_member(answer, "tx_audio_device");
    const std::string device = member_text(answer, "tx_audio_device");
    // True for the first status, for another backend, for another device, and for a device that is
    // no longer reported. With "hw:1" stored, an answer lacking "tx_audio_device" counts as a
    // change and empties the stored device.
    const bool changed =
        !m.tx.known || backend != m.tx.backend || (given && device != m.tx.device) || (!given && m.tx.device[0]);
    if (changed) {
        // A fresh struct drops everything learned about the old device. When nothing changed this
        // is skipped, so a name already resolved survives repeated status answers.
        m.tx = alert_tx_audio{};
        text_copy(m.tx.backend, sizeof m.tx.backend, backend.c_str());
        text_copy(m.tx.device, sizeof m.tx.device, device.c_str());
    }
    // Set after the reset above, which would overwrite it.
    m.tx.known = true;
    text_copy(m.station_host, sizeof m.station_host, member_text(answer, "station_host").c_str());
}

void alerts_take_mac_state(client_state *cs, const char *event) {
    if (!cs || !event || !cs->alerts || !has_member(event, "to")) return;
    // Any other state clears the flag, while an event without "to" leaves it alone.
    cs->alerts->mac_transmitting = member_text(event, "to") == "TX_TRANSMISSION";
}

// Stores nothing in the alerts model; alerts_fill_inputs picks the tone counts up from the notices
// model.
void alerts_request_tone(client_state *cs, const char *kind) {
    notices_model_alert_sound(cs, np_kind_find(kind));
}

void alerts_set_heard(client_state *cs, const alert_heard_call *calls, int count) {
    if (!cs || !cs->alerts) return;
    cs_alerts &m = *cs->alerts;
    // A negative count becomes 0, and beyond ALERTS_HEARD only the first calls are kept. The calls
    // are copied, so the caller's array may go away, and it may be null when the count is 0 or
    // less.
    m.heard_count = count < 0 ? 0 : count > ALERTS_HEARD ? ALERTS_HEARD : count;
    if (m.heard_count > 0) std::memcpy(m.heard, calls, sizeof(alert_heard_call) * static_cast<size_t>(m.heard_count));
}

void alerts_set_own_call(client_state *cs, bool active, int kind, bool seen) {
    if (!cs || !cs->alerts) return;
    cs->alerts->own_call_active = active;
    cs->alerts->own_call_kind = kind;
    cs->alerts->own_call_seen = seen;
}

// Answers true when in doubt: an empty or loopback address, or either machine name unknown, counts
// as the same host.
bool alerts_same_host(const char *daemon_host, const char *this_host, const char *station_host) {
    const std::string h = daemon_host ? daemon_host : "";
    if (h.empty() || h == "localhost" || h.rfind("127.", 0) == 0 || h == "::1" || h == "[::1]") return true;
    if (!this_host || !this_host[0] || !station_host || !station_host[0]) return true;
    // Compares only the part before the first dot, ignoring letter case: "radio1.lan" and "RADIO1"
    // match. Equal lengths are required first, as otherwise "radio1" would match the start of
    // "radio10".
    const size_t a = std::strcspn(this_host, "."), b = std::strcspn(station_host, ".");
    return a == b && strncasecmp(this_host, station_host, a) == 0;
}

// The tx and heard members point into the model rather than copying it, so the inputs are good
// only while the model lives. Without a model the caller gets the defaults.
void alerts_fill_inputs(client_state *cs, alert_inputs *in) {
    *in = alert_inputs{};
    if (!cs || !cs->alerts) return;
    cs_alerts &m = *cs->alerts;
    in->tx = &m.tx;
    in->same_host = alerts_same_host(cs->host, sound_out_hostname(), m.station_host);
    in->mac_transmitting = m.mac_transmitting;
    // Tones count from 1 but their counters from 0: tone 3 reads alert_tone_counts[2], and entry 0
    // keeps its default.
    for (int tone = 1; tone <= 5; tone++)
        in->tone_requests[tone] = cs->notices ? cs->notices->alert_tone_counts[tone - 1] : 0;
    in->heard = m.heard;
    in->heard_count = m.heard_count;
    in->own_call_active = m.own_call_active;
    in->own_call_kind = m.own_call_kind;
    in->own_call_seen = m.own_call_seen;
    // The position in this list is the index into kind_on and kind_tone, so its order must stay in
    // step with the alert kinds. Raising ALERT_KINDS without adding a name leaves a null entry.
    const char *kinds[ALERT_KINDS] = {"emerg_call", "emerg_own", "emerg_drill"};
    for (int k = 0; k < ALERT_KINDS; k++) {
        in->kind_on[k] = np_on(np_kind_find(kinds[k]), NP_CH_SOUND);
        in->kind_tone[k] = np_tone(np_kind_find(kinds[k]));
    }
}

void alerts_tick(client_state *cs, int64_t now_ms, const sound_sink *sink) {
    if (!cs || !cs->alerts) return;
    cs_alerts &m = *cs->alerts;
    // The output list is refreshed only while sound runs, and before the engine's tick, so that
    // tick works with the current outputs. Otherwise the last list stays.
    if (sound_out_running()) {
        sound_device rows[ALERT_OUTPUTS];
        bool listed = false;
        const int n = sound_out_devices(rows, ALERT_OUTPUTS, &listed, nullptr);
        alert_sound_set_outputs(&m.sound, rows, n, listed);
    }
    alert_inputs in;
    alerts_fill_inputs(cs, &in);
    alert_sound_tick(&m.sound, &in, now_ms, sink);
}

// Returns -1 without sending anything when the backend or device is empty, and then leaves key
// untouched. Otherwise key receives the pair, such as "alsa|hw:1", cut to key_cap.
int alerts_ask_tx_name(client_state *cs, const char *backend, const char *device, char *key, size_t key_cap) {
    if (!backend || !backend[0] || !device || !device[0]) return -1;
    if (key && key_cap) std::snprintf(key, key_cap, "%s|%s", backend, device);
    // Only the backend is sent; the answer is resolved against the device stored in cs->alerts at
    // the time it arrives, not against the argument given here.
    return act_call_model(cs, "get_audio_devices",
                          ("{\"backend\":\"" + jesc_text(backend, 48) + "\"}").c_str(),
                          "alert_tx_resolve_from_devices");
}
