/*
 * Sends the commands for internet sources and their stored queries, for release and telemetry
 * status, and for problem reports, and decides when to ask again. act_release_tick drives the
 * polling: one full fetch after each connect, then a poll when the digest of reasons changes or
 * the period has run out. Callbacks write to cs->release or run a named model step. A report goes
 * through feedback_call twice, first as a preview and then with "confirm" and the sizes the
 * preview gave. Raw JSON typed by the operator passes raw_object_ok before it is pasted into a
 * command.
 */
#include "client/actions/act_release.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/actions/act_common.h"
#include "client/core/client_cmd.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/audio_notice.h"
#include "client/models/clock_logic.h"
#include "client/models/emergency_model.h"
#include "client/models/nav_model.h"
#include "client/models/notices_model.h"
#include "client/models/notif_kinds.h"
#include "client/models/notif_tray.h"
#include "client/models/notify.h"
#include "client/models/release_model.h"
#include "common/json.h"
#include "common/text.h"

namespace {



// Builds a whole JSON string with its quotes; null becomes an empty one. The limit n is handed to
// jesc_text.
std::string text_arg(const char *text, size_t n) { return "\"" + jesc_text(text ? text : "", n) + "\""; }

// Null and "" mean the same to the actions below: the optional text was not given.
bool empty(const char *s) { return !s || !s[0]; }

// ---- internet sources ----

void on_list_sources_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer) return;
    // The list is applied before any data is asked for, so the sources are already in the model
    // when their data arrives.
    model_step(cs, "cs_inet_sources_apply_list", answer, nullptr);
    // Every listed source's data follows.
    json_walk w;
    json_value el;
    if (!json_array_open(&w, json_member(answer, "sources"))) return;
    while (json_array_next(&w, &el)) {
        // Copied because the element points into the answer and has no null byte of its own at its
        // end.
        const std::string one(el.begin, el.len);
        const std::string id = answer_text(one.c_str(), "id");
        // One request per source, without params_json. An entry without an id is passed over,
        // since there would be nothing to ask for.
        if (!id.empty()) act_get_source_data(cs, id.c_str(), nullptr);
    }
}

// A raw JSON member typed by the operator goes into a command only as one whole JSON object, so
// it cannot add or replace members of its own; anything else is refused with a toast naming it.
bool raw_object_ok(client_state *cs, const char *field, const char *text) {
    // Nothing typed is fine, as callers leave an empty optional member out of the command.
    if (empty(text)) return true;
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    // Both tests are needed. "[1]" fails the first; {"a":1},"x":2 starts with a brace but fails
    // the second, because the text goes on after the object and would add a member "x" to the
    // command.
    if (*p == '{' && json_text_whole(p, nullptr, JSON_DEPTH_MAX)) return true;
    const std::string msg = std::string(field) + " is not one JSON object; nothing was sent.";
    cs_toast(cs, TOAST_ERROR, "inet", msg.c_str());
    std::fprintf(stderr, "[action] refused: %s is not one JSON object\n", field);
    return false;
}

// The parameters are pasted as they are, without quotes or escapes, so they must have passed
// raw_object_ok first. Without them the result is just the source_id member in its braces.
std::string source_args(const char *source_id, const char *params_json) {
    std::string a = "{\"source_id\":" + text_arg(source_id, 128);
    if (!empty(params_json)) a += std::string(",\"params_json\":") + params_json;
    return a + "}";
}

// Optional members are collected in a fixed buffer; an overlong set is cut there, at a member.
void add_optional(std::string *opt, size_t cap, const std::string &member) {
    // A member goes in whole or not at all, so the JSON stays well formed: with a cap of 256, 240
    // bytes and a member of 20 would make 260, and the member is left out. Members added first
    // therefore have the first claim on the room.
    if (opt->size() + member.size() < cap) *opt += member;
}

// Ids travel as JSON strings, 42 as "42". A reader that keeps numbers as doubles would lose digits
// above 9007199254740992.
std::string id_text(int64_t id) { return "\"" + std::to_string(id) + "\""; }

// ---- release ----

void on_release_status(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    // A failed poll brings no toast, as polls repeat on their own; the record keeps its last
    // values until the next one.
    if (!err && answer) release_model_apply_status(cs->release, answer);
}

void on_release_telemetry(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (!err && answer) release_model_apply_telemetry(cs->release, answer);
}

void release_check_resp(const char *, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        cs_toast(cs, TOAST_ERROR, "about", err);
        return;
    }
    cs_toast(cs, TOAST_SUCCESS, "about", "Update check started");
    // Makes the last poll look long past, so that the tick's period test passes early and the
    // result of the check shows without waiting for up to 300000 ms.
    cs->release->last_poll_ms = 0;
}

void release_update_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        cs_toast(cs, TOAST_ERROR, "about", err);
        return;
    }
    // The daemon's own words are shown when it sent some; the fixed text stands in for an empty
    // message.
    const std::string msg = answer_text(answer, "message");
    cs_toast(cs, TOAST_SUCCESS, "about", msg.empty() ? "Update started" : msg.c_str());
    cs->release->last_poll_ms = 0;
}

void set_telemetry_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    // A failure is kept in telemetry_error as well as shown in a toast, so it can still be read
    // when the toast is gone. A null answer without an error counts as a failure here.
    if (err || !answer)
        text_copy(cs->release->telemetry_error, sizeof cs->release->telemetry_error, err ? err : "no answer from the daemon");
    else
        release_model_apply_telemetry(cs->release, answer);
    model_step(cs, "cs_release_on_set_telemetry", answer, err);
    if (err) {
        cs_toast(cs, TOAST_ERROR, "about", err);
    } else if (cs->release->telemetry_known && std::strcmp(cs->release->telemetry_state, "off") == 0) {
        cs_toast(cs, TOAST_WARNING, "about", "Telemetry is off: problem reports from this station will go unanswered.");
    }
}

void set_clip_recording_resp(const char *, const char *err, void *user) {
    // Also the callback for deleting the captures. Both commands change what the telemetry status
    // reports, so it is read again on success.
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        cs_toast(cs, TOAST_ERROR, "about", err);
        return;
    }
    act_get_field_telemetry_status(cs);
}

// Release status and audio health are asked for each time. Telemetry is added only when the tick
// saw the digest change, not on the timed polls.
void poll(client_state *cs, bool telemetry) {
    act_get_release_status(cs);
    act_get_audio_health(cs);
    if (telemetry) act_get_field_telemetry_status(cs);
}

// ---- reports ----

void on_fb_preview(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    // The error is passed on with the answer, unlike in the status callbacks above: the operator
    // is waiting for this result, so the model has to hear of a failure too.
    release_model_apply_preview(cs->release, answer, err);
    model_step(cs, "cs_release_on_fb_preview", answer, err);
}

void on_fb_saved(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    release_model_apply_saved(cs->release, answer, err);
    model_step(cs, "cs_release_on_fb_saved", answer, err);
}

// Builds one command for both steps, so that the preview and the sending name the same
// attachments. Returns false when nothing was queued, with the reason in r.error; an error from
// the daemon comes later through the callback.
bool feedback_call(client_state *cs, const std::string &text, bool confirm) {
    cs_release &r = *cs->release;
    auto flag = [](bool b) { return b ? "true" : "false"; };
    const size_t cap = text.size() * 6 + 8;
    std::string esc(cap, '\0');
    jesc(esc.data(), cap, text.c_str());
    // The string was created full of null bytes. Cutting it to the escaped length keeps them out
    // of the command.
    esc.resize(std::strlen(esc.c_str()));
    std::string args = "{\"text\":\"" + esc + "\",\"attach_journal\":" + flag(r.attach_journal) +
                       ",\"attach_audio\":" + flag(r.attach_audio) + ",\"attach_self_test\":" + flag(r.attach_self_test) +
                       ",\"attach_cat_profile\":" + flag(r.attach_cat_profile) + ",\"send_by\":\"" +
                       (r.send_by_mail ? "mail" : "telemetry") + "\",\"attach_daemon_log\":" +
                       flag(r.attach_daemon_log) + ",\"attach_device_info\":" + flag(r.attach_device_info);
    // Only the sending carries sizes. A negative size is left out, while 0 is sent as a real
    // value: a preview_bytes of 5120 adds "expect_bytes":5120.
    if (confirm) {
        // The daemon sends exactly what the preview showed, or refuses a changed report.
        if (r.preview_bytes >= 0) args += ",\"expect_bytes\":" + std::to_string(r.preview_bytes);
        if (r.preview_cat_bytes >= 0) args += ",\"expect_cat_bytes\":" + std::to_string(r.preview_cat_bytes);
        if (r.preview_attach_bytes >= 0) args += ",\"expect_attach_bytes\":" + std::to_string(r.preview_attach_bytes);
        args += ",\"confirm\":true";
    }
    args += "}";
    // Raised before the call, so it stands before an answer can arrive, and lowered again below if
    // nothing was queued, since no callback would then follow.
    r.request_in_flight = true;
    if (act_call(cs, "submit_feedback", args.c_str(), confirm ? on_fb_saved : on_fb_preview) == 0) return true;
    r.request_in_flight = false;
    text_copy(r.error, sizeof r.error, "could not queue the request (not connected?)");
    return false;
}

}  // namespace

int act_list_sources(client_state *cs) { return act_call(cs, "list_inet_sources", nullptr, on_list_sources_resp); }

int act_get_source_data(client_state *cs, const char *source_id, const char *params_json) {
    // An empty id is refused quietly, bad parameters with a toast. Both tests come before
    // source_args, which pastes the text unchecked.
    if (empty(source_id) || !raw_object_ok(cs, "params_json", params_json)) return -1;
    return act_call_model(cs, "get_inet_source_data", source_args(source_id, params_json).c_str(),
                          "cs_inet_source_data_apply");
}

// Only asks the daemon to refresh; the answer goes to the error log handler. The data itself comes
// through act_get_source_data.
int act_refresh_source(client_state *cs, const char *source_id, const char *params_json) {
    if (empty(source_id) || !raw_object_ok(cs, "params_json", params_json)) return -1;
    return act_call(cs, "refresh_inet_source", source_args(source_id, params_json).c_str(), log_error_handler);
}

// Negative numbers and empty parameters mean "not given" and are left out. With refresh_s 300 and
// enabled -1, the command holds only source_id and "refresh_s":300. The switch is sent as 1 or 0,
// not as true or false.
int act_set_source(client_state *cs, const char *source_id, const char *params_json, int refresh_s, int enabled) {
    if (empty(source_id) || !raw_object_ok(cs, "params_json", params_json)) return -1;
    std::string opt;
    if (!empty(params_json)) add_optional(&opt, 256, std::string(",\"params_json\":") + params_json);
    if (refresh_s >= 0) add_optional(&opt, 256, ",\"refresh_s\":" + std::to_string(refresh_s));
    if (enabled >= 0) add_optional(&opt, 256, std::string(",\"enabled\":") + (enabled ? "1" : "0"));
    return act_call(cs, "set_inet_source", ("{\"source_id\":" + text_arg(source_id, 128) + opt + "}").c_str(),
                    log_error_handler);
}

int act_add_local_source(client_state *cs, const char *source_id, const char *name, const char *output_kind,
                         const char *url_template, const char *extractor_json, const char *headers_json,
                         const char *params_json, int refresh_s) {
    if (empty(source_id) || !name || !output_kind || !url_template || !extractor_json) return -1;
    // The chain stops at the first text refused, so the operator sees one toast naming one field
    // even when several are bad.
    if (!raw_object_ok(cs, "extractor_json", extractor_json) || !raw_object_ok(cs, "headers_json", headers_json) ||
        !raw_object_ok(cs, "params_json", params_json))
        return -1;
    std::string opt;
    if (!empty(headers_json)) add_optional(&opt, 1024, std::string(",\"headers_json\":") + headers_json);
    if (!empty(params_json)) add_optional(&opt, 1024, std::string(",\"params_json\":") + params_json);
    // The three JSON texts go in unquoted as objects, the others as escaped strings. The url
    // template goes through jesc_whole, which takes no length limit. A refresh_s below 1 becomes
    // 600.
    const std::string args = "{\"source_id\":" + text_arg(source_id, 128) +
                             ",\"name\":" + text_arg(name, 192) +
                             ",\"output_kind\":" + text_arg(output_kind, 48) + ",\"url_template\":\"" +
                             jesc_whole(url_template) + "\",\"extractor_json\":" + extractor_json +
                             ",\"refresh_s\":" + std::to_string(refresh_s < 1 ? 600 : refresh_s) + opt + "}";
    return act_call(cs, "add_inet_source", args.c_str(), log_error_handler);
}

int act_delete_local_source(client_state *cs, const char *source_id) {
    if (empty(source_id)) return -1;
    return act_call(cs, "delete_inet_source", ("{\"source_id\":" + text_arg(source_id, 96) + "}").c_str(),
                    log_error_handler);
}

int act_restore_missing_inet_sources(client_state *cs) {
    return act_call(cs, "restore_missing_inet_sources", nullptr, log_error_handler);
}

int act_factory_reset_inet_sources(client_state *cs) {
    return act_call(cs, "factory_reset_inet_sources", nullptr, log_error_handler);
}

int act_list_inet_queries(client_state *cs, const char *output_kind) {
    // Without a kind the command is sent with no arguments at all instead of an empty output_kind.
    const std::string args = empty(output_kind) ? "" : "{\"output_kind\":" + text_arg(output_kind, 48) + "}";
    return act_call_model(cs, "list_inet_queries", args.empty() ? nullptr : args.c_str(), "cs_inet_queries_apply_list");
}

// An empty mode becomes "tracked". The optional members share 320 bytes in the order below, so
// long parameters can crowd out the label, the freshness or the transport. A freshness of 0 or
// less is left out.
int act_add_inet_query(client_state *cs, const char *source_id, const char *params_json, const char *mode,
                       const char *label, int freshness_s, const char *transport) {
    if (empty(source_id) || !raw_object_ok(cs, "params_json", params_json)) return -1;
    std::string opt;
    if (!empty(params_json)) add_optional(&opt, 320, std::string(",\"params_json\":") + params_json);
    if (!empty(label)) add_optional(&opt, 320, ",\"label\":" + text_arg(label, 128));
    if (freshness_s > 0) add_optional(&opt, 320, ",\"freshness_max_s\":" + std::to_string(freshness_s));
    if (!empty(transport)) add_optional(&opt, 320, ",\"transport\":" + text_arg(transport, 48));
    const std::string args = "{\"source_id\":" + text_arg(source_id, 128) +
                             ",\"mode\":" + text_arg(empty(mode) ? "tracked" : mode, 48) + opt + "}";
    return act_call(cs, "add_inet_query", args.c_str(), log_error_handler);
}

int act_remove_inet_query(client_state *cs, int64_t id) {
    // Ids start at 1; 0 or a negative one stands for no query and is refused before anything is
    // sent.
    if (id < 1) return -1;
    return act_call(cs, "remove_inet_query", ("{\"id\":" + id_text(id) + "}").c_str(), toast_error_handler);
}

// An empty label, a freshness below 1 and a negative enabled are left out, so a caller can change
// one setting without naming the others.
int act_set_inet_query(client_state *cs, int64_t id, const char *label, int freshness_s, int enabled) {
    if (id < 1) return -1;
    std::string opt;
    if (!empty(label)) add_optional(&opt, 320, ",\"label\":" + text_arg(label, 128));
    if (freshness_s > 0) add_optional(&opt, 320, ",\"freshness_max_s\":" + std::to_string(freshness_s));
    if (enabled >= 0) add_optional(&opt, 320, std::string(",\"enabled\":") + (enabled ? "1" : "0"));
    return act_call(cs, "set_inet_query", ("{\"id\":" + id_text(id) + opt + "}").c_str(), toast_error_handler);
}

int act_refresh_inet_query(client_state *cs, int64_t id) {
    if (id < 1) return -1;
    return act_call(cs, "refresh_inet_query", ("{\"id\":" + id_text(id) + "}").c_str(), toast_error_handler);
}

int act_get_release_status(client_state *cs) { return act_call(cs, "get_release_status", nullptr, on_release_status); }

// Four separate requests, each with its own callback, so the parts of the record fill
// independently. The tick runs this once per connection.
void act_get_release_info(client_state *cs) {
    act_call_model(cs, "get_prerelease_notice", nullptr, "cs_release_on_notice");
    act_get_field_telemetry_status(cs);
    act_get_audio_health(cs);
    act_get_release_status(cs);
}

int act_get_field_telemetry_status(client_state *cs) {
    return act_call(cs, "get_field_telemetry_status", nullptr, on_release_telemetry);
}

int act_get_audio_health(client_state *cs) {
    return act_call_model(cs, "get_audio_health", nullptr, "cs_release_on_health");
}

int act_release_check_now(client_state *cs) { return act_call(cs, "release_check_now", nullptr, release_check_resp); }

int act_release_update_now(client_state *cs) { return act_call(cs, "release_update_now", nullptr, release_update_resp); }

// Negative arguments are left out. The comma depends on the first member being there: (1, 0) gives
// {"enabled":true,"acknowledge_notice":false}, and (-1, 1) gives {"acknowledge_notice":true} with
// no stray comma.
int act_set_field_telemetry(client_state *cs, int enabled, int acknowledge_notice) {
    // Cleared at the start, so that an error shown later belongs to this request and not to an
    // earlier one.
    cs->release->telemetry_error[0] = '\0';
    std::string args = "{";
    if (enabled >= 0) args += std::string("\"enabled\":") + (enabled ? "true" : "false");
    if (acknowledge_notice >= 0)
        args += std::string(enabled >= 0 ? "," : "") + "\"acknowledge_notice\":" + (acknowledge_notice ? "true" : "false");
    args += "}";
    return act_call(cs, "set_field_telemetry", args.c_str(), set_telemetry_resp);
}

int act_set_clip_recording(client_state *cs, bool on) {
    return act_call(cs, "set_clip_recording", on ? "{\"enabled\":true}" : "{\"enabled\":false}", set_clip_recording_resp);
}

int act_delete_captures(client_state *cs) { return act_call(cs, "delete_captures", "{}", set_clip_recording_resp); }

uint32_t release_reasons_digest(const client_state *cs) { return release_model_reasons_digest(cs->release); }


// Runs in a fixed order: connection, emergency abort, update toast, first fetch, audio health,
// digest, timer. The first fetch and a digest change return early, so neither is followed by a
// timed poll in the same frame.
void act_release_tick(client_state *cs, bool about_drawn) {
    cs_release &r = *cs->release;
    const int64_t now = zevra_link_now_ms();
    r.last_tick_ms = now;
    // Losing the link rearms the once-per-connection marks. The next connect then fetches
    // everything anew, and the toast and the notice may appear again.
    if (cs->link_state != ZC_CONNECTED) {
        r.fetched_once = false;
        r.update_toast_shown = false;
        r.notice_opened = false;
        return;
    }
    // The abort is taken only when no other page request is pending. The order of the two tests
    // matters: an abort is not taken in a frame that could not pass it on.
    if (!cs->nav->open_request[0] && emergency_model_take_abort(cs->emergency)) nav_ask(cs, "emerg_abort");

    if (r.status_held && r.update_available && !r.update_toast_shown) {
        r.update_toast_shown = true;
        char text[192];
        // The blank before the version is printed only with a version, so an unknown one gives
        // "release is out" without a double space.
        std::snprintf(text, sizeof text, "A newer Zevra release%s%s is out. Open About this build and press Update now.",
                      r.newest_version[0] ? " " : "", r.newest_version);
        cs_notify_toast(cs, "release_new", TOAST_WARNING, "about", text);
    }
    // The first frame after a connect. The full fetch includes audio health, so that flag is
    // dropped, and storing the digest now keeps the next frame from taking it for a change and
    // polling again.
    if (!r.fetched_once) {
        r.fetched_once = true;
        r.audio_health_changed = false;
        r.last_poll_ms = now;
        r.reasons_digest = release_reasons_digest(cs);
        act_get_release_info(cs);
        return;
    }
    // Lowered before the request, so a change reported afterwards raises it again and is not lost.
    // There is no return, as the digest may have changed in the same frame.
    if (r.audio_health_changed) {
        r.audio_health_changed = false;
        act_get_audio_health(cs);
    }
    const uint32_t digest = release_reasons_digest(cs);
    // The new digest is stored before polling, so one change leads to one poll. The timer restarts
    // as well, which puts the next timed poll a full period away.
    if (digest != r.reasons_digest) {
        r.reasons_digest = digest;
        r.last_poll_ms = now;
        poll(cs, true);
        return;
    }
    // An update in progress comes first with 2 s, then the open about page with 15 s, else 5
    // minutes. With the page open and the last poll at 100000 ms, the next is due at 115000 ms.
    const int64_t period = r.update_phase[0] ? 2000 : about_drawn ? 15000 : 300000;
    if (now - r.last_poll_ms >= period) {
        r.last_poll_ms = now;
        poll(cs, false);
    }
}

// Returns true at most once per connection, when the caller should open the notice. While
// something blocks it, notice_opened stays false, so a later call can still succeed.
bool act_release_take_notice(client_state *cs) {
    cs_release &r = *cs->release;
    if (r.notice_opened || cs->link_state != ZC_CONNECTED || cs->nav->open_request[0] ||
        !release_notice_needs_answer(&r))
        return false;
    r.notice_opened = true;
    return true;
}

void act_report_dialog_open(client_state *cs, bool preset_cat_profile, bool preset_mail) {
    release_model_open_report(cs->release, preset_cat_profile, preset_mail);
}

void act_feedback_preview(client_state *cs, const std::string &text) {
    cs_release &r = *cs->release;
    // The stored text is cut to its first 16384 bytes, and the preview is built from this stored
    // copy.
    r.report_text.assign(text, 0, 16384);
    // Lowered before the call, so one wish for a preview leads to one request even if it cannot be
    // queued; feedback_call then leaves the reason in r.error.
    r.preview_wanted = false;
    feedback_call(cs, r.report_text, false);
}

void act_feedback_send(client_state *cs, const std::string &text) {
    cs_release &r = *cs->release;
    // An old error is removed first, so the one shown afterwards comes from this attempt.
    r.error[0] = '\0';
    r.sending = true;
    // When nothing was queued no callback will come, so the sending mark has to be taken back
    // here.
    if (!feedback_call(cs, text, true)) r.sending = false;
}
