// The release commands of the control interface: the update check's status, a check now, and the
// operator's update button (which downloads, checks and keeps the release for the operator).
// Control server thread; the checker's jobs run on the internet worker.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "common/json.h"

#include "common/log.h"
#include "daemon/audio/clip_store.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/roles.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/command_descriptor.h"
#include "daemon/control/zevrad_daemon.h"
#include "common/version.h"
#include "daemon/control/control_mail.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/control/zv_dist_cmd.h"
#include "daemon/rig/rig_profile.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/frames/callsign.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/release/dev_report.h"
#include "common/feedback_sanitize.h"
#include "daemon/release/release_check.h"
#include "daemon/setup/cat_profile_mail.h"
#include "daemon/release/telemetry.h"

namespace {

// Null when there is no daemon or it has no checker. The handlers pass the result on without
// testing it, so what a missing checker means is decided inside the release_check_* functions.
release_check *checker(zevrad_daemon *d) { return d ? d->release : nullptr; }

// The reply is one flat object written by two hands: this handler sets the type and the log path,
// and release_check_status_json adds its members in between through the same builder.
void handle_get_release_status(zevrad_daemon *d, const command_request *req, arena *) {
    ReplyObject r;
    r.str("type", "release_status");
    release_check_status_json(checker(d), r.builder());
    char log_path[600];
    log_run_file_path(log_path, sizeof log_path);
    // Where the station keeps its files is for its technicians: an operator gets the file's name.
    const char *slash = std::strrchr(log_path, '/');
    // The test counts on the role values being ordered, with higher ranks comparing greater. A
    // path without a slash is already a bare name, so it goes out whole, and that same test keeps
    // slash + 1 from being formed on a null pointer. For "/var/zevra/run.log" an operator gets
    // "run.log" and a technician the full path.
    const bool whole = command_caller_role(req) >= ROLE_TECHNICIAN || !slash;
    r.str("log_path", whole ? log_path : slash + 1);
    command_send_response(d, command_reply_checked(r.text(), "get_release_status"));
}

// The exempt test comes first so that a development build hears the real reason; after the queue
// call it could only be told to try again. Success means queued and no more: the outcome of the
// check is read later through get_release_status.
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

// The code both tells success from failure and indexes kTypes: 0 started, 1 nothing to update to,
// 2 to be done by hand. Any other value goes out as an error. In both cases the words come from
// msg, which release_check_update_now fills. A further success code needs a new entry in kTypes
// and a wider bound in the test.
void handle_release_update_now(zevrad_daemon *d, const command_request *, arena *) {
    char msg[300];
    const int code = release_check_update_now(checker(d), msg, sizeof msg);
    static const char *const kTypes[] = {"release_update_started", "release_update_none", "release_update_by_hand"};
    if (code >= 0 && code <= 2)
        command_send_success(d, kTypes[code], msg);
    else
        command_send_error(d, msg);
}

// A development build answers too, with release_build false, so a client can tell the two texts
// apart without reading them.
void handle_get_prerelease_notice(zevrad_daemon *d, const command_request *, arena *) {
    ReplyObject r;
    r.str("type", "prerelease_notice").flag("release_build", zevra_build_is_release());
    r.str("text", prerelease_notice_for_build());
    command_send_response(d, command_reply_checked(r.text(), "get_prerelease_notice"));
}

// Upper bound in seconds, inclusive, for the ring length. The range test and its error text both
// use it, but the description in kSetTelemetryParams repeats the number as plain text and has to
// be changed along with it.
constexpr int kAudioRingMaxS = 180;
constexpr char kNoTelemetry[] = "this build records no telemetry (development build)";

telemetry_state *tel(zevrad_daemon *d) { return d ? d->telemetry : nullptr; }

// The warning is added only on request, so an ordinary status answer stays without it. command is
// the registered name of the command and goes to command_reply_checked along with the text; it
// differs from type, which is what the client sees in the reply.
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
    r.flag("clip_recording", d->health && station_manager_clip_recording_on(d->store));
    if (monitor) {
        clip_store dirs;
        // Without a configured database path the clip folders are derived from the default name
        // "zevra.db", relative to the working directory.
        clip_store_dirs(d->config.db_path[0] ? d->config.db_path : "zevra.db", &dirs);
        int total = 0;
        // Passing no buffer and room for 0 entries asks for the total alone, so no clip list has
        // to be allocated for a status reply.
        clip_store_list(&dirs, nullptr, 0, &total);
        r.num("clips_kept", total);
    }
    command_send_response(d, command_reply_checked(r.text(), "get_field_telemetry_status"));
}

// -1 leaves a switch as it is; only a JSON boolean changes it.
int switch_of(const command_request *req, const char *name) {
    json_value v = command_request_member(req, name);
    // A missing member, the number 1 and the string "true" all end here as -1. Callers must
    // therefore test for 0 or 1 explicitly and not treat the result as a truth value, since -1
    // would count as true.
    if (v.kind != JSON_KIND_BOOL) return -1;
    return command_arg_bool(req, name, false) ? 1 : 0;
}

// The ring is handled before the switches, so a ring value that is out of range or cannot be
// allocated ends the request with both switches untouched. The steps are not undone as a group:
// once the ring is set it stays set, even when telemetry_set then refuses.
void handle_set_telemetry(zevrad_daemon *d, const command_request *req, arena *) {
    const int enabled = switch_of(req, "enabled");
    const int acknowledged = switch_of(req, "acknowledge_notice");
    json_value ring = command_request_member(req, "audio_ring_seconds");
    // A ring member of another kind, such as a string, counts as absent and the request goes on to
    // the switches.
    if (ring.kind == JSON_KIND_NUMBER) {
        int64_t seconds = -1;
        // The limits are inclusive: 0 and 180 pass, -1 and 181 are refused, and so is a number
        // json_value_int64 cannot deliver. The value is narrowed to int further down, which this
        // range makes lossless. The range is tested before the exemption, so a development build
        // given 181 hears about the range.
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
    // Skipped when neither switch was given, so a request that only sizes the ring does not touch
    // them. When one was given, the other goes along as -1, meaning unchanged.
    if ((enabled >= 0 || acknowledged >= 0) && !telemetry_set(tel(d), enabled, acknowledged)) {
        command_send_error(d, kNoTelemetry);
        return;
    }
    // Only a request that itself turned telemetry off (enabled is 0) gets the warning. With -1 the
    // switch was not mentioned, and no warning is added even if telemetry is off already.
    send_telemetry_status(d, "telemetry_updated", enabled == 0, "set_field_telemetry");
}

void handle_set_telemetry_session(zevrad_daemon *d, const command_request *req, arena *) {
    // A field the request lacks goes on as null, which keeps it apart from a field sent as an
    // empty string. The pointers borrow the characters of strings that command_arg_string handed
    // out, so they are good for this call and not for keeping.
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

// ---- submit_feedback ----

// The rig's last CAT profile report as a report attaches it: both files read whole.
struct report_cat {
    // Set last in read_cat, after both files are read and accepted. While it is false the strings
    // below are empty and mean nothing.
    bool available = false;
    // text is what a mail carries, while the telemetry upload takes both text and json. name is
    // the report's file name without its folders, and label is the radio's name used in the mail
    // subject.
    std::string text, json, name, label;
};

// The reader is allowed one byte more than max and the result is then measured against max. A file
// of exactly max bytes passes, while one that yields max + 1 bytes is refused as too long instead
// of being taken as a shortened copy.
bool read_all(const char *path, size_t max, std::string *out) {
    return zv_dist_read_file(path, max + 1, out) && out->size() <= max;
}

// All or nothing: the result is either a report with both files or an empty one with available
// false. Callers need no separate error path, because a missing profile, an unreadable file and an
// oversized file all look like "no report". The files are read anew on each call, so a preview and
// the later confirm can see different reports.
report_cat read_cat(zevrad_daemon *d) {
    report_cat c;
    if (!d || !d->rig) return c;
    auto h = std::make_unique<rig_profile_header>();
    rig_thread_profile_view(d->rig, h.get());
    // The text may be up to 16 MiB and the JSON up to 512 KiB. The JSON must start with '{', which
    // is a cheap check of its shape and no parse. On failure a fresh report_cat is returned
    // instead of c, because c.text may already hold the first file.
    if (!h->report_path[0] || !h->report_json_path[0] || !read_all(h->report_path, 16777216, &c.text) ||
        !read_all(h->report_json_path, 524288, &c.json) || c.json.empty() || c.json[0] != '{')
        return report_cat{};
    // Keeps what follows the last separator, with both kinds accepted so that Windows paths work:
    // "C:\zevra\cat.txt" gives "cat.txt". This keeps the station's folder names out of the report.
    const char *base = h->report_path;
    for (const char *p = h->report_path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    c.name.assign(base, strnlen(base, 640));
    // The rig file's name stands in when the profile carries no radio name.
    const char *label = h->radio_name[0] ? h->radio_name : h->rig_file;
    c.label.assign(label, strnlen(label, 128));
    c.available = true;
    return c;
}

// The whole form after parsing, filled once by handle_submit_feedback and then read by the preview
// and send functions. Both steps work from the same fields, so what is sent follows the same
// choices as what was shown.
struct feedback_request {
    std::string note;  // sanitized
    feedback_sanitize_stats stats;
    bool by_mail;
    telemetry_choices choices;
    bool daemon_log, device_info;  // a development build's two further attachments
    bool confirm;
    report_cat cat;
    // The functions that build or send a report test this rather than choices.cat_profile, which
    // is only the operator's tick and may be true with no report on disk.
    bool cat_attached;  // chosen and available
};

// Declared ahead of its definition because send_dev needs it first.
bool member_int(const command_request *req, const char *name, int64_t *out);

// The development report of a development build, which takes the telemetry route; null otherwise.
dev_report *dev_of(zevrad_daemon *d) {
    // A non-null result is also the route test: handle_submit_feedback takes the development route
    // exactly when this gives a report. A development build without one falls through to
    // send_telemetry, which decides on its own route.
    return zevra_build_is_release() ? nullptr : telemetry_dev_report(tel(d));
}

// Shared by the preview and the send so that both map the form the same way. Callers pass an array
// that has not been initialized, so each index below DEV_TICKS needs its own assignment here; a
// new tick without one would be read as garbage.
void dev_ticks(const feedback_request &f, bool ticks[DEV_TICKS]) {
    ticks[DEV_TICK_CAT] = f.cat_attached;
    ticks[DEV_TICK_SELF_TEST] = f.choices.self_test;
    ticks[DEV_TICK_DAEMON_LOG] = f.daemon_log;
    ticks[DEV_TICK_DEVICE_INFO] = f.device_info;
    ticks[DEV_TICK_JOURNAL] = f.choices.journal;
    ticks[DEV_TICK_AUDIO] = f.choices.audio;
}

void send_dev(zevrad_daemon *d, const command_request *req, const feedback_request &f) {
    bool ticks[DEV_TICKS];
    dev_ticks(f, ticks);
    int64_t expect = -1;
    // Sets -1 again on failure because member_int can also fail during the conversion, and nothing
    // here relies on what that leaves in expect. The value -1 thus stands for "no count given".
    if (!member_int(req, "expect_attach_bytes", &expect)) expect = -1;
    int n = 0;
    char error[300];
    if (!dev_report_send(dev_of(d), f.note.c_str(), ticks, expect, nullptr, nullptr, &n, error,
                         sizeof error)) {
        command_send_error(d, error);
        return;
    }
    // bytes counts the sanitized note alone; the attachments are not part of it.
    ReplyObject r;
    r.str("type", "feedback_saved").num("snapshot", n).num("bytes", static_cast<int64_t>(f.note.size()));
    r.str("report_route", "dev_direct").flag("uploads_now", true);
    command_send_response(d, command_reply_checked(r.text(), "submit_feedback"));
}

// Tells the two literals apart by length, as "true" has four characters and "false" five. That
// only holds once the kind is known to be a boolean, so the kind test must come first. Anything
// else, a missing member included, gives the default.
bool member_bool(const command_request *req, const char *name, bool def) {
    json_value v = command_request_member(req, name);
    if (v.kind != JSON_KIND_BOOL) return def;
    return v.len == 4;  // "true"
}

// False for a missing member, a non-number and a number that does not convert. Use *out only after
// true.
bool member_int(const command_request *req, const char *name, int64_t *out) {
    json_value v = command_request_member(req, name);
    return v.kind == JSON_KIND_NUMBER && json_value_int64(v, out);
}

std::string report_page() { return std::string(zevra_build_update_base_url()) + "/report/"; }

std::string host_name() {
    // The name is copied into the returned string before this buffer goes out of scope.
    char h[128];
    return zevra_build_web_host(h, sizeof h);
}

// The report as a mail request to the project's mailbox; body bytes and the cut flag out.
bool report_mail_json(zevrad_daemon *d, const std::string &note, const report_cat &cat, bool cat_attached,
                      std::string *request, size_t *body_bytes, bool *cut) {
    const zevrad_identity id = zevrad_identity_get(d);
    const char *hash = zevra_build_git_hash();
    // The note comes first, then the signature, then the CAT text, so a body that is too long
    // loses the end of the CAT text before it loses the note or the build line. An empty note adds
    // no blank lines: the body then starts with "-- ". A build without a git hash says
    // "development build" in its place.
    std::string body = note + (note.empty() ? "" : "\n\n") + "-- \nSent from Zevra " + zevra_build_version() +
                       " (" + (hash[0] ? hash : "development build") + ", " + zevra_build_platform_tag() +
                       "), " + id.callsign + ".\n";
    const bool with_cat = cat_attached && cat.available;
    if (with_cat) body += "\n=== CAT profile report " + cat.name + " ===\n" + cat.text;
    // The note was sanitized already, but the signature and the CAT text were not, and the length
    // limit applies to the mail as a whole. Hence a second pass over the joined body: a short note
    // with a long CAT report can be cut here although the note alone was not. The buffer is then
    // shrunk to the returned length, so no zero padding gets into the mail.
    std::string clean(FEEDBACK_MAX_OUT + 1, '\0');
    feedback_sanitize_stats stats;
    clean.resize(feedback_sanitize(body.data(), body.size(), clean.data(), clean.size(), &stats));
    *body_bytes = clean.size();
    *cut = stats.cut;
    const std::string subject = with_cat ? "Zevra report with a CAT profile: " + cat.label
                                         : std::string("Zevra report from ") + id.callsign;
    const bool inet = d->mail && mailgw_configured(d->mail);
    return cat_profile_mail_json(subject.c_str(), clean.data(), clean.size(), stats.cut,
                                 with_cat ? cat.name.c_str() : "", inet, request);
}

// The placeholder is tested separately because a callsign can be valid in form and still be the
// one a station has before it is set up. The mail preview and the mail send both use this gate.
bool callsign_ok(zevrad_daemon *d) {
    const zevrad_identity id = zevrad_identity_get(d);
    return callsign_is_valid(id.callsign) && !callsign_is_placeholder(id.callsign);
}

// Builds the real mail through report_mail_json and throws the request away, keeping its size and
// the cut flag. The shown figures therefore come from the same code as the mail that a confirm
// sends. Nothing is queued here.
void preview_mail(zevrad_daemon *d, ReplyObject &r, const feedback_request &f) {
    const bool inet = d->mail && mailgw_configured(d->mail);
    size_t mail_bytes = 0;
    bool cut = false;
    std::string words;
    // Without a usable callsign no mail is built: the reply says route_sends false and mail_bytes
    // 0, and the words tell the operator what to set.
    const bool sends = callsign_ok(d);
    if (!sends) {
        words = "A mail needs this station's callsign as its sender: set it first (Settings).";
    } else {
        std::string request;
        report_mail_json(d, f.note, f.cat, f.cat_attached, &request, &mail_bytes, &cut);
        words = std::string("The report goes as an Zevra mail to the project's mailbox ") +
                CAT_PROFILE_REPORT_MAILBOX + ", " +
                (inet ? "through this station's mail server over the internet, now"
                      : "the way any mail goes from this station: no mail server is set up, so it waits in "
                        "the send "
                        "queue for a courier or a gateway") +
                ". It carries your note, one line naming this build (version, git hash, platform) and your "
                "callsign" +
                (f.cat_attached ? ", and the CAT profile report's text" : "") + "; nothing else." +
                (cut ? " It is longer than one mail carries: the end is cut, with a line saying so." : "");
    }
    r.str("report_route", "mail").flag("route_sends", sends).flag("uploads_now", false);
    r.num("mail_bytes", sends ? static_cast<int64_t>(mail_bytes) : 0).str("route_words", words.c_str());
    const std::string h = host_name();
    // These parts are listed though a mail never carries them, with offered false and the reason
    // in words, so that a client can show why they are missing. The CAT profile follows on its own
    // as the one part that can be ticked on this route.
    struct {
        const char *id;
        std::string words;
    } parts[] = {
        {"snapshot",
         "No station snapshot by mail: one line naming this build (version, git hash, platform) and your "
         "callsign goes instead."},
        {"journal", "No journal by mail: it goes only to " + h + "."},
        {"audio", "No recorded audio by mail: it goes only to " + h + "."},
        {"self_test", "No radio self test result by mail: it goes only to " + h + "."},
    };
    ReplyArray list;
    for (const auto &p : parts) {
        ReplyObject o;
        o.str("part_id", p.id).flag("offered", false).flag("ticked", false).num("part_bytes", 0);
        o.str("part_words", p.words.c_str());
        list.element(o.text());
    }
    ReplyObject o;
    o.str("part_id", "cat_profile").flag("offered", f.cat.available).flag("ticked", f.cat_attached);
    // The size of the text file, as that is what a mail carries. The cat_bytes member of the same
    // reply is the size of the JSON, so the two numbers normally differ.
    o.num("part_bytes", f.cat.available ? static_cast<int64_t>(f.cat.text.size()) : 0);
    // The joined string is a temporary that lives until the end of this statement, which is long
    // enough for the call. Storing the pointer in a variable first would leave it dangling.
    o.str("part_words",
          f.cat.available
              ? ("The CAT profile report " + f.cat.name + " as text (" + std::to_string(f.cat.text.size()) +
                 " bytes)" + (cut && f.cat_attached ? ", cut where one mail ends" : "") + ".")
                    .c_str()
              : "No CAT profile report: Settings > Radio > Profile radio CAT control writes one.");
    list.element(o.text());
    r.raw("attachments", list.text());
}

void send_mail(zevrad_daemon *d, arena *a, const feedback_request &f) {
    // Tested again although the preview did so, because a confirm may arrive without any preview
    // before it.
    if (!callsign_ok(d)) {
        command_send_error_code(d, a, "report_no_callsign", "Set this station's callsign first (Settings): a mail needs a sender");
        return;
    }
    std::string request, why;
    size_t body_bytes = 0;
    bool cut = false;
    mail_submit_result result;
    // Two steps can fail: building the request, which has no words of its own and is reported as
    // out of memory, and submitting it, where control_mail_submit supplies why. After the first
    // failure the submit is not run, so result is read below only where ok is true.
    bool ok = report_mail_json(d, f.note, f.cat, f.cat_attached, &request, &body_bytes, &cut);
    if (!ok) why = "out of memory";
    else
        ok = control_mail_submit(d, request.c_str(), &result, &why);
    // Written for success and failure alike, before the reply, so each attempt that had a callsign
    // leaves one line in the log.
    const log_kv kv[] = {log_kv_bool("ok", ok), log_kv_bool("inet", ok && result.by_internet),
                         log_kv_u64("encoded", ok ? result.encoded_bytes : 0),
                         log_kv_bool("cat_profile", f.cat_attached),
                         log_kv_str("error", ok ? "" : why.c_str())};
    log_write_kv(ok ? LOG_INFO : LOG_WARN, LOG_CAT_CMD, "report_mailed", kv, sizeof kv / sizeof kv[0]);
    if (!ok) {
        const std::string text =
            std::string("The report could not be mailed to ") + CAT_PROFILE_REPORT_MAILBOX + ": " + why;
        command_send_error_code(d, a, "report_mail_failed", text.c_str());
        return;
    }
    const std::string message =
        std::string("Mailed to ") + CAT_PROFILE_REPORT_MAILBOX +
        (result.by_internet ? ": it is on its way to the mail server now (Mail shows it in the outbox)."
                            : ": no mail server is set up on this station, so it is in the send queue and goes the way "
                              "any mail does, by a courier or a gateway.");
    ReplyObject r;
    r.str("type", "feedback_mailed").str("report_mailbox", CAT_PROFILE_REPORT_MAILBOX).flag("inet", result.by_internet);
    r.str("message", message.c_str());
    command_send_response(d, command_reply_checked(r.text(), "submit_feedback"));
}

// The route is asked for once and then used for the refusal, the reply's route name and
// uploads_now, so these agree with each other even if the telemetry state changes meanwhile. The
// last refusal text serves for any refusing route without words of its own.
void send_telemetry(zevrad_daemon *d, const feedback_request &f) {
    const int route = telemetry_report_route_now(tel(d));
    if (!tel_report_route_sends(route)) {
        command_send_error(d, route == TEL_ROUTE_REFUSED_SIM_OFF
                                  ? "telemetry is off on this simulated-air station: send it by Zevra mail"
                              : route == TEL_ROUTE_REFUSED_NOT_STARTED
                                  ? "telemetry is still starting: try again in a minute"
                                  : "this build sends no reports with telemetry (development build): send it by Zevra "
                                    "mail");
        return;
    }
    // Borrows the note and CAT strings from f, which outlives the call below. The CAT pointers are
    // set only when the report is attached.
    telemetry_hand_request hr;
    hr.note = f.note.c_str();
    hr.choices = f.choices;
    if (f.cat_attached) {
        hr.cat_text = f.cat.text.c_str();
        hr.cat_json = f.cat.json.c_str();
    }
    telemetry_parts parts;
    const int n = telemetry_report_by_hand(tel(d), &hr, &parts);
    if (n < 0) {
        command_send_error(d, "the report could not be saved");
        return;
    }
    int captures = 0;
    int64_t audio_bytes = 0;
    // Asked for after the report was made, because it describes the last report; before it, the
    // figures would belong to an earlier one.
    telemetry_audio_last_report(tel(d), &captures, &audio_bytes);
    ReplyObject r;
    r.str("type", "feedback_saved").num("snapshot", n).num("bytes", static_cast<int64_t>(f.note.size()));
    r.str("report_route", tel_report_route_name(route));
    // True for these two routes only. A report on another sending route is saved, and the reply
    // makes no promise of an upload now.
    r.flag("uploads_now", route == TEL_ROUTE_WITH_WAITING || route == TEL_ROUTE_ONLY_THIS);
    r.flag("journal_sent", parts.journal).flag("cat_profile_sent", parts.cat_profile);
    r.num("audio_captures", captures).num("audio_bytes", audio_bytes);
    command_send_response(d, command_reply_checked(r.text(), "submit_feedback"));
}

// Two steps: without confirm it shows what the report carries and the exact note; with confirm it
// sends it, refusing a report that differs from the one shown.
void handle_submit_feedback(zevrad_daemon *d, const command_request *req, arena *a) {
    // Nothing is kept between the two steps: a confirm must bring the full form again, and
    // everything is parsed, sanitized and read anew. The expect_* counts are what ties it to an
    // earlier preview.
    feedback_request f;
    const std::string *text = command_arg_string(req, "text");
    const std::string raw = text ? *text : "";
    f.note.assign(FEEDBACK_MAX_OUT + 1, '\0');
    // The output buffer is made at its largest size first and then shrunk to the length the
    // sanitizer returned. From here on f.note.size() is the byte count shown, compared and
    // reported.
    f.note.resize(feedback_sanitize(raw.data(), raw.size(), f.note.data(), f.note.size(), &f.stats));
    json_value sb = command_request_member(req, "send_by");
    const std::string send_by_text = sb.kind == JSON_KIND_STRING ? json_string_text(sb) : "";
    // Only the exact string "mail" chooses the mail; a missing member, another kind or other
    // spelling goes by telemetry.
    f.by_mail = send_by_text == "mail";
    // A part the form does not mention is sent, except the CAT profile, which has to be asked for.
    // kFeedbackParams states the same defaults in words, so change both together.
    f.choices.journal = member_bool(req, "attach_journal", true);
    f.choices.audio = member_bool(req, "attach_audio", true);
    f.choices.self_test = member_bool(req, "attach_self_test", true);
    f.choices.cat_profile = member_bool(req, "attach_cat_profile", false);
    f.daemon_log = member_bool(req, "attach_daemon_log", true);
    f.device_info = member_bool(req, "attach_device_info", true);
    f.confirm = member_bool(req, "confirm", false);
    // Read even when the profile is not ticked, because the preview has to say whether there is
    // one to offer.
    if (d && d->rig) f.cat = read_cat(d);
    f.cat_attached = f.choices.cat_profile && f.cat.available;
    // The JSON's size, not the text's. It is 0 whenever the profile is not attached, so clearing
    // the tick after a preview with a report also shows up as a mismatch with expect_cat_bytes.
    const int64_t cat_bytes = f.cat_attached ? static_cast<int64_t>(f.cat.json.size()) : 0;
    // An attached CAT profile is enough for a report, so the note may then be empty. A preview
    // reports this as note_ok, while a confirm refuses when it is false.
    const bool note_ok = !f.note.empty() || f.cat_attached;
    if (f.confirm) {
        if (!note_ok) {
            command_send_error(d, f.choices.cat_profile ? "there is no CAT profile report to send, and no note"
                                                        : "there is no text to send");
            return;
        }
        int64_t expect = 0;
        // A count that is absent or not a number is skipped, so a client may send without a
        // preview. If the preview showed 120 bytes and the note now comes to 118, the report is
        // refused before anything leaves.
        if ((member_int(req, "expect_bytes", &expect) && expect != static_cast<int64_t>(f.note.size())) ||
            (member_int(req, "expect_cat_bytes", &expect) && expect != cat_bytes)) {
            command_send_error(d, "the report is not the one that was shown; ask for the preview again");
            return;
        }
        // Mail is tested first, so it is honoured on a development build too. The preview below
        // chooses in the same order; if the two drift apart, the operator is shown one route and
        // the report takes another.
        if (f.by_mail) send_mail(d, a, f);
        else if (dev_of(d))
            send_dev(d, req, f);
        else send_telemetry(d, f);
        return;
    }
    char changes[401];
    feedback_sanitize_summary(&f.stats, changes, sizeof changes);
    ReplyObject r;
    r.str("type", "feedback_preview").num("bytes", static_cast<int64_t>(f.note.size()));
    r.num("original_bytes", static_cast<int64_t>(f.stats.in_bytes)).flag("truncated", f.stats.cut);
    r.str("send_by", f.by_mail ? "mail" : "telemetry").flag("note_ok", note_ok).num("cat_bytes", cat_bytes);
    r.str("report_page", report_page().c_str());
    // The mail and telemetry branches add their members to r and share the closing lines at the
    // end. The development branch has an extra member, attach_text, and sends its own reply, so it
    // must return or a second reply would follow.
    if (f.by_mail) {
        preview_mail(d, r, f);
    } else if (dev_report *dev = dev_of(d)) {
        bool ticks[DEV_TICKS];
        dev_ticks(f, ticks);
        dev_report_preview(dev, ticks, f.cat.available ? f.cat.text.c_str() : nullptr,
                           f.cat.available ? f.cat.name.c_str() : nullptr, r.builder());
        r.str("changes", changes).str("text", f.note.c_str());
        r.str("attach_text", dev_report_shown_text(dev).c_str());
        command_send_response(d, command_reply_checked(r.text(), "submit_feedback"));
        return;
    } else {
        // Filled whether or not the profile is ticked; the tick travels separately in f.choices.
        // ci.name points into f, so ci must not outlive it.
        telemetry_cat_info ci;
        ci.available = f.cat.available;
        ci.text_bytes = static_cast<int64_t>(f.cat.text.size());
        ci.json_bytes = static_cast<int64_t>(f.cat.json.size());
        ci.name = f.cat.name.c_str();
        telemetry_report_preview(tel(d), f.choices, ci, r.builder());
    }
    r.str("changes", changes).str("text", f.note.c_str());
    command_send_response(d, command_reply_checked(r.text(), "submit_feedback"));
}

const command_param kFeedbackParams[] = {
    {.name = "send_by",
     .type = "string",
     .description = "\"mail\": send the report by mail; anything else (the default): by the telemetry upload"},
    {.name = "text",
     .type = "string",
     .description = "the operator's note (it is sanitized; the preview returns exactly what would be sent; may be "
                    "empty in a preview)",
     .required = true},
    {.name = "confirm",
     .type = "bool",
     .description = "true: send (step 2). The preview is optional: without expect_* the form is sent as it stands; "
                    "with them a changed report is refused"},
    {.name = "expect_bytes",
     .type = "int",
     .description = "optional: the note's byte count the preview returned (a mismatch is refused)"},
    {.name = "expect_cat_bytes",
     .type = "int",
     .description = "optional: the CAT profile's cat_bytes the preview returned (0 without it)"},
    {.name = "attach_journal",
     .type = "bool",
     .description = "the journal and the messages since the last snapshot (default true; only while telemetry "
                    "records)"},
    {.name = "attach_audio",
     .type = "bool",
     .description = "the recorded radio audio (default true; only while telemetry records)"},
    {.name = "attach_self_test", .type = "bool", .description = "the last radio self test's result (default true)"},
    {.name = "attach_daemon_log",
     .type = "bool",
     .description = "development build only: the last lines of the daemon's log (default true)"},
    {.name = "attach_device_info",
     .type = "bool",
     .description = "development build only: platform, audio devices and USB devices seen (default true)"},
    {.name = "attach_cat_profile",
     .type = "bool",
     .description = "the radio's CAT profile, when one was taken (default false)"},
    {.name = "expect_attach_bytes",
     .type = "int",
     .description = "development build only: the attachments' byte count the preview returned (a mismatch is "
                    "refused)"},
};

// With preview true nothing is saved, and the question is whether telemetry can report at all.
// Otherwise telemetry_report itself decides, and a negative snapshot number is its refusal.
void handle_telemetry_report(zevrad_daemon *d, const command_request *req, arena *) {
    if (command_arg_bool(req, "preview", false)) {
        if (!telemetry_can_report(tel(d))) {
            command_send_error(d, "this build records no telemetry, or it is off");
            return;
        }
        ReplyObject r;
        r.str("type", "telemetry_report_preview").flag("uploads_now", telemetry_uploads_enabled(tel(d)));
        telemetry_audio_preview(tel(d), r.builder());
        command_send_response(d, command_reply_checked(r.text(), "field_telemetry_report"));
        return;
    }
    const std::string *note = command_arg_string(req, "note");
    // A missing note is passed as an empty string and does not stop the report.
    const int n = telemetry_report(tel(d), note ? note->c_str() : "");
    if (n < 0) {
        // The refusal carries no reason, so the words are chosen by asking the release checker
        // whether this is an exempt build; otherwise telemetry is taken to be off.
        command_send_error(d, release_check_exempt(checker(d))
                                  ? kNoTelemetry
                                  : "telemetry is off: nothing was recorded, so the report cannot be sent");
        return;
    }
    int captures = 0;
    int64_t bytes = 0;
    telemetry_audio_last_report(tel(d), &captures, &bytes);
    ReplyObject r;
    r.str("type", "telemetry_report_saved").num("snapshot", n).num("audio_captures", captures).num("audio_bytes", bytes);
    command_send_response(d, command_reply_checked(r.text(), "field_telemetry_report"));
}

// The command table gives this list's length as a plain number, as it does for kSetTelemetryParams
// and kSessionParams. Adding a parameter to one of these three means raising its param_count too;
// only kFeedbackParams is counted by std::size.
const command_param kReportParams[] = {
    {.name = "note", .type = "string", .description = "what went wrong, in the operator's words"},
    {.name = "preview",
     .type = "bool",
     .description = "true: save nothing, say what a report would carry (recorded audio and its size included)"},
};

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

// The names must match those that handle_set_telemetry_session looks up. All are strings, the
// power included, so "5 W" is as good as "5".
const command_param kSessionParams[] = {
    {.name = "location", .type = "string", .description = "where the station is (grid, town)"},
    {.name = "frequency", .type = "string", .description = "dial frequency / band in use"},
    {.name = "antenna", .type = "string", .description = "antenna in use"},
    {.name = "rig", .type = "string", .description = "radio in use"},
    {.name = "power_w", .type = "string", .description = "transmit power"},
    {.name = "notes", .type = "string", .description = "anything else about this session"},
};

// Members an entry leaves out, such as params for a command without arguments, take the defaults
// of command_descriptor. The names here are the ones clients send, and for the telemetry commands
// they differ from the type strings in the replies.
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
     .help =
         "Download and check the newest release now (the operator's button; nothing updates by itself). The "
         "checked file is kept in the updates folder beside the station database for you to install after "
         "stopping Zevra; Zevra replaces none of its own files. get_release_status shows the progress",
     .category = "system",
     .handler = handle_release_update_now,
     .role = ROLE_TECHNICIAN},
    {.name = "get_prerelease_notice",
     .help =
         "The pre-release notice: the same text zevrad prints to stderr at every start (a release build), or "
         "the one line a development build prints",
     .category = "system",
     .handler = handle_get_prerelease_notice,
     .role = ROLE_OPERATOR},
    {.name = "submit_feedback",
     .help =
         "Send a report to the project in two steps: without confirm it says how the report goes and what it "
         "carries (each part with its size, in plain words) and returns the sanitized note; with "
         "confirm=true and "
         "the byte counts it sends it. Sending by hand is its own consent: with telemetry off or its notice "
         "not "
         "accepted, that one report goes and nothing else (an off station's carries no journal, messages or "
         "audio)",
     .category = "system",
     .handler = handle_submit_feedback,
     .params = kFeedbackParams,
     .param_count = static_cast<int>(std::size(kFeedbackParams)),
     .role = ROLE_OPERATOR},
    {.name = "get_field_telemetry_status",
     .help = "Field telemetry state, the notice text shown to the operator, and upload progress",
     .category = "system",
     .handler = handle_get_telemetry_status,
     .role = ROLE_OPERATOR},
    {.name = "set_field_telemetry",
     .help = "Turn field telemetry on/off, record that the notice was read, and set how much audio a problem "
             "report "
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
    {.name = "field_telemetry_report",
     .help = "Report a problem: save a snapshot now with a note, uploaded like the automatic snapshots "
             "(telemetry on "
             "and its notice accepted). The operator's own report, which goes even then, is submit_feedback",
     .category = "system",
     .handler = handle_telemetry_report,
     .params = kReportParams,
     .param_count = 2,
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_release_register(command_registry *r) {
    int rc = -1;
    // The loop variable is a reference, so the registry gets the address of the table entry
    // itself, which stays valid for the whole run. Looping by value would hand it the address of a
    // local that is gone after each turn.
    for (const command_descriptor &c : kReleaseCommands) rc = command_registry_add(r, &c);
    return rc;
}
