/*
 * Connects the GPS thread and the MeshCore link to the daemon: stored settings decide whether each
 * one starts, and their events go out to clients through the UDP server. The callbacks get the
 * daemon record back as an untyped ctx, so the record must outlive the threads and links that hold
 * it. The GPS pointer changes hands under gps_lock, while MeshCore start and stop hold
 * meshcore_lock from beginning to end. The MeshCore chat and link refer to each other, which fixes
 * the order in which they are made and released.
 */
#include "daemon/core/zevrad_outer.h"

#include <cstdio>

#include "common/log.h"
#include "daemon/core/cmd_config.h"
#include "daemon/control/station_streams.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/callsign.h"
#include "daemon/meshcore/gps_client.h"
#include "daemon/meshcore/mc_ble.h"
#include "daemon/meshcore/mc_chat.h"
#include "daemon/meshcore/mc_link.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"

namespace {

// On a placeholder callsign it returns false before writing, so both output buffers keep what they
// held.
bool gps_own_id(void *ctx, char *callsign, size_t callsign_size, char *grid, size_t grid_size) {
    const zevrad_identity id = zevrad_identity_get(static_cast<zevrad_daemon *>(ctx));
    if (callsign_is_placeholder(id.callsign)) return false;
    std::snprintf(callsign, callsign_size, "%s", id.callsign);
    std::snprintf(grid, grid_size, "%s", id.grid);
    return true;
}

void gps_grid(void *ctx, const char *grid) { cmd_config_grid_from_gps(static_cast<zevrad_daemon *>(ctx), grid); }

// The own row with the fix just stored, for every client following the "stations" stream.
void gps_position_stored(void *ctx, const char *callsign) {
    auto *d = static_cast<zevrad_daemon *>(ctx);
    // The row is read back from the store by callsign; if there is none, nothing is published.
    if (const station_record *own = station_manager_get(d->store, callsign))
        stations_stream_publish(zevrad_get_udp_server(d), own);
}

void gps_notify(void *ctx, const char *code, const char *text) {
    // Disposition 0 advisory, severity 1 notice.
    udp_server_publish_notification(zevrad_get_udp_server(static_cast<zevrad_daemon *>(ctx)), 0, 1, code, text);
}

// The companion radio went away: the clients are told, as when gpsd goes.
void meshcore_gone(void *ctx, const char *port, const char *reason) {
    // The fixed words take 91 characters, so port and reason share 308 before snprintf cuts the
    // end of the sentence.
    char text[400];
    std::snprintf(
        text, sizeof text,
        "The MeshCore radio on %s went away (%s); reconnecting. MeshCore messages wait until it is back.",
        port, reason);
    udp_server_publish_notification(zevrad_get_udp_server(static_cast<zevrad_daemon *>(ctx)), 0, 1,
                                    "meshcore_lost", text);
}

// Every visible change of a MeshCore line, on the "meshcore" stream.
void meshcore_publish(void *ctx, const char *json) {
    udp_server_publish(zevrad_get_udp_server(static_cast<zevrad_daemon *>(ctx)), "meshcore", json);
}

}  // namespace

bool zevrad_gps_start(zevrad_daemon *d) {
    char source[256] = "";
    char host[64];
    int port = 0;
    // The tests run in this order because each needs the one before: a store, then a stored value,
    // then a source that parses into host and port. Failing any of them means GPS stays off, which
    // still counts as a successful start.
    if (!d->store || !station_manager_setting_get(d->store, "gps_source", source, sizeof source) ||
        !gps_source_parse(source, host, sizeof host, &port))
        return true;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Loaded persisted gps_source: %s:%d (GPS ingest on)", host, port);
    zevrad_gps_replace(d, zevrad_gps_create(d, host, port));
    if (!d->gps) log_write(LOG_WARN, LOG_CAT_GENERAL, "The GPS thread did not start: the station runs without GPS.");
    return true;
}

gps_thread *zevrad_gps_create(zevrad_daemon *d, const char *host, int port) {
    gps_thread_config c;
    c.store = d->store;
    c.host = host;
    c.port = port;
    c.host_ops = {.ctx = d, .own_id = gps_own_id, .notify = gps_notify,
                  .position_stored = gps_position_stored, .grid = gps_grid, .backoff_wait = nullptr,
                  .now_ms = nullptr};
    return gps_thread_create_grid(&c);
}

void zevrad_gps_replace(zevrad_daemon *d, gps_thread *next) {
    gps_thread *old = nullptr;
    {
        // Only the pointer swap is guarded. The new thread already exists when the old one is
        // destroyed, so both can be alive for a short time.
        std::lock_guard<std::mutex> hold(d->gps_lock);
        old = d->gps;
        d->gps = next;
    }
    gps_thread_destroy(old);  // joined outside the lock: its grid follow may be publishing
}

// A second call finds a null pointer already in place, so no thread is destroyed twice.
void zevrad_gps_stop(zevrad_daemon *d) { zevrad_gps_replace(d, nullptr); }

void zevrad_meshcore_sink(zevrad_daemon *d, mc_link_sink *out) {
    *out = mc_link_sink{};
    // The chat fills the sink first; host and gone are set after it so that these values stand
    // whatever the chat wrote.
    if (d->meshcore_chat) mc_chat_sink(out, d->meshcore_chat);
    out->host = d;
    out->gone = meshcore_gone;
}

bool zevrad_meshcore_start(zevrad_daemon *d) {
    // zevrad_meshcore_sink runs below with this lock held and must not take it itself: a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> hold(d->meshcore_lock);
    // A set_meshcore that came before this start made its link without the chat: the stored port
    // (which it wrote) is started again below, with the chat.
    if (d->meshcore_link) {
        mc_link_destroy(d->meshcore_link);
        d->meshcore_link = nullptr;
    }
    char port[300] = "", id_text[200] = "";
    if (d->store) {
        // Made before the port is looked at, so the chat exists even when no link is configured.
        d->meshcore_chat = mc_chat_create(d->store, meshcore_publish, d);
        if (!d->meshcore_chat)
            log_write(LOG_WARN, LOG_CAT_GENERAL, "The MeshCore chat did not start: MeshCore lines are not kept.");
    }
    if (!d->store || !station_manager_setting_get(d->store, "meshcore_port", port, sizeof port) || !port[0]) return true;
    if (!mc_port_setting_valid(port)) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "The stored meshcore_port is not a port: the MeshCore link stays off.");
        return true;
    }
    mc_port_id id{};
    if (station_manager_setting_get(d->store, "meshcore_port_id", id_text, sizeof id_text) && id_text[0] &&
        !mc_port_id_parse(id_text, &id))
        log_write(LOG_WARN, LOG_CAT_GENERAL, "The stored meshcore_port_id is not readable: any device on the port is taken.");
    mc_link_sink sink{};
    zevrad_meshcore_sink(d, &sink);
    d->meshcore_link = mc_link_create_ex(port, &id, nullptr, &sink);
    if (!d->meshcore_link)
        log_write(LOG_WARN, LOG_CAT_GENERAL, "The MeshCore link did not start: the station runs without it.");
    // The link was built with a sink leading to the chat; this gives the chat the other direction,
    // or null when the link failed.
    mc_chat_set_link(d->meshcore_chat, d->meshcore_link);
    return true;
}

void zevrad_meshcore_stop(zevrad_daemon *d) {
    std::lock_guard<std::mutex> hold(d->meshcore_lock);
    // The chat lets go of the link before the link is destroyed, and the chat goes last because
    // the link's sink may still lead to it.
    mc_chat_set_link(d->meshcore_chat, nullptr);
    mc_link_destroy(d->meshcore_link);
    d->meshcore_link = nullptr;
    mc_chat_destroy(d->meshcore_chat);
    d->meshcore_chat = nullptr;
    mc_ble_scan_shutdown();
}
