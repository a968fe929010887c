// Relay between a browser's WebSocket and its datagram socket to the daemon: large commands
// are cut into command fragments; fragmented responses and events are put together again so a
// browser never sees a fragment.
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "tools/ws-bridge/bridge.h"
#include "tools/ws-bridge/ws_proto.h"

namespace {

constexpr uint8_t T_CMD = 1, T_RESP = 2, T_EVENT = 3, T_CMD_FRAG = 4, T_RESP_FRAG = 5,
                  T_EVENT_FRAG = 6;

inline void put16(uint8_t* p, unsigned v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
inline unsigned get16(const uint8_t* p) { return (unsigned)p[0] << 8 | p[1]; }

void slot_free(reasm_slot* s) {
  free(s->buf);
  memset(s, 0, sizeof *s);
}

void slot_expire(reasm_slot* s) {
  logf_(LOG_WARN, "reassembly expired (msg_id=%u, %u/%u fragments)", (unsigned)s->msg_id,
        (unsigned)s->received, (unsigned)s->count);
  slot_free(s);
}

// Sends one datagram from the daemon to the browser as a binary message, then drains.
void forward_datagram(bridge_client* c, const uint8_t* d, size_t n) {
  ws_send_frame(c, 2, d, n);
  tx_drain(c);
}

// Sends a completed slot: the body sits at REASM_HEADROOM in its buffer, so the datagram head
// and the frame header are written in front of it and the message is queued without a copy.
void deliver_slot(bridge_client* c, reasm_slot* s, const uint8_t seq[2]) {
  uint8_t* buf = s->buf;
  uint64_t total = s->total;
  uint8_t type = s->frag_type == T_RESP_FRAG ? T_RESP : T_EVENT;
  s->buf = nullptr;
  slot_free(s);
  uint8_t* head = buf + REASM_HEADROOM - 5;
  head[0] = type;
  head[1] = seq[0];
  head[2] = seq[1];
  put16(head + 3, total <= 65535 ? (unsigned)total : 0);
  uint8_t fh[10];
  size_t hl = ws_frame_header(2, total + 5, fh);
  uint8_t* frame = head - hl;
  memcpy(frame, fh, hl);
  tx_enqueue(c, frame, hl + 5 + total);
  free(buf);
  tx_drain(c);
}

void on_fragment(bridge_client* c, const uint8_t* d, size_t n, uint64_t now) {
  size_t body = n - 5;
  if (body < 8) {
    logf_(LOG_WARN, "fragment shorter than its subheader (%zu B)", body);
    return;
  }
  uint8_t type = d[0];
  unsigned id = get16(d + 5), idx = get16(d + 7), count = get16(d + 9);
  size_t dlen = body - 8;
  bool last = idx + 1 == count;
  if (count == 0 || count > FRAG_MAX_COUNT || idx >= count ||
      (!last && dlen != FRAG_PIECE) || (last && (dlen == 0 || dlen > FRAG_PIECE))) {
    logf_(LOG_WARN, "fragment rejected (msg_id=%u idx=%u count=%u len=%zu)", id, idx, count, dlen);
    return;
  }
  reasm_slot* s = nullptr;
  for (auto& sl : c->slots)
    if (sl.in_use && sl.msg_id == id && sl.frag_type == type) {
      s = &sl;
      break;
    }
  if (!s) {
    for (auto& sl : c->slots) {
      if (!sl.in_use) {
        s = &sl;
        break;
      }
      if (now - sl.last_ms > g_reasm_ms) {
        slot_expire(&sl);
        s = &sl;
        break;
      }
    }
    if (!s) {
      logf_(LOG_WARN, "fragment dropped: all %d reassembly slots busy", 4);
      return;
    }
    memset(s, 0, sizeof *s);
    s->buf = (uint8_t*)malloc(REASM_HEADROOM + (size_t)count * FRAG_PIECE);
    if (!s->buf) return;
    s->in_use = 1;
    s->frag_type = type;
    s->msg_id = (uint16_t)id;
    s->count = (uint16_t)count;
    s->last_ms = now;
  }
  if (s->count != count) {
    logf_(LOG_WARN, "fragment count changed mid-document (msg_id=%u)", id);
    slot_free(s);
    return;
  }
  if (!s->got[idx]) {
    memcpy(s->buf + REASM_HEADROOM + (size_t)idx * FRAG_PIECE, d + 13, dlen);
    s->got[idx] = 1;
    s->received++;
    if (last) s->total = (uint64_t)(count - 1) * FRAG_PIECE + dlen;
  }
  s->last_ms = now;
  if (s->received == s->count) deliver_slot(c, s, d + 1);
}

}  // namespace

void ws_message_to_daemon(bridge_client* c, const uint8_t* msg, size_t len) {
  if (len == 0) return;
  if (len <= DGRAM_MAX) {
    if (send(c->udp_fd, msg, len, MSG_NOSIGNAL) < 0 && g_verbose)
      logf_(LOG_DEBUG, "send to daemon failed: %s", platform_sock_strerror(errno));
    return;
  }
  if (msg[0] != T_CMD) {
    logf_(LOG_WARN, "jumbo WS message with non-CMD type 0x%02X dropped", (unsigned)msg[0]);
    c->drops++;
    return;
  }
  const uint8_t* body = msg + 5;
  size_t blen = len - 5;
  if (blen > UDP_MAX_LOGICAL) {
    logf_(LOG_WARN, "jumbo CMD exceeds UDP_MAX_LOGICAL (%zu B) -- dropped", blen);
    c->drops++;
    return;
  }
  unsigned id = ++c->next_msg_id;
  unsigned count = (unsigned)((blen + FRAG_PIECE - 1) / FRAG_PIECE);
  static uint8_t dg[13 + FRAG_PIECE];
  for (unsigned i = 0; i < count; i++) {
    size_t off = (size_t)i * FRAG_PIECE;
    size_t piece = blen - off < FRAG_PIECE ? blen - off : FRAG_PIECE;
    dg[0] = T_CMD_FRAG;
    dg[1] = msg[1];
    dg[2] = msg[2];
    put16(dg + 3, (unsigned)(8 + piece));
    put16(dg + 5, id);
    put16(dg + 7, i);
    put16(dg + 9, count);
    put16(dg + 11, 0);
    memcpy(dg + 13, body + off, piece);
    if (send(c->udp_fd, dg, 13 + piece, MSG_NOSIGNAL) < 0) {
      if (g_verbose)
        logf_(LOG_DEBUG, "CMD_FRAG %u/%u send failed: %s", i, count, platform_sock_strerror(errno));
      return;
    }
  }
  if (g_verbose) logf_(LOG_DEBUG, "jumbo CMD (%zu B) fragmented into %u datagrams", blen, count);
}

void daemon_datagram_one(bridge_client* c, const uint8_t* d, size_t n, uint64_t now) {
  if (n <= 5 || (d[0] != T_RESP_FRAG && d[0] != T_EVENT_FRAG)) {
    forward_datagram(c, d, n);
    return;
  }
  on_fragment(c, d, n, now);
}

void daemon_datagram_to_ws(bridge_client* c) {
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

void reasm_expire(bridge_client* c, uint64_t now) {
  for (auto& s : c->slots)
    if (s.in_use && now - s.last_ms > g_reasm_ms) slot_expire(&s);
}
