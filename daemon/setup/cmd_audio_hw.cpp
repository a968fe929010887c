// The sound card's own levels: the view of both open devices, a change of one control, and the
// operator's saved levels, which live in the cards' interface files (audio_hw_levels.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/card_mixer.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/command_descriptor.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/rig/rig_files.h"
#include "daemon/setup/audio_hw_levels.h"
#include "daemon/setup/cmd_audio_internal.h"
#include "daemon/setup/setup_json.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

constexpr char kNotRead[] =
    "This card's levels have not been read since it was plugged in. Reading them stops the audio for a moment, so "
    "Zevra reads them only when a login that may change them opens this page.";

// The backend the audio thread reports, the detected one when it names none.
int open_backend() {
    audio_status st{};
    audio_thread_status(&st);
    const int n = audio_backend_from_name(st.backend_name);
    return n >= 0 ? n : audio_detect_backend();
}

// The device of a side as the record names it ("" for the default).
const char *side_device(zevrad_daemon *d, int side) {
    return side == AM_SIDE_CAPTURE ? d->config.capture_device : d->config.playback_device;
}

bool transmitting_now(zevrad_daemon *d) {
    audio_levels lv{};
    audio_thread_levels(&lv);
    return lv.transmitting || event_loop_transmitting(d->loop);
}

void add_side(json_builder *b, const char *prefix, const char *device, const card_level_view &v) {
    auto key = [prefix](const char *word) {
        static thread_local char k[48];
        std::snprintf(k, sizeof k, "%s_%s", prefix, word);
        return k;
    };
    json_builder_add_string(b, key("device"), device);
    json_builder_add_bool(b, key("settable"), v.settable);
    json_builder_add_string(b, key("reason"), v.reason);
    json_builder_add_string(b, key("advice"), v.advice);
    json_builder_add_string(b, key("no_control"), v.no_control);
    json_builder_add_string(b, key("card"), v.card);
    json_builder_add_bool(b, key("drops_audio"), v.drops_audio);
    setup_json_open_array(b, key("controls"));
    for (int i = 0; i < v.count && i < CARD_CONTROLS_MAX; i++) {
        const card_control &c = v.controls[i];
        setup_json_open_object(b, nullptr);
        json_builder_add_string(b, "id", c.id);
        json_builder_add_string(b, "label", c.label);
        json_builder_add_string(b, "kind", c.kind == CARD_CONTROL_SWITCH ? "switch" : "volume");
        json_builder_add_bool(b, "agc", c.agc);
        json_builder_add_bool(b, "has_vol", c.has_vol);
        json_builder_add_int(b, "raw_min", c.raw_min);
        json_builder_add_int(b, "raw_max", c.raw_max);
        json_builder_add_int(b, "raw_now", c.raw_now);
        json_builder_add_bool(b, "has_db", c.has_db);
        json_builder_add_float(b, "db_min", c.db_min);
        json_builder_add_float(b, "db_max", c.db_max);
        json_builder_add_float(b, "db_now", c.db_now);
        json_builder_add_bool(b, "mute_at_min", c.mute_at_min);
        json_builder_add_bool(b, "has_sw", c.has_sw);
        json_builder_add_bool(b, "sw_on", c.sw_on);
        setup_json_close_object(b);
    }
    setup_json_close_array(b);
}

void send_hw_levels(zevrad_daemon *d, const command_request *req, bool may_change) {
    const int backend = open_backend();
    std::unique_ptr<card_level_view[]> views(new (std::nothrow) card_level_view[2]);
    if (!views) return command_send_error(d, "The station ran out of memory.");
    ReplyObject r;
    r.str("type", "audio_hw_levels").str("hw_backend", audio_backend_name(backend));
    const int sides[] = {AM_SIDE_PLAYBACK, AM_SIDE_CAPTURE};
    const char *prefixes[] = {"hw_pb", "hw_cap"};
    for (int i = 0; i < 2; i++) {
        card_level_view &v = views[i];
        audio_mixer_view(backend, sides[i], side_device(d, sides[i]), &v);
        if (!may_change && v.drops_audio && !v.settable) text_copy(v.reason, sizeof v.reason, kNotRead);
        add_side(r.builder(), prefixes[i], side_device(d, sides[i]), v);
    }
    command_send_response(d, command_reply_checked(r.text(), req->name));
}

bool mixer_apply(void *ctx, int side, const char *control_id, const mixer_request *req, char *why, size_t size) {
    zevrad_daemon *d = static_cast<zevrad_daemon *>(ctx);
    return audio_mixer_set(open_backend(), side, side_device(d, side), control_id, req, why, size);
}

bool tune_on_air(zevrad_daemon *d) {
    return std::strcmp(tune_run_status(calibration_of(d->loop)).state, "on_air") == 0;
}

}  // namespace

const char *audio_hw_change_refused(int side, bool transmitting, bool tune_on_air, bool drops_audio) {
    if (drops_audio && (transmitting || tune_on_air))
        return "A transmission is on the air: a change of this card's levels takes the card away for a moment, which "
               "would stop the transmit audio. Try again when it ends.";
    if (!drops_audio && side == AM_SIDE_PLAYBACK && transmitting && !tune_on_air)
        return "A transmission is on the air: the sound card's output level is not changed in the middle of one (it "
               "would step inside a frame). Try again when it ends.";
    return nullptr;
}

const char *audio_hw_change_make(const audio_hw_change *c, audio_hw_apply_fn apply, void *ctx, char *message,
                                 size_t size) {
    const char *refused = c->drops_audio ? audio_hw_change_refused(AM_SIDE_CAPTURE, c->transmitting, c->tune_on_air, true)
                                         : audio_hw_change_refused(c->side, c->tx_active, c->tune_on_air, false);
    if (refused) {
        text_copy(message, size, refused);
        return "busy";
    }
    char why[200] = "";
    if (!apply(ctx, c->side, c->control_id, c->req, why, sizeof why)) {
        std::snprintf(message, size, "set_audio_hw_level: %s", why[0] ? why : "the change was refused");
        return "hw_level_refused";
    }
    return nullptr;
}

void handle_get_audio_hw_levels(zevrad_daemon *d, const command_request *req, arena *) {
    const bool may_change = command_caller_role(req) >= ROLE_TECHNICIAN;
    if (may_change) {
        const int backend = open_backend();
        const bool drops = audio_mixer_change_drops_audio(backend, d->config.capture_device) ||
                           audio_mixer_change_drops_audio(backend, d->config.playback_device);
        if (drops && !audio_hw_change_refused(AM_SIDE_CAPTURE, transmitting_now(d), tune_on_air(d), true)) {
            audio_mixer_look(backend, d->config.capture_device);
            audio_mixer_look(backend, d->config.playback_device);
        }
    }
    send_hw_levels(d, req, may_change);
}

void handle_set_audio_hw_level(zevrad_daemon *d, const command_request *req, arena *a) {
    const std::string *side_text = command_arg_string(req, "side");
    const std::string *id = command_arg_string(req, "id");
    const int side = side_text && *side_text == "capture" ? AM_SIDE_CAPTURE : AM_SIDE_PLAYBACK;
    const bool side_named = side_text && (*side_text == "capture" || *side_text == "playback");
    if (!side_named || !id || id->empty() || id->size() >= 64)
        return command_send_error(d, "set_audio_hw_level: give side (playback or capture) and id (from get_audio_hw_levels)");
    mixer_request mr;
    const command_arg *raw = command_arg_find(req, "raw"), *db = command_arg_find(req, "db"), *on = command_arg_find(req, "on");
    mr.raw_given = raw && raw->value.kind == JSON_KIND_NUMBER;
    mr.raw = mr.raw_given ? static_cast<int>(raw->i) : 0;
    mr.db_given = db && db->value.kind == JSON_KIND_NUMBER;
    mr.db = mr.db_given ? static_cast<float>(db->f) : 0.0f;
    mr.on_given = on && on->typed;
    mr.on = mr.on_given && on->b;
    if (!mr.raw_given && !mr.db_given && !mr.on_given)
        return command_send_error(d, "set_audio_hw_level: give raw (the card's own steps), db, and/or on");
    const int backend = open_backend();
    audio_levels lv{};
    audio_thread_levels(&lv);
    const audio_hw_change change{
        .side = side,
        .control_id = id->c_str(),
        .req = &mr,
        .transmitting = transmitting_now(d),
        .tx_active = lv.transmitting != 0,
        .tune_on_air = tune_on_air(d),
        .drops_audio = audio_mixer_change_drops_audio(backend, side_device(d, side))};
    char message[300];
    if (const char *code = audio_hw_change_make(&change, mixer_apply, d, message, sizeof message))
        return (void)command_send_error_code(d, a, code, message);
    std::unique_ptr<card_level_view> v(new (std::nothrow) card_level_view);
    if (v) {
        audio_mixer_view(backend, side, side_device(d, side), v.get());
        for (int i = 0; i < v->count && i < CARD_CONTROLS_MAX; i++) {
            if (std::strcmp(v->controls[i].id, id->c_str()) != 0) continue;
            const log_kv kv[] = {log_kv_str("backend", audio_backend_name(backend)), log_kv_str("side", am_side_name(side)),
                                 log_kv_str("device", side_device(d, side)), log_kv_str("control", id->c_str()),
                                 log_kv_i32("raw", v->controls[i].raw_now), log_kv_bool("on", v->controls[i].sw_on)};
            log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_hw_level_set", kv, 6);
            break;
        }
    }
    send_hw_levels(d, req, true);
}

// The operator's levels live in the cards' interface files, in the station's own rig folder.
void send_default_answer(zevrad_daemon *d, const command_request *req, arena *a, const char *code,
                         const char *message, const char *action) {
    if (code) return (void)command_send_error_code(d, a, code, message);
    ReplyObject r;
    r.str("type", "audio_hw_default").str("action", action).str("message", message);
    command_send_response(d, command_reply_checked(r.text(), req->name));
}

// Saves or clears the card file's default levels for the devices in use and answers.
void default_levels(zevrad_daemon *d, const command_request *req, arena *a, bool save) {
    const char *folders[8];
    const int n = rig_files_dirs(folders, 8);
    const char *devices[2] = {side_device(d, AM_SIDE_PLAYBACK), side_device(d, AM_SIDE_CAPTURE)};
    const audio_hw_env env = audio_hw_env_of(d);
    char message[2600];
    const char *code = save ? audio_hw_save(&env, folders, n, devices, message, sizeof message)
                            : audio_hw_clear(&env, folders, n, devices, message, sizeof message);
    send_default_answer(d, req, a, code, message, save ? "saved" : "cleared");
}

void handle_save_audio_hw_default(zevrad_daemon *d, const command_request *req, arena *a) {
    default_levels(d, req, a, true);
}

void handle_clear_audio_hw_default(zevrad_daemon *d, const command_request *req, arena *a) {
    default_levels(d, req, a, false);
}
