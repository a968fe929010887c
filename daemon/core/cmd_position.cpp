/*
 * Applies the operator's choice of beacon interval and GPS source to the running daemon. Each
 * handler checks its arguments before it changes anything, then updates the daemon and, when a
 * store is open, the setting, republishes the configuration and replies. A GPS change swaps the
 * thread held by the daemon; if the new one cannot start, the stored source is started again, so a
 * new source is stored only once it runs.
 */
#include "daemon/core/cmd_position.h"

#include <iterator>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "daemon/air/aprs_beacon.h"
#include "daemon/core/cmd_config.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_reply.h"
#include "daemon/core/zevrad_outer.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/meshcore/gps_client.h"
#include "daemon/stationdb/station_settings.h"

namespace {

constexpr int64_t kBeaconMinS = 30;
constexpr int64_t kBeaconMaxS = 86400;
constexpr int kGpsPortDefault = 2947;

// The GPS thread of the stored source, or null when none is stored or it cannot start.
gps_thread *start_stored_gps(zevrad_daemon *d) {
    char source[256] = "", host[64] = "";
    int port = 0;
    // The tests run in order: without a store nothing is read, and only a source that parses fills
    // host and port. Each failure gives null, which cmd_set_gps takes as having nothing to go back
    // to.
    if (!d->store || !station_manager_setting_get(d->store, "gps_source", source, sizeof source) ||
        !gps_source_parse(source, host, sizeof host, &port))
        return nullptr;
    return zevrad_gps_create(d, host, port);
}

}  // namespace

const command_param CMD_APRS_BEACON_PARAMS[CMD_APRS_BEACON_PARAM_COUNT] = {
    {.name = "interval_s",
     .type = "int",
     .description = "Beacon every N seconds (nonzero clamped 30..86400); 0 disables",
     .required = true},
};

const command_param CMD_GPS_PARAMS[CMD_GPS_PARAM_COUNT] = {
    {.name = "enabled", .type = "bool", .description = "true = stream fixes from gpsd; false = stop", .required = true},
    {.name = "host",
     .type = "string",
     .description = "gpsd host (default 127.0.0.1), or unix:@NAME (abstract socket, Linux/Android) or unix:/path "
                    "(gpsd's own socket); port is then unused",
     .default_value = "127.0.0.1"},
    {.name = "port", .type = "int", .description = "gpsd TCP port (default 2947)", .default_value = "2947"},
};

void cmd_set_aprs_beacon(zevrad_daemon *d, const command_request *req, arena *) {
    // The default of -1 makes a missing interval fail the same test as a negative one, which
    // leaves 0 free to mean off.
    int64_t interval = command_arg_int(req, "interval_s", -1);
    if (interval < 0) {
        command_send_error(d, "set_aprs_beacon: 'interval_s' required (seconds; 0 disables)");
        return;
    }
    // Zero skips the lower clamp, since raising it would turn "off" into a beacon every 30
    // seconds. So 0 stays 0, 5 becomes 30 and 100000 becomes 86400, and that result is what gets
    // stored, applied and reported.
    if (interval > 0 && interval < kBeaconMinS) interval = kBeaconMinS;
    if (interval > kBeaconMaxS) interval = kBeaconMaxS;
    if (d->store) station_manager_setting_set(d->store, "aprs_beacon_s", std::to_string(interval).c_str());
    air_set_aprs_beacon_interval(d->loop, static_cast<uint32_t>(interval));
    const log_kv kv[] = {log_kv_i64("interval_s", interval)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_set_aprs_beacon", kv, 1);
    cmd_config_publish_rollup(d);
    ReplyObject r;
    r.str("type", "aprs_beacon_set").num("interval_s", interval);
    command_send_response(d, r.text());
}

void cmd_set_gps(zevrad_daemon *d, const command_request *req, arena *) {
    const bool enabled = command_arg_bool(req, "enabled", false);
    char host[64] = "127.0.0.1";
    if (const std::string *h = command_arg_string(req, "host"); h && !h->empty()) {
        if (!gps_host_valid(h->c_str())) {
            command_send_error_code(d, nullptr, "bad_host",
                                    "set_gps: 'host' must be a host name, an IPv4 or IPv6 address, or unix: with "
                                    "a socket path or @name, at most 63 characters");
            return;
        }
        text_copy(host, sizeof host, h->c_str(), 63);
    }
    // The range is checked even for a unix: host or a disable, so a bad port is refused before the
    // running source is touched.
    const int64_t port = command_arg_int(req, "port", kGpsPortDefault);
    if (port < 1 || port > 65535) {
        command_send_error(d, "set_gps: 'port' must be 1..65535");
        return;
    }
    zevrad_gps_replace(d, nullptr);
    char source[72] = "";
    if (enabled) {
        gps_thread *next = zevrad_gps_create(d, host, static_cast<int>(port));
        if (!next) {
            // What runs and what the next start uses stay the same: the stored source again.
            gps_thread *previous = start_stored_gps(d);
            // Neither source runs now, so the setting is emptied to agree with that.
            if (!previous && d->store) station_manager_setting_set(d->store, "gps_source", "");
            zevrad_gps_replace(d, previous);
            command_send_error(d, "set_gps: failed to start the GPS ingest thread");
            return;
        }
        zevrad_gps_replace(d, next);
        gps_source_format(host, static_cast<int>(port), source, sizeof source);
    }
    // When disabling, source is still empty here, and storing it replaces the earlier source.
    if (d->store) station_manager_setting_set(d->store, "gps_source", source);
    const log_kv kv[] = {log_kv_bool("enabled", enabled), log_kv_str("host", host), log_kv_i64("port", port)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_set_gps", kv, std::size(kv));
    cmd_config_publish_rollup(d);
    ReplyObject r;
    r.str("type", "gps_set").flag("enabled", enabled).str("host", host).num("port", port);
    command_send_response(d, r.text());
}
