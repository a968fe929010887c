/*
 * Compares the station's clock with this computer's and corrects the station when the rules
 * permit. A status answer stores the station's time beside the device time at which it came; a
 * tick extends that pair to now, corrects the device side by the last internet check, and lets
 * stl_auto_decide and stl_disagree choose between sending a time, raising a notice and doing
 * nothing. The internet check is shared by the process in g_net and g_child: nt_request starts a
 * child and a later tick collects it. A sent time ends in on_set_resp, which updates the view.
 */
#include "client/models/station_clock.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/model_answers.h"
#include "client/models/notify.h"
#include "common/json.h"
#include "common/text.h"
#include "common/version.h"

#ifndef ZEVRA_TIME_CHECK_CURL
#define ZEVRA_TIME_CHECK_CURL "/usr/bin/curl"
#endif
#ifndef ZEVRA_TIME_CHECK_URL
#define ZEVRA_TIME_CHECK_URL ""
#endif

namespace {

// The station's times and offsets in ms: the last ms of the year 9999 at most (and, for the
// offsets and steps, as far below zero), so the sums and differences the watch makes cannot
// overflow whatever a station reports.
constexpr int64_t CLOCK_MS_MAX = 253402300799999;

int64_t clock_ms_member(const char *answer, const char *key, int64_t lo) {
    return model_value_in(json_member(answer, key), 0, lo, CLOCK_MS_MAX);
}

// busy means a child is running. ok means a check has succeeded, and it stays true with its offset
// when a later check fails. requested_at also counts attempts that did not start, which spaces out
// retries.
struct net_time_state {
    bool busy;
    bool ok;
    double started_at;
    double checked_at;
    double requested_at;
    bool requested;
    int64_t offset_ms;
    int64_t uncertainty_ms;
    char how[48];
};

net_time_state g_net{};
char g_header_path[600] = {};
client_child g_child;
bool g_off = false;
std::string g_curl = ZEVRA_TIME_CHECK_CURL;
std::string g_url = ZEVRA_TIME_CHECK_URL;

const char *check_url() { return g_url.empty() ? zevra_build_update_base_url() : g_url.c_str(); }

struct set_request {
    client_state *cs;
    bool announce;
    bool by_operator;
    int64_t unix_ms;
    char time_source[12];
};

bool connected(const client_state *cs) { return cs && cs->link_state == 3; }

void station_key(const client_state *cs, char *key, size_t size) {
    std::snprintf(key, size, "%s:%u", cs->host, unsigned(cs->port));
}

void on_set_resp(const char *answer, const char *err, void *user) {
    set_request *r = static_cast<set_request *>(user);
    client_state *cs = r->cs;
    station_time_view *v = cs ? cs->clock : nullptr;
    if (v) {
        v->set_pending = false;
        if (err) {
            if (!r->by_operator) v->auto_failed = true;
            text_copy(v->status_text, sizeof v->status_text, err);
            char code[40] = {};
            if (answer) json_get_string_key_strict(answer, "code", code, sizeof code);
            // The operator hears of any failure. An automatic set raises a toast only when the
            // reply gave a code other than insufficient_role; otherwise the failure shows in
            // status_text alone.
            if (r->by_operator || (code[0] && std::strcmp(code, "insufficient_role") != 0))
                np_toast(34, 3, err, "settings");
        } else {
            const int64_t step = answer ? clock_ms_member(answer, "step_ms", -CLOCK_MS_MAX) : 0;
            char sentence[160];
            stl_notice_text_src(step, r->time_source, sentence, sizeof sentence);
            v->station_ms = r->unix_ms;
            v->at_device_ms = nt_device_ms();
            text_copy(v->status_text, sizeof v->status_text, sentence);
            v->set_ok = true;
            if (r->announce || r->by_operator) np_toast(33, 0, sentence, "settings");
        }
    }
    delete r;
}

void send_set_to(client_state *cs, int64_t unix_ms, const char *source, int64_t uncertainty, bool announce,
                 bool by_operator) {
    char args[192];
    std::snprintf(args, sizeof args, "{\"unix_ms\":%lld,\"time_source\":\"%s\",\"uncertainty_ms\":%lld,\"by_operator\":%s}",
                  static_cast<long long>(unix_ms), source, static_cast<long long>(uncertainty),
                  by_operator ? "true" : "false");
    set_request *r = new (std::nothrow) set_request{cs, announce, by_operator, unix_ms, {}};
    if (!r) return;
    text_copy(r->time_source, sizeof r->time_source, source);
    cs->clock->set_pending = true;
    // The flag is raised before the call and dropped again if the call is refused, and the request
    // is then freed here. Once the call is accepted, the request belongs to on_set_resp, which
    // deletes it on success and failure alike.
    if (zevra_client_call(cs->link, "set_station_time", args, on_set_resp, r) != 0) {
        cs->clock->set_pending = false;
        delete r;
    }
}

void send_set(client_state *cs, double ui_time, bool announce, bool by_operator) {
    int64_t offset = 0, unc = 0;
    // An internet check up to 30 minutes old is preferred: a device time of 1,000,000 ms with an
    // offset of 2,500 is sent as 1,002,500 and marked internet. Otherwise the device's own time
    // goes out, marked device.
    if (nt_checked(ui_time, 1800, &offset, &unc))
        send_set_to(cs, nt_device_ms() + offset, "internet", unc, announce, by_operator);
    else
        send_set_to(cs, nt_device_ms(), "device", 0, announce, by_operator);
}

void nt_tick(double ui_time) {
    if (!g_net.busy) return;
    if (client_child_alive(&g_child)) {
        // curl is told to give up after 8 s; this limit catches a child that hangs beyond that,
        // which would otherwise keep busy set and block later checks.
        if (ui_time - g_net.started_at > 20.0) {
            client_stop_child(&g_child);
            g_net.busy = false;
            std::fprintf(stderr, "[clock] the time check did not end in 20 s; stopped\n");
        }
        return;
    }
    g_net.busy = false;
    int code = -1;
    client_child_exit_status(&g_child, &code);
    client_close_child(&g_child);
    std::string text;
    if (FILE *f = std::fopen(g_header_path, "rb")) {
        char buf[4096];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        text.assign(buf, n);
    }
    unlink(g_header_path);
    int64_t date = 0;
    if (code != 0 || text.empty() || !stl_parse_http_date(text.c_str(), &date)) {
        // A check that gave no time (a machine without the internet, most often) is no fault of
        // the client's: the Time window says this computer's clock is used unchecked, and the
        // terminal the client was started from is left quiet.
        return;
    }
    const int64_t device = nt_device_ms();
    // The round trip runs from the start of the child to the frame that saw it end, so it includes
    // process start and polling delay: 10.0 s to 10.4 s gives about 400 ms.
    const int64_t rt = static_cast<int64_t>((ui_time - g_net.started_at) * 1000.0);
    stl_offset_from_date(date, rt, device, &g_net.offset_ms, &g_net.uncertainty_ms);
    g_net.checked_at = ui_time;
    g_net.ok = true;
    text_copy(g_net.how, sizeof g_net.how, zevra_build_update_base_url());
}

}  // namespace

station_time_view *station_clock_create() { return new (std::nothrow) station_time_view; }

void station_clock_destroy(station_time_view *v) { delete v; }

void station_clock_set_check(const char *curl_path, const char *url) {
    g_curl = curl_path && curl_path[0] ? curl_path : ZEVRA_TIME_CHECK_CURL;
    g_url = url && url[0] ? url : ZEVRA_TIME_CHECK_URL;
}

void station_time_on_status(client_state *cs, const char *a) {
    if (!cs || !cs->clock || !a) return;
    const int64_t t = clock_ms_member(a, "station_time_ms", 0);
    if (t <= 0) return;
    station_time_view *v = cs->clock;
    v->known = true;
    v->station_ms = t;
    v->at_device_ms = nt_device_ms();
    v->own_source = json_get_bool(a, "time_own_source", 0) == 1;
    v->offset_ms = clock_ms_member(a, "time_offset_ms", -CLOCK_MS_MAX);
    v->os_stepped = json_get_bool(a, "time_os_stepped", 0) == 1;
    char *by = json_get_string(a, "time_set_by");
    text_copy(v->set_by, sizeof v->set_by, by ? by : "none");
    std::free(by);
}

int64_t station_time_station_now(const client_state *cs) {
    if (!cs || !cs->clock || !cs->clock->known) return 0;
    return cs->clock->station_ms + (nt_device_ms() - cs->clock->at_device_ms);
}

int64_t station_time_device_now(double ui_time, bool *checked) {
    int64_t offset = 0;
    const bool ok = nt_checked(ui_time, 1800, &offset, nullptr);
    if (checked) *checked = ok;
    return nt_device_ms() + (ok ? offset : 0);
}

void station_time_tick(client_state *cs, double ui_time) {
    // Polled ahead of the guards, so a running check is collected even without a station.
    nt_tick(ui_time);
    if (!cs || !cs->clock) return;
    station_time_view *v = cs->clock;
    // A new session forgets what the last one learned, which lets the automatic set and the notice
    // happen again. left_note is kept: it names the station by host and port and so outlives a
    // reconnection.
    if (cs->session_id != v->session_seen) {
        v->session_seen = cs->session_id;
        v->auto_tried = v->known = v->auto_failed = v->set_pending = v->dialog_open = v->dialog_asked = v->notified = false;
        v->status_text[0] = 0;
        v->disagree = false;
        return;
    }
    if (!connected(cs) || !v->known) {
        v->disagree = false;
        return;
    }
    // Renewed after 9 minutes although a check counts for 30, so a few failed attempts do not yet
    // make the clock unchecked.
    if (!v->own_source) nt_request(ui_time, 540);
    int64_t offset = 0;
    const bool checked = nt_checked(ui_time, 1800, &offset, nullptr);
    const int64_t device = nt_device_ms() + (checked ? offset : 0);
    // Positive when the station is ahead. The present device time cancels out: a station time of
    // 5,000 stored at device time 7,000, with an offset of 500, gives -2,500 at whatever moment it
    // is worked out.
    const int64_t diff = station_time_station_now(cs) - device;
    const clock_auto_facts f{true, v->known, checked, v->own_source, diff, v->auto_tried, ui_time - v->auto_at,
                             v->auto_failed};
    const int decision = stl_auto_decide(&f);
    // A difference is not reported while a correction is about to go out or awaits its reply. The
    // next line adds the wait for a running check when none is valid yet, since the device clock
    // may be the wrong one.
    bool suppress = decision == 1 || v->set_pending;
    if (!suppress && !v->own_source && !checked) suppress = nt_busy();
    v->disagree = stl_disagree(diff, suppress);
    if (!v->disagree) v->dialog_open = false;
    if (v->disagree && !v->notified) {
        char key[96];
        station_key(cs, key, sizeof key);
        // A difference the operator chose to leave raises no notice. notified then stays false, so
        // the difference is judged again each frame and can still be reported once the note no
        // longer covers it.
        if (!stl_left_covers(&v->left_note, key, diff)) {
            v->dialog_open = v->notified = true;
            char span[64], text[160];
            stl_span_text(diff, span, sizeof span);
            std::snprintf(text, sizeof text, "The station's clock and this computer's differ by %s.", span);
            np_toast(23, 2, text, "station_clock");
        }
    }
    if (v->set_pending || decision == 0) return;
    v->auto_tried = true;
    v->auto_at = ui_time;
    send_set(cs, ui_time, decision == 1, false);
}

void station_time_set_now(client_state *cs, double ui_time) {
    if (!connected(cs) || !cs->clock || cs->clock->set_pending) return;
    // The check started here cannot finish inside this call, so the time sent rests on an earlier
    // check or on the device clock.
    nt_request(ui_time, 300);
    send_set(cs, ui_time, false, true);
}

void station_time_set_entered(client_state *cs, int64_t unix_ms) {
    if (!connected(cs) || !cs->clock || cs->clock->set_pending) return;
    send_set_to(cs, unix_ms, "operator", 0, false, true);
}

void station_time_leave_it(client_state *cs, int64_t diff_ms) {
    if (!cs || !cs->clock) return;
    char key[96];
    station_key(cs, key, sizeof key);
    stl_left_note(&cs->clock->left_note, key, diff_ms);
}

void nt_set_off(bool off) {
    g_off = off;
    if (off) nt_reset();
}

bool nt_off() { return g_off; }

void nt_request(double ui_time, double max_age_s) {
    if (g_off || g_net.busy) return;
    if (g_net.ok && ui_time - g_net.checked_at < max_age_s) return;
    if (g_net.requested && ui_time - g_net.requested_at < 60) return;
    g_net.requested = true;
    // Noted before the address and the child are tried, so a failed start also waits 60 s before
    // the next attempt.
    g_net.requested_at = ui_time;
    std::snprintf(g_header_path, sizeof g_header_path, "%s/nettime.hdr", client_data_subdir("tmp"));
    // An old header left here could be read as the answer of a check that wrote none.
    unlink(g_header_path);
    g_net.started_at = ui_time;
    g_child = client_child{};
    const std::string url = check_url();
    if (url.rfind("https://", 0) != 0) {
        std::fprintf(stderr, "[clock] the time check address is not https: %s\n", url.c_str());
        return;
    }
    // Quiet: a failure is told through the client's log when the check ends, not on curl's own stderr.
    const char *args[] = {"curl", "-s", "-I", "--max-time", "8", "-D", g_header_path, "-o", "/dev/null", url.c_str(),
                          nullptr};
    if (client_spawn_child(g_curl.c_str(), args, &g_child) != 0) {
        std::fprintf(stderr, "[clock] could not start the time check (%s): %s\n", g_curl.c_str(), client_last_error());
        return;
    }
    g_net.busy = true;
}

bool nt_checked(double ui_time, double max_age_s, int64_t *offset, int64_t *uncertainty) {
    if (!g_net.ok || ui_time - g_net.checked_at > max_age_s) return false;
    if (offset) *offset = g_net.offset_ms;
    if (uncertainty) *uncertainty = g_net.uncertainty_ms;
    return true;
}

bool nt_busy() { return g_net.busy; }

const char *nt_how() { return g_net.ok ? g_net.how : ""; }

void nt_reset() {
    // Stopped first, since clearing busy would leave a running child that nt_tick no longer looks
    // at.
    if (g_net.busy) client_stop_child(&g_child);
    g_net = net_time_state{};
    g_child = client_child{};
}

void station_time_dialog_ask(station_time_view *v) {
    if (!v) return;
    v->dialog_open = true;
    v->dialog_asked = true;
}

void station_time_dialog_closed(station_time_view *v) {
    if (!v) return;
    // notified is left alone, so closing the dialog does not make the watch raise it again in this
    // session.
    v->dialog_open = false;
    v->dialog_asked = false;
}
