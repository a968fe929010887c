/*
 * Carries payloads between a Bluetooth connection and the link's transport interface, and runs one
 * background scan at a time. Incoming payloads are pushed into a ring with a three-byte header and
 * leave it as plain bytes through bt_read, with the stream's mutex and condition variable between
 * the two threads. Outgoing frames bypass the ring: bt_write strips their header and hands the
 * bare payload to the connection. The scan half keeps its thread and last result in globals under
 * g_scan_mu, and mc_ble_scan_shutdown has to run before exit, since a std::thread destroyed while
 * joinable terminates the process.
 */
#include "daemon/meshcore/mc_ble.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/meshcore/mc_link.h"
#include "daemon/meshcore/mc_proto.h"

namespace {

// Must stay 65536, the range of uint16_t: read_pos wraps by its cast alone, so 65530 plus 10 bytes
// read gives 4, the same slot the modulo gives.
constexpr size_t kRing = 65536;

}  // namespace

struct mc_ble_stream {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_ptr<uint8_t[]> ring;
    uint16_t read_pos = 0;  // wraps with the ring
    size_t count = 0;
    bool failed = false;
    uint32_t dropped = 0;
};

mc_ble_stream *mc_ble_stream_create() {
    auto *s = new (std::nothrow) mc_ble_stream;
    if (!s) return nullptr;
    s->ring.reset(new (std::nothrow) uint8_t[kRing]);
    if (!s->ring) {
        delete s;
        return nullptr;
    }
    return s;
}

void mc_ble_stream_destroy(mc_ble_stream *s) { delete s; }

bool mc_ble_stream_push(mc_ble_stream *s, const uint8_t *payload, size_t len) {
    if (!s || !payload || len < 1 || len > MC_PAYLOAD_MAX) return false;
    {
        std::lock_guard<std::mutex> hold(s->mu);
        if (s->failed) return false;
        // Room is checked for header and payload together, because half a frame would leave the
        // link's deframer out of step. A 176-byte payload needs 179 free bytes; count never
        // exceeds kRing, so the subtraction cannot wrap.
        if (kRing - s->count < len + 3) {
            s->dropped++;
            return false;
        }
        const uint8_t head[3] = {'>', uint8_t(len), uint8_t(len >> 8)};
        size_t at = (size_t(s->read_pos) + s->count) % kRing;
        for (size_t i = 0; i < len + 3; i++, at = (at + 1) % kRing) s->ring[at] = i < 3 ? head[i] : payload[i - 3];
        s->count += len + 3;
    }
    s->cv.notify_all();
    return true;
}

void mc_ble_stream_fail(mc_ble_stream *s) {
    if (!s) return;
    {
        std::lock_guard<std::mutex> hold(s->mu);
        s->failed = true;
    }
    s->cv.notify_all();
}

uint32_t mc_ble_stream_dropped(mc_ble_stream *s) {
    if (!s) return 0;
    std::lock_guard<std::mutex> hold(s->mu);
    return s->dropped;
}

// Needs mu held through hold. Queued bytes are reported before the failure, so a reader drains
// what arrived before the connection broke and sees -1 after that.
static int wait_locked(mc_ble_stream *s, std::unique_lock<std::mutex> &hold, int ms) {
    if (ms > 0)
        s->cv.wait_for(hold, std::chrono::milliseconds(ms), [&] { return s->count > 0 || s->failed; });
    if (s->count > 0) return 1;
    return s->failed ? -1 : 0;
}

int mc_ble_stream_wait(mc_ble_stream *s, int ms) {
    if (!s) return -1;
    std::unique_lock<std::mutex> hold(s->mu);
    return wait_locked(s, hold, ms);
}

int mc_ble_stream_read(mc_ble_stream *s, uint8_t *buf, size_t size, int ms) {
    if (!s || !buf) return -1;
    std::unique_lock<std::mutex> hold(s->mu);
    const int r = wait_locked(s, hold, ms);
    if (r <= 0) return r;
    const size_t n = size < s->count ? size : s->count;
    for (size_t i = 0; i < n; i++) buf[i] = s->ring[(size_t(s->read_pos) + i) % kRing];
    s->read_pos = uint16_t(s->read_pos + n);
    s->count -= n;
    return int(n);
}

// Empties the ring by moving the read position up to the write position; failed and dropped keep
// their values, so a broken stream stays broken.
void mc_ble_stream_flush(mc_ble_stream *s) {
    if (!s) return;
    std::lock_guard<std::mutex> hold(s->mu);
    s->read_pos = uint16_t(s->read_pos + s->count);
    s->count = 0;
}

bool mc_ble_wire_frame(const uint8_t *frame, size_t len, const uint8_t **payload, size_t *payload_len) {
    if (!frame || len < 4 || frame[0] != '<') return false;
    // The length is little-endian and must account for the whole buffer: 3C 02 00 with two more
    // bytes gives n = 2 and len 5, while a sixth byte makes the frame invalid.
    const size_t n = size_t(frame[1] | frame[2] << 8);
    if (n < 1 || n > MC_PAYLOAD_MAX || len != n + 3) return false;
    if (payload) *payload = frame + 3;
    if (payload_len) *payload_len = n;
    return true;
}

namespace {

// The transport's own state: the stream and the backend's connection.
struct bt_state {
    mc_ble_stream *stream;
    mc_ble_conn conn;
};

bt_state *bt(mc_transport *t) { return static_cast<bt_state *>(t->state); }
int bt_wait(mc_transport *t, int ms) { return mc_ble_stream_wait(bt(t)->stream, ms); }
// The link always waits first: this copies what is there without waiting.
int bt_read(mc_transport *t, uint8_t *buf, size_t size, int) { return mc_ble_stream_read(bt(t)->stream, buf, size, 0); }
int bt_write(mc_transport *t, const uint8_t *frame, size_t len) {
    const uint8_t *payload = nullptr;
    size_t n = 0;
    if (!mc_ble_wire_frame(frame, len, &payload, &n)) return -1;
    return bt(t)->conn.send(bt(t)->conn.ctx, payload, n) == 0 ? 0 : -1;
}
void bt_flush(mc_transport *t) { mc_ble_stream_flush(bt(t)->stream); }
void bt_close(mc_transport *t) {
    bt_state *b = bt(t);
    // The connection goes first: its callbacks may push into the stream until close has returned,
    // so freeing the stream earlier would leave them a dangling pointer.
    if (b->conn.close) b->conn.close(b->conn.ctx);
    mc_ble_stream_destroy(b->stream);
    delete b;
    delete t;
}
const mc_transport_ops BT_OPS = {.wait = bt_wait, .read = bt_read, .write = bt_write, .flush = bt_flush, .close = bt_close};

}  // namespace

// On null nothing has been taken over: the caller still owns the stream and the connection and has
// to free both.
mc_transport *mc_ble_transport_create(mc_ble_stream *s, const mc_ble_conn *conn) {
    if (!s || !conn || !conn->send) return nullptr;
    auto *b = new (std::nothrow) bt_state{s, *conn};
    auto *t = b ? new (std::nothrow) mc_transport{&BT_OPS, b} : nullptr;
    if (!t) {
        delete b;
        return nullptr;
    }
    return t;
}

// ---- the background scan ----

namespace {

std::mutex g_scan_mu;
mc_ble_scan_result g_scan{};
std::thread g_scan_thread;
int g_scan_seconds = 0;
std::atomic<bool> g_keep_going{false};

void scan_main() {
    // The scan fills a buffer of its own, so g_scan_mu is free for mc_ble_scan_state during the
    // seconds it takes; the result is then copied in under one lock.
    auto found = std::unique_ptr<mc_ble_device[]>(new (std::nothrow) mc_ble_device[32]);
    char text[200] = "";
    const int n = found ? mc_ble_scan(g_scan_seconds, found.get(), 32, &g_keep_going, text, sizeof text) : -1;
    if (!found) std::snprintf(text, sizeof text, "out of memory");
    {
        std::lock_guard<std::mutex> hold(g_scan_mu);
        g_scan.running = false;
        g_scan.done = true;
        g_scan.finish_ms = platform_raw_ms();
        if (n >= 0) {
            g_scan.error[0] = '\0';
            g_scan.count = n;
            for (int i = 0; i < n; i++) g_scan.devices[i] = found[size_t(i)];
        } else {
            g_scan.count = 0;
            std::snprintf(g_scan.error, sizeof g_scan.error, "%s", text[0] ? text : "the scan failed");
        }
    }
    const log_kv kv[] = {log_kv_i32("found", n > 0 ? n : 0), log_kv_str("error", n >= 0 ? "" : text)};
    log_write_kv(n >= 0 ? LOG_INFO : LOG_WARN, LOG_CAT_GENERAL, "meshcore_ble_scan_done", kv, 2);
}

}  // namespace

bool mc_ble_scan_start(int seconds, char *text, size_t size) {
    auto refuse = [&](const char *t) {
        if (text && size) std::snprintf(text, size, "%s", t);
        return false;
    };
    if (!mc_ble_backend()[0]) {
        char why[200] = "";
        mc_ble_device one;
        mc_ble_scan(1, &one, 1, nullptr, why, sizeof why);
        return refuse(why[0] ? why : "this system has no Bluetooth support in Zevra");
    }
    std::lock_guard<std::mutex> hold(g_scan_mu);
    if (g_scan.running) return refuse("a Bluetooth scan is running already");
    // The previous thread cleared running during its last use of g_scan_mu, so joining it with the
    // lock held cannot deadlock. Assigning over a joinable std::thread would terminate the
    // process.
    if (g_scan_thread.joinable()) g_scan_thread.join();
    g_scan_seconds = seconds < 1 ? 1 : seconds > 30 ? 30 : seconds;
    // The earlier scan's devices and count stay readable until the new result replaces them.
    g_scan.running = true;
    g_scan.error[0] = '\0';
    g_keep_going.store(true);
    try {
        g_scan_thread = std::thread(scan_main);
    } catch (...) {
        g_scan.running = false;
        return refuse("the Bluetooth scan could not start");
    }
    const log_kv kv[] = {log_kv_i32("seconds", g_scan_seconds), log_kv_str("backend", mc_ble_backend())};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "meshcore_ble_scan_started", kv, 2);
    return true;
}

void mc_ble_scan_state(mc_ble_scan_result *out) {
    if (!out) return;
    std::lock_guard<std::mutex> hold(g_scan_mu);
    *out = g_scan;
}

void mc_ble_scan_shutdown() {
    g_keep_going.store(false);
    std::thread t;
    {
        // The handle is moved out under the lock and joined after it is released, because
        // scan_main needs g_scan_mu to store its result.
        std::lock_guard<std::mutex> hold(g_scan_mu);
        t = std::move(g_scan_thread);
    }
    if (t.joinable()) t.join();
}

bool mc_ble_address_valid(const char *text) {
    if (!text) return false;
    const size_t n = std::strlen(text);
    if (n == 17) {
        for (size_t i = 0; i < n; i++) {
            // Colons fall at 2, 5, 8, 11 and 14, which leaves six pairs of digits.
            const bool colon = i % 3 == 2;
            if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        }
        return true;
    }
    if (n == 36) {
        for (size_t i = 0; i < n; i++) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        }
        return true;
    }
    return false;
}

bool mc_ble_port_address(const char *port, char *out, size_t size) {
    if (!port || std::strncmp(port, "ble:", 4) != 0 || !mc_ble_address_valid(port + 4)) return false;
    if (out && size) std::snprintf(out, size, "%s", port + 4);
    return true;
}

bool mc_ble_pin_valid(const char *pin) {
    if (!pin || !pin[0]) return true;
    if (std::strlen(pin) != 6) return false;
    for (int i = 0; i < 6; i++)
        if (pin[i] < '0' || pin[i] > '9') return false;
    return true;
}

bool mc_ble_looks_like_meshcore(const char *name, bool has_service) {
    return has_service || (name && std::strncmp(name, "MeshCore-", 9) == 0);
}
