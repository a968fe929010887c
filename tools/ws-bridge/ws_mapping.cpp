// Relay between a browser's WebSocket and its datagram socket to the daemon: large commands
// are cut into command fragments; fragmented responses and events are put together again so a
// browser never sees a fragment.
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "tools/ws-bridge/bridge.h"
#include "tools/ws-bridge/ws_proto.h"

namespace {

// The daemon's answer to a sign-in of this browser: its "type" is "auth_ok". Only the daemon
// reaches the client's connected datagram socket, so a browser cannot forge it.
void note_sign_in(bridge_client *c, const uint8_t *body, size_t len) {
    if (c->signed_in) return;
    const char *text = (const char *)body;
    json_value type = json_member_in(text, text + len, "type");
    if (type.kind == JSON_KIND_STRING && type.len == 7 && memcmp(type.begin, "auth_ok", 7) == 0)
        c->signed_in = true;
}

// Sends one datagram from the daemon to the browser as a binary message, then drains.
void forward_datagram(bridge_client *c, const uint8_t *d, size_t n) {
    ws_send_frame(c, 2, d, n);
    tx_drain(c);
}

// Sends a completed text: it sits at REASM_HEADROOM in its buffer, so the datagram head and
// the frame header are written in front of it and the message is queued without a copy.
void deliver(bridge_client *c, const ctrl_reasm_text &t, uint8_t frag_type, uint16_t seq) {
    uint8_t *head = t.buf.get() + REASM_HEADROOM - CTRL_HEADER_BYTES;
    uint8_t type = frag_type == CTRL_TYPE_RESP_FRAG ? CTRL_TYPE_RESP : CTRL_TYPE_EVENT;
    if (type == CTRL_TYPE_RESP) note_sign_in(c, t.buf.get() + REASM_HEADROOM, t.length);
    ctrl_header_write(head, type, seq, t.length <= 65535 ? (uint16_t)t.length : 0);
    uint8_t fh[10];
    size_t hl = ws_frame_header(2, t.length + CTRL_HEADER_BYTES, fh);
    uint8_t *frame = head - hl;
    memcpy(frame, fh, hl);
    tx_enqueue(c, frame, hl + CTRL_HEADER_BYTES + t.length);
    tx_drain(c);
}

}  // namespace

void ws_answer_too_large(bridge_client *c, size_t length) {
    const std::string text = ctrl_too_large_text(length);
    uint8_t dg[CTRL_HEADER_BYTES + 256];
    const size_t n = text.size() < sizeof dg - CTRL_HEADER_BYTES ? text.size() : sizeof dg - CTRL_HEADER_BYTES;
    ctrl_header_write(dg, CTRL_TYPE_RESP, 0, (uint16_t)n);
    memcpy(dg + CTRL_HEADER_BYTES, text.data(), n);
    forward_datagram(c, dg, CTRL_HEADER_BYTES + n);
}

void ws_message_to_daemon(bridge_client *c, const uint8_t *msg, size_t len) {
    if (len == 0) return;
    if (len <= CTRL_DATAGRAM_MAX) {
        if (send(c->udp_fd, msg, len, MSG_NOSIGNAL) < 0 && g_verbose)
            logf_(LOG_DEBUG, "send to daemon failed: %s", platform_sock_strerror(errno));
        return;
    }
    ctrl_header h;
    ctrl_header_read(msg, len, &h);
    if (h.type != CTRL_TYPE_CMD) {
        logf_(LOG_WARN, "jumbo WS message with non-CMD type 0x%02X dropped", (unsigned)h.type);
        c->drops++;
        return;
    }
    const uint8_t *body = msg + CTRL_HEADER_BYTES;
    size_t blen = len - CTRL_HEADER_BYTES;
    if (blen > UDP_MAX_LOGICAL) {
        logf_(LOG_WARN, "jumbo CMD exceeds UDP_MAX_LOGICAL (%zu B) -- answered as too large", blen);
        ws_answer_too_large(c, blen);
        return;
    }
    uint16_t id = ++c->next_msg_id;
    unsigned count = (unsigned)ctrl_fragment_count(blen);
    static uint8_t dg[CTRL_HEADER_BYTES + CTRL_FRAG_SUBHEADER_BYTES + CTRL_PIECE_BYTES];
    for (unsigned i = 0; i < count; i++) {
        size_t n = ctrl_fragment_build(dg + CTRL_HEADER_BYTES, id, i, count, body, blen);
        ctrl_header_write(dg, CTRL_TYPE_CMD_FRAG, h.seq, (uint16_t)n);
        if (send(c->udp_fd, dg, CTRL_HEADER_BYTES + n, MSG_NOSIGNAL) < 0) {
            if (g_verbose)
                logf_(LOG_DEBUG, "CMD_FRAG %u/%u send failed: %s", i, count, platform_sock_strerror(errno));
            return;
        }
    }
    if (g_verbose) logf_(LOG_DEBUG, "jumbo CMD (%zu B) fragmented into %u datagrams", blen, count);
}

void daemon_datagram_one(bridge_client *c, const uint8_t *d, size_t n, uint64_t now) {
    ctrl_header h;
    if (n <= CTRL_HEADER_BYTES || !ctrl_header_read(d, n, &h) ||
        (h.type != CTRL_TYPE_RESP_FRAG && h.type != CTRL_TYPE_EVENT_FRAG)) {
        if (n > CTRL_HEADER_BYTES && d[0] == CTRL_TYPE_RESP)
            note_sign_in(c, d + CTRL_HEADER_BYTES, n - CTRL_HEADER_BYTES);
        forward_datagram(c, d, n);
        return;
    }
    // The datagram's own length field is not used: the body is the rest of the datagram.
    ctrl_reasm_text t;
    if (ctrl_reasm_feed(&c->reasm, h.type, d + CTRL_HEADER_BYTES, n - CTRL_HEADER_BYTES, (int64_t)now, &t) ==
        CTRL_REASM_COMPLETE)
        deliver(c, t, h.type, h.seq);
}

void daemon_datagram_to_ws(bridge_client *c) {
    static uint8_t buf[65535];
    for (;;) {
        ssize_t r = recv(c->udp_fd, buf, sizeof buf, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK && g_verbose)
                logf_(LOG_DEBUG, "udp recv error: %s", platform_sock_strerror(errno));
            return;
        }
        if (r == 0) return;
        daemon_datagram_one(c, buf, (size_t)r, bridge_now_ms());
    }
}

void reasm_expire(bridge_client *c, uint64_t now) { ctrl_reasm_expire(&c->reasm, (int64_t)now); }
