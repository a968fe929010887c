// A minimal daemon record: it starts the platform, logging and the run log, then waits for a
// stop request. It stands in until the full record with the station's parts replaces this file.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/core/control_plane.h"
#include "daemon/core/run_log.h"
#include "daemon/core/udp_server.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/core/zevrad.h"

struct zevrad_daemon {
    zevrad_config config;
    std::atomic<bool> stop_requested{false};
    bool running = false;
    int64_t start_time_ms = 0;
    char stop_reason[64] = "";
    station_manager *store = nullptr;
    control_plane *control = nullptr;
};

int64_t zevrad_utc_clock_ms(void) { return platform_wall_ms(); }

// The station clock's applied steps are subtracted once the station clock exists; until then
// nothing steps it.
uint64_t zevrad_log_clock_ms(void) { return static_cast<uint64_t>(platform_wall_ms()); }

zevrad_daemon *zevrad_create(const zevrad_config *config) {
    if (!config) return nullptr;
    if (platform_init() != 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to initialize platform");
        return nullptr;
    }
    log_init(0);
    log_set_clock(zevrad_log_clock_ms);
    log_set_utc_clock(zevrad_utc_clock_ms);
    run_log_start(config->log_file, config->no_log_file, config->db_path, RUN_LOG_CAP_BYTES);
    run_log_note_start(config->db_path[0] ? config->db_path : "zevra.db");
    auto *d = new (std::nothrow) zevrad_daemon;
    if (!d) {
        platform_cleanup();
        return nullptr;
    }
    d->config = *config;
    d->config.feedback_text = nullptr;  // the caller's text; not kept past this call
    // Station database and control interface (credentials restored and migrated on the way).
    d->store = station_manager_create(config->db_path[0] ? config->db_path : "zevra.db", 3600);
    if (!d->store) log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to create station manager");
    control_plane_config cc;
    cc.daemon = d;
    cc.store = d->store;
    cc.db_path = config->db_path[0] ? config->db_path : "zevra.db";
    cc.port = static_cast<uint16_t>(config->udp_port);
    cc.local_only = config->local_only;
    cc.cli_password = config->password_given ? config->password : nullptr;
    d->control = d->store ? control_plane_create(&cc) : nullptr;
    if (!d->control) {
        station_manager_destroy(d->store);
        delete d;
        platform_cleanup();
        return nullptr;
    }
    char stored_call[16] = "";
    if (!config->callsign_given) station_manager_setting_get(d->store, "callsign", stored_call, sizeof stored_call);
    const char *call = stored_call[0] ? stored_call : config->callsign;
    if (!call[0] || std::strcmp(call, "N0CALL") == 0) {
        udp_server_blocking_raise(d->control->server, "callsign_missing",
                                  "No callsign is set. The station will not transmit or send beacons until you set one in Settings.");
    }
    return d;
}

void zevrad_run(zevrad_daemon *d) {
    if (!d || d->running) return;
    d->running = true;
    d->start_time_ms = platform_wall_ms();
    if (!control_plane_start(d->control))
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Control server did not start; running without a control interface");
    log_write(LOG_INFO, LOG_CAT_GENERAL, "All worker threads started, entering event loop...");
    // Real-time polling: the sample clock, when on, moves only with audio.
    while (!d->stop_requested.load()) platform_sleep_us(20000);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Event loop stopped");
}

void zevrad_stop(zevrad_daemon *d) {
    if (d) d->running = false;
}

void zevrad_destroy(zevrad_daemon *d) {
    if (!d) return;
    zevrad_stop(d);
    control_plane_destroy(d->control);
    station_manager_destroy(d->store);
    delete d;
    platform_cleanup();
}

void zevrad_request_stop_async(zevrad_daemon *d) {
    if (d) d->stop_requested.store(true);
}

int64_t zevrad_start_time_ms(const zevrad_daemon *d) { return d ? d->start_time_ms : 0; }

const char *zevrad_stop_reason(const zevrad_daemon *d) { return d ? d->stop_reason : ""; }
