/*
 * Connects the daemon record's parts to one another: its functions mostly check their pointers,
 * then make one call on the event loop, the rig thread, the station store or the control server.
 * Query and source changes become JSON objects with a "type" field on named streams. Rig and audio
 * troubles become notifications, and certain rig codes also raise or clear a blocking notice. The
 * settings adapters differ mainly in how they treat null and empty values.
 */
#include "daemon/core/zevrad_hooks.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/fault_timeline.h"
#include "daemon/loop/station_clock.h"
#include "daemon/core/cmd_config.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/inet_queries.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"

// ---- clocks of the logger ----

int64_t zevrad_utc_clock_ms(void) { return platform_wall_ms(); }

// The log clock leaves out the station clock's applied steps, so that log stamps do not jump.
uint64_t zevrad_log_clock_ms(void) {
    // With a total step of 500 ms, a wall reading of 10500 gives 10000. The cast comes last, so a
    // difference below zero would wrap to a huge stamp.
    return static_cast<uint64_t>(platform_wall_ms() - station_clock_total_step_ms());
}

// ---- receiver ----

void on_rx_decode_job(decode_job *job, void *user) {
    if (!job) return;
    auto *d = static_cast<zevrad_daemon *>(user);
    // The job belongs to this function from the call on, so without a record, and thus no loop to
    // take it, it has to be freed here.
    if (!d) {
        decode_job_free(job);
        return;
    }
    // Ownership goes with the call: job must not be touched after it.
    event_loop_post_decode_job(d->loop, job);
}

// ---- event loop ----

// A change of the inhibit publishes the configuration rollup; without the configuration
// commands (see the parts table) there is no rollup to publish.
void zevrad_inhibit_changed(event_loop *, void *user) { cmd_config_publish_rollup(static_cast<zevrad_daemon *>(user)); }

// ---- internet worker ----

void daemon_query_changed_cb(zevrad_daemon *d, int64_t query_id) {
    // Without a server nobody can be told, so the database is not read either.
    if (!d || !d->store || !zevrad_get_udp_server(d)) return;
    ReplyObject o;
    o.str("type", "query_changed").num("id", query_id);
    inet_query_row q;
    // Only the id is passed in, so the message carries the row as it stands now. A false result is
    // published as a removal, holding just the type, the id and the "removed" flag.
    const bool found = station_inet_query_get(d->store, query_id, &q);
    if (found) {
        o.str("source_id", q.source_id.c_str()).str("params_json", q.params_json.c_str());
        o.str("params_hash", q.params_hash.c_str()).str("output_kind", q.output_kind.c_str());
        o.str("label", q.label.c_str()).str("mode", q.mode.c_str()).str("requestor", q.requestor.c_str());
        o.num("freshness_max_s", q.freshness_max_s).flag("enabled", q.enabled);
        o.str("last_source", q.last_source.c_str()).num("last_status", q.last_status);
        o.num("last_fetched_ms", q.last_fetched_ms).str("last_error", q.last_error.c_str());
        o.str("transport", q.transport.c_str());
    }
    if (!found) o.flag("removed", true);
    const char *json = o.text();
    if (json) udp_server_publish(zevrad_get_udp_server(d), "inet_queries", json);
}

void daemon_source_refreshed_cb(udp_server *s, const char *source_id, const char *params_json,
                                int last_status, int64_t fetched_ms, const char *payload_json,
                                const char *error) {
    if (!s || !source_id) return;
    ReplyObject o;
    o.str("type", "source_refreshed").str("source_id", source_id);
    if (params_json) o.str("params_json", params_json);
    o.num("last_status", last_status).num("fetched_ms", fetched_ms);
    // The payload goes in unquoted, so it must already be valid JSON. An empty one would leave the
    // key without a value, so the key is then left out.
    if (payload_json && payload_json[0]) o.raw("payload", payload_json);
    if (error && error[0]) o.str("error", error);
    const char *json = o.text();
    if (json) udp_server_publish(s, "source_data", json);
}

// ---- audio health monitor ----

bool health_rig_passband(zevrad_daemon *d, rig_passband_info *out) {
    if (!d || !d->rig || !out) return false;
    omni_passband pb{};
    char text[160] = "";
    // The answer lands in locals first, which keeps *out unchanged when there is no passband.
    if (!rig_thread_rx_passband(d->rig, &pb, text, sizeof text)) return false;
    *out = {};
    out->known = 1;
    text_copy(out->mode, sizeof out->mode, pb.name);
    out->lo_hz = pb.low_hz;
    out->hi_hz = pb.high_hz;
    out->spare_hz = pb.figure;
    text_copy(out->choice, sizeof out->choice, pb.text);
    // Adjustable needs both a low edge not above 0 and a source other than "measured" in any
    // letter case: low 0 with "Measured" gives false, and so does low 300 with any source.
    out->adjustable = !(pb.low_hz > 0.0f) && strcasecmp(pb.source, "measured") != 0;
    text_copy(out->control, sizeof out->control, text);
    return true;
}

void health_rig_device(zevrad_daemon *d, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    // Emptied again on failure, so the caller gets "" whatever the failed read left in the buffer.
    if (!d || !d->store || !station_manager_setting_get(d->store, "rig_device", buf, size)) buf[0] = '\0';
}

// The dial frequency from the rig thread's snapshot once it was read; 0 without it.
double health_dial_hz(zevrad_daemon *d) {
    if (!d || !d->rig) return 0.0;
    rig_snapshot snap{};
    rig_thread_snapshot(d->rig, &snap);
    // 0 also stands for a frequency not read yet, so callers must take it as unknown.
    return snap.freq_known ? double(snap.freq_hz) : 0.0;
}

void health_notify(zevrad_daemon *d, int level, const char *code, const char *message) {
    // Levels 0 and 1 both go out as severity 1; 2 and above go out as 2.
    udp_server *s = zevrad_get_udp_server(d);
    if (!s) return;
    // Disposition 0 advisory; severity 1 notice, 2 warning.
    udp_server_publish_notification(s, 0, level < 2 ? 1 : 2, code, message);
}

// Rig events 1 to 5 go to the installed audio health monitor as the CAT fault kinds
// ("cat_timeout" to "cat_key_failed"); others, or no monitor, are ignored.
void health_rig_fault(void *, int event, int error_code) {
    if (event < 1 || event > 5) return;
    // Event 3 becomes FAULT_CAT_TIMEOUT + 2, so the five CAT fault kinds must stay consecutive and
    // in the order of the rig events.
    audio_health_fault(audio_health_get(), FAULT_CAT_TIMEOUT + event - 1, static_cast<uint32_t>(error_code));
}

// ---- rig thread notices ----

void zevrad_rig_notify_adapter(udp_server *s, int severity, const char *code, const char *text) {
    if (!s) return;
    // Sent for every code, even null or one without a row below; such a code stays advisory only.
    udp_server_publish_notification(s, 0, severity, code, text);
    if (!code) return;
    struct row {
        const char *code;
        bool raise;
        const char *notice;
        bool with_text;
    };
    // Each row maps a code to the notice it raises or clears, and several codes may share one: two
    // different codes clear "ptt_fail". The last field matters only when clearing, and says
    // whether the rig's text goes along.
    static const row rows[] = {
        {"ptt_stuck", true, "ptt_fail", true},
        {"ptt_stuck_recovered", false, "ptt_fail", true},
        {"ptt_stuck_cleared", false, "ptt_fail", true},
        {"rig_may_transmit", true, "rig_may_transmit", false},
        {"rig_may_transmit_cleared", false, "rig_may_transmit", false},
        {"rig_port_replaced", true, "rig_port_replaced", false},
        {"rig_port_replaced_cleared", false, "rig_port_replaced", false},
        {"rig_reconnected", false, "rig_fault", false},
        {"rig_transmit_not_ours", true, "rig_transmit_not_ours", true},
        {"rig_transmit_not_ours_cleared", false, "rig_transmit_not_ours", true},
        {"rig_left_keyed", true, "rig_left_keyed", true},
        {"rig_key_mark_failed", true, "rig_key_mark_failed", true},
        {"rig_key_mark_failed_cleared", false, "rig_key_mark_failed", true},
        {"rig_power_left_lowered", true, "rig_power_left_lowered", true},
    };
    for (const row &r : rows) {
        if (std::strcmp(code, r.code) != 0) continue;
        // A raised notice always carries the rig's text: the operator reads it in the notice.
        if (r.raise)
            udp_server_blocking_raise(s, r.notice, text ? text : "");
        else
            udp_server_blocking_clear(s, r.notice, r.with_text ? text : nullptr);
        return;
    }
}

// ---- settings adapters ----

bool rig_consent_load(zevrad_daemon *d, const char *radio, char *buf, size_t size) {
    if (!d || !d->store || !buf || size == 0) return false;
    char key[300];
    // The prefix takes 12 characters, leaving 287 for the radio's name before it is cut.
    // rig_consent_save must build the key in exactly the same way, or a saved consent would not be
    // found again.
    std::snprintf(key, sizeof key, "rig_consent:%s", radio ? radio : "");
    return station_manager_setting_get(d->store, key, buf, size);
}

bool rig_consent_save(zevrad_daemon *d, const char *radio, const char *value) {
    bool ok = false;
    if (d && d->store) {
        char key[300];
        std::snprintf(key, sizeof key, "rig_consent:%s", radio ? radio : "");
        ok = station_manager_setting_set(d->store, key, value ? value : "");
    }
    // A missing record or store is logged just like a failed write, since the consent is lost
    // either way.
    if (!ok) {
        const log_kv kv[] = {log_kv_str("radio", radio ? radio : "")};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_settings_consent_not_kept", kv, 1);
    }
    return ok;
}

bool wwv_away_load(station_manager *sm, const char *key, char *buf, size_t size) {
    if (!sm || !key || !buf || size == 0) return false;
    // A stored empty text counts as missing, so buf is only meaningful when this returns true.
    return station_manager_setting_get(sm, key, buf, size) && buf[0];
}

void wwv_away_save(station_manager *sm, const char *key, const char *value) {
    // Null is stored as empty text, which wwv_away_load reports as missing, so saving null forgets
    // the setting.
    if (sm && key) station_manager_setting_set(sm, key, value ? value : "");
}

bool levels_get(station_manager *sm, const char *key, char *buf, size_t size) {
    // Unlike wwv_away_load, a stored empty text counts as found here.
    return sm && key && buf && size && station_manager_setting_get(sm, key, buf, size);
}

bool levels_set(station_manager *sm, const char *key, const char *value) {
    // A null value is refused and leaves the stored setting as it was, while an empty text is
    // passed on to be stored.
    return sm && key && value && station_manager_setting_set(sm, key, value);
}
