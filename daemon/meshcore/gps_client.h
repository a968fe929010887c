// The station's own position from gpsd: one thread connects to gpsd over TCP, asks it to stream
// reports ("?WATCH") and turns every usable TPV report into the own station's stored position.
// It reconnects by itself with a growing back-off (also after a connection that lived less than a
// minute), tells clients once per outage, and proposes a new grid locator after three applied
// fixes in another square. The daemon creates it from the "gps_source" setting and owns it;
// gps_thread_destroy joins it (never from the GPS thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct station_manager;
struct gps_thread;

// What the GPS thread asks of the daemon. Every entry may be null; all are called on the GPS
// thread.
struct gps_host {
    void *ctx;
    // The own callsign and grid (grid may be left empty); false while the station has no callsign.
    bool (*own_id)(void *ctx, char *callsign, size_t callsign_size, char *grid, size_t grid_size);
    // An advisory notice for clients.
    void (*notify)(void *ctx, const char *code, const char *text);
    // The own station's row now holds a new position (the daemon publishes the row to clients).
    void (*position_stored)(void *ctx, const char *callsign);
    // A new grid locator the station has moved into.
    void (*grid)(void *ctx, const char *grid);
    // Waits ms between connection attempts, returning early once *running clears (null: sleeps
    // 200 ms at a time). Tests install one that notes the wait and returns at once.
    void (*backoff_wait)(void *ctx, uint32_t ms, const std::atomic<bool> *running);
    // The monotonic ms the fix throttle and a connection's lifetime are measured with (null: the
    // daemon's clock).
    uint64_t (*now_ms)(void *ctx);
};

struct gps_thread_config {
    station_manager *store = nullptr;  // where the position goes; null: fixes are read, not stored
    const char *host = nullptr;        // null or empty: 127.0.0.1
    int port = 0;                      // outside 1..65535: 2947
    gps_host host_ops{};
};

// Starts the thread (logs "gps_thread_started"); null when it cannot start.
gps_thread *gps_thread_create_grid(const gps_thread_config *config);
// Clears running, joins the thread, logs "gps_thread_stop" and frees it. Null is allowed.
void gps_thread_destroy(gps_thread *t);
// True while gpsd reports a fix of mode 2 or better (false for null).
bool gps_thread_has_fix(const gps_thread *t);

// Parses the "gps_source" setting: false (GPS off) for an absent or empty text; "gpsd" and "on"
// give 127.0.0.1:2947; "host:port", "[v6]:port" and ":port" give that host (127.0.0.1 when empty)
// and port; anything else (a "unix:" path, a bad port, a host alone, a bare IPv6 address) is the
// host as a whole with port 2947. The host is cut to the buffer.
bool gps_source_parse(const char *text, char *host, size_t host_size, int *port);
// Whether text names a gpsd the thread can reach: a host name (letters, digits and hyphens in
// dot-separated labels of at most 63 characters), an IPv4 or IPv6 address, or "unix:" with a
// socket path or @name of printable characters; at most 63 characters in all.
bool gps_host_valid(const char *text);
// The setting's text for host and port: a "unix:" host as it is, else host:port with the
// defaults filled in (an IPv6 host in brackets).
void gps_source_format(const char *host, int port, char *text, size_t size);

// The grid-follow state: the candidate locator and how many applied fixes in a row gave it.
struct gps_grid_follow_state {
    char candidate[9];
    int count;
};
// On each applied fix: true with out (9 bytes) holding the locator proposed on the third fix in a
// row in a square the current grid does not begin with (4 characters when the grid has 4, else 6).
bool gps_grid_follow(gps_grid_follow_state *state, const char *current_grid, double lat, double lon, char *out);

// One TPV report as the thread reads it; false for a line that is not a TPV report.
struct gps_tpv {
    int mode;
    bool has_position;  // lat and lon present and on the globe
    double lat, lon, alt_m, track_deg, speed_mps;  // track and speed -1 when absent
};
bool gps_tpv_parse(const char *line, size_t len, gps_tpv *out);

struct station_position;
// The stored form of a fix: altitude whole metres strictly inside int16, course rounded modulo
// 360 (0 when unknown), speed in km/h rounded and capped at 254 (0 when not moving), source 1.
void gps_tpv_to_position(const gps_tpv *tpv, int64_t wall_s, station_position *out);
