/*
 * Answers the control commands for recorded clips and hands the recording settings to the audio
 * health monitor. A handler first lets answer_not_kept reply if nothing is recorded, then builds a
 * clip_store value from the database path, works on the files through it and sends one JSON
 * object. No state is kept here between commands: the on/off choice lives in the station settings,
 * the clips on disk, and the monitor hangs off the daemon record. Changing the recording setting
 * therefore means saving it first and then running apply_recording, which reads it back.
 */
#include "daemon/core/cmd_captures.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/log.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/capture_file.h"
#include "daemon/audio/clip_store.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/stationdb/station_settings.h"

namespace {

constexpr int kListMax = 200;
// Used when the member is absent and also when it is zero or negative. The parameter tables below
// repeat these defaults and limits as text for clients, so a change here needs the same change
// there.
constexpr int kLimitDefault = 50;
constexpr int kFreezeDefault = 8;
// 4 MiB. It bounds the memory one get_capture takes: the file is held whole, then again as Base64,
// which is a third larger.
constexpr int64_t kClipBytesMax = 4194304;

// Works out the folders from the configured database path on each call, so handlers share no
// cached store value that could go stale.
clip_store store_of(const zevrad_daemon *d) {
    clip_store s;
    clip_store_dirs(d->config.db_path, &s);
    return s;
}

bool recording_setting_on(const zevrad_daemon *d) { return station_manager_clip_recording_on(d->store); }

// Hands the recording settings to the monitor: no clip folder while recording is off.
void apply_recording(zevrad_daemon *d) {
    // Without a monitor there is nothing to configure; the saved setting simply stays in the
    // database.
    if (!d->health) return;
    if (!recording_setting_on(d)) {
        audio_health_set_clip_dir(d->health, nullptr, nullptr, -1);
        return;
    }
    // Both buffers start empty, so with no store the monitor is given an empty policy and the
    // clip_local call below is skipped.
    char policy[256] = "", local[64] = "";
    if (d->store) {
        station_manager_setting_get(d->store, "clip_policy", policy, sizeof policy);
        station_manager_setting_get(d->store, "clip_local", local, sizeof local);
    }
    const clip_store s = store_of(d);
    // The folder and the next sequence number come from the same store value, so the number
    // belongs to the folder the monitor is told to write in.
    audio_health_set_clip_dir(d->health, s.clips_dir, policy, clip_store_next_seq(&s));
    if (local[0]) audio_health_set_clip_local(d->health, local);
}

// The "not kept" answer when the daemon records nothing (no monitor, or recording turned off);
// true when it was sent. Recording off counts only when off_counts.
bool answer_not_kept(zevrad_daemon *d, const char *type, bool off_counts) {
    // The monitor is tested first: a daemon without one answers "not_recorded" even if the setting
    // is also off, because turning the setting on would not help there.
    const char *reason = nullptr, *message = nullptr;
    if (!d->health) {
        reason = "not_recorded";
        message = "Not kept: this build records no audio (a development build on the simulated air).";
    } else if (off_counts && !recording_setting_on(d)) {
        reason = "clip_recording_off";
        message =
            "Not kept: recording of frames this station could not decode is turned off. Turn it on with "
            "set_clip_recording enabled=true (or in About this build).";
    } else {
        return false;
    }
    // This is a normal answer carrying the caller's own type, not an error, so a client handles it
    // where it handles the full answer and sees kept=false with a reason.
    ReplyObject r;
    r.str("type", type).flag("kept", false).flag("recording", false).str("reason", reason).str("message", message);
    r.num("count", 0);
    command_send_response(d, r.text());
    return true;
}

// Writes an explicit null when no SNR was measured, so a client can tell that from a measured 0
// dB.
void snr_member(ReplyObject &o, bool present, float snr_db) {
    if (present)
        o.real("snr_db", snr_db, 2);
    else
        o.null("snr_db");
}

void clip_object(ReplyObject &o, const clip_store_entry &e) {
    o.str("id", e.id).num("start_wall_ms", e.start_wall_ms).num("end_wall_ms", e.end_wall_ms);
    o.str("outcome", e.outcome).str("channel", e.channel).str("mode", e.mode).str("stage", e.stage);
    snr_member(o, e.snr_present, e.snr_db);
    o.num("bytes", e.bytes).flag("frozen", e.frozen);
}

// A record takes one of two shapes. A summary stands for several failures and carries only a
// count, the channel and the SNR. A single failure carries mode and stage, and either the clip's
// id or the reason its audio was not kept, never both.
void failure_object(ReplyObject &o, const clip_failure_record &f) {
    o.num("wall_ms", f.wall_ms).str("channel", f.channel);
    if (f.summary) {
        o.flag("summary", true).num("count", f.summary_count);
    } else {
        o.str("mode", f.mode).str("stage", f.stage).flag("audio_kept", f.audio_kept);
        if (f.audio_kept)
            o.str("id", f.file);
        else
            o.str("not_kept_because", f.why);
        if (f.score_present) o.real("detector_score", f.score, 3);
        if (f.offset_present) o.real("offset_hz", f.offset_hz, 1);
    }
    snr_member(o, f.snr_present, f.snr_db);
}

void cmd_get_captures(zevrad_daemon *d, const command_request *req, arena *) {
    if (answer_not_kept(d, "captures", true)) return;
    int64_t limit = command_arg_int(req, "limit", kLimitDefault);
    // The clamp leaves limit within 1..200: 0 or -5 becomes 50, and 500 becomes 200. The vector
    // sizes and the casts to int below rely on that.
    if (limit <= 0) limit = kLimitDefault;
    if (limit > kListMax) limit = kListMax;
    const bool frozen_only = command_arg_bool(req, "frozen_only", false);
    const clip_store s = store_of(d);

    std::vector<clip_store_entry> clips(kListMax);
    int total = 0;
    // With frozen_only the store is asked for the full 200, since a held clip may lie behind many
    // that are not held. With limit 5 and the only held clip in 30th place, asking for 5 would
    // miss it.
    const int listed = clip_store_list(&s, clips.data(), frozen_only ? kListMax : static_cast<int>(limit), &total);
    std::vector<clip_store_entry> shown;
    // Counts the held clips among those the store listed, before limit cuts the shown ones. With
    // frozen_only, limit 2 and 5 held clips listed, the answer has count 2 and frozen 5.
    int frozen = 0;
    for (int i = 0; i < listed; i++) {
        if (clips[i].frozen) frozen++;
        if (frozen_only ? clips[i].frozen && static_cast<int64_t>(shown.size()) < limit : true)
            shown.push_back(clips[i]);
    }

    // The flush has to come before clip_store_failures, which reads the notes from the clips
    // folder; in the other order, notes the monitor had not yet written out would be absent from
    // this answer.
    audio_health_flush_notes(d->health);
    std::vector<clip_failure_record> notes(static_cast<size_t>(limit));
    int notes_total = 0;
    const int noted = clip_store_failures(s.clips_dir, notes.data(), static_cast<int>(limit), &notes_total);

    ReplyObject r;
    r.str("type", "captures").flag("kept", true).flag("recording", true);
    r.objects("failures", notes.data(), noted, failure_object).num("failures_total", notes_total);
    r.num("count", static_cast<int64_t>(shown.size())).num("total_kept", total).num("frozen", frozen);
    r.objects("captures", shown.data(), static_cast<int>(shown.size()), clip_object);
    // Depends on the number kept, not on the number shown: an empty frozen_only list while other
    // clips exist gets no such message.
    if (total == 0)
        r.str("message",
              "No recording is kept right now. The station records a short clip when it detects a frame it cannot "
              "decode (within per-channel and daily limits, so some failures are only noted: see failures); clips "
              "older than 14 days or beyond 256 MB are removed, held ones are not.");
    command_send_response(d, r.text());
}

// The whole file, or false when it is missing, empty, too large or cannot be read.
bool read_clip_file(const char *path, std::string *out) {
    // Type and size are checked before the file is opened, so a folder, an empty file or one above
    // kClipBytesMax never leads to an allocation.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > kClipBytesMax) return false;
    // The pointer closes the file on each return below; when fopen fails it holds null and fclose
    // is not called.
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path, "rb"), std::fclose);
    if (!f) return false;
    out->resize(static_cast<size_t>(st.st_size));
    // A short read counts as failure, so a file that shrank after stat is not passed on with zero
    // bytes at its end.
    return std::fread(out->data(), 1, out->size(), f.get()) == out->size();
}

void cmd_get_capture(zevrad_daemon *d, const command_request *req, arena *) {
    if (answer_not_kept(d, "capture", true)) return;
    const std::string *id = command_arg_string(req, "id");
    // The form of the id is checked before clip_store_path turns it into a path, so text from a
    // client that is not a clip id gets no further than this.
    if (!id || !clip_store_id_ok(id->c_str())) {
        command_send_error(d, "get_capture: 'id' (a clip id from get_captures) required");
        return;
    }
    const clip_store s = store_of(d);
    char path[1024];
    if (!clip_store_path(&s, id->c_str(), path, sizeof path)) {
        command_send_error_code(d, nullptr, "not_found",
                                "No such recording is kept: it may have been uploaded and removed. Use "
                                "get_captures for the current list.");
        return;
    }
    std::string bytes;
    // The clip can disappear between the path lookup and this read, which is why a failed read
    // also answers "not_found" and not a general error.
    if (!read_clip_file(path, &bytes)) {
        command_send_error_code(d, nullptr, "not_found",
                                "That recording could not be read (it may have just been removed).");
        return;
    }
    // Sized for the largest result, then cut to the length base64_encode returns, so no filler
    // zeros remain behind the text. A negative length means the encoding failed.
    std::string b64(base64_encoded_size(bytes.size()), '\0');
    const int64_t n = base64_encode(bytes.data(), bytes.size(), b64.data(), b64.size());
    if (n < 0) {
        command_send_error(d, "The station is out of memory for this answer.");
        return;
    }
    b64.resize(static_cast<size_t>(n));
    char *header = nullptr;
    // The header goes into the reply as raw JSON, so it is used only if it begins with '{';
    // anything else would break the whole answer. Without a usable header the reply just lacks
    // that member.
    const bool has_header = ac_header_file(path, &header) && header && header[0] == '{';
    ReplyObject r;
    r.str("type", "capture").str("id", id->c_str()).str("format", "ZVAC2");
    r.num("bytes", static_cast<int64_t>(bytes.size()));
    if (has_header) r.raw("header", header);
    // Runs on both paths, since the header text is owned here even when it was not used; free
    // accepts null.
    std::free(header);
    r.str("data_b64", b64.c_str());
    command_send_response(d, r.text());
}

void cmd_freeze_recent_captures(zevrad_daemon *d, const command_request *req, arena *) {
    if (answer_not_kept(d, "captures_frozen", true)) return;
    // Zero or less means the default of 8, and a larger request is cut to CLIP_STORE_HELD_MAX. The
    // log's "requested" is the number after this clamp.
    int64_t n = command_arg_int(req, "n", kFreezeDefault);
    if (n <= 0) n = kFreezeDefault;
    if (n > CLIP_STORE_HELD_MAX) n = CLIP_STORE_HELD_MAX;
    const clip_store s = store_of(d);
    int frozen = 0, released = 0, held = 0;
    // release=true wins over n: nothing is frozen in that call, and held stays 0 in the answer
    // because only clip_store_freeze fills it.
    if (command_arg_bool(req, "release", false))
        released = clip_store_release(&s);
    else
        frozen = clip_store_freeze(&s, static_cast<int>(n), &held);
    const log_kv kv[] = {log_kv_i32("frozen", frozen), log_kv_i32("released", released),
                         log_kv_i64("requested", n)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_captures_frozen", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "captures_frozen").flag("kept", true).num("frozen", frozen).num("released", released);
    r.num("held", held).num("held_max", CLIP_STORE_HELD_MAX);
    command_send_response(d, r.text());
}

void cmd_set_clip_recording(zevrad_daemon *d, const command_request *req, arena *) {
    const command_arg *a = command_arg_find(req, "enabled");
    // An absent member or one of the wrong kind is refused, because reading it as false would
    // silently turn recording off. This handler does not call answer_not_kept, which would
    // otherwise block the command that turns recording back on.
    if (!a || !a->typed) {
        command_send_error(d, "set_clip_recording: 'enabled' (true or false) required");
        return;
    }
    // Saved before apply_recording, which takes the choice from the store and not from the
    // request. If the save fails, the monitor keeps running as it was.
    if (!d->store || !station_manager_setting_set(d->store, "clip_recording", a->b ? "1" : "0")) {
        command_send_error(d, "The station could not save the setting.");
        return;
    }
    apply_recording(d);
    const log_kv kv[] = {log_kv_bool("enabled", a->b)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "clip_recording_set", kv, 1);
    ReplyObject r;
    // The two flags are independent: without a monitor the choice is saved and reported as
    // enabled=true, available=false.
    r.str("type", "clip_recording").flag("enabled", a->b).flag("available", d->health != nullptr);
    command_send_response(d, r.text());
}

void cmd_delete_captures(zevrad_daemon *d, const command_request *req, arena *) {
    // Passing false lets clips kept earlier be deleted while recording is off. The call still
    // stops a daemon without a monitor, so d->health is set when the notes are cleared below.
    if (answer_not_kept(d, "captures_deleted", false)) return;
    const bool held = command_arg_bool(req, "held", false);
    const clip_store s = store_of(d);
    const int deleted = clip_store_delete(&s, held);
    // The notes go whatever held says; that member only decides about the recordings.
    audio_health_clear_notes(d->health);
    const log_kv kv[] = {log_kv_i32("clips", deleted), log_kv_bool("held", held)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_captures_deleted", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "captures_deleted").num("deleted", deleted).flag("held_too", held);
    command_send_response(d, r.text());
}

// Works on real arrays only: given a pointer it would still compile and yield a wrong count.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kListParams[] = {
    {.name = "limit", .type = "int", .description = "Most clips to list (1-200, default 50)", .default_value = "50"},
    {.name = "frozen_only",
     .type = "bool",
     .description = "Only the clips held by freeze_recent_captures",
     .default_value = "false"},
};
const command_param kGetParams[] = {
    {.name = "id", .type = "string", .description = "Clip id (from get_captures)", .required = true},
};
const command_param kFreezeParams[] = {
    {.name = "n",
     .type = "int",
     .description = "Hold the N newest recordings (default 8, at most 32 held in all)",
     .default_value = "8"},
    {.name = "release",
     .type = "bool",
     .description = "true: let every held recording go instead",
     .default_value = "false"},
};
const command_param kRecordingParams[] = {
    {.name = "enabled",
     .type = "bool",
     .description = "true: record the sound of frames this station could not decode and note every such failure; "
                    "false: stop",
     .required = true},
};
const command_param kDeleteParams[] = {
    {.name = "held",
     .type = "bool",
     .description = "true: also remove the recordings held by freeze_recent_captures",
     .default_value = "false"},
};

// The registry is handed the addresses of these entries, and they point to the parameter tables
// above, so all of them are constants that live as long as the process. Designated initializers
// must follow the order in which the struct declares its fields.
const command_descriptor kCaptureCommands[] = {
    {.name = "get_captures",
     .help = "List the recordings of frames this station detected but could not decode, newest first (time, channel, "
             "mode, failed stage, SNR, size, id), and the notes of recent decode failures whether or not their audio "
             "was kept (and why not). Kept on this computer unless set_clip_recording turned it off",
     .category = "query",
     .handler = cmd_get_captures,
     .params = kListParams,
     .param_count = COUNT(kListParams)},
    {.name = "get_capture",
     .help = "One recording: its ZVAC2 file (zstd-compressed header and 12 kHz samples) as base64, with its header",
     .category = "query",
     .handler = cmd_get_capture,
     .params = kGetParams,
     .param_count = COUNT(kGetParams)},
    {.name = "freeze_recent_captures",
     .help = "Hold the newest recordings so an upload does not remove them while a problem report is collected; "
             "release=true lets them go.",
     .category = "query",
     .handler = cmd_freeze_recent_captures,
     .params = kFreezeParams,
     .param_count = COUNT(kFreezeParams)},
    {.name = "set_clip_recording",
     .help = "Turn the local recording of frames this station detected but could not decode on or off (saved; on by "
             "default in the prerelease). Recordings stay on this computer; they are uploaded only under the "
             "telemetry notice. Recordings already kept stay until their age or size limit removes them",
     .category = "system",
     .handler = cmd_set_clip_recording,
     .params = kRecordingParams,
     .param_count = COUNT(kRecordingParams),
     .role = ROLE_OPERATOR},
    {.name = "delete_captures",
     .help = "Remove every kept recording of frames this station could not decode, and the notes of failures; held "
             "recordings stay unless held=true. Not undoable",
     .category = "system",
     .handler = cmd_delete_captures,
     .params = kDeleteParams,
     .param_count = COUNT(kDeleteParams),
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_captures_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kCaptureCommands) rc = command_registry_add(r, &desc);
    return rc;
}

void cmd_captures_start(zevrad_daemon *d) {
    if (!d->health) return;
    audio_health_set_clip_upload(d->health, false);
    apply_recording(d);
}

// The monitor is tested first, so a saved "on" still reports false when nothing can record. The
// config object publishes this value as clip_recording.
bool cmd_captures_recording_on(zevrad_daemon *d) { return d->health && recording_setting_on(d); }
