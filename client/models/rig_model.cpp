#include "client/models/rig_model.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/models/audio_model.h"
#include "client/models/model_answers.h"
#include "client/models/rig_catalogue.h"
#include "client/models/station_words.h"
#include "common/json.h"
#include "common/text.h"

cs_rig *rig_model_create() { return new (std::nothrow) cs_rig; }

void rig_model_destroy(cs_rig *m) { delete m; }

namespace {

const char *const RIG_TAG = "settings:rig";

bool has(const char *answer, const char *key) { return json_member(answer, key).kind != JSON_KIND_ABSENT; }

void text_member(const char *answer, const char *key, char *dst, size_t size) {
    char *v = json_get_string(answer, key);
    text_copy(dst, size, v ? v : "");
    std::free(v);
}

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

uint64_t identity_digest(const cs_rig &r) {
    const uint64_t prime = 0x100000001b3ULL;
    uint64_t h = 0x14650fb0739d0383ULL;
    for (const char *t : {static_cast<const char *>(r.backend), static_cast<const char *>(r.kind),
                          static_cast<const char *>(r.device), static_cast<const char *>(r.rig_file),
                          r.device_lost ? "lost" : "here", r.cat_silent ? "silent" : "talks"}) {
        for (const char *p = t; *p; p++) h = (h ^ uint8_t(*p)) * prime;
        h = (h ^ 0xff) * prime;
    }
    return h;
}

uint64_t g_last_identity = 0;  // one per process

void on_state_answer(client_state *cs, const char *answer, const char *err) {
    if (!err && answer) rig_model_apply(cs, answer);
}

void on_rig_event(client_state *cs, const char *, const char *event) { rig_model_apply(cs, event); }

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "on_rig_state_resp", .on_answer = on_state_answer},
    {.stream = "rig", .type = nullptr, .on_event = on_rig_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

void rig_model_apply(client_state *cs, const char *answer) {
    if (!cs || !cs->rig || !answer) return;
    cs_rig &r = *cs->rig;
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
    if (ss_swr_episode(&r.swr_episode, &r.swr_quiet_since_ms, r.swr_high, zevra_link_now_ms()))
        cs_station_error(cs, "radio_swr", "The radio reports high SWR: check the antenna.", RIG_TAG);
    if (cs->rigs) cs_rig_config_parse(answer, &cs->rigs->config);
    if (r.ptt_read) cr_answer(cs, r.keyed ? "cs_key_test_note_keyed" : "cs_key_test_note_unkeyed", answer, nullptr);
    // A new radio often brings its own sound card: the device list is asked for again.
    const uint64_t id = identity_digest(r);
    if (id != g_last_identity) {
        g_last_identity = id;
        if (cs->audio) cs->audio->devices_stale = true;
        audio_model_reload_if_stale(cs);
    }
    r.identity = id;
}

bool rig_model_register() { return cr_register("rig", k_rows); }
