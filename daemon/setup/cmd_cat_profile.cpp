/*
 * Drives the CAT profile between two threads: command handlers on the control side post a start or
 * a cancel to the rig thread and read back its published copy, while the rig thread calls
 * cmd_cat_profile_hook with progress, key test requests and the end. Both sides turn the profile
 * header into a cat_profile_view and that view into one JSON document, so a polled answer and a
 * stream event carry the same fields. When a profile ends the hook writes the report, and the mail
 * command later reads that report back from the path in the view, sanitizes it and submits it. The
 * choice about the USB serial number crosses from the start command to the report writer in an
 * atomic flag, because the two run on different threads.
 */
#include "daemon/setup/cmd_cat_profile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/control/control_mail.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/command_descriptor.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/frames/callsign.h"
#include "daemon/inet/mail_gateway.h"
#include "common/feedback_sanitize.h"
#include "daemon/calibration/selftest_run.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_profile.h"
#include "daemon/rig/rig_profile_report.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/setup/cat_profile_mail.h"
#include "daemon/setup/cmd_rig_internal.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

// Takes the header alone, so the copy made for the control thread and the live profile handed to
// the hook go through the same conversion. The text fields become std::string copies, so the view
// stays valid after the header is gone.
cat_profile_view view_of(const rig_profile_header &h) {
    cat_profile_view v;
    v.state = h.profile_state;
    v.key_test = h.key_test;
    v.key_test_wanted = h.key_test_wanted;
    v.step = h.next_step;
    v.steps = h.profile_steps;
    // The verdict counters are copied from RIG_VERDICT_OK onward in enum order. The eight names in
    // cat_profile_view_json follow the same order, so a verdict added or moved in the enum has to
    // be matched there and in the view's comment.
    for (int i = 0; i < 8; i++) v.counts[i] = h.counts[RIG_VERDICT_OK + i];
    v.cat_baud = h.cat_baud;
    v.cat_silent = h.cat_silent;
    v.started_ms = h.started_ms;
    v.ended_ms = h.ended_ms;
    v.txflag_ms_1 = h.txflag_ms[0];
    v.txflag_ms_2 = h.txflag_ms[1];
    v.txflag_late = h.txflag_late;
    v.report_path = h.report_path;
    v.report_json_path = h.report_json_path;
    v.rig_file = h.rig_file;
    v.radio_name = h.radio_name;
    v.why_ended = h.why_ended;
    v.label = h.profile_label;
    // Held to 0 to 32, the size of the view's problems array, before it serves as a loop bound: -1
    // becomes 0 and 40 becomes 32. The copy below also stops at RIG_PROFILE_PROBLEMS, the source
    // array's own limit.
    v.n_problems = h.n_problems < 0 ? 0 : h.n_problems > 32 ? 32 : h.n_problems;
    for (int i = 0; i < v.n_problems && i < RIG_PROFILE_PROBLEMS; i++) v.problems[i] = h.problems[i];
    return v;
}

// The profile as the rig thread last published it.
cat_profile_view profile_view_now(zevrad_daemon *d) {
    // Without a rig thread the default view is returned, whose state 0 reads as idle, so callers
    // need no check of their own before they look at the state.
    if (!d->rig) return {};
    auto h = std::make_unique<rig_profile_header>();
    rig_thread_profile_view(d->rig, h.get());
    return view_of(*h);
}

// Whether the report carries the CAT port's USB serial number; set by each start.
std::atomic<bool> g_include_usb_serial{false};

// The position in the table is the state number that the view carries and that
// cmd_cat_profile_running compares with 1 and 2. A number outside 0 to 4 is shown as idle and
// never indexes past the table.
const char *state_name(int s) {
    static const char *const names[] = {"idle", "running", "waiting_for_key", "done", "canceled"};
    return s >= 0 && s < 5 ? names[s] : "idle";
}

// The radio's name is preferred and the rig file name stands in when it is empty. The whole
// subject is held to 127 bytes; the fixed words take 19 of them, so a name of more than 108 bytes
// loses its end.
std::string subject_of(const cat_profile_view &v) {
    const std::string s = "Zevra CAT profile: " + (v.radio_name.empty() ? v.rig_file : v.radio_name);
    return s.size() > 127 ? s.substr(0, 127) : s;
}

// Accepts both separators, since a path may be written in either style: "/data/report.txt" and
// "C:\data\report.txt" both give "report.txt". A path without a separator comes back whole, and an
// empty one stays empty.
std::string last_component(const std::string &path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Cancel is handled first and skips every start check, so a profile can be stopped whatever the
// stored settings say by then. An absent or empty action means start. The start checks change
// nothing; the first state touched is the serial number flag, just before the start is posted.
void handle_rig_cat_profile(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!d->rig) return command_send_error(d, RIG_NOT_AVAILABLE);
    const std::string *action = command_arg_string(req, "action");
    if (action && *action == "cancel") {
        // A key test the profile is waiting for stops with it.
        const tune_status st = tune_run_status(calibration_of(d->loop));
        // All three conditions are needed: the tune machine also runs tunes the operator started,
        // and those must not end because a profile is canceled. Only a key test that is not off,
        // while the profile is in state 2 (waiting_for_key), is stopped.
        if (profile_view_now(d).state == 2 && std::strcmp(st.kind, "key_test") == 0 && std::strcmp(st.state, "off") != 0)
            tune_run_post(d->loop, false, 0, false);
        // Posted without asking whether a profile runs, so a cancel with nothing to stop gets the
        // same answer. The reply confirms that the request was taken; the end itself shows in the
        // progress document.
        rig_thread_post_profile_cancel(d->rig, "canceled by the operator");
        const log_kv kv[] = {log_kv_str("action", "cancel")};
        log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_rig_cat_profile", kv, std::size(kv));
        ReplyObject r;
        r.str("type", "rig_cat_profile")
            .str("message", "Cancel taken: the profile stops after the exchange in progress and the report keeps what "
                            "was done");
        return command_send_response(d, r.text());
    }
    if (action && !action->empty() && *action != "start")
        return (void)command_send_error_code(d, a, "bad_enum_value", "action: one of start, cancel");
    char cat[256] = "", key[256] = "";
    // The kind comes from the stored settings but the port from the rig thread. Both are required:
    // a stored omnirig choice with no CAT port in the thread is refused just like another kind of
    // radio control.
    rig_thread_ports(d->rig, cat, sizeof cat, key, sizeof key);
    if (rig_stored_setting(d, "rig_kind") != "omnirig" || !cat[0])
        return (void)command_send_error_code(d, a, "cat_profile_no_rig",
                                             "Choose your radio's rig file and its CAT port first (Settings > Radio > Rig "
                                             "control): the profile walks what the rig file declares");
    if (wwv_check_running())
        return (void)command_send_error_code(d, a, "cat_profile_busy",
                                             "A WWV check is using the radio. Try again when it has finished.");
    // This check gives the usual refusal, but it reads a published copy and the start is posted
    // later, in a separate step. The result of rig_thread_post_profile_start therefore decides,
    // and its refusal is answered with the same code and text.
    if (cmd_cat_profile_running(d))
        return (void)command_send_error_code(d, a, "cat_profile_busy", "A CAT profile is already running");
    const bool key_test = command_arg_bool(req, "key_test", false);
    const bool include_serial = command_arg_bool(req, "include_usb_serial", false);
    // Stored before the start is posted, because the hook reads it on the rig thread when the
    // report is written. Setting it after the post could let a profile that ends quickly use the
    // choice of the run before.
    g_include_usb_serial.store(include_serial);
    if (!rig_thread_post_profile_start(d->rig, key_test))
        return (void)command_send_error_code(d, a, "cat_profile_busy", "A CAT profile is already running");
    const log_kv kv[] = {log_kv_str("action", "start"), log_kv_bool("key_test", key_test),
                         log_kv_bool("include_usb_serial", include_serial)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_rig_cat_profile", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "rig_cat_profile").flag("key_test", key_test);
    r.str("message", key_test ? "Profile taken: Zevra reads every function the rig file declares, one at a time between "
                                "transmissions, writes no setting, and keys the radio for 1 s with no audio twice when "
                                "the air is clear"
                              : "Profile taken: Zevra reads every function the rig file declares, one at a time between "
                                "transmissions; it writes nothing and does not key the radio");
    command_send_response(d, r.text());
}

void handle_get_rig_cat_profile(zevrad_daemon *d, const command_request *, arena *) {
    // An empty string from the builder means the document could not be made, so it is answered as
    // out of memory and never sent as an empty reply.
    const std::string text = cat_profile_view_json(profile_view_now(d), "rig_cat_profile");
    if (text.empty()) return command_send_error(d, STATION_NO_MEMORY);
    command_send_response(d, text.c_str());
}

// The report text: at most 16 MB; false when it cannot be read.
bool read_report(const std::string &path, std::string *out) {
    // Opened in binary mode so the bytes reach the sanitizer as they are on disk, with no line-end
    // translation on Windows.
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    constexpr size_t kMax = 16777216;
    std::vector<char> buf(65536);
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        // Tested before the append, so the text never grows past the limit: a file of exactly
        // 16777216 bytes passes and one more byte fails. On failure out may already hold the
        // earlier blocks, so a caller must not use it after false.
        if (out->size() + n > kMax) {
            ok = false;
            break;
        }
        out->append(buf.data(), n);
    }
    // fread returns 0 both at the end of the file and on an error, so ferror tells a complete
    // report from a broken read. It has to be asked before fclose, after which the stream no
    // longer exists.
    ok = ok && !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Works from one snapshot of the view, so the path, the subject and the file name belong to the
// same profile even if another one ends meanwhile. The checks run from cheap to costly: a report
// path, a usable callsign, then the file itself.
void handle_rig_cat_profile_mail(zevrad_daemon *d, const command_request *, arena *a) {
    const cat_profile_view v = profile_view_now(d);
    if (v.report_path.empty())
        return (void)command_send_error_code(d, a, "cat_profile_no_report", "There is no CAT profile report to send yet");
    const char *call = d->config.callsign;
    if (!callsign_is_valid(call) || callsign_is_placeholder(call))
        return (void)command_send_error_code(d, a, "cat_profile_no_callsign",
                                             "Set this station's callsign first (Settings): a mail needs a sender");
    std::string report;
    if (!read_report(v.report_path, &report))
        return command_send_error(d, "the report file could not be read (or is too big to send)");
    // The output buffer is one byte larger than the mail cap given to the sanitizer, and is cut to
    // the n bytes it returns. The report can be far longer than the cap; stats.cut then goes into
    // the mail request with the shortened text.
    std::string clean(CAT_PROFILE_MAIL_MAX + 1, '\0');
    feedback_sanitize_stats stats;
    const size_t n = feedback_sanitize_max(report.data(), report.size(), clean.data(), clean.size(), CAT_PROFILE_MAIL_MAX,
                                           report.size(), &stats);
    clean.resize(n);
    // This is the route expected when the request is built. The log entry and the answer use
    // result.by_internet instead, so the operator is told the route the submission reported.
    const bool inet = d->mail && mailgw_configured(d->mail);
    std::string request;
    const std::string file = last_component(v.report_path);
    if (!cat_profile_mail_json(subject_of(v).c_str(), clean.data(), clean.size(), stats.cut, file.c_str(), inet, &request))
        return command_send_error(d, STATION_NO_MEMORY);
    mail_submit_result result;
    std::string why;
    // Nothing is logged as mailed and no success is answered unless the submission went through;
    // otherwise the reason in why is joined to the text the client gets.
    if (!control_mail_submit(d, request.c_str(), &result, &why)) {
        const std::string text = std::string("The report could not be mailed to ") + CAT_PROFILE_REPORT_MAILBOX + ": " + why;
        return (void)command_send_error_code(d, a, "cat_profile_mail_failed", text.c_str());
    }
    const log_kv kv[] = {log_kv_bool("inet", result.by_internet), log_kv_u64("encoded", result.encoded_bytes)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "rig_cat_profile_mailed", kv, std::size(kv));
    const std::string message =
        std::string("Mailed to ") + CAT_PROFILE_REPORT_MAILBOX +
        (result.by_internet ? ": it is on its way to the mail server now (Mail shows it in the outbox)"
                            : ": no mail server is set up on this station, so it is in the send queue and goes the way "
                              "any mail does, by a courier or a gateway, and reaches the mail server when one is "
                              "reachable");
    ReplyObject r;
    r.str("type", "cat_profile_mailed").str("report_mailbox", CAT_PROFILE_REPORT_MAILBOX).flag("inet", result.by_internet);
    r.str("message", message.c_str());
    command_send_response(d, r.text());
}

const command_param kProfile[] = {
    {.name = "action", .type = "string",
     .description = "start (the default): profile the radio connected now; cancel: stop the profile running (its "
                    "report keeps what was done)",
     .default_value = "start", .values = "start|cancel"},
    {.name = "key_test", .type = "bool",
     .description = "The operator's tick: key the radio for 1 s with no audio, twice (the key test), to time the "
                    "transmit flag. Without it the radio is not keyed.",
     .default_value = "false"},
    {.name = "include_usb_serial", .type = "bool",
     .description = "Put the CAT port's USB serial number in the report (left out otherwise)", .default_value = "false"},
};

// The address is passed as a literal between two literals so that the compiler joins them into one
// constant help string; a function call could not be used that way. The address is thus written
// here a second time, beside CAT_PROFILE_REPORT_MAILBOX.
#define MAILBOX_HELP(a, b) a "rigreports@zevra.net" b
static_assert(sizeof CAT_PROFILE_REPORT_MAILBOX == sizeof "rigreports@zevra.net", "the help names the mailbox");

// The registry is given pointers to these entries, so the table has static storage and stays in
// place after registration.
const command_descriptor kProfileCommands[] = {
    {.name = "rig_cat_profile",
     .help = "The CAT profile: walk every function the rig file declares against the radio connected now (identity, "
             "every status read, both VFOs, the mode, the keyed-state read, the power, the meters, every setup and "
             "radio setting with its value in words, the settings set by hand, what the radio sends unasked), "
             "recording for each the bytes sent, the answer expected, the bytes received, the time and a verdict. "
             "Reads only: it writes no setting, mode, dial or power; with key_test it keys the radio as the key test "
             "does (1 s, no audio, twice) and times the transmit flag. One exchange between transmissions at a time. "
             "Writes the report cat_profile_<rig file>_<date>Z.txt and .json in the station's data folder. Progress: "
             "the rig_cat_profile stream / get_rig_cat_profile.",
     .category = "radio", .handler = handle_rig_cat_profile, .params = kProfile, .param_count = int(std::size(kProfile)),
     .role = ROLE_OPERATOR},
    {.name = "get_rig_cat_profile",
     .help = "The CAT profile now or the last one: state, step, the count per verdict, the problem lines, the transmit "
             "flag timing, the report's files and where to mail it. The same fields as the rig_cat_profile stream.",
     .category = "radio", .handler = handle_get_rig_cat_profile, .role = ROLE_OPERATOR},
    {.name = "rig_cat_profile_mail",
     .help = MAILBOX_HELP("Send the last CAT profile report as an Zevra mail to the project's mailbox (",
                          "): the report text as the body (sanitized, cut with a note at the mail cap), through the "
                          "ordinary mail path: deposited at the station's mail server over the internet when one is set "
                          "up, else queued like any mail. Sends nothing by itself; the operator's click is the ask."),
     .category = "radio", .handler = handle_rig_cat_profile_mail, .role = ROLE_OPERATOR},
};

}  // namespace

std::string cat_profile_view_json(const cat_profile_view &v, const char *type) {
    json_builder b;
    if (!json_builder_create(&b, 16384)) return {};
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", type);
    // The same document serves a direct answer and the stream. Only the "event" form carries the
    // stream's name, which tells a listener where the document belongs.
    if (std::strcmp(type, "event") == 0) json_builder_add_string(&b, "stream", "rig_cat_profile");
    json_builder_add_string(&b, "profile_state", state_name(v.state));
    // The view's step counts from 0 and the shown one from 1, held to the total. With 40 steps,
    // step 0 shows 1, step 39 shows 40, and step 40 after the last one still shows 40; with no
    // steps it shows 0.
    const int step = v.steps <= 0 ? 0 : v.step + 1 > v.steps ? v.steps : v.step + 1;
    json_builder_add_int(&b, "profile_step", step);
    json_builder_add_int(&b, "profile_steps", v.steps);
    json_builder_add_bool(&b, "key_test", v.key_test);
    json_builder_add_bool(&b, "key_test_wanted", v.key_test_wanted);
    static const char *const counts[] = {"n_ok",          "n_mismatch",   "n_timeout",  "n_refused",
                                         "n_not_supported", "n_not_readable", "n_not_sent", "n_skipped"};
    for (int i = 0; i < 8; i++) json_builder_add_int(&b, counts[i], v.counts[i]);
    json_builder_add_int(&b, "n_problems", v.n_problems);
    json_builder_add_int(&b, "cat_baud", v.cat_baud);
    json_builder_add_bool(&b, "cat_silent", v.cat_silent);
    json_builder_add_int64(&b, "started_ms", v.started_ms);
    json_builder_add_int64(&b, "ended_ms", v.ended_ms);
    json_builder_add_int64(&b, "txflag_ms_1", v.txflag_ms_1);
    json_builder_add_int64(&b, "txflag_ms_2", v.txflag_ms_2);
    json_builder_add_int(&b, "keyup_settle_ms", 60);
    json_builder_add_bool(&b, "txflag_late", v.txflag_late);
    json_builder_add_string(&b, "email_to", CAT_PROFILE_REPORT_EMAIL);
    json_builder_add_string(&b, "report_mailbox", CAT_PROFILE_REPORT_MAILBOX);
    json_builder_add_string(&b, "report_path", v.report_path.c_str());
    json_builder_add_string(&b, "report_json_path", v.report_json_path.c_str());
    json_builder_add_string(&b, "report_name", last_component(v.report_path).c_str());
    json_builder_add_string(&b, "rig_file", v.rig_file.c_str());
    json_builder_add_string(&b, "radio_name", v.radio_name.c_str());
    json_builder_add_string(&b, "email_subject", subject_of(v).c_str());
    json_builder_add_string(&b, "why_ended", v.why_ended.c_str());
    json_builder_add_string(&b, "profile_label", v.label.c_str());
    ReplyArray lines;
    // The lines are built as an array of their own and inserted raw. If that array cannot be made,
    // the whole document is marked failed, so a reader never gets a problem count without its
    // lines.
    for (int i = 0; i < v.n_problems && i < 32; i++) lines.string(v.problems[i].c_str());
    if (const char *t = lines.text())
        json_builder_add_raw(&b, "problem_lines", t);
    else
        b.failed = 1;
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    // The text is copied out before the builder is freed, and a null result becomes the empty
    // string that callers test for.
    std::string out = text ? text : "";
    json_builder_free(&b);
    return out;
}

namespace {

// The key test a profile asked for, run by the loop's tune machine. Called about once a second on
// the rig thread while the profile waits; the statics are the rig thread's alone.
void profile_key_test(zevrad_daemon *d, int32_t ask) {
    // The number of the ask already handed to the tune machine, -1 when there is none. It
    // separates the first call for an ask, which posts the key test, from the later calls for the
    // same ask, which only watch it.
    static int32_t posted_ask = -1;
    static uint64_t posted_ms = 0;
    static bool seen_busy = false;
    if (!d->loop) return rig_thread_post_profile_key_refused(d->rig, "the station is not running");
    const tune_status st = tune_run_status(calibration_of(d->loop));
    const bool off = std::strcmp(st.state, "off") == 0;
    if (ask == posted_ask) {
        if (!off) {
            // Remembers that the test was seen waiting or running, so that a later "off" is known
            // to be its end and not the moment before it began.
            seen_busy = true;
            return;
        }
        // Just after the post the machine may still read off, so an off state counts as an end
        // only once it was seen busy or 5 s have passed. For example, off after 1 s keeps waiting,
        // while off after 6 s is reported as ended.
        if (!seen_busy && platform_time_ms() - posted_ms < 5000) return;
        const std::string why = std::string("the key test ended without keying the radio") + (st.end_text[0] ? ": " : "") +
                                st.end_text;
        // Forgotten before the refusal is posted, so a later call, even with the same ask number,
        // is treated as a new request.
        posted_ask = -1;
        return rig_thread_post_profile_key_refused(d->rig, why.c_str());
    }
    // Conditions that pass by themselves (a tune, a self test, queued or outgoing messages) just
    // return, and the next call tries again. A key block is different: it is reported at once with
    // its text, so the profile does not wait for it.
    if (!off || selftest_run_busy(calibration_of(d->loop))) return;
    if (std::strcmp(st.key_block_name, "none") != 0) return rig_thread_post_profile_key_refused(d->rig, st.key_block_text);
    if (st.outbox_queued > 0 || st.outbox_sending) return;
    // A post that was not accepted leaves the statics unchanged, so the next call for this ask
    // goes through the same checks and posts again.
    if (tune_run_post_key_test(d->loop) != 0) return;
    posted_ask = ask;
    posted_ms = platform_time_ms();
    seen_busy = false;
    const log_kv kv[] = {log_kv_i32("ask", ask)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "rig_cat_profile_key_test_posted", kv, std::size(kv));
}

}  // namespace

void cmd_cat_profile_hook(void *user, int event, rig_profile *p) {
    auto *d = static_cast<zevrad_daemon *>(user);
    if (!d || !p) return;
    // A wanted key test returns without publishing anything here; the stream is fed by the
    // remaining events at the end of this function.
    if (event == RIG_PROFILE_KEY_WANTED) return profile_key_test(d, p->key_asks);
    if (event == RIG_PROFILE_ENDED) {
        const std::string folder = cat_profile_data_folder(d->config.db_path);
        // The closing slash belongs to the comparison: with the data folder /srv/z,
        // /srv/z/rigs/radio.ini counts as the station's own file, while /srv/z/rigs2/radio.ini
        // does not.
        const std::string rigs = folder + "/rigs/";
        const std::string version = zevra_build_git_hash()[0]
                                        ? std::string(zevra_build_version()) + " (" + zevra_build_git_hash() + ")"
                                        : std::string("development build");
        const char *where = !p->ini_path[0]                                          ? ""
                            : std::strncmp(p->ini_path, rigs.c_str(), rigs.size()) == 0 ? "the station's rigs folder"
                                                                                        : "shipped with Zevra";
        rig_port_identity id{};
        // The identity starts zeroed and is read only when the profile has a port, so a profile
        // without one gives the report an empty serial number.
        if (p->port[0]) rig_port_capture(p->port, &id);
        rig_profile_report_info info;
        info.station = d->config.callsign;
        info.zevra_version = version.c_str();
        info.rig_file_where = where;
        info.rig_path = p->ini_path;
        info.usb_serial = id.serial;
        // The serial number is always passed on together with the operator's choice, and the
        // report writer is told by this flag whether to include it. The locals that info is filled
        // from live until the write below has returned.
        info.include_usb_serial = g_include_usb_serial.load();
        rig_profile_report_write(p, folder.c_str(), &info);
        // The end goes out with the progress the rig thread publishes next, once its view (which
        // get_rig_cat_profile reads) holds the report's paths too.
        return;
    }
    // Progress, and the end with its report paths, go to the stream's listeners.
    udp_server *s = control_plane_server(control_plane_of(d));
    // Subscribers are checked before the document is built, so progress costs the rig thread no
    // JSON work while nobody listens.
    if (!s || !udp_server_has_subscribers(s, "rig_cat_profile")) return;
    const std::string text = cat_profile_view_json(view_of(*p), "event");
    if (!text.empty()) udp_server_publish(s, "rig_cat_profile", text.c_str());
}

std::string cat_profile_data_folder(const char *db_path) {
    const char *p = db_path ? db_path : "";
    const char *slash = std::strrchr(p, '/');
    const char *back = std::strrchr(p, '\\');
    // The later of the two separators wins, so a mixed path such as C:\data/zevra\station.db gives
    // C:\data/zevra. A null path or a bare file name gives ".".
    if (back && (!slash || back > slash)) slash = back;
    return slash ? std::string(p, size_t(slash - p)) : std::string(".");
}

bool cmd_cat_profile_running(zevrad_daemon *d) {
    // Waiting for the key test counts as running, because the profile still has steps to do and a
    // second start must be refused.
    const int state = profile_view_now(d).state;
    return state == 1 || state == 2;
}

int cmd_cat_profile_register(command_registry *r) {
    int rc = 0;
    // A failed entry does not stop the loop: the remaining commands are still registered and the
    // result is -1.
    for (const command_descriptor &desc : kProfileCommands)
        if (command_registry_add(r, &desc) != 0) rc = -1;
    return rc;
}
