// The daemon's getters, callbacks, settings adapters and send helpers (see zevrad_glue.h).
#include "daemon/core/zevrad_glue.h"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/core/control_plane.h"
#include "daemon/core/control_reply.h"
#include "daemon/core/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/loop/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"

// ---- getters ----

udp_server *zevrad_get_udp_server(zevrad_daemon *d) { return d && d->control ? d->control->server : nullptr; }
command_registry *zevrad_get_command_registry(zevrad_daemon *d) {
    return d && d->control ? d->control->registry : nullptr;
}
station_manager *zevrad_get_station_manager(zevrad_daemon *d) { return d ? d->store : nullptr; }
event_loop *zevrad_get_event_loop(zevrad_daemon *d) { return d ? d->loop : nullptr; }
inet_worker *zevrad_get_inet_worker(zevrad_daemon *d) { return d ? d->inet : nullptr; }
float zevrad_get_snr(zevrad_daemon *d) { return d ? d->snr : 0.0f; }

// ---- clocks of the logger ----

int64_t zevrad_utc_clock_ms(void) { return platform_wall_ms(); }

// SEAM(station-clock): minus the station clock's applied steps, once the station clock exists.
uint64_t zevrad_log_clock_ms(void) { return static_cast<uint64_t>(platform_wall_ms()); }

// ---- receiver ----

void on_rx_decode_job(decode_job *job, void *user) {
    if (!job) return;
    auto *d = static_cast<zevrad_daemon *>(user);
    if (!d) {
        decode_job_free(job);
        return;
    }
    event_loop *loop = d->loop;
    loop_message msg{LOOP_MSG_DECODE_JOB, job, sizeof(decode_job), platform_time_ms()};
    job->stamp = event_loop_decode_stamp(loop, job->lane);
    event_loop_count_in_flight(loop, job->lane, true);
    if (event_loop_post_decoder(loop, &msg) == 0) return;
    const log_kv kv[] = {log_kv_str("ch", rx_lane_name(job->lane))};
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "rx_decoder_queue_full", kv, 1);
    event_loop_count_in_flight(loop, job->lane, false);
    event_loop_decode_finish(loop, job->lane, job->stamp, nullptr);
    decode_job_free(job);
}

// ---- log publishing ----

// The logger calls its publish sinks while it holds its own lock, and publishing takes the control
// server's session lock, under which other threads may write log lines. Publishing right there
// could therefore deadlock two threads; instead the sink only queues the record and one thread of
// its own publishes it.
namespace {

constexpr size_t kLogPumpMax = 512;  // records waiting; the oldest are dropped beyond this

struct log_pump {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
    udp_server *server = nullptr;  // guarded by mu
    bool stop = false;
    std::thread thread;
};
log_pump g_pump;

void log_pump_run() {
    std::unique_lock<std::mutex> g(g_pump.mu);
    for (;;) {
        g_pump.cv.wait(g, [] { return g_pump.stop || !g_pump.queue.empty(); });
        if (g_pump.stop) return;
        std::string json = std::move(g_pump.queue.front());
        g_pump.queue.pop_front();
        udp_server *s = g_pump.server;
        g.unlock();
        udp_server_publish(s, "log", json.c_str());
        g.lock();
    }
}

}  // namespace

void daemon_log_publish_set_server(udp_server *s) {
    {
        std::lock_guard<std::mutex> g(g_pump.mu);
        if (s && g_pump.server == s) return;
        g_pump.stop = true;
    }
    g_pump.cv.notify_all();
    if (g_pump.thread.joinable()) g_pump.thread.join();
    std::lock_guard<std::mutex> g(g_pump.mu);
    g_pump.queue.clear();
    g_pump.server = s;
    g_pump.stop = false;
    if (!s) return;
    try {
        g_pump.thread = std::thread(log_pump_run);
    } catch (...) {
        g_pump.server = nullptr;  // no thread: the "log" stream stays silent
    }
}

void daemon_log_publish_cb(const char *json, size_t length) {
    if (!json) return;
    {
        std::lock_guard<std::mutex> g(g_pump.mu);
        if (!g_pump.server || g_pump.stop) return;
        if (g_pump.queue.size() >= kLogPumpMax) g_pump.queue.pop_front();
        g_pump.queue.emplace_back(json, strnlen(json, length));
    }
    g_pump.cv.notify_one();
}

// ---- event loop ----

// SEAM(config-rollup): a 16 KiB arena and cmd_config_publish_rollup(d, arena) once the
// configuration commands exist; until then a change of the inhibit has no rollup to publish.
void zevrad_inhibit_changed(event_loop *, void *) {}

// ---- internet worker ----

void daemon_query_changed_cb(zevrad_daemon *d, int64_t query_id) {
    if (!d || !d->store || !zevrad_get_udp_server(d)) return;
    // SEAM(inet-worker): inet_proxy_on_query_changed(query_id) first.
    ReplyObject o;
    o.str("type", "query_changed").num("id", query_id);
    station_manager_lock(d->store);
    sqlite3_stmt *st = nullptr;
    const char *sql =
        "SELECT source_id, params_json, params_hash, output_kind, coalesce(label,''), mode, coalesce(requestor,''), "
        "coalesce(freshness_max_s,0), enabled, coalesce(last_source,''), last_status, last_fetched_ms, "
        "coalesce(last_error,''), coalesce(transport,'inet') FROM inet_query WHERE id = ?";
    bool found = false;
    if (sqlite3_prepare_v2(station_manager_db(d->store), sql, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, query_id);
        if (sqlite3_step(st) == SQLITE_ROW) {
            found = true;
            auto text = [st](int c) {
                const unsigned char *t = sqlite3_column_text(st, c);
                return t ? reinterpret_cast<const char *>(t) : "";
            };
            o.str("source_id", text(0)).str("params_json", text(1)).str("params_hash", text(2));
            o.str("output_kind", text(3)).str("label", text(4)).str("mode", text(5)).str("requestor", text(6));
            o.num("freshness_max_s", sqlite3_column_int(st, 7)).flag("enabled", sqlite3_column_int(st, 8) != 0);
            o.str("last_source", text(9)).num("last_status", sqlite3_column_int(st, 10));
            o.num("last_fetched_ms", sqlite3_column_int64(st, 11)).str("last_error", text(12));
            o.str("transport", text(13));
        }
    }
    sqlite3_finalize(st);
    station_manager_unlock(d->store);
    if (!found) o.flag("removed", true);
    const char *json = o.text();
    if (json) udp_server_publish(zevrad_get_udp_server(d), "inet_queries", json);
}

void daemon_source_refreshed_cb(udp_server *s, const char *source_id, const char *params_json, int last_status,
                                int64_t fetched_ms, const char *payload_json, const char *error) {
    if (!s || !source_id) return;
    ReplyObject o;
    o.str("type", "source_refreshed").str("source_id", source_id);
    if (params_json) o.str("params_json", params_json);
    o.num("last_status", last_status).num("fetched_ms", fetched_ms);
    if (payload_json && payload_json[0]) o.raw("payload", payload_json);
    if (error && error[0]) o.str("error", error);
    const char *json = o.text();
    if (json) udp_server_publish(s, "source_data", json);
}

// ---- audio health monitor ----

void health_rig_device(zevrad_daemon *d, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!d || !d->store || !station_manager_setting_get(d->store, "rig_device", buf, size)) buf[0] = '\0';
}

// SEAM(rig-thread): the dial frequency from rig_thread_snapshot when it was read.
double health_dial_hz(zevrad_daemon *) { return 0.0; }

void health_notify(zevrad_daemon *d, int level, const char *code, const char *message) {
    udp_server *s = zevrad_get_udp_server(d);
    if (!s) return;
    // Disposition 0 advisory; severity 1 notice, 2 warning.
    udp_server_publish_notification(s, 0, level < 2 ? 1 : 2, code, message);
}

// SEAM(audio-health): rig events 1..5 become the fault kinds "cat_timeout", "cat_io_error",
// "cat_port_lost", "cat_reopened", "cat_key_failed" of the installed monitor.
void health_rig_fault(void *, int, int) {}

// SEAM(rig-thread): health_rig_passband, rig_hotplug_to_bus, zevrad_rig_stored_config,
// zevrad_audio_hw_reapply_cb and dummy_tone_now come with the rig thread and the audio layer.

// ---- rig thread notices ----

void zevrad_rig_notify_adapter(udp_server *s, int severity, const char *code, const char *text) {
    if (!s) return;
    udp_server_publish_notification(s, 0, severity, code, text);
    if (!code) return;
    struct row {
        const char *code;
        bool raise;
        const char *notice;
        bool with_text;
    };
    static const row rows[] = {
        {"ptt_stuck", true, "ptt_fail", true},
        {"ptt_stuck_recovered", false, "ptt_fail", true},
        {"ptt_stuck_cleared", false, "ptt_fail", true},
        {"rig_may_transmit", true, "rig_may_transmit", false},
        {"rig_may_transmit_cleared", false, "rig_may_transmit", false},
        {"rig_port_replaced", true, "rig_port_replaced", false},
        {"rig_port_replaced_cleared", false, "rig_port_replaced", false},
        {"rig_reconnected", false, "rig_fault", false},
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
    if (!ok) {
        const log_kv kv[] = {log_kv_str("radio", radio ? radio : "")};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_settings_consent_not_kept", kv, 1);
    }
    return ok;
}

bool wwv_away_load(station_manager *sm, const char *key, char *buf, size_t size) {
    if (!sm || !key || !buf || size == 0) return false;
    return station_manager_setting_get(sm, key, buf, size) && buf[0];
}

void wwv_away_save(station_manager *sm, const char *key, const char *value) {
    if (sm && key) station_manager_setting_set(sm, key, value ? value : "");
}

bool levels_get(station_manager *sm, const char *key, char *buf, size_t size) {
    return sm && key && buf && size && station_manager_setting_get(sm, key, buf, size);
}

bool levels_set(station_manager *sm, const char *key, const char *value) {
    return sm && key && value && station_manager_setting_set(sm, key, value);
}

// ---- send helpers ----

namespace {

void tx_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_PROTO_TX, event, kv, n);
}

// SEAM(outbox): event_loop_submit_operator_send_id / event_loop_submit_operator_send put the
// message into the outbox and the client send queue. Until the outbox exists nothing can be
// submitted, so the helpers take their refusal path.
int submit_operator_send(zevrad_daemon *, const char *, const void *, const uint8_t *, size_t, uint32_t,
                         int64_t *) {
    return -1;
}

// Listen-only or no usable identity: logged, refused. False when the helper may go on.
bool suppressed(zevrad_daemon *d, const char *listen_event, const char *identity_event, bool with_cs) {
    const log_kv cs[] = {log_kv_str("cs", d->config.callsign)};
    if (event_loop_listen_only(d->loop)) {
        tx_log(LOG_INFO, listen_event, cs, with_cs ? 1 : 0);
        return true;
    }
    if (!callsign_is_valid(d->config.callsign) || callsign_is_placeholder(d->config.callsign)) {
        tx_log(LOG_INFO, identity_event, cs, with_cs ? 1 : 0);
        return true;
    }
    return false;
}

}  // namespace

int zevrad_send_data_tx(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind,
                        int64_t *outbox_id) {
    if (outbox_id) *outbox_id = -1;
    if (!d || !dst || !bytes || len == 0) return -1;
    const log_kv kv[] = {log_kv_str("to", dst), log_kv_u64("len", len), log_kv_str("kind", payload_kind_name(kind))};
    tx_log(LOG_INFO, "tx_data_submit", kv, 3);
    if (submit_operator_send(d, dst, nullptr, bytes, len, kind, outbox_id) != 0) {
        tx_log(LOG_WARN, "tx_data_submit_failed", nullptr, 0);
        return -1;
    }
    return 0;
}

int zevrad_send_data(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind) {
    return zevrad_send_data_tx(d, dst, bytes, len, kind, nullptr);
}

int zevrad_send_geocast(zevrad_daemon *d, const void *area, const uint8_t *bytes, size_t len, uint32_t kind) {
    if (!d || !area || !bytes || len == 0) return -1;
    const log_kv kv[] = {log_kv_u64("len", len), log_kv_str("kind", payload_kind_name(kind))};
    tx_log(LOG_INFO, "tx_geocast_submit", kv, 2);
    if (submit_operator_send(d, nullptr, area, bytes, len, kind, nullptr) != 0) {
        tx_log(LOG_WARN, "tx_geocast_submit_failed", nullptr, 0);
        return -1;
    }
    return 0;
}

// SEAM(transmitter): the one-shot beacons need the transmitter (presence beacon and lone-announce
// builders) and the loop's one-shot queue; without a transmitter each helper refuses (-1).
int zevrad_send_announce(zevrad_daemon *d) {
    if (!d || !d->tx) return -1;
    if (suppressed(d, "tx_announce_suppressed_listen_only", "tx_announce_suppressed_no_identity", true)) return -1;
    return -1;
}

int zevrad_send_geopoll(zevrad_daemon *d, const void *area) {
    if (!d || !d->tx || !area) return -1;
    if (suppressed(d, "tx_geopoll_suppressed_listen_only", "tx_geopoll_suppressed_no_identity", false)) return -1;
    return -1;
}

int zevrad_send_aprs_pos(zevrad_daemon *d, double, double, double, double, char, bool) {
    if (!d || !d->tx) return -1;
    if (suppressed(d, "tx_aprs_pos_suppressed_listen_only", "tx_aprs_pos_suppressed_no_identity", false)) return -1;
    return -1;
}
