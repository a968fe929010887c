/*
 * Builds the JSON arguments for the sound, key and MeshCore commands and routes each answer to the
 * model that shows it. Plain reads name a registered model step for their answer, while most
 * changes pass one of the local handlers, which get the client_state back through the user
 * pointer. Several changes are followed by a fresh read, so the models show what the station
 * reports and not what was asked for. Functions that return int or unsigned hand on the call's own
 * result, and those that return bool turn a result of 0 into true.
 */
#include "client/actions/act_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/actions/act_common.h"
#include "client/actions/act_rig.h"
#include "client/core/client_cmd.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/audio_model.h"
#include "client/models/meshcore_model.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// Returns a complete JSON string literal with its quotes, so callers must not add their own. A
// null text gives an empty literal, which keeps the object well formed.
std::string quoted(const char *text, size_t n) { return "\"" + jesc_text(text ? text : "", n) + "\""; }

// Shared by the handlers that show a refusal to the operator: the answer is logged first, then
// shown as a toast.
void refusal(const char *answer, const char *err, client_state *cs) {
    log_error_handler(answer, err, cs);
    toast_refusal_kind(answer, err, cs, nullptr);
}

void on_capture_channel_set(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        refusal(answer, err, cs);
        // The change did not go through, so the backends are read again to bring the model back to
        // the station's own setting.
        act_get_audio_backends(cs);
        return;
    }
    // The model takes the answer before a toast is chosen, so it is updated even when the state
    // has no text below.
    model_step(cs, "cs_audio_take_capture_channel", answer, nullptr);
    struct state_row {
        const char *state, *text;
    };
    static const state_row k_states[] = {
        {.state = "waiting_transmission", .text = "Receive channel saved: it takes effect when the transmission ends."},
        {.state = "waiting_device", .text = "Receive channel saved: it takes effect when the sound device opens."},
        {.state = "busy",
         .text = "Receive channel saved: the sound device is being changed; it takes effect in a few seconds."},
        {.state = "retry_later",
         .text = "Receive channel saved: the sound device did not open with it last time; Zevra tries again shortly."},
    };
    const std::string state = answer_text(answer, "state");
    // A state that is not in the table, or an empty one, raises no toast: the model step above is
    // then the only effect.
    for (const state_row &r : k_states)
        if (state == r.state) cs_toast(cs, TOAST_INFO, "settings", r.text);
}

// An accepted change is answered through the same model step that act_get_audio_levels uses, so
// one parser serves reads and changes.
void audio_levels_set_handler(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) return refusal(answer, err, cs);
    model_step(cs, "cs_audio_levels_on_resp", answer, nullptr);
}

// Feeds the mixer's answer to the step that also serves act_get_audio_hw_levels, so no second read
// is sent after a change.
void audio_hw_set_handler(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) return refusal(answer, err, cs);
    model_step(cs, "cs_hw_levels_on_resp", answer, nullptr);
}

// Serves both saving and clearing the default. The text shown is the answer's message, else on
// failure its error member, else the err text, and "Done." when nothing was given. The failed flag
// follows err alone, so a failure that carries a friendly message is still marked as failed.
void audio_hw_default_handler(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    std::string text = answer_text(answer, "message");
    if (text.empty() && err) {
        text = answer_text(answer, "error");
        if (text.empty()) text = err;
    }
    if (text.empty()) text = "Done.";
    text_copy(cs->audio->hw_levels_result, sizeof cs->audio->hw_levels_result, text.c_str());
    cs->audio->hw_levels_failed = err != nullptr;
}

// Reads the key status again after a failure as well as after a success, so the list shown follows
// the station in both cases.
void then_crypto_status(const char *answer, const char *err, void *user) {
    log_error_handler(answer, err, user);
    act_get_crypto_status(static_cast<client_state *>(user));
}

void on_meshcore_status_resp(const char *answer, const char *err, void *user) {
    meshcore_model_apply_status(static_cast<client_state *>(user)->meshcore, answer, err);
}

// The answer is applied first, then the status and the serial ports are asked for again, whether
// or not the change was accepted.
void on_meshcore_set_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    meshcore_model_apply_set(cs->meshcore, answer, err);
    act_get_meshcore_status(cs);
    act_list_serial_ports(cs);
}

void on_meshcore_ble_devices_resp(const char *answer, const char *err, void *user) {
    meshcore_model_apply_ble_devices(static_cast<client_state *>(user)->meshcore, answer, err);
}

void on_meshcore_ble_scan_resp(const char *answer, const char *err, void *user) {
    meshcore_model_apply_ble_scan(static_cast<client_state *>(user)->meshcore, answer, err);
}

}  // namespace

int act_get_audio_backends(client_state *cs) {
    return act_call_model(cs, "get_audio_backends", nullptr, "cs_audio_on_get_backends_resp");
}

int act_get_audio_devices(client_state *cs, const char *backend) {
    // Without a backend no argument object is sent at all: the empty string is turned into a null
    // pointer in the call below.
    const std::string args = backend && backend[0] ? "{\"backend\":" + quoted(backend, 48) + "}" : "";
    return act_call_model(cs, "get_audio_devices", args.empty() ? nullptr : args.c_str(), "cs_audio_on_get_devices_resp");
}

// A missing backend is sent as the backend named "null", and the loopback address is left out when
// empty. The ticket belongs to the change, not to the read that follows it.
unsigned act_set_audio_backend(client_state *cs, const char *backend, const char *loopback_addr) {
    std::string args = "{\"backend\":" + quoted(backend && backend[0] ? backend : "null", 48);
    if (loopback_addr && loopback_addr[0]) args += ",\"loopback_addr\":" + quoted(loopback_addr, 64);
    args += "}";
    const unsigned ticket = act_call_tracked(cs, "set_audio_backend", args.c_str(), false);
    act_get_audio_backends(cs);
    return ticket;
}

// Uses the same command as act_set_audio_backend but always names both devices. A null device goes
// out as an empty string, and a missing backend becomes "alsa" here, not "null".
unsigned act_set_audio_devices(client_state *cs, const char *backend, const char *capture, const char *playback) {
    const std::string args = "{\"backend\":" + quoted(backend && backend[0] ? backend : "alsa", 48) +
                             ",\"capture_device\":" + quoted(capture, 160) + ",\"playback_device\":" +
                             quoted(playback, 160) + "}";
    const unsigned ticket = act_call_tracked(cs, "set_audio_backend", args.c_str(), false);
    act_get_audio_backends(cs);
    return ticket;
}

// A null or empty channel is sent as "auto", so clearing the choice needs no separate command.
int act_set_audio_capture_channel(client_state *cs, const char *channel) {
    return act_call(cs, "set_audio_capture_channel",
                    ("{\"channel\":" + quoted(channel && channel[0] ? channel : "auto", 16) + "}").c_str(),
                    on_capture_channel_set);
}

int act_get_audio_levels(client_state *cs, bool reset_hold) {
    return act_call_model(cs, "get_audio_levels", reset_hold ? "{\"reset_hold\":true}" : nullptr, "cs_audio_levels_on_resp");
}

// Only the levels flagged as set go into the arguments, so changing one does not send a stale
// value for the other. With set_tx alone and -6 the text is {"tx_level_db":-6.00}. With neither
// flag nothing is sent and the result is -1.
int act_set_audio_levels(client_state *cs, bool set_tx, double tx_db, bool set_rx, double rx_db) {
    if (!set_tx && !set_rx) return -1;
    char args[96];
    if (set_tx && set_rx)
        std::snprintf(args, sizeof args, "{\"tx_level_db\":%.2f,\"rx_gain_db\":%.2f}", tx_db, rx_db);
    else if (set_tx)
        std::snprintf(args, sizeof args, "{\"tx_level_db\":%.2f}", tx_db);
    else
        std::snprintf(args, sizeof args, "{\"rx_gain_db\":%.2f}", rx_db);
    return act_call(cs, "set_audio_levels", args, audio_levels_set_handler);
}

int act_get_audio_hw_levels(client_state *cs) {
    return act_call_model(cs, "get_audio_hw_levels", nullptr, "cs_hw_levels_on_resp");
}

int act_save_audio_hw_default(client_state *cs) {
    return act_call(cs, "save_audio_hw_default", nullptr, audio_hw_default_handler);
}

int act_clear_audio_hw_default(client_state *cs) {
    return act_call(cs, "clear_audio_hw_default", nullptr, audio_hw_default_handler);
}

int act_set_audio_hw_level(client_state *cs, bool capture, const char *id, bool set_raw, int raw, bool set_on, bool on) {
    // A control needs an id and at least one value to change; raw and on may also go together in
    // one command.
    if (!id || !id[0] || (!set_raw && !set_on)) return -1;
    std::string args = std::string("{\"side\":\"") + (capture ? "capture" : "playback") + "\",\"id\":" + quoted(id, 256);
    if (set_raw) args += ",\"raw\":" + std::to_string(raw);
    if (set_on) args += std::string(",\"on\":") + (on ? "true" : "false");
    args += "}";
    // Arguments of 512 bytes or more are refused here and nothing is sent. The check comes after
    // escaping, so it measures the text that would really go out.
    if (args.size() >= 512) return -1;
    return act_call(cs, "set_audio_hw_level", args.c_str(), audio_hw_set_handler);
}

int act_get_crypto_status(client_state *cs) {
    return act_call_model(cs, "get_crypto_status", nullptr, "cs_crypto_on_status_resp");
}

// Returns -1 without sending when the key is empty or cannot be escaped. The label is optional and
// left out when empty.
int act_crypto_add_psk(client_state *cs, int key_id, const char *key, const char *label) {
    if (!key || !key[0]) return -1;
    char *k = json_escape_string(key);
    if (!k) return -1;
    std::string args = "{\"key_id\":" + std::to_string(key_id) + ",\"key\":\"" + k + "\"";
    // The wipe has to come before the free, while the block is still owned. explicit_bzero is used
    // because a plain memset just before a free may be optimized away.
    explicit_bzero(k, std::strlen(k));
    std::free(k);
    if (label && label[0]) args += ",\"label\":" + quoted(label, 128);
    args += "}";
    // The result is kept in rc so that args can be wiped between the call, which reads it, and the
    // return.
    const int rc = act_call(cs, "crypto_add_psk", args.c_str(), then_crypto_status);
    explicit_bzero(args.data(), args.size());  // the key does not stay in the client's memory
    return rc;
}

// Both the call sign and the certificate are required. The certificate is escaped whole, without
// the length argument that quoted() takes, and the escaped copy is freed as soon as it is in args.
int act_crypto_add_peer_cert(client_state *cs, const char *callsign, const char *cert) {
    if (!callsign || !callsign[0] || !cert || !cert[0]) return -1;
    char *c = json_escape_string(cert);
    if (!c) return -1;
    const std::string args = "{\"callsign\":" + quoted(callsign, 64) + ",\"cert\":\"" + c + "\"}";
    std::free(c);
    return act_call(cs, "crypto_add_peer_cert", args.c_str(), then_crypto_status);
}

bool act_get_meshcore_status(client_state *cs) {
    return act_call(cs, "get_meshcore_status", nullptr, on_meshcore_status_resp) == 0;
}

// Port and PIN are sent each time, as empty strings when null, even when the radio is being
// switched off.
bool act_set_meshcore(client_state *cs, bool enabled, const char *port, const char *pin) {
    const std::string args = std::string("{\"enabled\":") + (enabled ? "true" : "false") + ",\"port\":" +
                             quoted(port, 300) + ",\"pin\":" + quoted(pin, 16) + "}";
    if (act_call(cs, "set_meshcore", args.c_str(), on_meshcore_set_resp) != 0) return false;
    // Set only once the call was accepted: after a refused call no answer would come, and the flag
    // would claim a change that is not under way.
    cs->meshcore->apply_in_flight = true;
    return true;
}

bool act_get_meshcore_ble_devices(client_state *cs) {
    return act_call(cs, "get_meshcore_ble_devices", nullptr, on_meshcore_ble_devices_resp) == 0;
}

bool act_scan_meshcore_ble(client_state *cs, int seconds) {
    if (act_call(cs, "scan_meshcore_ble", ("{\"seconds\":" + std::to_string(seconds) + "}").c_str(),
                 on_meshcore_ble_scan_resp) != 0)
        return false;
    // As with apply_in_flight, the scan is marked as running only after the command was accepted.
    cs->meshcore->scanning = true;
    return true;
}

