#include "client/models/alerts_model.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/notify.h"
#include "client/sound/sound_out.h"
#include "common/json.h"
#include "common/text.h"

namespace {

std::string member_text(const char *json, const char *key) {
    char *v = json_get_string(json, key);
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

bool has_member(const char *json, const char *key) { return json_field_kind(json, key) != JSON_KIND_ABSENT; }

// The transmit device and host of a get_status answer; a changed device forgets its resolved name.
void on_status(client_state *cs, const char *answer, const char *err) {
    if (err || !answer || !cs->alerts || !has_member(answer, "tx_audio_backend")) return;
    cs_alerts &m = *cs->alerts;
    const std::string backend = member_text(answer, "tx_audio_backend");
    const bool given = has_member(answer, "tx_audio_device");
    const std::string device = member_text(answer, "tx_audio_device");
    const bool changed =
        !m.tx.known || backend != m.tx.backend || (given && device != m.tx.device) || (!given && m.tx.device[0]);
    if (changed) {
        m.tx = alert_tx_audio{};
        text_copy(m.tx.backend, sizeof m.tx.backend, backend.c_str());
        text_copy(m.tx.device, sizeof m.tx.device, device.c_str());
    }
    m.tx.known = true;
    text_copy(m.station_host, sizeof m.station_host, member_text(answer, "station_host").c_str());
}

void on_mac_state(client_state *cs, const char *, const char *event) {
    if (!cs->alerts || !has_member(event, "to")) return;
    cs->alerts->mac_transmitting = member_text(event, "to") == "TX_TRANSMISSION";
}

// A send that failed raises "send_failed" once per transmission.
void on_tx_status(client_state *cs, const char *, const char *event) {
    if (!cs->alerts || member_text(event, "state") != "failed") return;
    cs_alerts &m = *cs->alerts;
    const uint64_t id = static_cast<uint64_t>(json_get_int64(event, "tx_id", 0));
    const int known = m.failed_count < ALERTS_FAILED_IDS ? m.failed_count : ALERTS_FAILED_IDS;
    for (int i = 0; i < known; i++)
        if (m.failed_tx_ids[i] == id) return;
    m.failed_tx_ids[m.failed_count++ % ALERTS_FAILED_IDS] = id;
    alerts_request_tone(cs, "send_failed");
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_radio_on_get_status_resp",
     .on_answer = on_status},
    {.stream = "mac_state", .type = nullptr, .on_event = on_mac_state, .answer = nullptr, .on_answer = nullptr},
    {.stream = "tx_status", .type = nullptr, .on_event = on_tx_status, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

cs_alerts *alerts_model_create() {
    cs_alerts *m = new (std::nothrow) cs_alerts;
    if (!m) return nullptr;
    alert_sound_init(&m->sound);
    alert_settings_load(&m->sound.settings);
    return m;
}

void alerts_model_destroy(cs_alerts *m) { delete m; }

bool alerts_model_register() { return cr_register("alerts", k_rows); }

// The notification kind named, -1 when none is.
static int kind_named(const char *name) {
    for (int k = 0; name && k < NP_KINDS; k++)
        if (std::strcmp(np_kind_name(k), name) == 0) return k;
    return -1;
}

void alerts_request_tone(client_state *cs, const char *kind) {
    const int k = kind_named(kind);
    const int tone = np_tone(k);
    if (cs && cs->alerts && tone >= 1 && tone <= 5 && np_on(k, NP_CH_SOUND)) cs->alerts->tone_requests[tone]++;
}

void alerts_set_heard(client_state *cs, const alert_heard_call *calls, int count) {
    if (!cs || !cs->alerts) return;
    cs_alerts &m = *cs->alerts;
    m.heard_count = count < 0 ? 0 : count > ALERTS_HEARD ? ALERTS_HEARD : count;
    if (m.heard_count > 0) std::memcpy(m.heard, calls, sizeof(alert_heard_call) * static_cast<size_t>(m.heard_count));
}

void alerts_set_own_call(client_state *cs, bool active, int kind, bool seen) {
    if (!cs || !cs->alerts) return;
    cs->alerts->own_call_active = active;
    cs->alerts->own_call_kind = kind;
    cs->alerts->own_call_seen = seen;
}

void alerts_tick(client_state *cs, int64_t now_ms, const sound_sink *sink) {
    if (!cs || !cs->alerts) return;
    cs_alerts &m = *cs->alerts;
    if (sound_out_running()) {
        sound_device rows[ALERT_OUTPUTS];
        bool listed = false;
        const int n = sound_out_devices(rows, ALERT_OUTPUTS, &listed, nullptr);
        alert_sound_set_outputs(&m.sound, rows, n, listed);
    }
    alert_inputs in;
    in.tx = &m.tx;
    in.same_host = !m.station_host[0] || std::strcmp(m.station_host, sound_out_hostname()) == 0;
    in.mac_transmitting = m.mac_transmitting;
    std::memcpy(in.tone_requests, m.tone_requests, sizeof in.tone_requests);
    in.heard = m.heard;
    in.heard_count = m.heard_count;
    in.own_call_active = m.own_call_active;
    in.own_call_kind = m.own_call_kind;
    in.own_call_seen = m.own_call_seen;
    const char *kinds[ALERT_KINDS] = {"emerg_call", "emerg_own", "emerg_drill"};
    for (int k = 0; k < ALERT_KINDS; k++) {
        in.kind_on[k] = np_on(kind_named(kinds[k]), NP_CH_SOUND);
        in.kind_tone[k] = np_tone(kind_named(kinds[k]));
    }
    alert_sound_tick(&m.sound, &in, now_ms, sink);
}
