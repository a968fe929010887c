// Client records of the bridge: reset and close, the per-client send queue, frame sending,
// the log line and the time limits.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "tools/ws-bridge/bridge.h"
#include "tools/ws-bridge/ws_proto.h"

int g_listen_port = 8489;
char g_daemon_host[64] = "127.0.0.1";
int g_daemon_port = 8488;
char g_bind_addr[64] = "127.0.0.1";
char g_http_root[512] = "";
bool g_verbose = false;
volatile sig_atomic_t g_stop = 0;
sockaddr_in g_daemon_addr = {};
uint64_t g_idle_ms = 30000;
uint64_t g_ping_ms = 30000;
uint64_t g_pong_ms = 60000;
uint64_t g_reasm_ms = 5000;
uint64_t g_head_ms = BRIDGE_HEAD_MS;
uint64_t g_signin_ms = BRIDGE_SIGNIN_MS;

namespace {

// Reads byte by byte, so p needs no alignment. The casts come before the shifts because a byte
// would otherwise promote to int, where a shift by 24 can reach the sign bit. Bytes 1, 2, 0, 0
// give 513.
uint32_t get_le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

// Has to run before client_init prepares the records, because each record takes its own copy of
// g_reasm_ms.
void bridge_read_timeouts(void) {
    const env_settings &env = env_settings_get();
    g_idle_ms = env.ws_idle_ms;
    g_ping_ms = env.ws_ping_ms;
    g_pong_ms = env.ws_pong_ms;
    g_reasm_ms = env.ws_reassembly_ms;
    g_head_ms = env.ws_head_ms;
    g_signin_ms = env.ws_signin_ms;
}

void logf_(int level, const char *fmt, ...) {
    if (level <= LOG_DEBUG && !g_verbose) return;
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // Lines carry texts from browsers (Origin, Host, paths).
    log_neutralise_controls(msg);
    fprintf(stderr, "[%s] zevrad-ws-bridge: %s\n", log_level_name(level), msg);
    fflush(stderr);
}

uint64_t bridge_now_ms(void) { return platform_raw_ms(); }

// Frees the buffers but closes no descriptor, so open sockets must go through client_close. The
// record must have been initialised before, at least to zero, or free would get stray pointers.
void client_init(bridge_client *c) {
    free(c->rx);
    free(c->tx);
    *c = bridge_client{};  // frees the reassembly buffers
    // A text may fill all 69 fragments; the body is kept behind room for the heads.
    c->reasm.idle_ms = (int64_t)g_reasm_ms;
    c->reasm.text_cap = (size_t)CTRL_MAX_FRAGMENTS * CTRL_PIECE_BYTES;
    c->reasm.headroom = REASM_HEADROOM;
    c->reasm.warn = [](void *, const char *text) { logf_(LOG_WARN, "%s", text); };
    // 0 is a valid descriptor, so the zeroed fields need -1 to mean none.
    c->ws_fd = -1;
    c->udp_fd = -1;
    c->file_fd = -1;
    c->state = BS_NEW;
    // The Ping and Pong clocks start now too; left at 0, a new client would look long overdue.
    uint64_t now = bridge_now_ms();
    c->accepted_at = now;
    c->last_pong_at = now;
    c->last_ping_at = now;
    c->tx_limit = BRIDGE_TX_CAP;
}

// Queued messages are discarded, not sent. The log line comes before the reset, which clears the
// drop counter.
void client_close(bridge_client *c, const char *reason) {
    if (c->ws_fd >= 0) close(c->ws_fd);
    if (c->udp_fd >= 0) close(c->udp_fd);
    if (c->file_fd >= 0) close(c->file_fd);
    c->ws_fd = -1;
    c->udp_fd = -1;
    if (reason) logf_(LOG_INFO, "client closed: %s (drops=%lld)", reason, (long long)c->drops);
    client_init(c);
}

// The bytes are copied, so the caller keeps its buffer. Each message costs four more bytes for its
// length, and the largest accepted is tx_limit - 4.
bool tx_enqueue(bridge_client *c, const uint8_t *bytes, size_t n) {
    const size_t cap = c->tx_limit;
    if (n > cap || n + 4 > cap) {
        c->drops++;
        return true;
    }
    // Moves the unsent records to the front, so the code below can treat offset 0 as the first
    // one. tx_sent stays right because it counts within that record.
    if (c->tx_pos != 0) {
        memmove(c->tx, c->tx + c->tx_pos, c->tx_end - c->tx_pos);
        c->tx_end -= c->tx_pos;
        c->tx_pos = 0;
    }
    bool discarded = false;
    // Make room by dropping the oldest whole messages; a partly sent one is never cut.
    while (c->tx_end > 0 && c->tx_end + n + 4 > cap) {
        size_t at = 0;
        // A browser that has received part of a frame needs the rest, or the stream loses its
        // framing, so dropping starts at the second record. With a limit of 100, unsent records of
        // 40 and 50 bytes and n = 30, dropping the 40 leaves 50 + 34 = 84.
        if (c->tx_sent > 0) at = 4 + (size_t)get_le32(c->tx);
        if (at >= c->tx_end) break;
        size_t rec = 4 + (size_t)get_le32(c->tx + at);
        memmove(c->tx + at, c->tx + at + rec, c->tx_end - at - rec);
        c->tx_end -= rec;
        c->drops++;
        discarded = true;
    }
    size_t need = c->tx_end + n + 4;
    if (need > c->tx_cap) {
        if (need > cap) {
            c->drops++;
            return true;
        }
        size_t nc;
        // Capacity doubles from 64 or 128 KiB: a first need of 200000 gives 262144. Clipping to
        // cap still leaves enough, since need was checked against it.
        if (c->tx_cap == 0) {
            nc = need <= 65536 ? 65536 : 131072;
        } else {
            nc = c->tx_cap;
        }
        while (nc < need) nc *= 2;
        if (nc > cap) nc = cap;
        uint8_t *nb = (uint8_t *)realloc(c->tx, nc);
        // A failed realloc leaves the old block valid, so the messages still queued survive and
        // just the new one is lost.
        if (!nb) {
            c->drops++;
            return true;
        }
        c->tx = nb;
        c->tx_cap = nc;
    }
    uint8_t *w = c->tx + c->tx_end;
    w[0] = (uint8_t)n;
    w[1] = (uint8_t)(n >> 8);
    w[2] = (uint8_t)(n >> 16);
    w[3] = (uint8_t)(n >> 24);
    if (n) memcpy(w + 4, bytes, n);
    c->tx_end += n + 4;
    return discarded;
}

// On a would-block return, tx_pos and tx_sent keep the place, and the next call resumes in
// mid-message.
int tx_drain(bridge_client *c) {
    while (c->tx_pos < c->tx_end) {
        size_t len = get_le32(c->tx + c->tx_pos);
        size_t rest = len - c->tx_sent;
        // An empty message skips send, whose result of 0 would be taken for a dead peer.
        if (rest > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
            // SIGPIPE, which by default ends the process.
            ssize_t r = send(c->ws_fd, c->tx + c->tx_pos + 4 + c->tx_sent, rest, MSG_NOSIGNAL);
            if (r < 0) {
                if (errno == EINTR) continue;
                return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
            }
            if (r == 0) return -1;
            c->tx_sent += (size_t)r;
            if (c->tx_sent < len) continue;
        }
        c->tx_pos += 4 + len;
        c->tx_sent = 0;
    }
    c->tx_end = 0;
    c->tx_pos = 0;
    return 0;
}

// -1 does not mean that this frame was lost: it may be queued after older ones were dropped to
// make room. Payloads up to 16368 bytes use the stack; the 16 spare bytes cover the frame header,
// at most 10 when unmasked.
int ws_send_frame(bridge_client *c, uint32_t opcode, const void *payload, size_t len) {
    if (len + 16 <= BRIDGE_SCRATCH) {
        uint8_t scratch[BRIDGE_SCRATCH];
        size_t n = ws_build_frame(opcode, payload, len, scratch, sizeof scratch);
        if (n == 0) return -1;
        return tx_enqueue(c, scratch, n) ? -1 : 0;
    }
    uint8_t *heap = (uint8_t *)malloc(len + 16);
    if (!heap) {
        c->drops++;
        return -1;
    }
    size_t n = ws_build_frame(opcode, payload, len, heap, len + 16);
    int rc = (n == 0 || tx_enqueue(c, heap, n)) ? -1 : 0;
    free(heap);
    return rc;
}
