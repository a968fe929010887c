// The daemon record: built in one fixed order, threads started in one fixed order, stopped and
// released in the reverse. Parts of subsystems that are not in this build are the record's
// SEAM(...) members; each is created and released at the one place marked with its name.
#include "daemon/core/zevrad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/core/control_plane.h"
#include "daemon/core/run_log.h"
#include "daemon/core/udp_server.h"
#include "daemon/core/zevrad_glue.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/timer_thread.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"

namespace {

constexpr uint32_t kMainQueue = 256;
constexpr uint32_t kDecoderQueue = 128;
constexpr uint32_t kTickMs = 100;
constexpr int kUdpStartWaitMs = 2000;

const char *db_path_of(const zevrad_config *c) { return c->db_path[0] ? c->db_path : "zevra.db"; }

void info(const char *text) { log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", text); }

void udp_thread_func(void *arg) {
    auto *s = static_cast<udp_server *>(arg);
    info("UDP server thread started");
    udp_server_run(s);
    info("UDP server thread stopped");
}

// Whether the station's audio is a real radio's, and whether the audio health monitor would
// watch a real device. The monitor itself is SEAM(audio-health).
void apply_radio_audio(zevrad_daemon *d) {
    const char *backend = d->config.audio_backend;
    const bool simulated_air = platform_sample_clock_enabled() || std::getenv("MULTI_LOOPBACK_ADDR") ||
                               d->config.loopback_hub[0];
    bool radio_audio = true;  // automatic: a real sound device
    if (simulated_air)
        radio_audio = false;
    else if (backend[0] && std::strcmp(backend, "auto") != 0)
        radio_audio = std::strcmp(backend, "null") != 0;
    event_loop_set_radio_audio(d->loop, radio_audio);
    // SEAM(audio-health): audio_health_create with the real-device flag, the lanes of the channel
    // plan, the health callbacks of zevrad_glue.h; then the captures policy start.
}

// Releases every part made so far, in reverse order of creation. Used by zevrad_destroy and by a
// failed zevrad_create; each part is released only when present.
void release_parts(zevrad_daemon *d) {
    // SEAM(inet-worker): remove the refresh and query hooks.
    // SEAM(release-check): release_check_on_shutdown.  SEAM(telemetry): telemetry_shutdown.
    // SEAM(inet-worker): destroy the worker, then fetcher_global_cleanup when there was one.
    // SEAM(telemetry): telemetry_destroy.  SEAM(audio-health): uninstall and destroy.
    // SEAM(release-check): release_check_destroy.  SEAM(cluster): cluster_destroy.
    seat_state_destroy(&d->seats);
    if (d->control) control_plane_close_registry(d->control);
    log_sink_enable(LOG_SINK_PUBLISH, false);
    log_clear_publish_sinks();
    daemon_log_publish_set_server(nullptr);
    // SEAM(messages): station_manager_set_own_line_notify with none.
    if (d->control) {
        control_plane_destroy(d->control);  // the control server (and the verifiers)
        d->control = nullptr;
    }
    event_loop_set_udp_server(d->loop, nullptr);
    // SEAM(transmitter): destroy when still present.  SEAM(receiver): receiver_destroy.
    // SEAM(emergency-rx): emergency_rx_destroy.  SEAM(mac): mac_destroy.
    if (d->store) {
        event_loop_set_station_manager(d->loop, nullptr);
        station_manager_destroy(d->store);
        d->store = nullptr;
    }
    event_loop_destroy(d->loop);
    d->loop = nullptr;
}

zevrad_daemon *fail_create(zevrad_daemon *d, const char *error) {
    log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s", error);
    release_parts(d);
    delete d;
    platform_cleanup();
    return nullptr;
}

}  // namespace

zevrad_daemon *zevrad_create(const zevrad_config *config) {
    if (!config) return nullptr;
    // 1-3. Platform, logging, run log.
    if (platform_init() != 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to initialize platform");
        return nullptr;
    }
    log_init(0);
    log_set_clock(zevrad_log_clock_ms);
    log_set_utc_clock(zevrad_utc_clock_ms);
    run_log_start(config->log_file, config->no_log_file, config->db_path, RUN_LOG_CAP_BYTES);
    // SEAM(telemetry): telemetry_early_begin.
    run_log_note_start(db_path_of(config));

    // 4. Environment hooks in effect.
    {
        char hooks[1024];
        const int count = zevrad_test_hooks_describe(hooks, sizeof hooks);
        const log_kv kv[] = {log_kv_i32("count", count), log_kv_str("hooks", hooks)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "test_hooks_active", kv, 2);
    }

    // 5. The record.
    auto *d = new (std::nothrow) zevrad_daemon;
    if (!d) {
        platform_cleanup();
        return nullptr;
    }
    d->config = *config;
    d->config.feedback_text = nullptr;  // the caller's text; handed to telemetry only
    seat_state_init(&d->seats);

    // 6. Event loop.
    event_loop_config lc{d->config.callsign, d->config.grid, kMainQueue, kDecoderQueue};
    d->loop = event_loop_create(&lc);
    if (!d->loop) return fail_create(d, "Failed to create event loop");

    // 7. Station database.
    d->store = station_manager_create(db_path_of(&d->config), 3600);
    if (!d->store) return fail_create(d, "Failed to create station manager");
    event_loop_set_station_manager(d->loop, d->store);
    event_loop_set_daemon(d->loop, d);

    // 8. No encryption in this build.
    {
        const log_kv kv[] = {log_kv_str("why", "encryption is not available in this build")};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "crypto_keyring_off", kv, 1);
    }

    // 9. Stored station state (credentials included; a credential that cannot be made ends it).
    if (!zevrad_restore_state(d)) return fail_create(d, "Failed to restore the station state");

    // 10. SEAM(mac): mac_create ("Failed to create protocol state machine"), operator present
    //     from "operator_present", event_loop_set_mac.
    // 11. SEAM(emergency-rx): emergency_rx_create(12000.0) ("Failed to create emergency receiver").
    // 12. SEAM(receiver): the bulk search mode from ZEVRA_BULK_FREE_SEARCH ("bulk_free_search_enabled"),
    //     receiver_create(12000.0, on_rx_decode_job, d, arm-on-opener) ("Failed to create receiver"),
    //     event_loop_set_receiver.

    // 13. Control server.
    if (!control_plane_open_server(d->control)) return fail_create(d, "Failed to create UDP server");
    udp_server *server = d->control->server;
    event_loop_set_udp_server(d->loop, server);

    // 14. The own station's row.  SEAM(messages): station_manager_set_own_line_notify.
    if (!callsign_is_placeholder(d->config.callsign))
        station_manager_ensure_own(d->store, d->config.callsign, d->config.grid);

    // 15. Callsign notices.
    if (callsign_is_placeholder(d->config.callsign)) {
        udp_server_blocking_raise(server, "callsign_missing",
                                  "No callsign is set. The station will not transmit or send beacons until you set "
                                  "one in Settings.");
    } else if (!callsign_is_valid(d->config.callsign)) {
        udp_server_blocking_raise(server, "callsign_invalid",
                                  "The callsign in Settings is not valid. The station will not transmit or send "
                                  "beacons until you fix it.");
    }

    // 16. SEAM(stream-pump): stream_pump_create(server, 12000); a failure is only a warning.

    // 17. Log records published on the "log" stream.
    daemon_log_publish_set_server(server);
    log_add_publish_sink(daemon_log_publish_cb);
    log_set_level(LOG_SINK_PUBLISH, LOG_INFO);
    log_sink_enable(LOG_SINK_PUBLISH, true);

    // 18. Commands.
    if (!control_plane_open_registry(d->control)) return fail_create(d, "Failed to create command registry");

    // 19. SEAM(inet-worker): fetcher_global_init, inet_worker_create (a failure is a warning), the
    //     refresh and query hooks (daemon_source_refreshed_cb, daemon_query_changed_cb), bootstrap.
    // 20. SEAM(mail-server): el_mailserver_init. The seat chat mutex lives in d->seats (made with
    //     the record). SEAM(cluster): cluster_create(d).
    // 21. Radio audio (and SEAM(audio-health)).
    apply_radio_audio(d);
    // 22. SEAM(release-check): release_check_create, release_check_start.
    // 23. SEAM(telemetry): telemetry_create(d, telemetry, telemetry_ok), feed install, start.
    // 24. SEAM(telemetry): a confirmed feedback text is queued with the telemetry report.

    // 25.
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Zevra daemon created: callsign=%s, grid=%s, port=%d", config->callsign,
              config->grid, config->udp_port);
    return d;
}

void zevrad_run(zevrad_daemon *d) {
    if (!d || d->running.load() || d->run_entered) return;
    d->run_entered = true;
    d->running.store(true);
    d->start_time_ms = platform_wall_ms();
    auto fail = [d](const char *reason) {
        d->running.store(false);
        std::snprintf(d->stop_reason, sizeof d->stop_reason, "%s", reason);
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Start failed: %s", reason);
    };

    // 2-3. Control server thread.
    info("Starting UDP server thread...");
    udp_server *server = d->control ? d->control->server : nullptr;
    d->udp_thread = server ? platform_thread_create(udp_thread_func, server) : nullptr;
    if (!d->udp_thread) return fail("udp_thread");
    const int state = udp_server_wait_started(server, kUdpStartWaitMs);
    if (state != 1) {
        const log_kv kv[] = {log_kv_str("why", state == 0 ? "no_word_in_time" : "bind_failed"),
                             log_kv_i32("port", d->config.udp_port),
                             log_kv_i32("waited_ms", state == 0 ? kUdpStartWaitMs : 0)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "udp_server_not_listening", kv, 3);
    }
    // 4. SEAM(cluster): cluster_start(d).

    // 5. Timer thread.
    info("Starting timer thread (100ms interval)...");
    d->timer = timer_thread_create(d->loop, kTickMs);
    if (!d->timer) return fail("timer_thread");

    // 6. Decoder workers.
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Starting %d decoder workers...", ZEVRAD_DECODER_WORKERS);
    for (int i = 0; i < ZEVRAD_DECODER_WORKERS; i++) {
        d->workers[i] = decoder_worker_create(d->loop, i + 1);
        if (!d->workers[i]) return fail("decoder_worker");
        d->worker_count = i + 1;
    }

    // 7. SEAM(transmitter): "Starting transmitter...", transmitter_create(loop, 60, 40, 16,
    //    el_fm_slow_hear_cc) (stop reason "transmitter"), event_loop_set_transmitter, the dummy
    //    rig's tone source.
    // 8. SEAM(audio-thread): "Starting audio thread (backend=%s)...", levels, capture channel,
    //    audio_thread_create (stop reason "audio_thread"), the "audio_device_lost" notice.
    //    SEAM(audio-device-watch): audio_device_watch_create.
    // 9. SEAM(rig-thread): CAT wire log switch ("cat_wire_log_set").
    // 10-15. SEAM(rig-thread): rig updates, stored rig configuration, rig_control_open_ex,
    //    rig_thread_create_poll (stop reason "rig_thread"), WWV store and recovery, "freq_cal",
    //    rig hooks, audio_thread_set_rig, event_loop_set_rig.
    // 16. SEAM(gps): a stored "gps_source" starts the GPS thread.
    // 17. SEAM(meshcore): MeshCore chat, stored port, link.

    // 18. The event loop on this thread until a stop is requested.
    info("All worker threads started, entering event loop...");
    event_loop_run(d->loop);
}

void zevrad_stop(zevrad_daemon *d) {
    if (!d) return;
    d->running.store(false);
    if (!d->run_entered || d->stopped) return;
    d->stopped = true;
    platform_sample_clock_halt();
    // SEAM(rig-thread): wwv_check_shutdown.
    event_loop_shutdown(d->loop);
    udp_server *server = d->control ? d->control->server : nullptr;
    if (server) udp_server_stop(server);
    info("Stopping worker threads...");
    // SEAM(audio-thread), SEAM(rig-thread), SEAM(stream-pump), SEAM(audio-device-watch),
    // SEAM(transmitter): stopped here in this order, each slot emptied.
    for (int i = 0; i < d->worker_count; i++) {
        decoder_worker_destroy(d->workers[i]);
        d->workers[i] = nullptr;
    }
    d->worker_count = 0;
    timer_thread_destroy(d->timer);
    d->timer = nullptr;
    if (d->udp_thread) {
        platform_thread_join(d->udp_thread);
        d->udp_thread = nullptr;
    }
    // SEAM(gps): GPS thread.  SEAM(meshcore): detach the link, destroy link and chat, BLE scan.
    info("All worker threads stopped");
}

void zevrad_destroy(zevrad_daemon *d) {
    if (!d) return;
    zevrad_stop(d);
    release_parts(d);
    delete d;
    platform_cleanup();
}

void zevrad_request_stop_async(zevrad_daemon *d) {
    if (d) event_loop_request_stop_async(d->loop);
}

int64_t zevrad_start_time_ms(const zevrad_daemon *d) { return d ? d->start_time_ms : 0; }

const char *zevrad_stop_reason(const zevrad_daemon *d) { return d ? d->stop_reason : ""; }

seat_state *zevrad_seats(zevrad_daemon *d) { return d ? &d->seats : nullptr; }

zevrad_daemon *zevrad_record_bare_create(control_plane *cp) {
    auto *d = new (std::nothrow) zevrad_daemon;
    if (!d) return nullptr;
    d->control = cp;
    seat_state_init(&d->seats);
    return d;
}

void zevrad_record_bare_destroy(zevrad_daemon *d) {
    if (!d) return;
    seat_state_destroy(&d->seats);
    delete d;
}
