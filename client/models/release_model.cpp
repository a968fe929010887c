/*
 * Keeps a cs_release in step with the daemon's JSON answers and words its contents for display.
 * release_model_register ties the handlers in k_rows to answer names; these and the
 * release_model_apply_ functions copy values into the struct. A report starts in
 * release_model_open_report, which asks for a preview, goes on with the preview's content and ends
 * in the saved answer, whose snapshot number lets later telemetry answers update the report's
 * state. The rl_ functions hold no state and work only on their arguments.
 */
#include "client/models/release_model.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/models/model_answers.h"
#include "common/version.h"
#include "common/json.h"
#include "common/text.h"

cs_release *release_model_create() { return new (std::nothrow) cs_release; }

void release_model_destroy(cs_release *m) { delete m; }

namespace {

struct text_field {
    const char *member;
    size_t offset, size;
};
// One name serves as both the JSON key and the struct member, so renaming a member of cs_release
// also changes the key read from the answer. The member must be a char array, since sizeof gives
// the limit for the copy.
#define RL_TEXT(f) {#f, offsetof(cs_release, f), sizeof(cs_release::f)}

const text_field k_status_texts[] = {
    RL_TEXT(build_version),      RL_TEXT(build_channel),      RL_TEXT(build_git_hash),
    RL_TEXT(platform_tag),       RL_TEXT(last_check_error),   RL_TEXT(last_check_source),
    RL_TEXT(newest_version),     RL_TEXT(newest_git_hash),    RL_TEXT(update_phase),
    RL_TEXT(update_result),      RL_TEXT(update_message),     RL_TEXT(install_fail_kind),
    RL_TEXT(install_fail_text),  RL_TEXT(install_fail_error), RL_TEXT(install_fail_feedback),
    RL_TEXT(download_page_url),  RL_TEXT(download_file_name), RL_TEXT(log_path),
};
const text_field k_telemetry_texts[] = {
    RL_TEXT(telemetry_state), RL_TEXT(install_id), RL_TEXT(upload_error), RL_TEXT(notice_text),
    RL_TEXT(off_warning_text),
};
#undef RL_TEXT

void read_texts(cs_release *r, const char *answer, const text_field *fields, size_t n) {
    for (size_t i = 0; i < n; i++)
        model_value_copy(json_member(answer, fields[i].member), reinterpret_cast<char *>(r) + fields[i].offset,
                         fields[i].size);
}
int64_t whole(const char *a, const char *key, int64_t def = 0) { return model_value_int(json_member(a, key), def); }
bool flag(const char *a, const char *key) { return model_value_bool(json_member(a, key), false); }

std::string web_address() {
    char host[128];
    zevra_build_web_host(host, sizeof host);
    return std::string("https://") + host + "/";
}

// The action applies the answer itself (client/act_release.cpp); a switch that went through
// also clears the last error and turns the notice back to its first page.
void on_set_telemetry(client_state *cs, const char *answer, const char *err) {
    if (!cs || !cs->release || err || !answer) return;
    cs->release->telemetry_error[0] = '\0';
    cs->release->notice_page = 0;
}
void on_notice(client_state *cs, const char *answer, const char *err) {
    if (cs && !err) release_model_apply_notice(cs->release, answer);
}
void on_health(client_state *cs, const char *answer, const char *err) {
    if (cs && !err && cs->release)
        release_model_apply_health(cs->release, answer, (double)cs->release->last_tick_ms / 1000.0);
}

void read_part(const char *obj, void *user) {
    cs_release &r = *static_cast<cs_release *>(user);
    fb_part p{};
    model_value_copy(json_member(obj, "part_id"), p.part_id, sizeof p.part_id);
    // A part without an id is dropped, and so is each one after the eighth; the count goes up only
    // once the entry is complete.
    if (!p.part_id[0] || r.fb_part_count >= 8) return;
    p.offered = flag(obj, "offered");
    p.ticked = flag(obj, "ticked");
    p.part_bytes = whole(obj, "part_bytes");
    model_value_copy(json_member(obj, "part_words"), p.part_words, sizeof p.part_words);
    r.fb_parts[r.fb_part_count++] = p;
}

// The preview's content (the request's end is the action's).
void on_fb_preview(client_state *cs, const char *answer, const char *err) {
    if (!cs || !cs->release) return;
    cs_release &r = *cs->release;
    if (err || !answer) {
        r.fb_preview_ready = false;
        return;
    }
    r.fb_bytes = whole(answer, "bytes");
    r.fb_original_bytes = whole(answer, "original_bytes");
    r.fb_truncated = flag(answer, "truncated");
    r.fb_note_ok = flag(answer, "note_ok");
    r.fb_cat_bytes = whole(answer, "cat_bytes");
    model_value_copy(json_member(answer, "report_page"), r.fb_report_page, sizeof r.fb_report_page);
    model_value_copy(json_member(answer, "report_route"), r.fb_route, sizeof r.fb_route);
    r.fb_route_sends = flag(answer, "route_sends");
    r.fb_uploads_now = flag(answer, "uploads_now");
    // read_part appends, so the count has to start at 0, or a second preview would add its parts
    // to those of the first.
    r.fb_part_count = 0;
    model_each_object(answer, "attachments", 64, read_part, &r);
    model_value_copy(json_member(answer, "route_words"), r.fb_route_words, sizeof r.fb_route_words);
    model_value_copy(json_member(answer, "changes"), r.fb_changes, sizeof r.fb_changes);
    // Keeps at most the first 16384 bytes; attach_text below is taken whole.
    r.fb_preview = json_string_text(json_member(answer, "text")).substr(0, 16384);
    r.fb_attach_bytes = whole(answer, "attach_bytes");
    r.fb_attach_text = json_string_text(json_member(answer, "attach_text"));
    r.fb_preview_ready = true;
}

// What became of a confirmed send.
void on_fb_saved(client_state *cs, const char *answer, const char *err) {
    if (!cs || !cs->release || err || !answer) return;
    cs_release &r = *cs->release;
    r.fb_saved = true;
    char type[32] = {};
    model_value_copy(json_member(answer, "type"), type, sizeof type);
    // There are two kinds of success. A mailed report has no snapshot to follow, so its state is
    // cleared; with any other type the station has saved the report and it counts as still being
    // sent.
    if (std::strcmp(type, "feedback_mailed") != 0) {
        // With audio_captures 2 and audio_bytes 3145728 this becomes " Radio audio attached: 2
        // captures, 3.0 MB."; without captures it stays empty.
        const int64_t c = whole(answer, "audio_captures");
        char extra[96] = {};
        if (c > 0)
            std::snprintf(extra, sizeof extra, " Radio audio attached: %lld capture%s, %.1f MB.", (long long)c,
                          c == 1 ? "" : "s", (double)whole(answer, "audio_bytes") / 1048576.0);
        std::snprintf(r.fb_saved_message, sizeof r.fb_saved_message, "Report saved (%lld bytes of note).%s",
                      (long long)whole(answer, "bytes"), extra);
        // This number ties the report to later telemetry answers; -1, used when the answer carries
        // none, turns that following off.
        r.report_snapshot = whole(answer, "snapshot", -1);
        text_copy(r.report_state, sizeof r.report_state, "sending");
        r.report_error[0] = '\0';
    } else {
        model_value_copy(json_member(answer, "message"), r.fb_saved_message, sizeof r.fb_saved_message);
        if (!r.fb_saved_message[0]) text_copy(r.fb_saved_message, sizeof r.fb_saved_message, "Mailed to the project.");
        r.report_snapshot = -1;
        r.report_state[0] = '\0';
    }
    // The preview described the report that has just gone out, so the next report needs a new one.
    r.fb_preview_ready = false;
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_release_on_set_telemetry",
     .on_answer = on_set_telemetry},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_release_on_health", .on_answer = on_health},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_release_on_notice", .on_answer = on_notice},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_release_on_fb_preview",
     .on_answer = on_fb_preview},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_release_on_fb_saved", .on_answer = on_fb_saved},
};

}  // namespace

bool release_model_register() { return cr_register("release", k_rows); }

void release_model_apply_status(cs_release *r, const char *answer) {
    if (!r || !answer) return;
    r->status_held = true;
    read_texts(r, answer, k_status_texts, sizeof k_status_texts / sizeof k_status_texts[0]);
    r->last_ok_utc = whole(answer, "last_ok_utc");
    r->last_check_utc = whole(answer, "last_check_utc");
    r->last_check_ok = flag(answer, "last_check_ok");
    r->update_available = flag(answer, "update_available");
    r->update_installs_here = flag(answer, "update_installs_here");
}

void release_model_apply_telemetry(cs_release *r, const char *answer) {
    if (!r || !answer) return;
    read_texts(r, answer, k_telemetry_texts, sizeof k_telemetry_texts / sizeof k_telemetry_texts[0]);
    // An empty state text counts as not known, and release_notice_needs_answer then stays false.
    r->telemetry_known = r->telemetry_state[0] != '\0';
    r->notice_acknowledged = flag(answer, "notice_acknowledged");
    r->snapshots_taken = whole(answer, "snapshots_taken");
    r->snapshots_waiting = whole(answer, "snapshots_waiting");
    r->snapshots_uploaded_this_run = whole(answer, "snapshots_uploaded_this_run");
    r->last_upload_utc = whole(answer, "last_upload_utc");
    r->audio_ring_seconds = (int32_t)whole(answer, "audio_ring_seconds", -1);
    r->audio_ring_held_seconds = (int32_t)whole(answer, "audio_ring_held_seconds");
    r->clip_recording_available = flag(answer, "clip_recording_available");
    r->clip_recording = flag(answer, "clip_recording");
    r->clips_kept = (int32_t)whole(answer, "clips_kept");
    // A sent report follows the snapshot that carries it.
    if (r->report_snapshot >= 0 && whole(answer, "report_seq", -1) == r->report_snapshot) {
        model_value_copy(json_member(answer, "report_state"), r->report_state, sizeof r->report_state);
        model_value_copy(json_member(answer, "report_error"), r->report_error, sizeof r->report_error);
    }
}

// Once the state is known, any value other than "exempt" or "off" asks for an answer until the
// notice is acknowledged.
bool release_notice_needs_answer(const cs_release *m) {
    return m && m->telemetry_known && std::strcmp(m->telemetry_state, "exempt") != 0 &&
           std::strcmp(m->telemetry_state, "off") != 0 && !m->notice_acknowledged;
}

void release_model_apply_notice(cs_release *r, const char *answer) {
    if (!r || !answer) return;
    model_value_copy(json_member(answer, "text"), r->prerelease_text, sizeof r->prerelease_text);
    r->release_build = flag(answer, "release_build");
    r->prerelease_present = r->prerelease_text[0] != '\0';
}

void release_model_apply_health(cs_release *r, const char *answer, double now_s) {
    if (!r || !answer) return;
    r->health_known = true;
    r->verdict_count = 0;
    json_walk w;
    json_value el;
    if (json_array_open(&w, json_member(answer, "verdicts")))
        while (r->verdict_count < 24 && json_array_next(&w, &el)) {
            if (el.kind != JSON_KIND_OBJECT) continue;
            // The element is a stretch of the answer without a terminator of its own, so it is
            // copied before json_member reads it as a string.
            const std::string one(el.begin, el.len);
            char id[32] = {};
            model_value_copy(json_member(one.c_str(), "id"), id, sizeof id);
            if (id[0]) text_copy(r->verdict_ids[r->verdict_count++], 32, id);
        }
    const char *codes[24];
    for (int i = 0; i < r->verdict_count; i++) codes[i] = r->verdict_ids[i];
    const int due = an_on_verdicts(&r->notice, codes, r->verdict_count, now_s);
    // A raise that has not been taken yet is not replaced by a later update, so the first showing
    // is not lost. AN_NOTHING leaves an earlier due value standing; release_model_notice_done
    // clears it.
    if (due != AN_NOTHING && !(r->notice_due == AN_RAISE && due == AN_UPDATE)) r->notice_due = due;
    r->notice_due_count = r->verdict_count;
    r->audio_verdicts = r->verdict_count;
}

void release_model_notice_done(cs_release *r) {
    if (!r) return;
    r->notice_due = AN_NOTHING;
    r->notice_due_count = 0;
}

// Ends the request and keeps only the sizes; the content goes through on_fb_preview. -1 marks a
// size as unknown, so a failed request cannot pass for a preview of 0 bytes.
void release_model_apply_preview(cs_release *r, const char *answer, const char *err) {
    if (!r) return;
    r->request_in_flight = false;
    if (!err && answer) {
        r->preview_bytes = json_get_int64(answer, "bytes", -1);
        r->preview_cat_bytes = json_get_int64(answer, "cat_bytes", -1);
        r->preview_attach_bytes = json_get_int64(answer, "attach_bytes", -1);
    } else {
        r->preview_bytes = r->preview_cat_bytes = r->preview_attach_bytes = -1;
        text_copy(r->error, sizeof r->error, err ? err : "no answer from the daemon");
    }
}

void release_model_apply_saved(cs_release *r, const char *answer, const char *err) {
    if (!r) return;
    r->request_in_flight = false;
    r->sending = false;
    if (err || !answer) text_copy(r->error, sizeof r->error, err ? err : "no answer from the daemon");
}

// 32-bit FNV-1a over at most the first eight reasons, in order, so a change in them can be noticed
// by comparing one number. A null model or an empty list gives the start value, not 0.
uint32_t release_model_reasons_digest(const cs_release *r) {
    uint32_t h = 0x811c9dc5u;
    for (int i = 0; r && i < r->blocking_reason_count && i < 8; i++) {
        for (const char *p = r->blocking_reasons[i]; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
        // A byte that UTF-8 text never contains closes each reason; without it "ab", "c" and "a",
        // "bc" would give the same digest.
        h = (h ^ 0xffu) * 16777619u;
    }
    return h;
}

void release_model_open_report(cs_release *r, bool preset_cat_profile, bool preset_mail) {
    if (!r) return;
    // The standard choices are set only on the first opening, so later ones keep what was ticked.
    // The presets come after this block, which would otherwise clear attach_cat_profile again, and
    // they only switch choices on.
    if (!r->defaults_set) {
        r->defaults_set = true;
        r->attach_journal = r->attach_audio = r->attach_self_test = r->attach_daemon_log = r->attach_device_info = true;
        r->attach_cat_profile = false;
        r->report_seq = -1;
        r->report_state[0] = '\0';
    }
    if (preset_cat_profile) r->attach_cat_profile = true;
    if (preset_mail) r->send_by_mail = true;
    r->preview_wanted = true;
}

char *rl_utc_text(int64_t utc, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    if (utc < 1) {
        text_copy(buf, size, "never");
        return buf;
    }
    const time_t t = (time_t)utc;
    struct tm tm{};
    if (!gmtime_r(&t, &tm)) {
        text_copy(buf, size, "?");
        return buf;
    }
    // tm_year counts from 1900 and tm_mon from 0: utc 86400 gives "1970-01-02 00:00 UTC".
    std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return buf;
}

char *rl_bytes_text(int64_t n, char *buf, size_t size) {
    if (buf && size) std::snprintf(buf, size, "%lld byte%s", (long long)n, n == 1 ? "" : "s");
    return buf;
}

bool rl_report_ask_same(const bool *a, const bool *b) {
    if (!a || !b) return false;
    for (int i = 0; i < RL_CHOICES; i++)
        if (a[i] != b[i]) return false;
    return true;
}

bool rl_report_may_send(const char *note, const bool *choices, bool route_ok) {
    // A usable route is a condition for every report, and a missing choices array refuses even one
    // with a note.
    if (!route_ok || !choices) return false;
    if (note && note[0]) return true;
    return choices[3];  // a CAT profile report needs no note
}

// Returns 1 for the states whose text offers Zevra mail as another way (failed, kept, retrying)
// and 0 otherwise. An unknown state leaves buf empty.
int rl_report_outcome_text(const char *state, const char *error, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!state) return 0;
    const char *why = error && error[0] ? error : "no answer";
    const std::string web = web_address();
    if (std::strcmp(state, "sending") == 0) {
        std::snprintf(buf, size, "Sending to %s...", web.c_str());
    } else if (std::strcmp(state, "sent") == 0) {
        std::snprintf(buf, size, "Sent to %s. Thank you.", web.c_str());
    } else if (std::strcmp(state, "local") == 0) {
        text_copy(buf, size, "Kept in this station's own folder: on the simulated air nothing is uploaded.");
    } else if (std::strcmp(state, "failed") == 0) {
        std::snprintf(buf, size,
                      "Not sent: %s. This station could not reach %s, and it keeps no copy. You can send it by Zevra "
                      "mail instead.",
                      why, web.c_str());
        return 1;
    } else if (std::strcmp(state, "kept") == 0) {
        std::snprintf(buf, size,
                      "Not sent now: %s. It waits on this station and goes once the telemetry notice is accepted. You "
                      "can send it by Zevra mail instead.",
                      why);
        return 1;
    } else if (std::strcmp(state, "retrying") == 0) {
        std::snprintf(buf, size,
                      "Not sent yet: %s. It waits with the station's other snapshots and is tried again. You can send "
                      "it by Zevra mail instead.",
                      why);
        return 1;
    }
    return 0;
}

const char *rl_fail_feedback_text(const char *state, bool uploads_enabled, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!state) return buf;
    const std::string web = web_address();
    if (std::strcmp(state, "queued") == 0 && uploads_enabled)
        std::snprintf(buf, size, "A report of this failure goes to %s with the next upload.", web.c_str());
    else if (std::strcmp(state, "queued") == 0)
        std::snprintf(buf, size, "A report of this failure is saved; it goes to %s once you accept the telemetry notice.",
                      web.c_str());
    else if (std::strcmp(state, "dropped") == 0)
        text_copy(buf, size, "Telemetry is off, so no report of this failure was sent.");
    else if (std::strcmp(state, "earlier") == 0)
        std::snprintf(buf, size, "This failure was reported to %s before.", web.c_str());
    else if (std::strcmp(state, "waiting") == 0)
        text_copy(buf, size, "A report of this failure is being prepared.");
    return buf;
}

bool rl_is_rule_line(const char *text, size_t len) {
    // A rule is three or more "=" and nothing else; "==" and an empty line are not rules.
    if (!text || len <= 2) return false;
    for (size_t i = 0; i < len; i++)
        if (text[i] != '=') return false;
    return true;
}

// Splits text into rows without copying it: starts are byte offsets into text, lengths are in
// bytes, and indents are the columns to leave before a row. A line too long for width goes on in
// rows set two columns deeper than its own leading spaces. With width 10, "  alpha beta gamma"
// gives starts 0, 8, 13, lengths 7, 4, 5 and indents 0, 4, 4. Returns the number of rows, at most
// max_lines; an empty text is one empty row.
int rl_layout_lines(const char *text, int width, int *starts, int *lengths, int *indents, int max_lines) {
    if (!text || width < 8 || max_lines < 1 || !starts || !lengths || !indents) return 0;
    int n = 0;
    auto put = [&](int start, int len, int indent) {
        starts[n] = start;
        lengths[n] = len;
        indents[n] = indent;
        n++;
    };
    int pos = 0;
    const int total = (int)std::strlen(text);
    while (n < max_lines) {
        const char *nl = std::strchr(text + pos, '\n');
        const int end = nl ? (int)(nl - text) : total;
        if (end == pos) {
            put(pos, 0, 0);
        } else {
            int j = 0;
            while (pos + j < end && text[pos + j] == ' ') j++;
            int at = pos;
            bool first = true;
            while (at < end && n < max_lines) {
                // The first row still contains its leading spaces, so it gets the full width and
                // indent 0. The floor of 4 may pass width, but it keeps w positive, so a deeply
                // indented line still moves on.
                int w = first ? width : width - j - 2;
                if (w < 4) w = 4;
                const int indent = first ? 0 : j + 2;
                if (end - at <= w) {
                    put(at, end - at, indent);
                    at = end;
                    break;
                }
                int cut = -1;
                // Looks back from the byte just after the row for the last space; at + w is a
                // valid index because more than w bytes remain. A word may thus fill the row
                // exactly.
                for (int k = w; k >= 1; k--) {
                    if (text[at + k] != ' ') continue;
                    // A space at or before j + 1 is no break: in the first row it is the leading
                    // indent or the gap after a one-character mark such as "-", which would be
                    // left standing alone. The row is then cut at w, inside the word.
                    if (k > j + 1) cut = k;
                    break;
                }
                const int len = cut > 0 ? cut : w;
                put(at, len, indent);
                // The spaces at the break belong to no row, so a following row starts on a word.
                at += len;
                while (at < end && text[at] == ' ') at++;
                first = false;
            }
        }
        if (!nl) break;
        pos = end + 1;
        // A closing newline gives one more empty row, so "a\n" makes two, if there is room.
        if (pos == total && n < max_lines) {
            put(pos, 0, 0);
            break;
        }
    }
    return n;
}
