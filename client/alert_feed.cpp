/*
 * Gathers everything that decides an alert sound into one process-wide record and passes it to the
 * alert policy once per tick. Status answers, events and the emergency setters only update the
 * record; no tone is played from them. Tone requests are running counters that the tick does not
 * clear, so the policy is given totals and not single requests. The first start resets the record
 * before loading the settings, so anything fed in before it is dropped.
 */
#include "client/alert_feed.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/sound/sound_out.h"
#include "common/json.h"
#include "common/text.h"

namespace {

alert_feed g_feed;

// A kind that is missing from the table has tone 0, which also counts as its sound being off.
struct kind_tone_row {
    const char *kind;
    int tone;
};
// The kinds that sound by default and their tones.
const kind_tone_row k_kind_tones[] = {
    {"chat_friend", ALERT_TONE_CHAT},      {"mail_arrived", ALERT_TONE_MAIL},
    {"mail_failed", ALERT_TONE_ERROR},     {"send_failed", ALERT_TONE_ERROR},
    {"applet_message", ALERT_TONE_CHAT},   {"emerg_call", ALERT_TONE_EMERGENCY},
    {"emerg_own", ALERT_TONE_EMERGENCY},   {"emerg_drill", ALERT_TONE_DRILL},
    {"cannot_send", ALERT_TONE_ERROR},     {"connection_lost", ALERT_TONE_ERROR},
    {"radio_lost", ALERT_TONE_ERROR},      {"station_critical", ALERT_TONE_ERROR},
    {"radio_swr", ALERT_TONE_ERROR},
};

// Copies the member and frees the parser's string. An absent member and an empty one both give "",
// so callers that must tell them apart ask has_member first.
std::string member_text(const char *json, const char *key) {
    char *v = json_get_string(json, key);
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

bool has_member(const char *json, const char *key) { return json_field_kind(json, key) != JSON_KIND_ABSENT; }

}  // namespace

int np_tone(const char *kind) {
    if (!kind) return 0;
    for (const kind_tone_row &r : k_kind_tones)
        if (std::strcmp(r.kind, kind) == 0) return r.tone;
    return 0;
}

bool np_on(const char *kind) { return np_tone(kind) != 0; }

alert_feed *alert_feed_get(void) { return &g_feed; }

// Also clears started, so the next start or tick loads the settings again.
void alert_feed_reset(void) {
    g_feed = alert_feed{};
    alert_sound_init(&g_feed.sound);
}

void alert_feed_start(void) {
    if (g_feed.started) return;
    alert_feed_reset();
    alert_settings_load(&g_feed.sound.settings);
    // Set last, because the reset above overwrites the whole record, this flag included.
    g_feed.started = true;
}

void alert_feed_on_status(client_state *, const char *answer) {
    // Answers without the transmit backend are ignored whole, so the station host keeps its last
    // value too.
    if (!answer || !has_member(answer, "tx_audio_backend")) return;
    alert_tx_audio &tx = g_feed.tx;
    const std::string backend = member_text(answer, "tx_audio_backend");
    const bool given = has_member(answer, "tx_audio_device");
    const std::string device = member_text(answer, "tx_audio_device");
    // A device missing from the answer counts as a change only if one was known. After "alsa" with
    // device "hw:0", an answer that gives only "alsa" is a change and leaves the device empty;
    // repeating that answer is not.
    const bool changed = !tx.known || backend != tx.backend || (given && device != tx.device) ||
                         (!given && tx.device[0]);
    if (changed) {
        // The record is cleared whole on a change, so nothing noted for the former device carries
        // over to the new one.
        tx = alert_tx_audio{};
        text_copy(tx.backend, sizeof tx.backend, backend.c_str());
        text_copy(tx.device, sizeof tx.device, device.c_str());
    }
    tx.known = true;
    text_copy(g_feed.station_host, sizeof g_feed.station_host, member_text(answer, "station_host").c_str());
}

void alert_feed_request_tone(const char *kind) {
    const int tone = np_tone(kind);
    // The range check keeps the index inside tone_requests, which has six slots; slot 0 stands for
    // no tone and is never counted.
    if (tone >= 1 && tone <= 5 && np_on(kind)) g_feed.tone_requests[tone]++;
}

void alert_feed_on_event(client_state *, const char *handler, const char *event) {
    if (!handler || !event) return;
    if (std::strcmp(handler, "cs_mac_state_on_event") == 0) {
        // An event that does not name the new state leaves the transmitting flag as it was.
        if (!has_member(event, "to")) return;
        g_feed.mac_transmitting = member_text(event, "to") == "TX_TRANSMISSION";
    } else if (std::strcmp(handler, "cs_tx_status_on_event") == 0) {
        // A send that failed raises "send_failed" once per transmission.
        if (member_text(event, "state") != "failed") return;
        // An event without tx_id is taken as id 0, so several of them look like one transmission.
        const uint64_t id = static_cast<uint64_t>(json_get_int64(event, "tx_id", 0));
        for (int i = 0; i < g_feed.failed_count; i++)
            if (g_feed.failed_tx_ids[i] == id) return;
        g_feed.failed_tx_ids[g_feed.failed_count % 32] = id;
        if (g_feed.failed_count < 32) g_feed.failed_count++;
        alert_feed_request_tone("send_failed");
    }
}

// Copies the calls, so the caller's array need not outlive this call. The count is held to 0 to
// 64, and calls is not read when the count is 0 or less.
void alert_feed_set_heard(const alert_heard_call *calls, int count) {
    g_feed.heard_count = count < 0 ? 0 : count > ALERT_FEED_HEARD ? ALERT_FEED_HEARD : count;
    if (g_feed.heard_count > 0)
        std::memcpy(g_feed.heard, calls, sizeof(alert_heard_call) * static_cast<size_t>(g_feed.heard_count));
}

void alert_feed_set_own_call(bool active, int kind, bool seen) {
    g_feed.own_call_active = active;
    g_feed.own_call_kind = kind;
    g_feed.own_call_seen = seen;
}

void alert_feed_tick(int64_t now_ms, const sound_sink *sink) {
    alert_feed_start();
    sound_device rows[ALERT_OUTPUTS];
    bool listed = false;
    int generation = 0;
    // While the sound worker is not running the policy keeps the output list it had.
    if (sound_out_running()) {
        const int n = sound_out_devices(rows, ALERT_OUTPUTS, &listed, &generation);
        alert_sound_set_outputs(&g_feed.sound, rows, n, listed);
    }
    alert_inputs in;
    in.tx = &g_feed.tx;
    // A station that has not named its host is treated as being on this computer.
    in.same_host = !g_feed.station_host[0] || std::strcmp(g_feed.station_host, sound_out_hostname()) == 0;
    in.mac_transmitting = g_feed.mac_transmitting;
    std::memcpy(in.tone_requests, g_feed.tone_requests, sizeof in.tone_requests);
    // The heard calls and the transmit record are passed as pointers into the feed, while the tone
    // counters above are copied.
    in.heard = g_feed.heard;
    in.heard_count = g_feed.heard_count;
    in.own_call_active = g_feed.own_call_active;
    in.own_call_kind = g_feed.own_call_kind;
    in.own_call_seen = g_feed.own_call_seen;
    // The position in this list is the index the policy gets for kind_on and kind_tone, so the
    // order must not change on its own.
    const char *kinds[ALERT_KINDS] = {"emerg_call", "emerg_own", "emerg_drill"};
    for (int k = 0; k < ALERT_KINDS; k++) {
        in.kind_on[k] = np_on(kinds[k]);
        in.kind_tone[k] = np_tone(kinds[k]);
    }
    alert_sound_tick(&g_feed.sound, &in, now_ms, sink);
}
