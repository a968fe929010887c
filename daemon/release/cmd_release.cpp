// The release commands of the control interface: the update check's status, a check now, and the
// operator's update button (which downloads, checks and keeps the release for the operator).
// Control server thread; the checker's jobs run on the internet worker.
#include <cstdio>
#include <string>

#include "common/json.h"

#include "common/log.h"
#include "daemon/audio/clip_store.h"
#include "daemon/core/cmd_captures.h"
#include "daemon/core/command_registry.h"
#include "daemon/core/control_reply.h"
#include "daemon/core/roles.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/release/release_check.h"
#include "daemon/release/telemetry.h"

namespace {

release_check *checker(zevrad_daemon *d) { return d ? d->release : nullptr; }

void handle_get_release_status(zevrad_daemon *d, const command_request *, arena *) {
    ReplyObject r;
    r.str("type", "release_status");
    release_check_status_json(checker(d), r.builder());
    char log_path[600];
    log_run_file_path(log_path, sizeof log_path);
    r.str("log_path", log_path);
    command_send_response(d, command_reply_checked(r.text(), "get_release_status"));
}

void handle_release_check_now(zevrad_daemon *d, const command_request *, arena *) {
    if (release_check_exempt(checker(d))) {
        command_send_error(d, "this build does not check for updates (development build)");
        return;
    }
    if (!release_check_request_now(checker(d))) {
        command_send_error(d, "The station could not queue that. Try again.");
        return;
    }
    command_send_success(d, "release_check_queued", "update check queued; get_release_status shows the result");
}

void handle_release_update_now(zevrad_daemon *d, const command_request *, arena *) {
    char msg[300];
    const int code = release_check_update_now(checker(d), msg, sizeof msg);
    static const char *const kTypes[] = {"release_update_started", "release_update_none", "release_update_by_hand"};
    if (code >= 0 && code <= 2)
        command_send_success(d, kTypes[code], msg);
    else
        command_send_error(d, msg);
}

constexpr int kAudioRingMaxS = 180;
constexpr char kNoTelemetry[] = "this build records no telemetry (development build)";

telemetry_state *tel(zevrad_daemon *d) { return d ? d->telemetry : nullptr; }

void send_telemetry_status(zevrad_daemon *d, const char *type, bool warn, const char *command) {
    ReplyObject r;
    r.str("type", type);
    telemetry_status_json(tel(d), r.builder());
    if (warn) r.str("warning", telemetry_off_warning(false));
    command_send_response(d, command_reply_checked(r.text(), command));
}

void handle_get_telemetry_status(zevrad_daemon *d, const command_request *, arena *) {
    ReplyObject r;
    r.str("type", "telemetry_status");
    telemetry_status_json(tel(d), r.builder());
    const bool monitor = d && d->health;
    r.flag("clip_recording_available", monitor);
    r.flag("clip_recording", cmd_captures_recording_on(d));
    if (monitor) {
        clip_store dirs;
        clip_store_dirs(d->config.db_path[0] ? d->config.db_path : "zevra.db", &dirs);
        int total = 0;
        clip_store_list(&dirs, nullptr, 0, &total);
        r.num("clips_kept", total);
    }
    command_send_response(d, command_reply_checked(r.text(), "get_field_telemetry_status"));
}

// -1 leaves a switch as it is; only a JSON boolean changes it.
int switch_of(const command_request *req, const char *name) {
    json_value v = command_request_member(req, name);
    if (v.kind != JSON_KIND_BOOL) return -1;
    return command_arg_bool(req, name, false) ? 1 : 0;
}

void handle_set_telemetry(zevrad_daemon *d, const command_request *req, arena *) {
    const int enabled = switch_of(req, "enabled");
    const int acknowledged = switch_of(req, "acknowledge_notice");
    json_value ring = command_request_member(req, "audio_ring_seconds");
    if (ring.kind == JSON_KIND_NUMBER) {
        int64_t seconds = -1;
        if (!json_value_int64(ring, &seconds) || seconds < 0 || seconds > kAudioRingMaxS) {
            char msg[64];
            snprintf(msg, sizeof msg, "audio_ring_seconds must be 0..%d", kAudioRingMaxS);
            command_send_error(d, msg);
            return;
        }
        if (telemetry_exempt(tel(d))) {
            command_send_error(d, kNoTelemetry);
            return;
        }
        if (!telemetry_set_audio_ring_seconds(tel(d), static_cast<int>(seconds))) {
            command_send_error(d, "the audio ring could not be resized (not enough memory); it is unchanged");
            return;
        }
    } else if (telemetry_exempt(tel(d))) {
        command_send_error(d, kNoTelemetry);
        return;
    }
    if ((enabled >= 0 || acknowledged >= 0) && !telemetry_set(tel(d), enabled, acknowledged)) {
        command_send_error(d, kNoTelemetry);
        return;
    }
    send_telemetry_status(d, "telemetry_updated", enabled == 0, "set_field_telemetry");
}

void handle_set_telemetry_session(zevrad_daemon *d, const command_request *req, arena *) {
    auto text = [req](const char *name) {
        const std::string *s = command_arg_string(req, name);
        return s ? s->c_str() : nullptr;
    };
    if (!telemetry_set_session(tel(d), text("location"), text("frequency"), text("antenna"), text("rig"),
                               text("power_w"), text("notes"))) {
        command_send_error(d, kNoTelemetry);
        return;
    }
    command_send_success(d, "telemetry_session_updated", "session details saved");
}

const command_param kSetTelemetryParams[] = {
    {.name = "enabled",
     .type = "bool",
     .description = "false turns telemetry off (problem reports from this station will then go unanswered)"},
    {.name = "acknowledge_notice",
     .type = "bool",
     .description = "true: the operator has read the telemetry notice; uploads may start"},
    {.name = "audio_ring_seconds",
     .type = "int",
     .description = "seconds of audio (each direction) kept for a problem report, 0..180; 0 = none kept (saved; "
                    "default 60)"},
};

const command_param kSessionParams[] = {
    {.name = "location", .type = "string", .description = "where the station is (grid, town)"},
    {.name = "frequency", .type = "string", .description = "dial frequency / band in use"},
    {.name = "antenna", .type = "string", .description = "antenna in use"},
    {.name = "rig", .type = "string", .description = "radio in use"},
    {.name = "power_w", .type = "string", .description = "transmit power"},
    {.name = "notes", .type = "string", .description = "anything else about this session"},
};

const command_descriptor kReleaseCommands[] = {
    {.name = "get_release_status",
     .help = "The build's version and the result of the update check.",
     .category = "system",
     .handler = handle_get_release_status,
     .role = ROLE_OPERATOR},
    {.name = "release_check_now",
     .help = "Check the project's release server for a newer release now.",
     .category = "system",
     .handler = handle_release_check_now,
     .role = ROLE_OPERATOR},
    {.name = "release_update_now",
     .help = "Download and check the newest release now (the operator's button; nothing updates by itself). The "
             "checked file is kept in the updates folder beside the station database for you to install after "
             "stopping Zevra; Zevra replaces none of its own files. get_release_status shows the progress",
     .category = "system",
     .handler = handle_release_update_now,
     .role = ROLE_TECHNICIAN},
    {.name = "get_field_telemetry_status",
     .help = "Field telemetry state, the notice text shown to the operator, and upload progress",
     .category = "system",
     .handler = handle_get_telemetry_status,
     .role = ROLE_OPERATOR},
    {.name = "set_field_telemetry",
     .help = "Turn field telemetry on/off, record that the notice was read, and set how much audio a problem report "
             "carries (all saved). Does not affect update checks",
     .category = "system",
     .handler = handle_set_telemetry,
     .params = kSetTelemetryParams,
     .param_count = 3},
    {.name = "set_field_telemetry_session",
     .help = "Describe this operating session for telemetry (where, frequency, antenna, rig, power)",
     .category = "system",
     .handler = handle_set_telemetry_session,
     .params = kSessionParams,
     .param_count = 6,
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_release_register(command_registry *r) {
    int rc = -1;
    for (const command_descriptor &c : kReleaseCommands) rc = command_registry_add(r, &c);
    return rc;
}
