/*
 * Builds a development report from up to four text attachments, shows it to the user and mails the
 * shown text, with a note and header, to the project's server. dev_report_preview gathers the
 * attachments, keeps the ticked ones in dev_report and describes them as JSON. dev_report_send_at
 * checks that the caller still means that preview, composes the mail and posts an upload_job to
 * the inet worker. There job_run does the upload and records the outcome, which
 * dev_report_status_json reads. One mutex covers the kept texts and the status; gathering
 * attachments and talking to the network happen outside it.
 */
#include "daemon/release/dev_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/version.h"
#include "daemon/control/cmd_format.h"
#include "daemon/audio/audio_env.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/phone_audio.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/setup/rig_stored.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/release/dev_text.h"
#include "daemon/release/release_check.h"
#include "daemon/release/tel_sysinfo.h"
#include "daemon/release/telemetry.h"
#include "daemon/stationdb/station_settings.h"

// State shared between the callers and the upload job. Apart from d and mu, which are set once in
// dev_report_create, the fields are read and written under mu.
struct dev_report {
    zevrad_daemon *d = nullptr;
    platform_mutex *mu = nullptr;
    // 32 hex digits and a NUL; stays empty until the first send loads or creates it.
    char install_id[33] = "";
    std::string kept[4];
    // Tells a kept attachment from one that was unticked or could not be built; both of those
    // leave kept[i] empty.
    bool has_kept[4] = {};
    // The text made from kept at the last preview. Send mails this copy instead of gathering
    // again, so the user gets what was displayed.
    std::string shown;
    bool has_shown = false;
    bool ticks[DEV_TICKS] = {};
    // Wall-clock seconds of the last keep_locked; send measures the preview's age from it.
    int64_t preview_s = 0;
    // Last number handed out, so the first report is 1 and 0 means none. A send that fails after
    // taking its number leaves a gap.
    int counter = 0;
    // The report that state and error describe. It changes only once a job is ready to post, not
    // when the number is taken.
    int newest = 0;
    // Telemetry snapshot that went with the newest report, or -1 when there was none or it could
    // not be saved.
    int newest_snapshot = -1;
    // Empty before the first upload, then "sending", "sent" or "failed".
    char state[12] = "";
    char error[160] = "";
};

namespace {

// Byte caps handed to dev_text_fit, indexed like kept and in the same order as kTick in
// keep_locked.
constexpr size_t kLimits[4] = {32768, 4096, 16384, 8192};
constexpr char kWrongAttachments[] =
    "the attachments are not the ones that were shown; ask for the preview again";

// Gives an empty string without a daemon or store. Longer values are cut to cap bytes, so a caller
// that needs a whole value has to pick a cap that lets it notice the cut.
std::string setting(zevrad_daemon *d, const char *key, size_t cap = 255) {
    std::string v;
    if (d && d->store) station_manager_setting_get_text(d->store, key, &v);
    if (v.size() > cap) v.resize(cap);
    return v;
}

// Any one of the three signs is enough. The environment variable counts as soon as it exists, even
// with an empty value.
bool sim_air(zevrad_daemon *d) {
    return getenv("MULTI_LOOPBACK_ADDR") || platform_sample_clock_enabled() ||
           (d && d->config.loopback_hub[0]);
}

// The last 16384 bytes of the run log from a line start, then at most 16128 bytes and 300 lines.
bool daemon_log_text(std::string *out) {
    char path[600];
    log_run_file_path(path, sizeof path);
    if (!path[0]) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0) {
        // For a file of 20000 bytes, from is 3616 and the read starts there, probably in the
        // middle of a line.
        const off_t from = st.st_size > 16384 ? st.st_size - 16384 : 0;
        text.resize(static_cast<size_t>(st.st_size - from));
        const ssize_t n = pread(fd, text.data(), text.size(), from);
        // A failed read gives -1 and becomes an empty text; a short read drops the zero bytes that
        // resize had put at the end.
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (from > 0) {
            // Drops the partial first line. If the whole tail holds no newline it is one cut line,
            // and nothing of it is kept.
            const size_t nl = text.find('\n');
            text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
        }
    }
    close(fd);
    size_t len = 0;
    const size_t start = dev_report_tail(text.data(), text.size(), 300, 16128, &len);
    *out = text.substr(start, len);
    // True means the log could be opened, even if the text came out empty; false is left for no
    // path or no access.
    return true;
}

// Collects the facts as plain lines. Sections without data are left out, except USB, which says
// so, and the rig settings, whose values are then just empty.
std::string device_info_text(zevrad_daemon *d) {
    const char *dev_git = zevra_build_dev_git();
    std::string s = cmd_format("platform: %s\nbuild: version %s, git %s\n", zevra_build_platform_tag(),
                               zevra_build_version(), dev_git[0] ? dev_git : "(none)");
    tel_sysinfo_system si;
    telemetry_sysinfo_system(&si);
    s += cmd_format("os: %s %s %s\n", si.os_name, si.os_release, si.machine);
    if (si.distro[0]) s += cmd_format("distro: %s\n", si.distro);
    // Whole megabytes, rounded down: 8000000 kB prints as 7812 MB.
    s += cmd_format("processors: %d, memory: %lld MB\n", si.cpus,
                    static_cast<long long>(si.mem_total_kb / 1024));
    audio_status as{};
    audio_thread_status(&as);
    s += cmd_format("audio: backend %s, capture \"%s\", playback \"%s\", %s, %u reopen%s\n", as.backend_name,
                    as.capture_name, as.playback_name, as.open ? "open" : "not open",
                    static_cast<unsigned>(as.reopens), as.reopens == 1 ? "" : "s");
    phone_volume pv;
    phone_volume_current(&pv);
    if (pv.valid) {
        s += cmd_format("phone media volume: %d%% (%d of %d)%s%s\n", phone_volume_pct(&pv), pv.current,
                        pv.maximum, pv.keep ? ", kept at full by Zevra" : "",
                        pv.fixed ? ", fixed-volume phone" : "");
        char note[512];
        if (phone_volume_note(&pv, note, sizeof note)[0]) s += cmd_format("phone volume note: %s\n", note);
    }
    audio_iso_published iso;
    audio_iso_published_get(&iso);
    if (iso.active) {
        char names[256];
        s += cmd_format("audio isolation: %s, phone audio mode %d\n",
                        audio_iso_bits_name(iso.bits, names, sizeof names), static_cast<int>(iso.mode));
        if (iso.warning[0]) s += cmd_format("audio isolation note: %s\n", iso.warning);
        if (iso.settings[0]) s += cmd_format("phone audio settings note: %s\n", iso.settings);
    }
    s += "rig as set: kind " + setting(d, "rig_kind") + ", device " + setting(d, "rig_device") + ", baud " +
         setting(d, "rig_baud") + ", ptt line " + setting(d, "rig_ptt_line") + "\n";
    ae_usb_device usb[32];
    // At most 32 devices are asked for; zero or a negative result both end in the "none listed"
    // line.
    const int n = ae_list_usb(nullptr, usb, 32);
    for (int i = 0; i < n; i++) s += cmd_format("usb %s  %s\n", usb[i].id, usb[i].description);
    if (n <= 0) s += "usb: none listed\n";
    return s;
}

// Result of one gathering, by attachment index. text[i] counts only while built[i] is true.
struct attachments {
    bool built[4] = {};
    std::string text[4];
};

// Gathers all four whatever is ticked, so that the preview can offer the unticked ones too. Takes
// no lock, because it reads files and queries the system; the result reaches dev_report through
// keep_locked.
attachments build_attachments(zevrad_daemon *d, const char *cat_text, const char *cat_name) {
    attachments a;
    std::string raw[4];
    if (cat_text && cat_text[0]) {
        rig_stored_setup rig{};
        rig_stored_setup_read(d, &rig);
        char sha[65] = "";
        int64_t bytes = 0;
        // Both a configured name and a successful hash are needed; otherwise the header says "(not
        // found)" in place of the digest.
        const bool found = rig.ini_name[0] && sha256_file_hex(rig.ini, sha, &bytes);
        raw[DEV_CAT_PROFILE] =
            cmd_format("report file: %s\nrig file: %s\nrig file sha256: %s\n\n", cat_name ? cat_name : "",
                       rig.ini_name[0] ? rig.ini_name : "(none set)", found ? sha : "(not found)");
        raw[DEV_CAT_PROFILE] += cat_text;
        a.built[DEV_CAT_PROFILE] = true;
    }
    // The stored value is cut at 2047 bytes, and the brace test below then usually rejects a cut
    // one: a 3000-byte object loses its closing brace. It checks only the two ends and does not
    // parse the JSON.
    const std::string st = setting(d, "radio_self_test", 2047);
    if (st.size() >= 2 && st.front() == '{' && st.back() == '}') {
        raw[DEV_SELF_TEST] = st;
        a.built[DEV_SELF_TEST] = true;
    }
    a.built[DEV_DAEMON_LOG] = daemon_log_text(&raw[DEV_DAEMON_LOG]);
    raw[DEV_DEVICE_INFO] = device_info_text(d);
    a.built[DEV_DEVICE_INFO] = true;
    // Fitting has the last word: an attachment that was gathered but that dev_text_fit turns down
    // counts as not built, and the preview lists it as missing.
    for (int i = 0; i < 4; i++)
        if (a.built[i]) a.built[i] = dev_text_fit(raw[i].data(), raw[i].size(), kLimits[i], &a.text[i]);
    return a;
}

// Under the mutex: keeps the ticked attachments that were built and makes the shown text.
void keep_locked(dev_report *r, attachments &a, const bool ticks[DEV_TICKS], int64_t now_s) {
    static const int kTick[4] = {DEV_TICK_CAT, DEV_TICK_SELF_TEST, DEV_TICK_DAEMON_LOG, DEV_TICK_DEVICE_INFO};
    // Entries left null stand for attachments that are not kept.
    const char *shown[4] = {};
    for (int i = 0; i < 4; i++) {
        r->has_kept[i] = a.built[i] && ticks[kTick[i]];
        // Moves the text out of a, so the caller can't use a.text afterwards. An attachment not
        // kept is cleared, or an earlier preview's text would linger here.
        r->kept[i] = r->has_kept[i] ? std::move(a.text[i]) : std::string();
        // Points into r->kept, not into a, whose string has just been moved from. The pointers
        // hold until dev_text_show below, as nothing changes kept in between.
        if (r->has_kept[i]) shown[i] = r->kept[i].c_str();
    }
    // The size is taken from the field because the ticks parameter is really a pointer, and its
    // sizeof would be that of a pointer.
    memcpy(r->ticks, ticks, sizeof r->ticks);
    r->preview_s = now_s;
    r->shown = dev_text_show(shown);
    r->has_shown = true;
}

// Appends one object and a comma. The caller turns the last comma into the closing bracket, so the
// comma must stay the final character.
void put_part(std::string *out, const char *id, bool offered, bool ticked, int64_t bytes,
              const std::string &words) {
    json_builder b;
    if (!json_builder_create(&b, 1200)) return;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "part_id", id);
    json_builder_add_bool(&b, "offered", offered);
    json_builder_add_bool(&b, "ticked", ticked);
    json_builder_add_int64(&b, "part_bytes", bytes);
    json_builder_add_string(&b, "part_words", words.c_str());
    json_builder_object_end(&b);
    if (const char *text = json_builder_finish(&b)) *out += std::string(text) + ",";
    json_builder_free(&b);
}

// Copies the name into a string before the local buffer goes out of scope.
std::string web_host() {
    char h[128];
    return zevra_build_web_host(h, sizeof h);
}

// Owns its request text, since the job runs after dev_report_send_at has returned. r is a plain
// pointer, so the dev_report has to outlive every posted job.
struct upload_job {
    dev_report *r;
    int seq;
    std::string request;
};

// The caller holds mu. Outcomes of older reports are dropped: if report 3 finishes after report 4
// has become the newest, the status stays that of 4.
void set_outcome_locked(dev_report *r, int seq, const char *state, const char *error) {
    if (r->newest != seq) return;
    text_copy(r->state, sizeof r->state, state);
    text_copy(r->error, sizeof r->error, error);
}

// Runs on the inet worker and holds no lock during the request, so previews and status queries are
// not blocked for up to the timeout.
void job_run(void *data) {
    auto *j = static_cast<upload_job *>(data);
    const std::string url = std::string(zevra_build_project_mailserver_url()) + "/api";
    fetch_request req{};
    req.method = "POST";
    // req borrows the url and body pointers; both strings live until fetcher_do has returned.
    req.url = url.c_str();
    req.headers_json = "{\"Content-Type\":\"application/json\"}";
    req.timeout_s = 60;
    req.body = j->request.data();
    req.body_len = j->request.size();
    req.max_bytes = 8192;
    fetch_result res{};
    fetcher_do(&res, &req);
    // The reply's code is a heap string, copied and freed at once. It stays empty without a body
    // or a real HTTP status, and the generic refusal text then applies.
    char *code_text = res.status > 0 && res.body ? json_get_string(res.body, "code") : nullptr;
    const std::string code = code_text ? code_text : "";
    free(code_text);
    std::string error;
    // Only status 200 is success. A negative status means no HTTP answer came, so the fetcher's
    // own error is shown; otherwise the server's code picks the wording.
    if (res.status != 200) {
        if (res.status < 0)
            error = res.error && res.error[0] ? res.error : "no connection";
        else if (code == "too_many_dev_reports")
            error = "too many reports from here today; try tomorrow";
        else if (code == "devbox_off")
            error = "the project's development mailbox is not set up yet";
        else if (code == "too_large")
            error = "the report is too large for the server";
        else
            error = "the mail server refused it";
    }
    {
        // Locked just for storing the outcome; the log line below is written after the release.
        platform_lock hold(j->r->mu);
        set_outcome_locked(j->r, j->seq, res.status == 200 ? "sent" : "failed", error.c_str());
    }
    const log_kv kv[] = {log_kv_i32("seq", j->seq), log_kv_i32("http_status", res.status),
                         log_kv_str("code", code.c_str())};
    log_write_kv(res.status == 200 ? LOG_INFO : LOG_WARN, LOG_CAT_INET, "dev_report_upload", kv, 3);
    // Comes last because res.status is still read above; the error text had already been copied
    // into a string.
    fetcher_result_free(&res);
}

void job_free(void *data) { delete static_cast<upload_job *>(data); }

// Returns false so that a caller can set the message and leave in one statement.
bool fail(char *error, size_t size, const char *text) {
    text_copy(error, size, text);
    return false;
}

}  // namespace

// Returns null when the memory or the mutex can't be had. The other functions here accept that
// null.
dev_report *dev_report_create(zevrad_daemon *d) {
    auto *r = new (std::nothrow) dev_report;
    if (!r) return nullptr;
    r->d = d;
    r->mu = platform_mutex_create();
    if (!r->mu) {
        delete r;
        return nullptr;
    }
    return r;
}

// Call it only when no upload job is left, because job_run locks r->mu when it finishes.
void dev_report_destroy(dev_report *r) {
    if (!r) return;
    platform_mutex_destroy(r->mu);
    delete r;
}

// Replaces the previous preview and adds its fields to b, which must have an object open. A null r
// adds nothing.
void dev_report_preview(dev_report *r, const bool ticks[DEV_TICKS], const char *cat_text,
                        const char *cat_name, json_builder *b) {
    if (!r) return;
    telemetry_state *t = r->d ? r->d->telemetry : nullptr;
    const bool sends = !zevra_build_is_release() && !sim_air(r->d);
    std::string tel_parts;
    if (sends && telemetry_dev_can_snapshot(t)) {
        telemetry_choices c;
        c.journal = ticks[DEV_TICK_JOURNAL];
        c.audio = ticks[DEV_TICK_AUDIO];
        // The self test travels as a mail attachment, so it is not asked of telemetry as well.
        c.self_test = false;
        tel_parts = telemetry_dev_parts(t, c);
    }
    attachments a = build_attachments(r->d, cat_text, cat_name);
    bool built[4];
    int64_t bytes[4];
    bool kept[4];
    int64_t attach_bytes;
    {
        // Flags and sizes are copied while locked, because another preview can replace r->kept as
        // soon as the lock is released.
        platform_lock hold(r->mu);
        for (int i = 0; i < 4; i++) built[i] = a.built[i];
        keep_locked(r, a, ticks, platform_wall_ms() / 1000);
        for (int i = 0; i < 4; i++) {
            kept[i] = r->has_kept[i];
            bytes[i] = static_cast<int64_t>(r->kept[i].size());
        }
        // The caller has to hand this number back as expect_bytes: after a preview of 5210 bytes,
        // a send with 5210 matches and one with any other non-negative number is refused.
        attach_bytes = static_cast<int64_t>(r->shown.size());
    }
    std::string words;
    if (sends) {
        words = std::string(
                    "This is a development build: it sends nothing by itself except its development "
                    "telemetry, if you accepted its notice. This one report goes now, over the internet, to "
                    "the project's development mailbox ") +
                zevra_build_dev_mailbox() +
                " on the project's mail server, kept apart from the release stations' reports, because you "
                "send it.";
        // Said only when the telemetry parts are really on offer; a tick alone does not promise a
        // snapshot.
        if ((ticks[DEV_TICK_JOURNAL] || ticks[DEV_TICK_AUDIO]) && !tel_parts.empty())
            words +=
                " The ticked journal and recorded audio go as one snapshot to the development telemetry on " +
                web_host() + ", kept apart from release telemetry, and the mail names the snapshot.";
        words += " Nothing else is sent.";
    } else {
        words =
            "This station runs on the simulated air, and a development build sends nothing from there. Send "
            "the "
            "report by Zevra mail instead.";
    }
    json_builder_add_string(b, "report_route", sends ? "dev_direct" : "refused");
    json_builder_add_bool(b, "route_sends", sends);
    json_builder_add_bool(b, "uploads_now", sends);
    json_builder_add_string(b, "route_words", words.c_str());

    std::string items = "[";
    put_part(
        &items, "snapshot", true, true, 0,
        "Always sent: your note; this build (version, git hash when it has one, platform); a development "
        "installation id (random, made on your first report here, nothing to do with a release); your "
        "callsign; the time. It is a mail with the subject \"Zevra dev report: ...\".");
    // tel_parts is pasted in as it is, so it must hold objects that each end in a comma, like
    // those of put_part. Without it both telemetry rows are listed as not offered, with the first
    // reason in the chain that applies.
    if (!tel_parts.empty()) {
        items += tel_parts;
    } else {
        // The one reason that holds, as About shows it (state and notice).
        const char *w = !telemetry_is_dev(t)
                            ? "This station runs on the simulated air: a development build records "
                              "nothing there."
                        : !telemetry_can_report(t)
                            ? "Telemetry is off, so this station has no journal or recorded audio to send. "
                              "Turn telemetry on in Settings."
                        : telemetry_waits_for_notice(t)
                            ? "Telemetry is on, but records nothing until the pre-release notice is "
                              "accepted, so this station has no journal or recorded audio to send. Accept it "
                              "in About > Pre-release notice."
                            : "Telemetry is still starting, so this station has no journal or recorded audio "
                              "to send yet: try again in a minute.";
        put_part(&items, "journal", false, false, 0, w);
        put_part(&items, "audio", false, false, 0, w);
    }
    // Display order, which differs from the index order: device info comes before the log. missing
    // is shown when the attachment was not built.
    static const struct {
        int index;
        const char *id;
        const char *missing;
    } kOrder[] = {
        {DEV_CAT_PROFILE, "cat_profile",
         "No rig test: Settings > Radio > Profile radio CAT control writes one."},
        {DEV_SELF_TEST, "self_test", "No radio self test result: none has been run on this station."},
        {DEV_DEVICE_INFO, "device_info", "Nothing could be read."},
        {DEV_DAEMON_LOG, "daemon_log", "No log file: this daemon writes none."},
    };
    for (const auto &p : kOrder) {
        if (!built[p.index]) {
            put_part(&items, p.id, false, false, 0, p.missing);
            continue;
        }
        // Built but unticked parts are still offered, with 0 bytes and "not ticked"; a kept one of
        // 812 bytes reads "812 bytes when sent".
        const std::string when = kept[p.index]
                                     ? cmd_format("%lld bytes", static_cast<long long>(bytes[p.index]))
                                     : std::string("not ticked");
        put_part(&items, p.id, true, kept[p.index], kept[p.index] ? bytes[p.index] : 0,
                 cmd_format("%s (%s when sent; the full text is shown below the preview).",
                            dev_text_title(p.index), when.c_str()));
    }
    // Overwrites the comma after the last object, which makes the list valid JSON.
    items.back() = ']';
    json_builder_add_raw(b, "attachments", items.c_str());
    json_builder_add_int64(b, "attach_bytes", attach_bytes);
}

// Returns a copy made under the lock, so a later preview can't change the text in the caller's
// hands.
std::string dev_report_shown_text(dev_report *r) {
    if (!r) return "";
    platform_lock hold(r->mu);
    return r->shown;
}

bool dev_report_send(dev_report *r, const char *note, const bool ticks[DEV_TICKS], int64_t expect_bytes,
                     const char *cat_text, const char *cat_name, int *report_no, char *error, size_t size) {
    return dev_report_send_at(r, platform_wall_ms() / 1000, note, ticks, expect_bytes, cat_text, cat_name,
                              report_no, error, size);
}

// The time is a parameter, so the age check and the time in the mail use the same instant. True
// means the upload was queued, not that it arrived; dev_report_status_json tells the rest.
bool dev_report_send_at(dev_report *r, int64_t now_s, const char *note, const bool ticks[DEV_TICKS],
                        int64_t expect_bytes, const char *cat_text, const char *cat_name, int *report_no,
                        char *error, size_t size) {
    // Cleared first, so a failed send leaves 0 and not an old number.
    if (report_no) *report_no = 0;
    if (!r) return fail(error, size, "out of memory");
    if (zevra_build_is_release() || sim_air(r->d))
        return fail(error, size,
                    "a development build on the simulated air sends nothing: send it by Zevra mail");
    attachments fresh;
    // A negative expect_bytes means that no preview was shown, so the attachments are gathered
    // now. Otherwise cat_text and cat_name go unused and the kept text is sent.
    if (expect_bytes < 0) fresh = build_attachments(r->d, cat_text, cat_name);
    std::string shown, install_id;
    bool cat_kept;
    int seq;
    {
        platform_lock hold(r->mu);
        if (expect_bytes < 0) {
            // Acts as a preview made this instant, so the checks below hold: same ticks, age 0 and
            // the size just measured.
            keep_locked(r, fresh, ticks, now_s);
            expect_bytes = static_cast<int64_t>(r->shown.size());
        }
        // Requires a preview with the same ticks and the same size, no older than
        // DEV_PREVIEW_MAX_AGE_S; an age equal to the limit still passes.
        if (!r->has_shown || memcmp(r->ticks, ticks, sizeof r->ticks) != 0 ||
            now_s - r->preview_s > DEV_PREVIEW_MAX_AGE_S ||
            expect_bytes != static_cast<int64_t>(r->shown.size()))
            return fail(error, size, kWrongAttachments);
        // Done under the lock, so two first sends can't each make up an id.
        if (strlen(r->install_id) != 32) {
            // The cap of 64 lets a value that is too long show itself: one of 40 characters stays
            // 40 and is rejected, while a cap of 32 would have cut it to a seeming match.
            const std::string stored = setting(r->d, "devfb.install_id", 64);
            if (stored.size() == 32) {
                text_copy(r->install_id, sizeof r->install_id, stored.c_str());
            } else {
                uint8_t id[16];
                if (platform_random_bytes(id, sizeof id) != 0) memset(id, 0x5A, sizeof id);
                // Each step writes two digits and a NUL that the next step overwrites. The last
                // starts at offset 30 and puts its NUL at 32, the end of the 33-byte field.
                for (int i = 0; i < 16; i++) snprintf(r->install_id + 2 * i, 3, "%02x", id[i]);
                if (r->d && r->d->store)
                    station_manager_setting_set(r->d->store, "devfb.install_id", r->install_id);
            }
        }
        seq = ++r->counter;
        // Copies taken with the number, so a preview that arrives during the rest of the send does
        // not alter this report.
        shown = r->shown;
        install_id = r->install_id;
        cat_kept = r->has_kept[DEV_CAT_PROFILE];
    }
    telemetry_state *t = r->d ? r->d->telemetry : nullptr;
    std::string ref;
    int snapshot = -1;
    // The snapshot comes before the mail because the mail quotes its reference. If it can't be
    // saved, the mail still goes and says so.
    if ((ticks[DEV_TICK_JOURNAL] || ticks[DEV_TICK_AUDIO]) && telemetry_dev_can_snapshot(t)) {
        telemetry_hand_request hr;
        hr.note = note && note[0] ? note : "(report from a development build; see the mail)";
        hr.choices.journal = ticks[DEV_TICK_JOURNAL];
        hr.choices.audio = ticks[DEV_TICK_AUDIO];
        hr.choices.self_test = false;
        snapshot = telemetry_report_by_hand(t, &hr, nullptr);
        char id[33];
        telemetry_install_id(t, id);
        // Snapshot 42 becomes the telemetry id, a slash and 00000042. That id is telemetry's own,
        // not the install_id of this report.
        ref = snapshot >= 0 ? cmd_format("%s/%08ld", id, static_cast<long>(snapshot))
                            : "none (the snapshot could not be saved)";
    }
    const zevrad_identity who = zevrad_identity_get(r->d);
    char sent[40];
    const time_t now = static_cast<time_t>(now_s);
    struct tm tm {};
    gmtime_r(&now, &tm);
    strftime(sent, sizeof sent, "%Y-%m-%d %H:%M:%S UTC", &tm);
    // Holds pointers to the locals above, which must stay unchanged until dev_text_mail has
    // written the body.
    const dev_mail_header h = {zevra_build_dev_git(),
                               zevra_build_platform_tag(),
                               zevra_build_version(),
                               who.callsign,
                               install_id.c_str(),
                               ref.c_str(),
                               sent};
    std::string body;
    if (!dev_text_mail(h, note, shown.c_str(), &body)) {
        snprintf(error, size, "the report is too large for one mail (over %u KB)", 88u);
        return false;
    }
    json_builder b;
    if (!json_builder_create(&b, body.size() + 1024)) return fail(error, size, "out of memory");
    json_builder_object_start(&b);
    json_builder_add_string(&b, "command", "dev_report");
    json_builder_add_string(&b, "to", zevra_build_dev_mailbox());
    json_builder_add_string(&b, "type", cat_kept ? "CAT profile report" : "feedback");
    json_builder_add_string(&b, "from", who.callsign);
    json_builder_add_int64(&b, "req_id", seq);
    json_builder_add_string(&b, "body", body.c_str());
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    // The job copies text, which belongs to the builder, so it has to be made before
    // json_builder_free.
    auto *job = text ? new (std::nothrow) upload_job{r, seq, text} : nullptr;
    json_builder_free(&b);
    if (!job) return fail(error, size, "out of memory");
    {
        platform_lock hold(r->mu);
        // Set before posting, because the worker may finish before inet_worker_post returns. Done
        // later, this would overwrite "sent" with "sending", and job_run would find another newest
        // and drop its outcome.
        r->newest = seq;
        r->newest_snapshot = snapshot;
        text_copy(r->state, sizeof r->state, "sending");
        r->error[0] = '\0';
    }
    if (!r->d || !inet_worker_post(r->d->inet, job_run, job_free, job)) {
        // When posting fails the job still belongs to this function; after a successful post it
        // must not be touched here.
        delete job;
        platform_lock hold(r->mu);
        set_outcome_locked(r, seq, "failed", "the upload could not be started");
        return fail(error, size, "the upload could not be started");
    }
    if (report_no) *report_no = seq;
    return true;
}

// Combines the mail's outcome with that of its telemetry snapshot, so "sent" is not reported while
// the snapshot is still on its way. A null r gives number 0 and empty texts.
void dev_report_status_json(dev_report *r, json_builder *b, int tel_report_seq, const char *tel_report_state,
                            const char *tel_report_error) {
    int seq = 0;
    std::string state, error;
    int snapshot = -1;
    if (r) {
        platform_lock hold(r->mu);
        seq = r->newest;
        state = r->state;
        error = r->error;
        snapshot = r->newest_snapshot;
    }
    const std::string tel_state = tel_report_state ? tel_report_state : "";
    // The telemetry state counts only if it concerns this very snapshot. With snapshot 42 and
    // tel_report_seq 42, "retrying" turns "sent" into "sending"; with tel_report_seq 43 the mail's
    // own "sent" stands.
    if (state == "sent" && snapshot >= 0 && snapshot == tel_report_seq && !tel_state.empty()) {
        if (tel_state == "sending" || tel_state == "retrying") {
            // Changes only the local copy, so a later query can still arrive at "sent".
            state = "sending";
        } else if (tel_state != "sent") {
            state = "failed";
            error = "the mail went, but its telemetry snapshot did not (" + tel_state +
                    "): " + (tel_report_error && tel_report_error[0] ? tel_report_error : "see the log");
        }
    }
    json_builder_add_int64(b, "report_seq", seq);
    json_builder_add_string(b, "report_state", state.c_str());
    json_builder_add_string(b, "report_error", error.c_str());
}
