// Telemetry consent, identity, folders, routes, banner, status and the state feed.
#include "daemon/release/telemetry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/audio/audio_diag.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/msc_config.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_status.h"
#include "daemon/nets/nets.h"
#include "daemon/release/dev_report.h"
#include "daemon/release/tel_internal.h"
#include "daemon/release/tel_state.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_settings.h"

namespace {

bool env_loopback() { return getenv("MULTI_LOOPBACK_ADDR") != nullptr; }

std::string host() {
    char h[128];
    return zevra_build_web_host(h, sizeof h);
}

std::string long_notice(bool dev) {
    if (dev)
        return "This development build reports to the project's development telemetry on " + host() +
               ", kept apart from the release stations' telemetry: your computer (system, memory, processor), "
               "Zevra as a running program, your settings (passwords and keys removed), everything this station "
               "hears and sends, including message text, its event log, and a rolling recording of the station's "
               "audio when you attach it to a report. Turn it off with --no-telemetry or in Settings.";
    return "This pre-release of Zevra reports to " + host() +
           ": your computer (system, memory, processor), Zevra as a running program, your settings (passwords and "
           "keys removed), everything this station hears and sends, including message text, and its event log. "
           "This lets us find bugs you may never notice. Turn it off with --no-telemetry or in Settings.";
}

}  // namespace

const char *telemetry_off_warning(bool dev) {
    return dev ? "Telemetry is off. Without it the project cannot see what happened on this development station; "
                 "a report you send still carries what you tick."
               : "Telemetry is off. Without it we cannot see what happened on your station, so problem reports "
                 "from this station will go unanswered.";
}

namespace {

std::string blocking_text(bool dev) {
    if (dev)
        return "This development build reports this station's activity (messages included) and system info to the "
               "project's development telemetry on " + host() +
               ", kept apart from the release stations'. Accept or turn off in Settings.";
    return "Zevra pre-release reports this station's activity (messages included) and system info to " + host() +
           ". Accept or turn off in Settings.";
}

station_manager *store_of(telemetry_state *t) { return t && t->daemon ? t->daemon->store : nullptr; }

bool setting(telemetry_state *t, const char *key, char *buf, size_t size) {
    buf[0] = '\0';
    return station_manager_setting_get(store_of(t), key, buf, size);
}

int64_t setting_i64(telemetry_state *t, const char *key, int64_t def) {
    char buf[32];
    if (!setting(t, key, buf, sizeof buf) || !buf[0]) return def;
    return strtoll(buf, nullptr, 10);
}

void store_text(telemetry_state *t, const char *key, const char *value) {
    if (store_of(t)) station_manager_setting_set(store_of(t), key, value);
}

bool is_hex(const char *s, size_t n) {
    if (strlen(s) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!strchr("0123456789abcdef", s[i])) return false;
    return true;
}

void hex_of(const uint8_t *p, size_t n, char *out) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = hex[p[i] >> 4];
        out[2 * i + 1] = hex[p[i] & 15];
    }
    out[2 * n] = '\0';
}

// The install id (plain) and the upload secret (sealed at rest); both made anew unless both are
// well formed.
void load_identity(telemetry_state *t) {
    station_manager *sm = store_of(t);
    char id[64];
    setting(t, "telemetry.install_id", id, sizeof id);
    std::vector<uint8_t> secret;
    bool have_secret = sm && msc_secret_get(sm, "telemetry.upload_secret", &secret);
    std::string secret_text(secret.begin(), secret.end());
    if (is_hex(id, 32) && have_secret && is_hex(secret_text.c_str(), 64)) {
        memcpy(t->install_id, id, 33);
        memcpy(t->upload_secret, secret_text.c_str(), 65);
        return;
    }
    uint8_t draw[48];
    if (platform_random_bytes(draw, sizeof draw) != 0) return;
    hex_of(draw, 16, t->install_id);
    hex_of(draw + 16, 32, t->upload_secret);
    memset(draw, 0, sizeof draw);
    store_text(t, "telemetry.install_id", t->install_id);
    if (sm && !msc_secret_set(sm, "telemetry.upload_secret", reinterpret_cast<const uint8_t *>(t->upload_secret), 64))
        log_write(LOG_WARN, LOG_CAT_GENERAL, "telemetry: the upload secret could not be sealed; uploads wait");
}

// The folder of the database the daemon opens, resolved.
std::string db_folder(const zevrad_daemon *d) {
    std::string path = d && d->config.db_path[0] ? d->config.db_path : "zevra.db";
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real)) return real;
    return folder;
}

void notice_update(telemetry_state *t) {
    if (!t || t->exempt || t->local_only || !t->daemon) return;
    udp_server *s = control_plane_server(control_plane_of(t->daemon));
    if (!s) return;
    bool raise;
    {
        platform_lock hold(t->lock);
        raise = t->enabled && !t->acknowledged;
    }
    if (raise) udp_server_blocking_raise(s, "telemetry_notice", blocking_text(t->dev).c_str());
    else udp_server_blocking_clear(s, "telemetry_notice", nullptr);
}

void clip_upload(telemetry_state *t, bool on) {
    if (t->daemon && t->daemon->health) audio_health_set_clip_upload(t->daemon->health, on);
}

// The state feed's sample: written on the loop thread only.
tel_state g_feed_state;
uint64_t g_feed_outbox_ms = 0;
bool g_feed_outbox_done = false;

}  // namespace

void telemetry_feed_tick(zevrad_daemon *d) {
    telemetry_state *t = d ? d->telemetry : nullptr;
    event_loop *loop = d ? d->loop : nullptr;
    if (!t || t->exempt || !loop) return;
    tel_state &s = g_feed_state;
    el_status_view loop_view{};
    event_loop_status_read(loop, &loop_view);
    s.inhibited = loop_view.inhibited ? 1 : 0;
    s.inhibit_cause = static_cast<uint8_t>(loop_view.inhibit_setter);
    s.relay_configured = static_cast<uint8_t>(loop_view.relay_policy_stored);
    s.relay_effective = static_cast<uint8_t>(loop_view.relay_policy);
    snprintf(s.callsign, sizeof s.callsign, "%s", event_loop_callsign(loop));
    if (d->net) {
        net_named_view view;
        nets_published_view(d->net, &view);
        snprintf(s.net_name, sizeof s.net_name, "%s", view.net_name);
        snprintf(s.net_role, sizeof s.net_role, "%s",
                 view.role && strcmp(view.role, "net_control") == 0 ? "anchoring" : "silent");
    }
    audio_status as{};
    audio_thread_status(&as);
    snprintf(s.audio_in, sizeof s.audio_in, "%s", as.capture_name);
    snprintf(s.audio_out, sizeof s.audio_out, "%s", as.playback_name);
    snprintf(s.audio_backend, sizeof s.audio_backend, "%s", as.backend_name);
    s.audio_open = as.open ? 1 : 0;
    s.audio_reopens = static_cast<uint16_t>(as.reopens);
    if (d->rig) {
        rig_snapshot snap;
        rig_thread_snapshot(d->rig, &snap);
        s.rig_device_lost = snap.device_lost ? 1 : 0;
        char backend[24];
        rig_thread_backend_name(d->rig, backend, sizeof backend);
        snprintf(s.keying, sizeof s.keying, "%s/%s", backend, rig_key_tier_name(rig_thread_key_tier(d->rig)));
    } else {
        s.rig_device_lost = 0;
        snprintf(s.keying, sizeof s.keying, "none");
    }
    const uint64_t now = platform_raw_ms();
    if (!g_feed_outbox_done || now - g_feed_outbox_ms >= 15000) {
        for (int k = 0; k < 10; ++k) s.outbox[k] = station_manager_outbox_count(d->store, k);
        g_feed_outbox_ms = now;
        g_feed_outbox_done = true;
    }
    tel_state_box_publish(t->state_box, &s, platform_wall_ms(), 60000);
}

namespace {

void start_snapshot_job(void *data) {
    auto *t = static_cast<telemetry_state *>(data);
    platform_lock hold(t->lock);
    if (t->shut || !t->enabled) return;
    snapshot_locked(t, t->previous_run_unclean ? "start_after_unclean_exit" : "start", nullptr, SNAP_AUTO);
}

}  // namespace

void tel_setting_set_i64(telemetry_state *t, const char *key, int64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    store_text(t, key, buf);
}

bool tel_recording_locked(const telemetry_state *t) { return t->enabled && (t->acknowledged || t->local_only); }

int tel_report_route(bool exempt, bool sim_air, bool enabled, bool started, bool acknowledged) {
    if (exempt) return TEL_ROUTE_REFUSED_EXEMPT;
    if (sim_air && !enabled) return TEL_ROUTE_REFUSED_SIM_OFF;
    // Before the notice is accepted nothing is recorded: a report goes alone, as when off.
    if (enabled && !started && (acknowledged || sim_air)) return TEL_ROUTE_REFUSED_NOT_STARTED;
    if (sim_air) return TEL_ROUTE_LOCAL_ONLY;
    if (enabled && acknowledged) return TEL_ROUTE_WITH_WAITING;
    return TEL_ROUTE_ONLY_THIS;
}

bool tel_report_route_sends(int route) { return route >= 3 && route <= 5; }

const char *tel_report_route_name(int route) {
    switch (route) {
        case TEL_ROUTE_LOCAL_ONLY: return "local_only";
        case TEL_ROUTE_WITH_WAITING: return "with_waiting";
        case TEL_ROUTE_ONLY_THIS: return "only_this";
        default: return "refused";
    }
}

const char *tel_upload_path(bool dev) { return dev ? "/api/telemetry/v1/dev/upload" : "/api/telemetry/v1/upload"; }

bool tel_sim_air(bool loopback_var, bool sample_clock, bool loopback_hub) {
    return loopback_var || sample_clock || loopback_hub;
}

bool tel_auto_upload_allowed(bool local_only, bool enabled, bool acknowledged) {
    return enabled && acknowledged && !local_only;
}

void telemetry_early_begin(void) {
    if (!zevra_build_is_release() && tel_sim_air(env_loopback(), platform_sample_clock_enabled(), false)) return;
    if (!tel_early_make()) return;
    log_add_publish_sink(telemetry_log_sink);
}

telemetry_state *telemetry_create(zevrad_daemon *d, int option, bool accept) {
    if (!d) return nullptr;
    auto *t = new (std::nothrow) telemetry_state;
    if (!t) return nullptr;
    t->daemon = d;
    const bool sim = tel_sim_air(env_loopback(), platform_sample_clock_enabled(), false);
    if (zevra_build_is_release()) {
        t->local_only = sim;
    } else if (sim || d->config.loopback_hub[0]) {
        t->devfb = dev_report_create(d);
        t->exempt = true;
        t->exempt_reason = "development build";
        tel_early_discard();
        return t;
    } else {
        t->devfb = dev_report_create(d);
        t->dev = true;
    }
    t->lock = platform_mutex_create();
    t->journal_lock = platform_mutex_create();
    t->journal_buf = static_cast<char *>(malloc(TEL_JOURNAL_BYTES));
    t->journal_spare = static_cast<char *>(malloc(TEL_JOURNAL_BYTES));
    t->state_box = tel_state_box_create();
    if (!t->lock || !t->journal_lock || !t->journal_buf || !t->journal_spare || !t->state_box) {
        t->exempt = true;
        t->exempt_reason = "out of memory";
        tel_early_discard();
        return t;
    }
    char buf[16];
    auto read_consent = [&] {
        t->enabled = !(setting(t, "telemetry.enabled", buf, sizeof buf) && strcmp(buf, "0") == 0);
        t->acknowledged = setting(t, "telemetry.acknowledged", buf, sizeof buf) && strcmp(buf, "1") == 0;
    };
    read_consent();
    const bool recorded_before = tel_recording_locked(t);
    if (option == 0) store_text(t, "telemetry.enabled", "0");
    if (option == 1) store_text(t, "telemetry.enabled", "1");
    if (accept) store_text(t, "telemetry.acknowledged", "1");
    read_consent();
    load_identity(t);
    t->seq = static_cast<int32_t>(setting_i64(t, "telemetry.seq", 0));
    t->next_upload = static_cast<int32_t>(setting_i64(t, "telemetry.next_upload", 0));
    t->since_ms = setting_i64(t, "telemetry.since_ms", 0);
    // What happened before the operator's consent is no part of any record.
    if (t->since_ms < 1 || (!recorded_before && tel_recording_locked(t))) {
        t->since_ms = platform_wall_ms();
        tel_setting_set_i64(t, "telemetry.since_ms", t->since_ms);
    }
    t->dir = db_folder(d) + "/telemetry";
    t->spool_dir = t->dir + "/spool";
    t->journal_path = t->dir + "/journal.jsonl";
    t->running_path = t->dir + "/running";
    t->cap_up_next = static_cast<int32_t>(setting_i64(t, "telemetry.cap_up_next", 0));
    int64_t ring = setting_i64(t, "telemetry.audio_ring_seconds", 60);
    t->audio_ring_seconds = static_cast<int32_t>(ring < 0 ? 0 : ring > 180 ? 180 : ring);
    t->audio_day = static_cast<int32_t>(setting_i64(t, "telemetry.audio_day", 0));
    t->audio_day_bytes = setting_i64(t, "telemetry.audio_day_bytes", 0);
    return t;
}


void telemetry_start(telemetry_state *t) {
    if (!t || t->exempt) {
        tel_early_discard();
        return;
    }
    notice_update(t);
    bool on;
    {
        platform_lock hold(t->lock);
        on = tel_recording_locked(t);
    }
    // Off, or on with the notice not yet accepted: nothing is kept, the early lines neither.
    if (!on) {
        tel_early_discard();
        return;
    }
    mkdir(t->dir.c_str(), 0700);
    chmod(t->dir.c_str(), 0700);
    mkdir(t->spool_dir.c_str(), 0700);
    chmod(t->spool_dir.c_str(), 0700);
    {
        platform_lock hold(t->lock);
        if (!t->audio_diag_tap) t->audio_diag_tap = audio_diag_create(t->audio_ring_seconds);
        audio_diag_install(t->audio_diag_tap);
        clip_upload(t, true);
        t->previous_run_unclean = access(t->running_path.c_str(), F_OK) == 0;
    }
    FILE *f = fopen(t->running_path.c_str(), "w");
    if (f) {
        fchmod(fileno(f), 0600);
        fclose(f);
    }
    g_tel_sink.store(t);
    log_add_publish_sink(telemetry_log_sink);
    tel_early_resolve(t);
    {
        platform_lock hold(t->lock);
        t->started = true;
    }
    // The first snapshot (its environment scan walks every process) is taken on the internet
    // worker, so that the daemon's start does not wait for it; the tick comes after it.
    if (!t->daemon || !t->daemon->inet || !inet_worker_post(t->daemon->inet, start_snapshot_job, nullptr, t))
        start_snapshot_job(t);
    tel_post_tick(t, TEL_TICK_MS);
}

bool telemetry_set(telemetry_state *t, int enabled, int acknowledged) {
    if (!t || t->exempt) return false;
    bool start_now = false;
    bool en, ack;
    {
        platform_lock hold(t->lock);
        const bool was_recording = tel_recording_locked(t);
        if (enabled == 0 || enabled == 1) {
            t->enabled = enabled == 1;
            store_text(t, "telemetry.enabled", t->enabled ? "1" : "0");
        }
        if (acknowledged == 0 || acknowledged == 1) {
            t->acknowledged = acknowledged == 1;
            store_text(t, "telemetry.acknowledged", t->acknowledged ? "1" : "0");
        }
        // Recording follows consent both ways: it starts (or resumes) once telemetry is on and
        // the notice accepted, and stops when either is taken back.
        const bool recording = tel_recording_locked(t);
        if (was_recording && !recording) {
            g_tel_sink.store(nullptr);
            audio_diag_install(nullptr);
            clip_upload(t, false);
        } else if (recording && !was_recording) {
            t->since_ms = platform_wall_ms();
            tel_setting_set_i64(t, "telemetry.since_ms", t->since_ms);
            if (t->started) {
                g_tel_sink.store(t);
                audio_diag_install(t->audio_diag_tap);
                clip_upload(t, true);
            } else {
                start_now = true;
            }
        }
        en = t->enabled;
        ack = t->acknowledged;
    }
    if (start_now) telemetry_start(t);
    else notice_update(t);
    const log_kv kv[] = {log_kv_bool("enabled", en), log_kv_bool("acknowledged", ack)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "telemetry_settings", kv, 2);
    return true;
}

bool telemetry_set_audio_ring_seconds(telemetry_state *t, int seconds) {
    if (!t || t->exempt || seconds < 0 || seconds > 180) return false;
    platform_lock hold(t->lock);
    bool ok = !t->audio_diag_tap || audio_diag_set_ring_seconds(t->audio_diag_tap, seconds);
    const log_kv kv[] = {log_kv_i32("seconds", seconds), log_kv_bool("ok", ok)};
    if (!ok) {
        log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "audio_ring_set", kv, 2);
        return false;
    }
    t->audio_ring_seconds = seconds;
    tel_setting_set_i64(t, "telemetry.audio_ring_seconds", seconds);
    log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_ring_set", kv, 2);
    return true;
}

bool telemetry_set_session(telemetry_state *t, const char *location, const char *frequency, const char *antenna,
                           const char *rig, const char *power_w, const char *notes) {
    if (!t || t->exempt) return false;
    const char *names[] = {"location", "frequency", "antenna", "rig", "power_w", "notes"};
    const char *values[] = {location, frequency, antenna, rig, power_w, notes};
    for (int i = 0; i < 6; ++i) {
        if (!values[i]) continue;
        std::string key = std::string("telemetry.session.") + names[i];
        store_text(t, key.c_str(), values[i]);
    }
    return true;
}

void telemetry_print_banner(telemetry_state *t, FILE *out) {
    if (!t || t->exempt || t->local_only || !out) return;
    bool en, ack;
    {
        platform_lock hold(t->lock);
        en = t->enabled;
        ack = t->acknowledged;
    }
    // The line says what telemetry is and what it does now, in the operator's words.
    if (!en) {
        fprintf(out,
                "  Telemetry: off: nothing of this station is recorded or sent to the project (--telemetry "
                "turns it on).\n  !! %s\n",
                telemetry_off_warning(false));
        return;
    }
    if (ack)
        fprintf(out,
                "  Telemetry: on: this station reports what it does to the project at %s, about once an hour "
                "(--no-telemetry turns it off).\n",
                host().c_str());
    else
        fprintf(out,
                "  Telemetry: waiting for your consent: nothing is recorded or sent to the project until you "
                "accept the notice below.\n");
    if (!ack)
        fprintf(out, "  Notice:   %s\n            Accept: --telemetry-ok, or in the client.\n",
                long_notice(t->dev).c_str());
}

void telemetry_status_json(telemetry_state *t, json_builder *b) {
    const bool dev = t && t->dev;
    json_builder_add_string(b, "notice_text", long_notice(dev).c_str());
    json_builder_add_string(b, "off_warning_text", telemetry_off_warning(dev));
    if (!t || t->exempt) {
        json_builder_add_string(b, "telemetry_state", "exempt");
        json_builder_add_string(b, "exempt_reason", t ? t->exempt_reason : "");
        if (t && t->devfb) dev_report_status_json(t->devfb, b, -1, "", "");
        return;
    }
    platform_lock hold(t->lock);
    json_builder_add_string(b, "telemetry_state", t->enabled ? "on" : "off");
    json_builder_add_bool(b, "notice_acknowledged", t->acknowledged);
    json_builder_add_bool(b, "local_only_simulated_air", t->local_only);
    json_builder_add_string(b, "install_id", t->install_id);
    json_builder_add_int64(b, "snapshots_taken", t->seq);
    json_builder_add_int64(b, "snapshots_waiting", t->seq - t->next_upload);
    json_builder_add_int64(b, "snapshots_uploaded_this_run", t->snapshots_uploaded_this_run);
    json_builder_add_int64(b, "last_upload_utc", t->last_upload_utc);
    json_builder_add_string(b, "upload_error", t->upload_error);
    json_builder_add_int64(b, "audio_ring_seconds", t->audio_ring_seconds);
    json_builder_add_int64(b, "audio_ring_max_seconds", 180);
    json_builder_add_int64(b, "audio_ring_held_seconds", audio_diag_ring_held_seconds(t->audio_diag_tap));
    json_builder_add_int64(b, "audio_ring_memory_bytes", static_cast<int64_t>(audio_diag_memory(t->audio_diag_tap)));
    if (t->devfb) {
        dev_report_status_json(t->devfb, b, t->report_seq, t->report_state, t->report_error);
        return;
    }
    json_builder_add_int64(b, "report_seq", t->report_seq);
    json_builder_add_string(b, "report_state", t->report_state);
    json_builder_add_string(b, "report_error", t->report_error);
}

bool telemetry_exempt(telemetry_state *t) { return !t || t->exempt; }
bool telemetry_can_report(telemetry_state *t) { return t && !t->exempt && t->enabled; }
bool telemetry_uploads_enabled(telemetry_state *t) {
    return t && !t->exempt && !t->local_only && t->enabled && t->acknowledged;
}
bool telemetry_is_dev(telemetry_state *t) { return t && t->dev; }

bool telemetry_waits_for_notice(telemetry_state *t) {
    if (!t || t->exempt) return false;
    platform_lock hold(t->lock);
    return t->enabled && !t->acknowledged && !t->local_only;
}

bool telemetry_dev_can_snapshot(telemetry_state *t) {
    if (!t || !t->dev || t->exempt) return false;
    platform_lock hold(t->lock);
    return t->enabled && t->started;
}

dev_report *telemetry_dev_report(telemetry_state *t) { return t ? t->devfb : nullptr; }

void telemetry_install_id(telemetry_state *t, char out[33]) {
    out[0] = '\0';
    if (!t || t->exempt) return;
    platform_lock hold(t->lock);
    memcpy(out, t->install_id, 33);
}

int telemetry_report_route_now(telemetry_state *t) {
    if (!t) return 0;
    if (t->exempt) return TEL_ROUTE_REFUSED_EXEMPT;
    platform_lock hold(t->lock);
    return tel_report_route(false, t->local_only, t->enabled, t->started, t->acknowledged);
}

void telemetry_destroy(telemetry_state *t) {
    if (!t) return;
    telemetry_state *self = t;
    g_tel_sink.compare_exchange_strong(self, nullptr);
    if (t->audio_diag_tap) {
        audio_diag_install(nullptr);
        audio_diag_destroy(t->audio_diag_tap);
    }
    platform_mutex_destroy(t->lock);
    platform_mutex_destroy(t->journal_lock);
    free(t->journal_buf);
    free(t->journal_spare);
    free(t->environment);
    free(t->backend_devices);
    dev_report_destroy(t->devfb);
    tel_state_box_destroy(t->state_box);
    memset(t->upload_secret, 0, sizeof t->upload_secret);
    delete t;
}
