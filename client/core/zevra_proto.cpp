/*
 * Carries framed control messages over one connected UDP socket, with a background thread
 * receiving and the caller's thread sending. Incoming datagrams go from reader_main to
 * on_datagram, which hands a body over directly or feeds it to the reassembler until a message is
 * whole. Outgoing commands share one buffer and two counters, so send_mu covers a whole command.
 * The two directions share the socket but no buffers. Teardown has to end the reader before the
 * socket and the reassembly state go.
 */
#include "client/core/zevra_proto.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/control_datagram.h"


constexpr size_t PROTO_MAX_BODY = 65536;

struct zevra_proto {
    int fd = -1;
    zevra_frame_cb cb = nullptr;
    void *user = nullptr;
    std::thread reader;
    std::atomic<bool> running{false};
    // Written by the reader and read from other threads without a lock. Setting it does not end
    // the reader loop.
    std::atomic<bool> peer_dead{false};
    std::mutex send_mu;
    uint16_t seq = 0;
    uint16_t msg_id = 0;
    std::vector<uint8_t> send_buf;  // header plus the largest body; used under send_mu
    ctrl_reasm reasm;               // reader thread only
};

const char *zevra_proto_type_name(int type) {
    switch (type) {
    case CTRL_TYPE_CMD: return "CMD";
    case CTRL_TYPE_RESP: return "RESP";
    case CTRL_TYPE_EVENT: return "EVENT";
    case CTRL_TYPE_CMD_FRAG: return "CMD_FRAG";
    case CTRL_TYPE_RESP_FRAG: return "RESP_FRAG";
    case CTRL_TYPE_EVENT_FRAG: return "EVENT_FRAG";
    case CTRL_TYPE_AUDIO_TX: return "AUDIO_TX";
    case CTRL_TYPE_AUDIO_RX: return "AUDIO_RX";
    default: return "?";
    }
}

// Copies the body because the reader reuses its buffer for the next datagram. The callback then
// owns the copy; without a callback it is freed here.
static void hand_over(zevra_proto *p, uint8_t type, uint16_t seq, const uint8_t *body, size_t len, bool text) {
    char *copy = static_cast<char *>(std::malloc(len + 1 > 1 ? len + 1 : 1));
    if (!copy) return;
    if (len) std::memcpy(copy, body, len);
    copy[len] = 0;
    if (!p->cb) {
        std::free(copy);
        return;
    }
    // A text ends at its first NUL: a 5-byte body of "OK", a NUL and two more bytes is reported
    // with len 2. Other bodies keep their full length.
    zevra_proto_frame f{.type = type, .seq = seq, .data = copy, .len = text ? std::strlen(copy) : len};
    p->cb(&f, p->user);
}

static void on_datagram(zevra_proto *p, const uint8_t *buf, size_t n) {
    ctrl_header h;
    if (!ctrl_header_read(buf, n, &h)) return;
    // n is unsigned, so the subtraction depends on ctrl_header_read having refused anything
    // shorter than a header.
    if (h.len > n - CTRL_HEADER_BYTES) return;  // declares more than arrived
    const uint8_t *body = buf + CTRL_HEADER_BYTES;
    if (h.type == CTRL_TYPE_RESP_FRAG || h.type == CTRL_TYPE_EVENT_FRAG) {
        ctrl_reasm_text whole;
        if (ctrl_reasm_feed(&p->reasm, h.type, body, h.len, zevra_link_now_ms(), &whole) != CTRL_REASM_COMPLETE)
            return;
        // The callback sees a joined message under its whole type, so it needs no case for these
        // two fragment types.
        const uint8_t type = h.type == CTRL_TYPE_RESP_FRAG ? CTRL_TYPE_RESP : CTRL_TYPE_EVENT;
        // The joined text is handed over in its own buffer, without a second copy.
        char *text = static_cast<char *>(std::malloc(whole.length + 1));
        if (!text) return;
        std::memcpy(text, whole.buf.get(), whole.length);
        text[whole.length] = 0;
        if (!p->cb) {
            std::free(text);
            return;
        }
        zevra_proto_frame f{.type = type, .seq = 0, .data = text, .len = whole.length};
        p->cb(&f, p->user);
        return;
    }
    // The range test needs the CMD, RESP and EVENT values to stay adjacent.
    const bool text = h.type >= CTRL_TYPE_CMD && h.type <= CTRL_TYPE_EVENT;
    hand_over(p, h.type, h.seq, body, h.len, text);
}

static void reader_main(zevra_proto *p) {
    std::vector<uint8_t> buf(PROTO_MAX_BODY + CTRL_HEADER_BYTES);
    while (p->running.load()) {
        pollfd pfd{.fd = p->fd, .events = POLLIN, .revents = 0};
        // The 200 ms wait bounds how long a stop takes; the read never blocks, so a readiness
        // with nothing to read (a datagram dropped after poll) cannot hold the stop's join.
        if (poll(&pfd, 1, 200) <= 0) continue;
        const ssize_t n = recv(p->fd, buf.data(), buf.size(), MSG_DONTWAIT);
        // On a connected UDP socket, an ICMP port-unreachable reply to an earlier send surfaces
        // here as ECONNREFUSED. The loop goes on, so a daemon that comes back on the same port is
        // still heard.
        if (n < 0) {
            if (errno == ENETUNREACH || errno == ECONNRESET || errno == ECONNREFUSED || errno == EHOSTUNREACH)
                p->peer_dead.store(true);
            continue;
        }
        on_datagram(p, buf.data(), static_cast<size_t>(n));
    }
}

static bool resolve(const char *host, uint16_t port, sockaddr_in *out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (!host || !host[0]) host = "127.0.0.1";
    // A dotted address needs no lookup; only a name reaches getaddrinfo, which can block the
    // caller.
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    // The AF_INET hint is what makes this cast valid. The first result is used.
    out->sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

zevra_proto *zevra_proto_create(const char *host, uint16_t port, zevra_frame_cb cb, void *user) {
    sockaddr_in to;
    if (!resolve(host, port, &to)) return nullptr;
    zevra_proto *p = new (std::nothrow) zevra_proto;
    if (!p) return nullptr;
    p->cb = cb;
    p->user = user;
    p->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Room for a whole 4 MiB event arriving at once (the kernel caps it at its own limit).
    int rcvbuf = 4 << 20;
    if (p->fd >= 0) setsockopt(p->fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // Binding to port 0 lets the kernel choose a free port. Connecting limits receipt to datagrams
    // from the daemon's address and port, and lets send work without an address.
    bool ok = p->fd >= 0 && bind(p->fd, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0 &&
              connect(p->fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    if (ok) {
        try {
            p->send_buf.resize(CTRL_HEADER_BYTES + PROTO_MAX_BODY);
            // Must be set before the thread starts, since reader_main tests it first and would
            // return at once. The callback, user and fd are in place by now too, so the reader can
            // use them without a lock.
            p->running.store(true);
            p->reader = std::thread(reader_main, p);
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        // Starting the thread is the last step that can fail, so no reader exists here and p can
        // go without a join.
        p->running.store(false);
        if (p->fd >= 0) close(p->fd);
        delete p;
        return nullptr;
    }
    return p;
}

void zevra_proto_destroy(zevra_proto *p) {
    if (!p) return;
    // The reader uses fd, reasm and the callback until join returns, so they are released after
    // it. This must not be called from the frame callback, where the reader would be joining
    // itself.
    p->running.store(false);
    if (p->reader.joinable()) p->reader.join();
    close(p->fd);
    ctrl_reasm_clear(&p->reasm);
    delete p;
}

// One datagram; the caller holds send_mu.
static int send_datagram_locked(zevra_proto *p, uint8_t type, const uint8_t *body, size_t len) {
    p->seq++;
    if (len > PROTO_MAX_BODY) return -1;
    ctrl_header_write(p->send_buf.data(), type, p->seq, static_cast<uint16_t>(len));
    if (len) std::memcpy(p->send_buf.data() + CTRL_HEADER_BYTES, body, len);
    const ssize_t n = send(p->fd, p->send_buf.data(), CTRL_HEADER_BYTES + len, MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(CTRL_HEADER_BYTES + len) ? 0 : -1;
}

int zevra_proto_send_cmd(zevra_proto *p, const char *text) {
    if (!p || !text) return -1;
    const size_t len = std::strlen(text);
    if (len > UDP_MAX_LOGICAL) return -1;
    // Held until the last fragment is out, so commands from two threads cannot mix their fragments
    // or overwrite send_buf.
    std::lock_guard<std::mutex> lock(p->send_mu);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text);
    if (len <= CTRL_CLIENT_FRAG_THRESHOLD) return send_datagram_locked(p, CTRL_TYPE_CMD, bytes, len);
    const uint16_t id = ++p->msg_id;
    // With 61,440-byte pieces, a 70,000-byte text makes two fragments, of 61,440 and 8,560 text
    // bytes, under one id.
    const size_t count = ctrl_fragment_count(len);
    std::vector<uint8_t> body(CTRL_FRAG_SUBHEADER_BYTES + CTRL_PIECE_BYTES);
    int rc = 0;
    for (size_t i = 0; i < count; i++) {
        const size_t n = ctrl_fragment_build(body.data(), id, i, count, text, len);
        if (send_datagram_locked(p, CTRL_TYPE_CMD_FRAG, body.data(), n) != 0) rc = -1;  // the rest still go
    }
    return rc;
}

bool zevra_proto_peer_dead(const zevra_proto *p) { return p && p->peer_dead.load(); }
bool zevra_proto_open(const zevra_proto *p) { return p != nullptr; }
bool zevra_proto_stream(const zevra_proto *) { return false; }

uint16_t zevra_proto_local_port(const zevra_proto *p) {
    if (!p) return 0;
    sockaddr_in a{};
    socklen_t l = sizeof a;
    // The kernel chose the port at bind, so it has to be asked; a failed query also gives 0.
    if (getsockname(p->fd, reinterpret_cast<sockaddr *>(&a), &l) != 0) return 0;
    return ntohs(a.sin_port);
}
