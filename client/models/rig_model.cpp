/*
 * Keeps cs->rig in step with what the station reports and turns the rig-file list into toasts and
 * one sentence. State answers and "rig" events both end in rig_model_apply, which overwrites the
 * fields through two key-to-member tables, compares old fault flags with new ones, then passes the
 * same text on to the rig catalogue, the key test note and, when the radio's identity digest
 * moves, the audio device list. The update list takes a separate path: rig_model_updates_due paces
 * the asking and rig_model_updates_answer walks the history first, then the rigs.
 */
#include "client/models/rig_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/models/audio_model.h"
#include "client/models/model_answers.h"
#include "client/models/rig_catalogue.h"
#include "client/models/station_words.h"
#include "common/json.h"
#include "common/text.h"
#include "common/version.h"

cs_rig *rig_model_create() { return new (std::nothrow) cs_rig; }

void rig_model_destroy(cs_rig *m) { delete m; }

namespace {

const char *const RIG_TAG = "settings:rig";

// Tells a missing key from one that is present but empty; rig_model_apply relies on this to keep
// the old value when a key is missing.
bool has(const char *answer, const char *key) { return json_member(answer, key).kind != JSON_KIND_ABSENT; }

// A missing key writes "", so a field filled without a has() test first is cleared by an answer
// that lacks it. The string from json_get_string belongs to the caller and is freed here.
void text_member(const char *answer, const char *key, char *dst, size_t size) {
    char *v = json_get_string(answer, key);
    text_copy(dst, size, v ? v : "");
    std::free(v);
}

// Ties a JSON key to a bool of cs_rig through a member pointer, so a new flag needs a table row
// and no code. A missing key reads as false.
struct flag_row {
    const char *key;
    bool cs_rig::*field;
};
const flag_row k_flags[] = {
    {.key = "rx_went_deaf", .field = &cs_rig::rx_went_deaf},   {.key = "rig_auto_retune", .field = &cs_rig::auto_retune},
    {.key = "rig_cat_wire_log", .field = &cs_rig::cat_wire_log}, {.key = "keyed", .field = &cs_rig::keyed},
    {.key = "ptt_read", .field = &cs_rig::ptt_read},           {.key = "can_set_freq", .field = &cs_rig::can_set_freq},
    {.key = "cat_silent", .field = &cs_rig::cat_silent},       {.key = "stuck_now", .field = &cs_rig::stuck_now},
    {.key = "device_lost", .field = &cs_rig::device_lost},     {.key = "rig_waiting", .field = &cs_rig::waiting},
    {.key = "swr_high", .field = &cs_rig::swr_high},           {.key = "self_test_meter", .field = &cs_rig::self_test_meter},
    {.key = "self_test_power", .field = &cs_rig::self_test_power},
};

// The same for numbers, with the fallback for a missing key. The fallbacks match the initial
// values in cs_rig: 100 for the two poll intervals that start at 100, otherwise 0.
struct int_row {
    const char *key;
    int64_t cs_rig::*field;
    int64_t absent;
};
const int_row k_ints[] = {
    {.key = "rig_cat_exchanges", .field = &cs_rig::cat_exchanges, .absent = 0},
    {.key = "rig_cat_valid", .field = &cs_rig::cat_valid, .absent = 0},
    {.key = "rig_cat_invalid", .field = &cs_rig::cat_invalid, .absent = 0},
    {.key = "rig_cat_timeouts", .field = &cs_rig::cat_timeouts, .absent = 0},
    {.key = "rig_cat_dropped_bytes", .field = &cs_rig::cat_dropped_bytes, .absent = 0},
    {.key = "rig_poll_ms", .field = &cs_rig::poll_ms, .absent = 0},
    {.key = "rig_poll_file_ms", .field = &cs_rig::poll_file_ms, .absent = 0},
    {.key = "cat_baud", .field = &cs_rig::cat_baud, .absent = 0},
    {.key = "stuck_recoveries", .field = &cs_rig::stuck_recoveries, .absent = 0},
    {.key = "rig_poll_else_ms", .field = &cs_rig::poll_else_ms, .absent = 100},
    {.key = "rig_poll_in_force_ms", .field = &cs_rig::poll_in_force_ms, .absent = 100},
    {.key = "freq_hz", .field = &cs_rig::freq_hz, .absent = 0},
    {.key = "dial_hz", .field = &cs_rig::dial_hz, .absent = 0},
};

// Hashes byte by byte, xor then multiply. Presence and CAT silence are part of it, so a radio that
// goes silent or comes back changes the digest although its configuration did not.
uint64_t identity_digest(const cs_rig &r) {
    const uint64_t prime = 0x100000001b3ULL;
    uint64_t h = 0x14650fb0739d0383ULL;
    for (const char *t : {static_cast<const char *>(r.backend), static_cast<const char *>(r.kind),
                          static_cast<const char *>(r.device), static_cast<const char *>(r.rig_file),
                          r.device_lost ? "lost" : "here", r.cat_silent ? "silent" : "talks"}) {
        for (const char *p = t; *p; p++) h = (h ^ uint8_t(*p)) * prime;
        // Ends each text with a byte that UTF-8 text cannot contain, so "ab" + "c" and "a" + "bc"
        // give different digests.
        h = (h ^ 0xff) * prime;
    }
    return h;
}

// Lives outside cs_rig, so a model destroyed and made again for the same radio does not count as a
// new radio.
uint64_t g_last_identity = 0;  // one per process

// A failed request leaves the last known state in place.
void on_state_answer(client_state *cs, const char *answer, const char *err) {
    if (!err && answer) rig_model_apply(cs, answer);
}

void on_rig_event(client_state *cs, const char *, const char *event) { rig_model_apply(cs, event); }

constexpr double UPDATES_ASK_EVERY_S = 300;
constexpr int UPDATES_TOASTS_MAX = 2;

std::string member_text(const char *obj, const char *key) {
    char *v = json_get_string(obj, key);
    std::string out = v ? v : "";
    std::free(v);
    return out;
}

// seen stays fixed during a walk while newest collects the highest time, so the entries may come
// in any order.
struct history_walk {
    client_state *cs;
    int64_t seen, newest = -1;
    int toasts = 0, more = 0;
};

// With seen 100 and entries at 90, 120 and 110, the last two are told and newest ends at 120. A
// time equal to seen counts as already told, and a negative seen tells nothing.
void history_entry(const char *obj, void *ctx) {
    history_walk &w = *static_cast<history_walk *>(ctx);
    const int64_t at = json_get_int64(obj, "hist_unix", -1);
    // Comes before the returns below, so entries that give no toast still move the mark.
    if (at > w.newest) w.newest = at;
    if (w.seen < 0 || at <= w.seen) return;
    const std::string what = member_text(obj, "hist_what");
    std::string name = member_text(obj, "hist_name");
    if (name.empty()) name = "A rig file";
    // Bounds the name so that the longest sentence below still fits its 400 bytes.
    if (name.size() > 127) name.resize(127);
    const int version = json_get_int(obj, "hist_version", 0);
    char text[400], host[128];
    if (what == "installed")
        std::snprintf(text, sizeof text, "%s: the station took rig file version %d from %s.", name.c_str(), version,
                      zevra_build_web_host(host, sizeof host));
    else if (what == "waiting")
        std::snprintf(text, sizeof text,
                      "%s: rig file version %d is ready for the radio in use; it goes in when the station next "
                      "starts, or now from Updates.",
                      name.c_str(), version);
    else if (what == "stepped_aside")
        std::snprintf(text, sizeof text, "%s: this Zevra has the same rig file or newer, so that one is used.",
                      name.c_str());
    else if (what == "failed")
        std::snprintf(text, sizeof text, "%s: a rig file update did not go through.", name.c_str());
    else
        return;
    // Five entries to tell give two toasts and more = 3, which the caller sums up in one further
    // toast.
    if (w.toasts < UPDATES_TOASTS_MAX) {
        client_seams_toast(w.cs, what == "failed" ? TOAST_WARNING : TOAST_INFO, "updates", text);
        w.toasts++;
    } else {
        w.more++;
    }
}

// An empty note means nothing has been found yet: the first entry in use whose status gives a
// sentence wins, and the caller has to clear the note before the walk.
void rig_entry(const char *obj, void *ctx) {
    cs_rig_updates &u = *static_cast<cs_rig_updates *>(ctx);
    char *note = u.inuse_note;
    const size_t size = sizeof u.inuse_note;
    if (note[0] || json_get_bool(obj, "rig_in_use", 0) != 1) return;
    const std::string status = member_text(obj, "rig_status");
    std::string name = member_text(obj, "rig_name");
    if (name.empty()) name = "this radio";
    const int version = json_get_int(obj, "rig_new_version", 0);
    if (status == "waiting_in_use")
        std::snprintf(note, size,
                      "Rig file version %d for %s is ready: it goes in when the station next starts, or now from "
                      "Updates.",
                      version, name.c_str());
    else if (status == "available")
        std::snprintf(note, size, "A newer rig file for %s is listed (version %d): Updates has it.", name.c_str(),
                      version);
    else if (status == "own_copy")
        std::snprintf(note, size,
                      "A newer rig file for %s is listed (version %d); you use your own copy, so Updates asks you.",
                      name.c_str(), version);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "on_rig_state_resp", .on_answer = on_state_answer},
    {.stream = "rig", .type = nullptr, .on_event = on_rig_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

// Apart from the keys guarded by has(), a state replaces everything: a mode, error, flag or number
// missing from it falls back to empty, false or its table default.
void rig_model_apply(client_state *cs, const char *answer) {
    if (!cs || !cs->rig || !answer) return;
    cs_rig &r = *cs->rig;
    // Read before the tables overwrite the flags, as the fault tests need both sides of the
    // change. If the port is lost and CAT goes silent in the same state, the lost port alone is
    // told.
    const bool was_received = r.received, was_lost = r.device_lost, was_silent = r.cat_silent;
    if (has(answer, "backend")) text_member(answer, "backend", r.backend, sizeof r.backend);
    if (has(answer, "key_tier")) text_member(answer, "key_tier", r.key_tier, sizeof r.key_tier);
    text_member(answer, "mode", r.mode, sizeof r.mode);
    text_member(answer, has(answer, "error") ? "error" : "error_reason", r.error, sizeof r.error);
    text_member(answer, "keying_note", r.keying_note, sizeof r.keying_note);
    for (const flag_row &f : k_flags) r.*f.field = json_get_bool(answer, f.key, 0) == 1;
    for (const int_row &i : k_ints)
        r.*i.field = model_value_in(json_member(answer, i.key), i.absent, INT64_MIN, INT64_MAX);
    text_member(answer, "firmware_state", r.firmware_state, sizeof r.firmware_state);
    text_member(answer, "firmware_text", r.firmware_text, sizeof r.firmware_text);
    text_member(answer, "rig_wait_note", r.wait_note, sizeof r.wait_note);
    text_member(answer, "rig_poll_source", r.poll_source, sizeof r.poll_source);
    r.swr_ratio = model_double_float(json_get_double(answer, "swr_ratio", 0), 0);
    r.tx_power_w = model_double_float(json_get_double(answer, "tx_power_w", 0), 0);
    // rig_kind stands for the whole configuration: when it is there, a missing device or file name
    // is cleared too. The counter goes up even if the values are the same as before.
    if (has(answer, "rig_kind")) {
        text_member(answer, "rig_kind", r.kind, sizeof r.kind);
        text_member(answer, "rig_device", r.device, sizeof r.device);
        text_member(answer, "rig_ini", r.rig_file, sizeof r.rig_file);
        r.config_changes++;
    }
    r.received = true;

    // Faults are told on the change into them, never on the first state after connecting.
    if (was_received && !was_lost && r.device_lost)
        cs_station_error(cs, "radio_lost", "The radio's serial port has gone (DEVICE LOST): check its USB cable and power.",
                         RIG_TAG);
    else if (was_received && !was_silent && r.cat_silent)
        cs_station_error(cs, "radio_lost", "The radio stopped answering over CAT: check that it is on and its CAT speed.",
                         RIG_TAG);
    // Called for every state, high SWR or not, because the episode and its quiet time are carried
    // in cs_rig from call to call.
    if (ss_swr_episode(&r.swr_episode, &r.swr_quiet_since_ms, r.swr_high, zevra_link_now_ms()))
        cs_station_error(cs, "radio_swr", "The radio reports high SWR: check the antenna.", RIG_TAG);
    if (cs->rigs) cs_rig_config_parse(answer, &cs->rigs->config);
    // keyed is also false when the key is missing, so it picks a note only in a state that has
    // ptt_read set.
    if (r.ptt_read) cr_answer(cs, r.keyed ? "cs_key_test_note_keyed" : "cs_key_test_note_unkeyed", answer, nullptr);
    // A new radio often brings its own sound card: the device list is asked for again.
    const uint64_t id = identity_digest(r);
    // The mark starts at 0, so the first state applied normally asks for the devices as well.
    if (id != g_last_identity) {
        g_last_identity = id;
        if (cs->audio) cs->audio->devices_stale = true;
        audio_model_reload_if_stale(cs);
    }
    r.identity = id;
}

bool rig_model_register() { return cr_register("rig", k_rows); }

// Returning true moves both marks, so the caller has to send the request then. After an ask at
// 1000, the same session gets false at 1299 and true at 1300, while another session gets true at
// once.
bool rig_model_updates_due(cs_rig *m, uint32_t session, double now_s) {
    if (!m) return false;
    cs_rig_updates &u = m->updates;
    if (session == u.session_seen && now_s < u.next_ask) return false;
    u.session_seen = session;
    u.next_ask = now_s + UPDATES_ASK_EVERY_S;
    return true;
}

void rig_model_updates_answer(client_state *cs, const char *answer) {
    if (!cs || !cs->rig || !answer || !answer[0]) return;
    cs_rig_updates &u = cs->rig->updates;
    history_walk w{cs, u.hist_seen};
    json_foreach_array_object(answer, "rig_history", history_entry, &w);
    if (w.more > 0) {
        char text[120];
        std::snprintf(text, sizeof text, "And %d more rig file change%s: Updates lists them.", w.more,
                      w.more == 1 ? "" : "s");
        client_seams_toast(cs, TOAST_INFO, "updates", text);
    }
    // A first answer with an empty history leaves newest at -1; setting the mark to 0 ends the
    // first-answer state, so the next entry to appear is told.
    if (w.newest > u.hist_seen) u.hist_seen = w.newest;
    else if (u.hist_seen < 0) u.hist_seen = 0;
    // Drops the old sentence, which would otherwise stay when nothing applies any more and would
    // stop rig_entry from writing a new one.
    u.inuse_note[0] = 0;
    json_foreach_array_object(answer, "rigs", rig_entry, &u);
}

// Points into the model: the text changes with the next list answer and is gone once the model is
// destroyed.
const char *rig_model_update_note(const cs_rig *m) { return m ? m->updates.inuse_note : ""; }
