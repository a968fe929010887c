// The audio command file: its registration table, the audio_levels body and the device list,
// the backend and device choice, the capture channel and the software levels. The sound card's own
// levels are cmd_audio_hw.cpp's.
#include "daemon/setup/cmd_audio.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_health_verdict.h"
#include "daemon/audio/audio_levels.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/phone_audio.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/command_descriptor.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/setup/zevrad_audio.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/calibration/tune_rules.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/setup/audio_channel.h"
#include "daemon/setup/cmd_audio_internal.h"
#include "daemon/setup/cmd_rig_internal.h"
#include "daemon/setup/setup_json.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

// Answers the audio and tune commands. The kAudioCommands table ties a command's name, help,
// parameters and role to its handler, and cmd_audio_register hands the entries to the registry.
// The handlers here take their arguments from the request, refuse what cannot be done before
// changing anything, and answer with JSON built in a ReplyObject. A backend change must claim the
// device, hold off new transmissions and look again for a running one before it swaps. A tune is
// only posted to the event loop, so its answer means taken, not started.
constexpr int kDevicesMax = 32;
// Upper bound on the verdicts fetched for one answer; audio_health_verdicts is given it as the
// array's size.
constexpr int kVerdictsMax = 24;
// Only reported to clients, as tune_max_secs. The limit itself is applied by tune_clamp_s, so the
// two have to agree.
constexpr int kTuneMaxSecs = 30;

// The numbers combine like bits: 1 for capture and 2 for playback give 3 for a device that does
// both.
const char *direction_name(int direction) {
    switch (direction) {
    case 1: return "capture";
    case 2: return "playback";
    case 3: return "both";
    default: return "unknown";
    }
}

// The stored backend's number, the detected one when it names none.
int stored_backend(zevrad_daemon *d) {
    const int n = zevrad_resolve_backend(d->config.audio_backend);
    // A negative number means the stored name matches no backend, so a stale or empty setting
    // still leads to a usable one.
    return n >= 0 ? n : audio_detect_backend();
}

// Common exit for handlers with a finished reply: the text passes command_reply_checked together
// with the command's name before it is sent.
void send_built(zevrad_daemon *d, ReplyObject &r, const command_request *req) {
    command_send_response(d, command_reply_checked(r.text(), req->name));
}

void handle_get_audio_backends(zevrad_daemon *d, const command_request *req, arena *) {
    ReplyObject r;
    r.str("type", "audio_backends");
    ReplyArray names;
    // The name array ends with a null pointer, which is what stops the loop; there is no separate
    // count.
    for (const char *const *n = audio_backend_names(); *n; n++) names.string(*n);
    r.raw("backends", names.text());
    const char *detected = audio_backend_name(audio_detect_backend());
    // "current" is the configured name, not a question to the audio thread. When nothing is
    // configured, both fields show the detected backend.
    r.str("default", detected).str("current", d->config.audio_backend[0] ? d->config.audio_backend : detected);
    r.str("loopback_addr", d->config.loopback_hub)
        .str("capture_device", d->config.capture_device)
        .str("playback_device", d->config.playback_device);
    ach_add_fields(r.builder(), d);
    send_built(d, r, req);
}

// With no health record the answer is still well formed: watching is false, count is 0 and the
// verdict list is empty. A client can so tell "not watching" from "watching and nothing found".
void handle_get_audio_health(zevrad_daemon *d, const command_request *req, arena *) {
    audio_health *h = audio_health_get();
    std::unique_ptr<audio_health_verdict[]> v(new (std::nothrow) audio_health_verdict[kVerdictsMax]);
    if (!v) return command_send_error(d, "The station ran out of memory.");
    const int n = h ? audio_health_verdicts(h, v.get(), kVerdictsMax) : 0;
    ReplyObject r;
    r.str("type", "audio_health").flag("watching", h != nullptr).num("count", n);
    ReplyArray list;
    for (int i = 0; i < n; i++) {
        ReplyObject o;
        // Severity 2 is the warning level; any other value is shown as a notice.
        o.str("id", v[i].key).str("severity", v[i].severity == 2 ? "warning" : "notice").str("hint", v[i].hint);
        // The evidence goes in as raw JSON, not as a quoted string, so text that does not begin as
        // an object is replaced by an empty one to keep it from breaking the reply around it.
        o.raw("evidence", v[i].evidence[0] == '{' ? v[i].evidence : "{}");
        o.num("held", v[i].held).num("of", v[i].of).num("since_ms", v[i].since);
        list.element(o.text());
    }
    r.raw("verdicts", list.text());
    send_built(d, r, req);
}

void handle_get_audio_devices(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *name = command_arg_string(req, "backend");
    int backend = stored_backend(d);
    // An absent and an empty backend mean the same: list the devices of the stored backend.
    if (name && !name->empty()) {
        backend = audio_backend_from_name(name->c_str());
        if (backend < 0) return command_send_error(d, "get_audio_devices: unknown backend");
    }
    ReplyObject r;
    r.str("type", "audio_devices");
    audio_add_devices(r.builder(), backend);
    ach_add_fields(r.builder(), d);
    send_built(d, r, req);
}

// Whether each given device is the id of a listed device; the error text names the first miss.
bool devices_listed(const char *backend, const std::string &capture, const std::string &playback, std::string *error) {
    // "auto" stands for a choice, not for a backend of its own, so the ids are checked against the
    // backend that detection picks now.
    const int number = std::strcmp(backend, "auto") == 0 ? audio_detect_backend() : audio_backend_from_name(backend);
    std::unique_ptr<audio_device_info[]> list(new (std::nothrow) audio_device_info[kDevicesMax]);
    // When the list cannot be allocated n is 0, and any device that was given is then reported as
    // not found.
    const int n = list ? audio_list_devices(list.get(), kDevicesMax, number) : 0;
    const std::pair<const char *, const std::string *> wanted[] = {{"capture_device", &capture},
                                                                  {"playback_device", &playback}};
    for (const auto &[what, id] : wanted) {
        // An empty id asks for the backend's default device and needs no match.
        if (id->empty()) continue;
        bool found = false;
        // Compares the id, not the display name: clients must send back the "id" field that
        // audio_add_devices writes.
        for (int i = 0; i < n && !found; i++) found = *id == list[i].id;
        if (!found) {
            char text[512];
            std::snprintf(text, sizeof text, "set_audio_backend: %s '%s' not found for backend %s", what, id->c_str(),
                          backend);
            *error = text;
            return false;
        }
    }
    return true;
}

// A transmission is on the air or under way: the MAC is not idle, the transmitter or the audio
// thread has a burst, or an outbox row is airing (it turns airing before the MAC starts on it).
bool transmission_under_way(zevrad_daemon *d) {
    // Asks three sources because they turn at different moments; any one of them is enough.
    // Without a station store the outbox part is skipped and the first two decide.
    audio_levels lv{};
    audio_thread_levels(&lv);
    if (event_loop_transmitting(d->loop) || lv.transmitting) return true;
    return d->store && station_manager_outbox_count(d->store, OUTBOX_AIRING) > 0;
}

// The names set_audio_backend takes: the backends this daemon was built with, then "auto".
std::string backend_choices() {
    std::string names;
    // Each name brings its own separator, so names null and alsa give "null|alsa|" and the closing
    // "auto" completes the list.
    for (const char *const *n = audio_backend_names(); *n; n++) names += std::string(*n) + "|";
    return names + "auto";
}

// Shared by the two places that can meet a competing change: the claim before the swap, and the
// swap's own -2 result.
const char *const kSwapBusy = "set_audio_backend: another change of the sound device is under way; try again in a moment";

// Checks run from cheap to costly: the arguments alone, then the device list, then the transmit
// state, and only then the claim on the device. A request refused before the claim has changed
// nothing and has nothing to undo.
void handle_set_audio_backend(zevrad_daemon *d, const command_request *req, arena *a) {
    // A missing argument becomes an empty string, so the tests below treat "not given" and "given
    // empty" alike.
    auto text_of = [req](const char *key) {
        const std::string *s = command_arg_string(req, key);
        return s ? *s : std::string();
    };
    const std::string backend = text_of("backend"), hub = text_of("loopback_addr");
    const std::string capture = text_of("capture_device"), playback = text_of("playback_device");
    auto refuse = [&](const char *code, const std::string &text) {
        command_send_error_code(d, a, code, text.c_str());
    };
    if (backend.empty())
        return refuse("missing_required", "set_audio_backend: 'backend' required (" + backend_choices() + ")");
    if (backend != "auto" && audio_backend_from_name(backend.c_str()) < 0)
        return refuse("bad_enum_value", "set_audio_backend: unknown backend name");
    // The hub address belongs to the null backend and the device ids to the others. A mix is
    // refused here, so it cannot be stored as a setting that would have no effect.
    if (!hub.empty() && backend != "null")
        return refuse("bad_param", "set_audio_backend: 'loopback_addr' is only meaningful for backend=null");
    if ((!capture.empty() || !playback.empty()) && backend == "null")
        return refuse("bad_param", "set_audio_backend: capture_device/playback_device are not used by backend=null");
    std::string miss;
    // The devices are enumerated only when at least one id was given.
    if ((!capture.empty() || !playback.empty()) && !devices_listed(backend.c_str(), capture, playback, &miss))
        return refuse("not_found", miss);
    // Has its own reply, not refuse, because this answer also carries the MAC state beside the
    // busy code.
    auto transmitting = [&] {
        ReplyObject r;
        r.error("set_audio_backend: the station is transmitting; retry when the transmission has finished", "busy");
        r.str("mac_state", mac_state_name(event_loop_mac_state(d->loop)));
        send_built(d, r, req);
    };
    // An early look that spares the claim and the hold in the plain case. It is not enough alone,
    // since a transmission can start right after it.
    if (transmission_under_way(d)) return transmitting();
    // The try does not wait: if another change holds the claim, the caller gets busy at once. The
    // cast drops the send function's result so that a void handler can return the call.
    if (!zevrad_audio_swap_try(d)) return (void)command_send_error_code(d, a, "busy", kSwapBusy);
    zevrad_audio_hold_for_swap(d);  // from here the loop starts no transmission
    // Looking again after the hold closes the gap. Nothing new can start now, so whatever this
    // finds began earlier and will not be joined by another. With the two steps swapped, a burst
    // could begin between the look and the hold and lose its device.
    if (transmission_under_way(d)) {
        // One that began before the hold took keeps the device.
        zevrad_audio_swap_done(d);
        return transmitting();
    }
    char error[768] = "";
    // To be called only with the claim taken above. It fills error for the open_failed answer
    // below.
    const int rc = zevrad_swap_audio_backend_held(d, backend.c_str(), hub.c_str(), capture.c_str(), playback.c_str(),
                                                  error, sizeof error);
    // Given back before the result is looked at, so the failure answers below cannot leave the
    // claim behind. Each path after a successful zevrad_audio_swap_try has to pass through such a
    // call.
    zevrad_audio_swap_done(d);
    // -2 is answered as busy, which invites a retry; any other nonzero result is a device that did
    // not open, and carries its error text.
    if (rc == -2) return (void)command_send_error_code(d, a, "busy", kSwapBusy);
    if (rc != 0) {
        const std::string text = std::string("set_audio_backend: ") + error;
        return (void)command_send_error_code(d, a, "audio_open_failed", text.c_str());
    }
    // Recorded only after the swap succeeded, so a failed attempt does not count as the operator's
    // choice. The two settings go together: chosen is set and automatic is cleared.
    if (d->store) {
        station_manager_setting_set(d->store, "audio_device_chosen", "1");
        station_manager_setting_set(d->store, "audio_device_auto", "0");
    }
    audio_health_set_device_chosen(audio_health_get(), true);
    ReplyObject r;
    // Echoes the request, not the outcome: a request for "auto" is answered with "auto", not with
    // the backend it led to.
    r.str("type", "audio_backend_set").str("backend", backend.c_str());
    if (!hub.empty()) r.str("loopback_addr", hub.c_str());
    if (!capture.empty()) r.str("capture_device", capture.c_str());
    if (!playback.empty()) r.str("playback_device", playback.c_str());
    send_built(d, r, req);
}

// Saves first, then tries to apply. A choice that cannot take effect yet is therefore kept, and
// the answer's state says how far it got.
void handle_set_audio_capture_channel(zevrad_daemon *d, const command_request *req, arena *a) {
    const std::string *text = command_arg_string(req, "channel");
    const int choice = ach_choice_parse(text ? text->c_str() : nullptr);
    // Only -2 means an unreadable word; the other results of the parse are valid choices and go on
    // to be stored by name.
    if (choice == -2) return command_send_error(d, "set_audio_capture_channel: 'channel' must be auto, left, right or mix");
    // Without a store the choice could not outlast this run, so the command is refused before the
    // audio is touched.
    if (!d->store || !station_manager_setting_set(d->store, "audio_capture_channel", ach_choice_name(choice)))
        return command_send_error(d, "set_audio_capture_channel: the choice could not be saved");
    const log_kv kv[] = {log_kv_str("channel", ach_choice_name(choice))};
    log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_capture_channel_chosen", kv, 1);
    char error[768] = "";
    // The same step that applies a stored choice elsewhere, run at once here so the answer can
    // tell its result.
    const int result = ach_tick(d, true, error, sizeof error);
    // The saved setting is not rolled back when the reopen fails, and the message says so.
    if (result == ACH_TICK_FAILED) {
        const std::string message =
            std::string("set_audio_capture_channel: the choice is saved, but the sound device did not open again with it: ") +
            error;
        return (void)command_send_error_code(d, a, "audio_open_failed", message.c_str());
    }
    ReplyObject r;
    // Waiting and busy results are successes with a different state word. "reopened" is true only
    // when this very call opened the audio again.
    r.str("type", "audio_capture_channel_set").str("state", ach_tick_word(result)).flag("reopened", result == ACH_TICK_APPLIED);
    ach_add_fields(r.builder(), d);
    send_built(d, r, req);
}

void handle_get_audio_levels(zevrad_daemon *d, const command_request *req, arena *) {
    ReplyObject r;
    r.str("type", "audio_levels");
    audio_levels_add_fields(r.builder(), d);
    send_built(d, r, req);
    // Cleared after the answer is built and sent, so the held maxima in it cover the period that
    // ends here. Clearing first would return an empty period and lose the loudest readings.
    if (command_arg_bool(req, "reset_hold", false)) audio_thread_levels_reset_hold();
}

// Either level can be set alone; the flags tell zevrad_set_audio_levels which of the two numbers
// to use, and the 0 passed for the other one is not a request for 0 dB.
void handle_set_audio_levels(zevrad_daemon *d, const command_request *req, arena *a) {
    const command_arg *tx = command_arg_find(req, "tx_level_db");
    const command_arg *rx = command_arg_find(req, "rx_gain_db");
    // An argument has to be present and have its typed flag set. If neither passes, the command is
    // refused, so an empty request cannot look like a success.
    const bool set_tx = tx && tx->typed, set_rx = rx && rx->typed;
    if (!set_tx && !set_rx)
        return (void)command_send_error_code(d, a, "missing_required",
                                             "set_audio_levels: give tx_level_db and/or rx_gain_db (numbers, dB)");
    // A nonzero result is logged and no more, because the levels are already in force; the reply
    // is the normal one.
    if (zevrad_set_audio_levels(d, set_tx, set_tx ? tx->f : 0.0, set_rx, set_rx ? static_cast<float>(rx->f) : 0.0f) != 0)
        log_write(LOG_WARN, LOG_CAT_GENERAL, "set_audio_levels: applied but not persisted");
    ReplyObject r;
    r.str("type", "audio_levels");
    // Read back from the audio thread, not copied from the request, so the answer shows the values
    // in force after clamping.
    audio_levels_add_fields(r.builder(), d);
    send_built(d, r, req);
    udp_server *s = control_plane_server(control_plane_of(d));
    // The subscribers get the change now instead of at the next periodic event. With nobody
    // subscribed the second JSON text is not built.
    if (!s || !udp_server_has_subscribers(s, "audio_levels")) return;
    ReplyObject e;
    e.str("type", "event").str("stream", "audio_levels");
    audio_levels_add_fields(e.builder(), d);
    // A null text means the event could not be built; it is then left out, and the reply has
    // already gone.
    if (const char *event = e.text()) udp_server_publish(s, "audio_levels", event);
}

// Decides from one status snapshot in a fixed order: a tune in progress, then a block, then
// outgoing messages, and last the post to the loop. The reply's code tells the client which of
// these stopped it.
void handle_tune(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->loop) return command_send_error(d, STATION_NOT_READY);
    const int64_t asked = command_arg_int(req, "seconds", 0);
    // Narrowed in two steps, because a plain cast could wrap: 4294967301 would turn into 5
    // seconds. Here it becomes INT32_MAX first and tune_clamp_s then cuts it to the longest tone.
    // A missing argument arrives as 0 and is settled by tune_clamp_s too.
    const int32_t secs = int32_t(tune_clamp_s(int32_t(asked < INT32_MIN ? INT32_MIN : asked > INT32_MAX ? INT32_MAX : asked)));
    const bool hold = command_arg_bool(req, "hold_outbox", false);
    const tune_status st = tune_run_status(calibration_of(d->loop));
    ReplyObject r;
    // A second request during a tune is still posted, so its length and hold flag reach the loop.
    // The answer gives the seconds from the running tune's status, not the ones just asked for.
    if (std::strcmp(st.state, "off") != 0) {
        if (tune_run_post(d->loop, true, secs, hold) != 0) return command_send_error(d, STATION_NOT_QUEUED);
        r.str("type", "tune").num("tune_secs", st.secs).flag("hold_outbox", hold).str("message", "A tune is already in progress");
        return command_send_response(d, r.text());
    }
    // block_name is the fixed word to test, with "none" for no block; block_text is the sentence
    // for people and goes into the refusal.
    if (std::strcmp(st.block_name, "none") != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "Tune refused: %s", st.block_text);
        command_send_error_code(d, nullptr, "tune_refused", text);
        return;
    }
    // Messages waiting or going out stop a tune only when the caller did not ask to hold them and
    // no hold is in place already. With a hold in place the queued count can be above 0 and the
    // tune still goes ahead.
    if (!hold && std::strcmp(st.hold, "none") == 0 && (st.outbox_queued > 0 || st.outbox_sending)) {
        // Carries the queue figures along with the code, so a client can show what is waiting when
        // it offers to repeat the request with hold_outbox.
        r.error("Tune refused: this station is sending messages", "outbox_busy")
            .str("command", "tune")
            .num("outbox_queued", st.outbox_queued)
            .flag("outbox_sending", st.outbox_sending != 0);
        return command_send_response(d, r.text());
    }
    // Hands the request to the event loop. Nonzero means it was not queued, and then nothing was
    // started.
    if (tune_run_post(d->loop, true, secs, hold) != 0) return command_send_error(d, STATION_NOT_QUEUED);
    r.str("type", "tune").num("tune_secs", secs).flag("hold_outbox", hold);
    r.str("message", hold ? "Tune taken: outgoing messages are held; the station tunes as soon as the air is clear and "
                            "then stays on Inhibit until you turn it off"
                          : "Tune taken: the station identifies, then keys a steady tone as soon as the air is clear");
    command_send_response(d, r.text());
}

// Does not ask whether a tune is running: the stop is posted either way and the answer is the
// same, so pressing it twice does no harm to the reply.
void handle_tune_stop(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->loop) return command_send_error(d, STATION_NOT_READY);
    if (tune_run_post(d->loop, false, 0, false) != 0) return command_send_error(d, STATION_NOT_QUEUED);
    ReplyObject r;
    r.str("type", "tune_stop").str("message", "Tune stop taken");
    command_send_response(d, r.text());
}

const command_param kDevicesParams[] = {
    {.name = "backend", .type = "string",
     .description = "Backend to enumerate (default: current). One of null / alsa / pipewire."},
};
// Only the backend is marked required. Which of the other parameters may go with which backend is
// not expressed here; handle_set_audio_backend tests it.
const command_param kBackendParams[] = {
    {.name = "backend", .type = "string", .description = "Target backend: null / alsa / pipewire / auto", .required = true},
    {.name = "loopback_addr", .type = "string",
     .description = "Null-backend-only: 'host[:port]' of an zevra_fake_ota hub. Joining the same hub from multiple "
                    "daemons creates a shared simulated radio medium (LAN or public internet). Empty string clears any "
                    "persisted address."},
    {.name = "capture_device", .type = "string",
     .description = "Capture (RX) device id from get_audio_devices (e.g. ALSA 'hw:1,0'). Empty => backend default. Not "
                    "used by backend=null."},
    {.name = "playback_device", .type = "string",
     .description = "Playback (TX) device id from get_audio_devices. Empty => backend default. Not used by backend=null."},
};
// The accepted words stand in values and again in the handler's error text; ach_choice_parse
// decides in the end, so a new word has to go into all three.
const command_param kChannelParams[] = {
    {.name = "channel", .type = "string",
     .description = "Which side of a stereo capture Zevra keeps: auto (follow the radio's file: its audio line's "
                    "capture_channel, else both mixed), left, right, or mix (both sides averaged, the mono request).",
     .required = true, .values = "auto|left|right|mix"},
};
const command_param kGetLevelsParams[] = {
    {.name = "reset_hold", .type = "bool",
     .description = "After answering, clear the held maxima (loudest receive window, clip and over counts): the answer "
                    "covers the period since the last reset, and a new one starts.",
     .default_value = "false"},
};
// Neither is marked required, since one of them is enough; the rule that at least one must be
// given lives in handle_set_audio_levels.
const command_param kSetLevelsParams[] = {
    {.name = "tx_level_db", .type = "float",
     .description = "Transmit output level in dB, -40..0 (0 = full level, the modulator's own scale). Applied from the "
                    "next transmission."},
    {.name = "rx_gain_db", .type = "float",
     .description = "Receive input gain in dB, -20..+20 (0 = as captured). Applied from the next captured block."},
};
const command_param kTuneParams[] = {
    {.name = "seconds", .type = "int", .description = "The tone's length in seconds, 1..30 (more is cut to 30).",
     .default_value = "20"},
    {.name = "hold_outbox", .type = "bool",
     .description = "The operator's \"Hold my outgoing messages and tune\": when messages are going out (code "
                    "outbox_busy), hold the send queue, tune once the message on the air has finished, and leave the "
                    "station in Transmit Inhibit afterwards; turning Inhibit off sends the held messages.",
     .default_value = "false"},
};

// raw, db and on are three ways to state one change, so none of them is marked required; only the
// side and the control's id are.
const command_param kHwSetParams[] = {
    {.name = "side", .type = "string",
     .description = "Which device's control: the playback (transmit) or the capture (receive) side.", .required = true,
     .values = "playback|capture"},
    {.name = "id", .type = "string", .description = "The control's id, as get_audio_hw_levels lists it.", .required = true},
    {.name = "raw", .type = "int", .description = "The level in the card's own steps (clamped to the control's range)."},
    {.name = "db", .type = "float",
     .description = "The level in dB, for a control that reports dB (the nearest step is used)."},
    {.name = "on", .type = "bool",
     .description = "The control's on/off: sound on / capture on / automatic gain on (false = muted or off)."},
};

// The entries have static storage because the registry is handed their addresses. param_count is
// computed from each parameter array, so adding a parameter needs no second edit. An entry that
// names no role takes the descriptor's default, as the backend, capture channel and software level
// setters do.
const command_descriptor kAudioCommands[] = {
    {.name = "get_audio_backends",
     .help = "Compile-time audio backend registry. Returns the set this daemon was built with, plus the auto-detect "
             "default and the currently-active backend.",
     .category = "audio", .handler = handle_get_audio_backends, .role = ROLE_OPERATOR},
    {.name = "get_audio_health",
     .help = "What this station concluded about its own audio and radio-control hardware: each verdict that stands, "
             "with a hint in plain words and its evidence (silent input, clipping, hum, receive filter cutting Zevra's "
             "channels, faults that come with transmitting, ...)",
     .category = "audio", .handler = handle_get_audio_health, .role = ROLE_OPERATOR},
    {.name = "get_audio_devices", .help = "Enumerate audio devices visible to a backend", .category = "audio",
     .handler = handle_get_audio_devices, .params = kDevicesParams, .param_count = int(std::size(kDevicesParams)),
     .role = ROLE_OPERATOR},
    {.name = "set_audio_backend",
     .help = "Swap the active audio backend (and optionally specific capture/playback devices) at runtime. Tears down "
             "the audio thread and rebuilds; REJECTS with code:busy when the MAC is not idle (no swapping "
             "mid-transmission). Persists the choice.",
     .category = "audio", .handler = handle_set_audio_backend, .params = kBackendParams,
     .param_count = int(std::size(kBackendParams))},
    {.name = "set_audio_capture_channel",
     .help = "Choose the side of a stereo sound card the station hears (a radio such as the FTX-1 puts its main "
             "receiver on the left and its sub receiver on the right). Persisted; wins over the rig file. The audio "
             "reopens with the same devices when the side changes, never during a transmission. The answer's state: "
             "applied, in_force, waiting_transmission, waiting_device (no sound device open), busy (another change of "
             "the device is under way; the next look applies it). It carries the capture_channel_* fields "
             "get_audio_backends has (capture_channel_open: what the card really gave).",
     .category = "audio", .handler = handle_set_audio_capture_channel, .params = kChannelParams,
     .param_count = int(std::size(kChannelParams))},
    {.name = "get_audio_levels",
     .help = "The operator's TX level and RX gain for the current devices and the live level meters (dBFS: peak; RMS "
             "with a full-scale sine = 0). tx_level_radio names the radio the TX level is kept for and tx_level_from "
             "where it came from (none, device, radio, radio_tune: set during Tune). The same fields stream as "
             "\"audio_levels\" events every 200 ms while subscribed.",
     .category = "audio", .handler = handle_get_audio_levels, .params = kGetLevelsParams,
     .param_count = int(std::size(kGetLevelsParams)), .role = ROLE_OPERATOR},
    {.name = "set_audio_levels",
     .help = "Set the TX level and/or RX gain for the current audio devices (each device keeps its own; persisted). "
             "Values outside the range are clamped; the answer carries the values in force.",
     .category = "audio", .handler = handle_set_audio_levels, .params = kSetLevelsParams,
     .param_count = int(std::size(kSetLevelsParams))},
    {.name = "get_audio_hw_levels",
     .help = "The sound card's own level controls for the playback and capture devices Zevra has open (its hardware "
             "mixer: ALSA, the Windows endpoint volume, Core Audio, OSS): for each side whether they can be changed "
             "from here, why not and where to set them instead, and the controls with their steps, dB where the system "
             "gives it, and on/off. Sets nothing. On Android a USB sound card is read by taking it from the system for "
             "a moment (the audio stops and comes back by itself; Android may ask for the USB permission): that "
             "happens once after each plug-in, and only when the caller may change the levels (set_audio_hw_level's "
             "role); any other caller gets what was read last, or that nothing has been read yet.",
     .category = "audio", .handler = handle_get_audio_hw_levels, .role = ROLE_OPERATOR},
    {.name = "set_audio_hw_level",
     .help = "Change one of the sound card's own level controls, on the operator's word. The answer is "
             "get_audio_hw_levels as the card reads after the change. The output (playback) level is refused while a "
             "transmission is on the air, except during Tune. On Android, where a change takes the USB card from the "
             "system for a moment, both sides are refused while anything is on the air or about to be, Tune included. "
             "The change is live: Zevra stores nothing, so it lasts until the card is unplugged or reset. The only "
             "level Zevra sets by itself is one an interface file asks for (sound_level=), each time it opens the card "
             "(on Android once per plug-in); an operator who wants their own value every time writes it in their own "
             "copy of that file (rigs/interfaces in the station's data folder).",
     .category = "audio", .handler = handle_set_audio_hw_level, .params = kHwSetParams,
     .param_count = int(std::size(kHwSetParams)), .role = ROLE_TECHNICIAN},
    {.name = "save_audio_hw_default",
     .help = "Save the sound card levels the page shows now as this station's own: they are written as sound_level= "
             "lines into the operator's own copy of the card's interface file (rigs/interfaces in the station's data "
             "folder, read before the shipped files), so Zevra sets them each time it opens the card (on Android once "
             "per plug-in), as it sets any interface file's levels. With no copy yet, one is made from the shipped "
             "file for that card; a card no interface file names gets a new file that names it by its USB id. Nothing "
             "is stored anywhere else. Only for a USB card with a USB id; on Android the card must have been read. The "
             "answer says what was written and where.",
     .category = "audio", .handler = handle_save_audio_hw_default, .role = ROLE_TECHNICIAN},
    {.name = "clear_audio_hw_default",
     .help = "Take the operator's saved sound card levels out again (save_audio_hw_default's undo): a file Zevra made "
             "for the card, or a copy that is the shipped file apart from the levels, is removed; a copy the operator "
             "also changed by hand keeps those changes and gets the shipped file's levels back. The shipped levels "
             "apply from the next time Zevra opens the card. The answer says what was done.",
     .category = "audio", .handler = handle_clear_audio_hw_default, .role = ROLE_TECHNICIAN},
    {.name = "tune",
     .help = "Tune the radio: the station's PRESENCE, then one steady tone at the bulk center (2200 Hz) at the transmit "
             "peak every mode shares, for setting the radio's drive and ALC. Waits for clear air like any voluntary "
             "transmission; refused (code tune_refused) during an open emergency, the transmit inhibit, listen only, "
             "while this station is in a net that is running, or while the radio transmits and Zevra did not key it "
             "(stuck after Zevra's unkey, or keyed at the radio); refused with code outbox_busy (outbox_queued, "
             "outbox_sending) while messages are going out, unless hold_outbox. Progress rides the audio-levels fields "
             "(tune_state, tune_left_ms, tune_block, tune_end, tune_hold). tune_stop ends it.",
     .category = "audio", .handler = handle_tune, .params = kTuneParams,
     .param_count = int(std::size(kTuneParams)), .role = ROLE_TECHNICIAN},
    {.name = "tune_stop",
     .help = "End the tune in progress at once (the second press). Waiting: it never keys; on the air: the tone ramps "
             "down and the radio unkeys.",
     .category = "audio", .handler = handle_tune_stop, .role = ROLE_OPERATOR},
};

}  // namespace

// Goes on after a failed entry, so the other commands are still registered; the return is -1 if at
// least one failed and 0 otherwise.
int cmd_audio_register(command_registry *r) {
    int rc = 0;
    for (const command_descriptor &desc : kAudioCommands)
        if (command_registry_add(r, &desc) != 0) rc = -1;
    return rc;
}

// The one place that lists the audio_levels fields, used by the reply to get_audio_levels and by
// both the reply and the event of set_audio_levels, so these cannot drift apart. A new meter field
// belongs here. Each source is copied into a local snapshot before its fields are written.
void audio_levels_add_fields(json_builder *b, zevrad_daemon *d) {
    audio_status st{};
    audio_thread_status(&st);
    audio_levels lv{};
    audio_thread_levels(&lv);
    char radio[160];
    // Fills radio, which has no value before this call, and returns where the level came from; it
    // has to run before the two tx_level_ fields below.
    const char *from = zevrad_tx_level_origin(radio, sizeof radio);
    // Backend and device names come from the audio thread's status, so they describe what is open,
    // which can differ from the configured names.
    json_builder_add_string(b, "level_backend", st.backend_name);
    json_builder_add_string(b, "tx_device", st.playback_name);
    json_builder_add_string(b, "rx_device", st.capture_name);
    json_builder_add_bool(b, "audio_open", st.open != 0);
    json_builder_add_float(b, "tx_level_db", lv.tx_db);
    json_builder_add_string(b, "tx_level_radio", radio);
    json_builder_add_string(b, "tx_level_from", from);
    json_builder_add_float(b, "rx_gain_db", lv.rx_db);
    // The limits travel with the values, so a client can scale its sliders without a copy of the
    // constants.
    json_builder_add_float(b, "tx_level_min_db", AUDIO_TX_LEVEL_MIN_DB);
    json_builder_add_float(b, "tx_level_max_db", AUDIO_TX_LEVEL_MAX_DB);
    json_builder_add_float(b, "rx_gain_min_db", AUDIO_RX_GAIN_MIN_DB);
    json_builder_add_float(b, "rx_gain_max_db", AUDIO_RX_GAIN_MAX_DB);
    json_builder_add_float(b, "rx_peak_dbfs", lv.rx_peak_dbfs);
    json_builder_add_float(b, "rx_rms_dbfs", lv.rx_rms_dbfs);
    json_builder_add_int64(b, "rx_clips", lv.rx_clip);
    json_builder_add_int64(b, "rx_seq", static_cast<int64_t>(lv.rx_updates));
    // The held values keep the loudest reading since the last reset_hold, while the rx_peak and
    // rx_rms fields above describe the latest update.
    json_builder_add_float(b, "rx_hold_peak_dbfs", lv.rx_peak_hold);
    json_builder_add_float(b, "rx_hold_rms_dbfs", lv.rx_rms_hold);
    json_builder_add_int64(b, "rx_clips_held", lv.rx_clip_total);
    json_builder_add_bool(b, "tx_active", lv.transmitting != 0);
    json_builder_add_float(b, "tx_peak_dbfs", lv.tx_peak_dbfs);
    json_builder_add_float(b, "tx_rms_dbfs", lv.tx_rms_dbfs);
    json_builder_add_int64(b, "tx_over", lv.tx_over);
    json_builder_add_int64(b, "tx_seq", static_cast<int64_t>(lv.tx_updates));
    // The burst fields come from the last_ members and stay apart from the live tx_ meters, so
    // both can be shown in one message.
    json_builder_add_float(b, "tx_burst_peak_dbfs", lv.last_peak_dbfs);
    json_builder_add_float(b, "tx_burst_rms_dbfs", lv.last_rms_dbfs);
    json_builder_add_int64(b, "tx_burst_over", lv.last_over);
    json_builder_add_int64(b, "tx_burst_seq", static_cast<int64_t>(lv.tx_count));
    json_builder_add_int64(b, "tx_over_held", lv.tx_over_total);
    json_builder_add_int64(b, "rx_zero_ms", lv.zero_run_ms);
    json_builder_add_bool(b, "rx_zero_flag", lv.zeros_flagged != 0);
    // A null daemon is allowed here and is passed on as a null loop, so the tune fields are
    // written in that case too.
    const tune_status ts = tune_run_status(calibration_of(d ? d->loop : nullptr));
    json_builder_add_string(b, "tune_kind", ts.kind);
    json_builder_add_string(b, "tune_state", ts.state);
    json_builder_add_int(b, "tune_secs", ts.secs);
    json_builder_add_int(b, "tune_left_ms", ts.left_ms);
    // tune_block holds the sentence and tune_block_why the fixed word. The tune_end pair below is
    // the other way round: tune_end holds the word and tune_end_why the sentence. Clients depend
    // on these names, so keep each as it is.
    json_builder_add_string(b, "tune_block", ts.block_text);
    json_builder_add_string(b, "tune_block_why", ts.block_name);
    json_builder_add_string(b, "tune_end", ts.end_name);
    json_builder_add_string(b, "tune_end_why", ts.end_text);
    json_builder_add_int(b, "tune_max_secs", kTuneMaxSecs);
    json_builder_add_string(b, "tune_hold", ts.hold);
    json_builder_add_string(b, "tune_radio_meter", ts.radio_meter);
    json_builder_add_int(b, "tune_radio_alc_pct", ts.alc_pct);
    json_builder_add_int(b, "tune_radio_po_pct", ts.po_pct);
    phone_volume pv;
    phone_volume_current(&pv);
    char note[300];
    json_builder_add_int(b, "phone_volume_pct", phone_volume_pct(&pv));
    json_builder_add_bool(b, "phone_volume_keep", pv.keep);
    json_builder_add_bool(b, "phone_volume_fixed", pv.fixed);
    // The note may be written into the local buffer, which therefore has to live until the builder
    // has taken the text.
    json_builder_add_string(b, "phone_volume_note", phone_volume_note(&pv, note, sizeof note));
    audio_iso_published iso;
    audio_iso_published_get(&iso);
    json_builder_add_bool(b, "audio_iso_active", iso.active);
    json_builder_add_int(b, "audio_iso_bits", iso.bits);
    json_builder_add_string(b, "audio_iso_warning", iso.warning);
    json_builder_add_string(b, "audio_iso_settings", iso.settings);
    // Taken from the tune snapshot above and not counted again, so the queue figures and the tune
    // state in one message belong to the same moment.
    json_builder_add_int(b, "outbox_queued", ts.outbox_queued);
    json_builder_add_bool(b, "outbox_sending", ts.outbox_sending != 0);
}

// Writes the fields into an object the caller has opened; it neither opens nor closes that one. A
// negative backend stands for the detected one.
void audio_add_devices(json_builder *b, int backend) {
    const int number = backend >= 0 ? backend : audio_detect_backend();
    std::unique_ptr<audio_device_info[]> list(new (std::nothrow) audio_device_info[kDevicesMax]);
    // Without memory for the list n is 0, and the result is a count of 0 with an empty array, not
    // a missing field.
    const int n = list ? audio_list_devices(list.get(), kDevicesMax, number) : 0;
    json_builder_add_string(b, "backend", audio_backend_name(number));
    json_builder_add_int(b, "count", n);
    setup_json_open_array(b, "devices");
    for (int i = 0; i < n; i++) {
        // Elements of an array have no key, hence the null name.
        setup_json_open_object(b, nullptr);
        json_builder_add_string(b, "name", list[i].name);
        // The value set_audio_backend expects back for capture_device or playback_device; the name
        // above it is for display.
        json_builder_add_string(b, "id", list[i].id);
        json_builder_add_int(b, "max_sample_rate", list[i].max_sample_rate);
        json_builder_add_int(b, "max_channels", list[i].max_channels);
        json_builder_add_bool(b, "is_default", list[i].is_default);
        json_builder_add_string(b, "direction", direction_name(list[i].direction));
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
}
