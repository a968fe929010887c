/*
 * Reads position reports from a gpsd server on a background thread and stores usable fixes as the
 * own station's position. The thread connects, sends a watch request, cuts the stream into lines,
 * parses each TPV report and passes a good fix through a throttle to the station store, then on to
 * the host's hooks, including a grid proposal when the station has moved. When the connection ends
 * it reconnects with growing waits. Destroying the object clears the shared running flag, which
 * the waits and loops poll, and joins the thread. The remaining functions turn the host and port
 * setting into its parts, check it and write it back as text.
 */
#include "daemon/meshcore/gps_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/env_settings.h"
#include "common/json.h"
#include "common/log.h"
#include "common/maidenhead.h"
#include "common/platform.h"
#include "common/thread_start.h"
#include "daemon/stationdb/stations.h"

namespace {

constexpr const char *kDefaultHost = "127.0.0.1";
constexpr int kDefaultPort = 2947;
constexpr uint32_t kBackoffMaxMs = 60000;
constexpr uint64_t kSteadyMs = 60000;    // a connection that lived this long ended an outage
constexpr int kPollMs = 200;             // how often running is checked while connecting or reading
// Applies to each resolved address separately: 10000 / 200 gives at most 50 polls before the next
// address is tried.
constexpr int kConnectLimitMs = 10000;
constexpr size_t kLineMax = 8190;        // a longer partial line is thrown away
constexpr double kThrottleKm = 0.025;    // a fix this close to the last one, and sooner than
                                         // ZEVRA_GPS_FIX_EVERY_MS after it, is not stored again
constexpr const char kWatch[] = "?WATCH={\"enable\":true,\"json\":true}\n";

}  // namespace

// State of one GPS thread. Apart from the two atomics, what changes after the start is touched by
// the GPS thread alone and so needs no lock. The host_ops hooks are called on that thread too, so
// their ctx and the store must stay valid until gps_thread_destroy has returned.
struct gps_thread {
    station_manager *store = nullptr;
    gps_host host_ops{};
    char host[64] = "";
    int port = kDefaultPort;
    platform_thread *thread = nullptr;
    thread_start started;
    std::atomic<bool> running{false};
    // Atomic because gps_thread_has_fix may read it from another thread. It is cleared when a
    // report says the fix is gone and when the connection ends.
    std::atomic<bool> has_fix{false};
    bool fix_logged = false;
    bool no_callsign_logged = false;
    // False until the first fix is stored; last and last_applied_ms mean nothing before that. All
    // three survive a reconnect, so the throttle carries on across connections.
    bool has_last = false;
    station_position last{};
    uint64_t last_applied_ms = 0;
    gps_grid_follow_state follow{};
};

// ---- the setting ----

bool gps_source_parse(const char *text, char *host, size_t host_size, int *port) {
    // Defaults go in first, so each early return below leaves both outputs set.
    if (host && host_size) std::snprintf(host, host_size, "%s", kDefaultHost);
    if (port) *port = kDefaultPort;
    if (!text || !text[0]) return false;
    if (std::strcmp(text, "gpsd") == 0 || std::strcmp(text, "on") == 0) return true;
    auto whole = [&] {
        if (host && host_size) std::snprintf(host, host_size, "%s", text);
    };
    if (std::strncmp(text, "unix:", 5) == 0) {
        whole();
        return true;
    }
    // The last colon is the one that can precede a port; for a bracketed address the earlier ones
    // belong to the address.
    const char *colon = std::strrchr(text, ':');
    const char *name = text;
    size_t name_len = colon ? size_t(colon - text) : 0;
    if (colon && text[0] == '[') {
        // "[v6]:port" or "[v6]" alone.
        const char *close = std::strchr(text, ']');
        if (close && close[1] == '\0') {
            if (host && host_size) std::snprintf(host, host_size, "%.*s", int(close - text - 1), text + 1);
            return true;
        }
        // A port is taken only when its colon directly follows the closing bracket.
        if (!close || close + 1 != colon) {
            whole();
            return true;
        }
        name = text + 1;
        name_len = size_t(close - text - 1);
    } else if (colon && std::strchr(text, ':') != colon) {
        // An unbracketed IPv6 address: a host without a port.
        whole();
        return true;
    }
    if (!colon || !colon[1]) {
        whole();
        return true;
    }
    long value = 0;
    for (const char *p = colon + 1; *p; p++) {
        // Testing value before the multiplication stops a long run of digits from overflowing it:
        // with "999999" the sixth digit is refused because value is already 99999.
        if (*p < '0' || *p > '9' || value > 65535) {
            whole();
            return true;
        }
        value = value * 10 + (*p - '0');
    }
    if (value < 1 || value > 65535) {
        whole();
        return true;
    }
    if (name_len > 0 && host && host_size) std::snprintf(host, host_size, "%.*s", int(name_len), name);
    if (port) *port = int(value);
    return true;
}

// Checks a host by itself, without port or brackets. The limit of 63 characters is what the
// 64-byte host field of gps_thread can hold with its terminator. A text with a colon must be a
// plain IPv6 address; the rest must be dot-separated labels of letters, digits and inner hyphens.
bool gps_host_valid(const char *text) {
    if (!text || !text[0]) return false;
    const size_t n = std::strlen(text);
    if (n > 63) return false;
    if (std::strncmp(text, "unix:", 5) == 0) {
        // A bare prefix has no path. What follows it must be printable ASCII without spaces.
        if (n == 5) return false;
        for (const char *p = text + 5; *p; p++)
            if (static_cast<unsigned char>(*p) < 0x21 || static_cast<unsigned char>(*p) > 0x7e) return false;
        return true;
    }
    if (std::strchr(text, ':')) {
        in6_addr v6;
        return inet_pton(AF_INET6, text, &v6) == 1;
    }
    size_t label = 0;
    char before = '.';
    for (const char *p = text;; p++) {
        const char c = *p;
        if (c == '.' || c == '\0') {
            // Runs at each dot and at the end, so "a..b", "a." and "a-.b" are all refused.
            if (label == 0 || before == '-') return false;
            if (c == '\0') return true;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || (c == '-' && label > 0)) {
            if (++label > 63) return false;
        } else {
            return false;
        }
        before = c;
    }
}

// Writes the form gps_source_parse reads back. A host containing a colon gets brackets, since
// otherwise the parser would take the address and port together as one host. An empty host or a
// port outside 1 to 65535 is replaced by its default.
void gps_source_format(const char *host, int port, char *text, size_t size) {
    if (!text || !size) return;
    if (host && std::strncmp(host, "unix:", 5) == 0) {
        std::snprintf(text, size, "%s", host);
        return;
    }
    const char *h = host && host[0] ? host : kDefaultHost;
    const int p = port >= 1 && port <= 65535 ? port : kDefaultPort;
    if (std::strchr(h, ':'))
        std::snprintf(text, size, "[%s]:%d", h, p);
    else
        std::snprintf(text, size, "%s:%d", h, p);
}

// ---- fixes ----

bool gps_grid_follow(gps_grid_follow_state *state, const char *current_grid, double lat, double lon, char *out) {
    if (!state) return false;
    const size_t grid_len = current_grid ? std::strlen(current_grid) : 0;
    // A four-character grid is followed at four characters, anything else, including no grid, at
    // six.
    const int precision = grid_len == 4 ? 4 : 6;
    char locator[9];
    if (latlon_to_grid(lat, lon, precision, locator) != 0) return false;
    // Only the first precision characters are compared, so a longer current grid still matches its
    // own six-character square.
    if (grid_len >= size_t(precision) && strncasecmp(current_grid, locator, size_t(precision)) == 0) {
        state->candidate[0] = '\0';
        state->count = 0;
        return false;
    }
    if (strcasecmp(locator, state->candidate) != 0) {
        std::snprintf(state->candidate, sizeof state->candidate, "%s", locator);
        state->count = 1;
        return false;
    }
    if (++state->count < 3) return false;
    if (out) std::snprintf(out, 9, "%s", locator);
    // Starting afresh means that a proposal the host does not adopt comes again after three more
    // fixes.
    state->candidate[0] = '\0';
    state->count = 0;
    return true;
}

// A missing or non-numeric member leaves out untouched, which lets callers preset a marker for
// "absent".
static bool member_double(const char *text, const char *end, const char *key, double *out) {
    const json_value v = json_member_in(text, end, key);
    return v.kind == JSON_KIND_NUMBER && json_value_double(v, out);
}

// Returns true for any TPV report, even one without a fix; the caller must look at mode and
// has_position. The line need not end in a null byte, as its length bounds the search.
bool gps_tpv_parse(const char *line, size_t len, gps_tpv *out) {
    if (!line || !out) return false;
    const char *end = line + len;
    const json_value cls = json_member_in(line, end, "class");
    if (cls.kind != JSON_KIND_STRING || cls.len != 3 || std::memcmp(cls.begin, "TPV", 3) != 0) return false;
    *out = gps_tpv{};
    // gpsd's modes are 0 to 3; anything else (3e9, 1e999, a fraction below 0) is read as unknown
    // before it is converted, so a hostile report cannot overflow the conversion.
    double mode = 0;
    out->mode = member_double(line, end, "mode", &mode) && mode >= 0 && mode < 4 ? int(mode) : 0;
    // Minus one marks track and speed as not reported; gps_tpv_to_position skips such values.
    out->track_deg = -1;
    out->speed_mps = -1;
    double lat = 0, lon = 0;
    // Position counts only as a pair within range, so a report with just one coordinate leaves
    // has_position false.
    if (member_double(line, end, "lat", &lat) && member_double(line, end, "lon", &lon) && lat >= -90 &&
        lat <= 90 && lon >= -180 && lon <= 180) {
        out->has_position = true;
        out->lat = lat;
        out->lon = lon;
    }
    double alt = 0;
    if (member_double(line, end, "altHAE", &alt) && std::fabs(alt) < 100000000.0)
        out->alt_m = alt;
    else if (member_double(line, end, "alt", &alt))
        out->alt_m = alt;
    member_double(line, end, "track", &out->track_deg);
    member_double(line, end, "speed", &out->speed_mps);
    return true;
}

void gps_tpv_to_position(const gps_tpv *tpv, int64_t wall_s, station_position *out) {
    *out = station_position{};
    out->lat = tpv->lat;
    out->lon = tpv->lon;
    // The range test comes before the cast because converting a double that does not fit into
    // int16_t is undefined. Altitudes outside it become 0; others lose their fraction.
    out->alt_m = tpv->alt_m > -32768.0 && tpv->alt_m < 32767.0 ? int16_t(tpv->alt_m) : 0;
    // The modulo catches rounding up to a full circle: 359.6 rounds to 360 and is stored as 0.
    if (tpv->track_deg >= 0 && tpv->track_deg < 360) out->course_deg = uint16_t(long(std::lround(tpv->track_deg)) % 360);
    if (tpv->speed_mps > 0) {
        const double kph = std::round(tpv->speed_mps * 3.6);
        // Converted from metres per second and capped: 3 m/s is 10.8 and gives 11, while 80 m/s is
        // 288 and gives 254.
        out->speed_kph = kph > 254 ? 254 : uint8_t(kph);
    }
    // The time comes from the caller's wall clock in seconds, not from the report.
    out->pos_ts = wall_s;
    out->pos_source = 1;
    out->pos_valid = true;
}

// ---- the thread ----

namespace {

uint64_t now_ms(const gps_thread *t) {
    return t->host_ops.now_ms ? t->host_ops.now_ms(t->host_ops.ctx) : platform_time_ms();
}

void notify(gps_thread *t, const char *code, const char *text) {
    if (t->host_ops.notify) t->host_ops.notify(t->host_ops.ctx, code, text);
}

void log_host(int level, const char *event, const gps_thread *t) {
    const log_kv kv[] = {log_kv_str("host", t->host), log_kv_i32("port", t->port)};
    log_write_kv(level, LOG_CAT_GENERAL, event, kv, 2);
}

// One usable fix: throttled, or stored as the own station's position.
void apply_fix(gps_thread *t, const gps_tpv &tpv) {
    const uint64_t now = now_ms(t);
    // A fix is dropped only if it is both too soon and too close. Distance is measured from the
    // last stored fix, not the last received one, so slow movement adds up: at 10 m per report, 10
    // m and 20 m are dropped and 30 m is stored.
    if (t->has_last && now - t->last_applied_ms < env_settings_get().gps_fix_every_ms &&
        latlon_distance_km(t->last.lat, t->last.lon, tpv.lat, tpv.lon) < kThrottleKm) {
        const log_kv kv[] = {log_kv_f6("lat", tpv.lat), log_kv_f6("lon", tpv.lon)};
        log_write_kv(LOG_DEBUG, LOG_CAT_GENERAL, "gps_fix_throttled", kv, 2);
        return;
    }
    char callsign[16] = "", grid[9] = "";
    const bool have_id = t->host_ops.own_id &&
                         t->host_ops.own_id(t->host_ops.ctx, callsign, sizeof callsign, grid, sizeof grid);
    // Without an own callsign there is no station to store under. The throttle state stays as it
    // was, so this fix does not delay the first one that can be stored.
    if (!t->store || !have_id || !callsign[0]) {
        if (!t->no_callsign_logged) log_write_kv(LOG_DEBUG, LOG_CAT_GENERAL, "gps_fix_no_callsign", nullptr, 0);
        t->no_callsign_logged = true;
        return;
    }
    t->no_callsign_logged = false;
    // Comes before the update so that the own station has its entry when the position arrives.
    station_manager_ensure_own(t->store, callsign, grid[0] ? grid : nullptr);
    station_position pos;
    gps_tpv_to_position(&tpv, platform_wall_ms() / 1000, &pos);
    station_manager_update_position(t->store, callsign, &pos);
    if (t->host_ops.position_stored) t->host_ops.position_stored(t->host_ops.ctx, callsign);
    t->last = pos;
    t->has_last = true;
    t->last_applied_ms = now;
    char proposed[9];
    // Throttled fixes returned earlier, so only stored ones count towards the three. A station
    // standing still therefore needs at least two throttle intervals before a proposal.
    if (t->host_ops.grid && gps_grid_follow(&t->follow, grid, tpv.lat, tpv.lon, proposed))
        t->host_ops.grid(t->host_ops.ctx, proposed);
    const log_kv kv[] = {log_kv_f6("lat", tpv.lat), log_kv_f6("lon", tpv.lon), log_kv_i32("speed_kph", pos.speed_kph)};
    log_write_kv(LOG_DEBUG, LOG_CAT_GENERAL, "gps_position_applied", kv, 3);
}

void handle_line(gps_thread *t, const char *line, size_t len) {
    gps_tpv tpv;
    if (!gps_tpv_parse(line, len, &tpv)) return;
    // Modes below 2 mean no fix. The exchange logs the loss once, on the change, and clearing
    // fix_logged lets the next fix be announced again.
    if (tpv.mode < 2) {
        if (t->has_fix.exchange(false)) {
            const log_kv kv[] = {log_kv_i32("mode", tpv.mode)};
            log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "gps_fix_lost", kv, 1);
        }
        t->fix_logged = false;
        return;
    }
    // A report with a fix mode but no usable coordinates changes nothing, not even has_fix.
    if (!tpv.has_position) return;
    t->has_fix.store(true);
    if (!t->fix_logged) {
        const log_kv kv[] = {log_kv_f6("lat", tpv.lat), log_kv_f6("lon", tpv.lon), log_kv_i32("mode", tpv.mode)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "gps_fix", kv, 3);
        t->fix_logged = true;
    }
    apply_fix(t, tpv);
}

// Reads reports until the connection ends or running clears.
void reader_loop(gps_thread *t, int fd) {
    // MSG_NOSIGNAL turns a peer that has already closed into an error return instead of a SIGPIPE
    // that could end the process.
    if (send(fd, kWatch, sizeof kWatch - 1, MSG_NOSIGNAL) != ssize_t(sizeof kWatch - 1)) return;
    static constexpr size_t kBuf = 8192;
    std::string pending;
    char buf[kBuf];
    while (t->running.load()) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0) return;
        if (n < 0) {
            // The receive time-out set in connect_gpsd surfaces here as EAGAIN, which brings the
            // loop back to its running check about every 200 ms even when gpsd is silent.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) continue;
            return;
        }
        pending.append(buf, size_t(n));
        size_t start = 0;
        // One read may hold several lines or part of one. Complete lines are handled in place and
        // removed together afterwards, so the unfinished tail waits for the next read.
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            handle_line(t, pending.data() + start, nl - start);
        pending.erase(0, start);
        // Bounds memory when a peer sends no newline.
        if (pending.size() > kLineMax) pending.clear();
    }
}

// A connected socket in blocking mode with the 200 ms receive time-out, or -1.
int connect_gpsd(gps_thread *t) {
    char port_text[8];
    std::snprintf(port_text, sizeof port_text, "%d", t->port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(t->host, port_text, &hints, &list) != 0 || !list) return -1;
    int fd = -1;
    // Tries the resolved addresses in order and stops at the first that connects, or when running
    // clears.
    for (addrinfo *ai = list; ai && fd < 0 && t->running.load(); ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        const int flags = fcntl(fd, F_GETFL, 0);
        // Non-blocking during the connect, so the wait can be cut into short polls that notice a
        // stop.
        bool ok = flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
        if (ok && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            ok = errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EINTR;
            bool writable = false;
            for (int waited = 0; ok && !writable && waited < kConnectLimitMs && t->running.load();
                 waited += kPollMs) {
                pollfd p{fd, POLLOUT, 0};
                const int r = poll(&p, 1, kPollMs);
                if (r < 0 && errno != EINTR) ok = false;
                writable = r > 0;
            }
            int err = 0;
            socklen_t len = sizeof err;
            // A socket also becomes writable when its connect has failed; SO_ERROR tells the two
            // apart.
            ok = ok && writable && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (ok) {
            // The value goes into the microseconds field, so kPollMs must stay below 1000.
            timeval tv{0, kPollMs * 1000};
            ok = fcntl(fd, F_SETFL, flags) == 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
        }
        if (!ok) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

// The host's hook receives the running flag so that it can end early as well. The built-in wait
// sleeps in 200 ms steps for the same reason.
void backoff_wait(gps_thread *t, uint32_t ms) {
    if (t->host_ops.backoff_wait) {
        t->host_ops.backoff_wait(t->host_ops.ctx, ms, &t->running);
        return;
    }
    for (uint32_t waited = 0; waited < ms && t->running.load(); waited += kPollMs) platform_sleep_ms(kPollMs);
}

// Connects, reads and reconnects until running clears. An outage lasts until a connection lives a
// minute: within it, a gpsd that accepts and closes is waited for with the growing back-off like
// one that refuses, and each notice ("gps_lost", "gps_unreachable") goes out at most once.
void gps_main(void *arg) {
    auto *t = static_cast<gps_thread *>(arg);
    thread_start_report(&t->started, 1);
    // Read once for the thread's life, unlike the throttle interval, which is looked up at each
    // fix.
    const uint32_t backoff_first = uint32_t(env_settings_get().gps_backoff_ms);
    uint32_t backoff = backoff_first;
    bool lost_told = false, unreachable_told = false;
    // Waits first and doubles afterwards, up to one minute: a first wait of 5000 ms is followed by
    // 10000, 20000, 40000, 60000 and then 60000 each time.
    auto wait_and_grow = [&] {
        backoff_wait(t, backoff);
        backoff = backoff * 2 > kBackoffMaxMs ? kBackoffMaxMs : backoff * 2;
    };
    while (t->running.load()) {
        int fd = -1;
        if (std::strncmp(t->host, "unix:", 5) == 0) {
            const log_kv kv[] = {log_kv_str("host", t->host)};
            // The descriptor stays -1, so this source takes the same path as an unreachable
            // server, notice and waits included.
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "gps_unix_unsupported", kv, 1);
        } else {
            fd = connect_gpsd(t);
        }
        // A stop during the connect can still leave an open socket, which has to be closed here.
        if (!t->running.load()) {
            if (fd >= 0) close(fd);
            break;
        }
        if (fd >= 0) {
            const uint64_t connected_at = now_ms(t);
            log_host(LOG_INFO, "gps_connected", t);
            t->fix_logged = false;
            reader_loop(t, fd);
            close(fd);
            // Cleared as soon as the connection ends, so a fix from the old connection is not
            // reported during the outage.
            t->has_fix.store(false);
            if (!t->running.load()) break;
            const bool steady = now_ms(t) - connected_at >= kSteadyMs;
            if (steady) {
                // The finished outage is forgotten before the loss is announced, so a new one gets
                // its own notices and starts from the first wait.
                lost_told = unreachable_told = false;
                backoff = backoff_first;
            }
            if (!lost_told) {
                log_host(LOG_WARN, "gps_lost", t);
                notify(t, "gps_lost",
                       "GPS connection lost; reconnecting. "
                       "Position beacons use the last fix until it comes back.");
                lost_told = true;
            }
            // A connection that served a while is tried again at once; one that ended within a
            // minute is part of the outage and waits, so such a gpsd cannot spin the thread.
            if (!steady) wait_and_grow();
            continue;
        }
        if (!unreachable_told) {
            const log_kv kv[] = {log_kv_str("host", t->host), log_kv_i32("port", t->port),
                                 log_kv_u32("backoff_ms", backoff)};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "gps_reconnecting", kv, 3);
            notify(t, "gps_unreachable",
                   "GPS source cannot be reached; trying again with longer waits. Position beacons use the "
                   "last fix (or the center of your grid square).");
            unreachable_told = true;
        }
        wait_and_grow();
    }
}

}  // namespace

// Returns null if the config is null, memory runs out or the thread does not start. The host text
// is copied and cut to 63 characters, so the caller's string need not outlive the call.
gps_thread *gps_thread_create_grid(const gps_thread_config *config) {
    if (!config) return nullptr;
    auto *t = new (std::nothrow) gps_thread;
    if (!t) return nullptr;
    t->store = config->store;
    t->host_ops = config->host_ops;
    std::snprintf(t->host, sizeof t->host, "%s", config->host && config->host[0] ? config->host : kDefaultHost);
    t->port = config->port >= 1 && config->port <= 65535 ? config->port : kDefaultPort;
    // Must be set before the thread starts, or gps_main would find it false and leave at once.
    t->running.store(true);
    t->thread = thread_start_and_wait(gps_main, t, &t->started, 5000, nullptr);
    if (!t->thread) {
        delete t;
        return nullptr;
    }
    log_host(LOG_INFO, "gps_thread_started", t);
    return t;
}

// Blocks until the thread has finished, and only then frees the state it was using. It must not be
// called from one of the host hooks, since those run on the thread being joined.
void gps_thread_destroy(gps_thread *t) {
    if (!t) return;
    t->running.store(false);
    platform_thread_join(t->thread);
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "gps_thread_stop", nullptr, 0);
    delete t;
}

bool gps_thread_has_fix(const gps_thread *t) { return t && t->has_fix.load(); }
