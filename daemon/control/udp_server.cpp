/*
 * Runs the control port: a receive thread fills the intake, and the server loop takes datagrams
 * out one by one and passes commands, reassembled fragments and audio to the configured callbacks.
 * While a command callback runs, its sender, request id and size sit in the server object, where
 * the reply functions find them. Answers leave whole or in fragments, and a source without a live
 * session is held to size and byte limits. The session lock is recursive, and lines logged through
 * udp_server_log while it is held are written after its last release.
 */
#include "daemon/control/udp_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/arena.h"
#include "common/platform.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_intake.h"
#include "daemon/control/udp_server_internal.h"
#include "daemon/control/udp_server_limits.h"

// These two are read by udp_server_harness_busy without the session lock, hence atomics. The
// handling flag is 1 only while the server loop is inside handle_datagram.
static std::atomic<udp_server *> g_gate_server{nullptr};
static std::atomic<int> g_gate_handling{0};

// ---- session lock with held log lines ----

void udp_server_lock(udp_server *s) {
    s->lock.lock();
    // depth counts nested locks by the owning thread and is changed only while the mutex is held.
    s->depth++;
}

void udp_server_unlock(udp_server *s) {
    s->depth--;
    // Only the outermost release writes the held lines: going from depth 2 to 1 just gives back
    // one level of the mutex.
    if (s->depth > 0 || (s->held_count == 0 && s->dropped_count == 0)) {
        s->lock.unlock();
        return;
    }
    // The lines are copied to the stack and the counters cleared under the lock, then written
    // after it is released, so log output does not keep the session table locked.
    udp_held_line lines[UDP_HELD_LINES];
    const int n = s->held_count;
    const int dropped = s->dropped_count;
    std::memcpy(lines, s->held, sizeof(udp_held_line) * static_cast<size_t>(n));
    s->held_count = 0;
    s->dropped_count = 0;
    s->lock.unlock();
    for (int i = 0; i < n; i++) ctl_log(lines[i].level, CTL_CAT_GENERAL, "%s", lines[i].text);
    if (dropped > 0) {
        ctl_log(CTL_WARN, CTL_CAT_GENERAL,
                "udp_server: %d log line%s dropped (more than %d while the session table was locked)",
                dropped, dropped == 1 ? "" : "s", UDP_HELD_LINES);
    }
}

void udp_server_log(udp_server *s, int level, const char *fmt, ...) {
    char text[1025];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (!s) {
        ctl_log(level, CTL_CAT_GENERAL, "%s", text);
        return;
    }
    // The attempt never waits. It succeeds for a thread that already holds the recursive mutex and
    // fails when another thread holds it, in which case the line is written directly.
    std::unique_lock<std::recursive_mutex> g(s->lock, std::try_to_lock);
    // Only the lock holder can see depth > 0 while owning the mutex; another thread that got the
    // mutex here sees depth 0 and writes directly.
    if (g.owns_lock() && s->depth > 0) {
        if (s->held_count < UDP_HELD_LINES) {
            udp_held_line *h = &s->held[s->held_count++];
            h->level = level;
            // A longer text is cut to fit, with the last byte kept for the terminator.
            const size_t n = std::min(std::strlen(text), sizeof h->text - 1);
            std::memcpy(h->text, text, n);
            h->text[n] = '\0';
        } else {
            s->dropped_count++;
        }
        return;
    }
    if (g.owns_lock()) g.unlock();
    ctl_log(level, CTL_CAT_GENERAL, "%s", text);
}

// ---- life cycle ----

static int64_t default_clock() { return static_cast<int64_t>(platform_time_ms()); }

udp_server *udp_server_create(const udp_server_config *config) {
    udp_server *s = new (std::nothrow) udp_server();
    if (!s) return nullptr;
    if (config) s->config = *config;
    s->reasm.warn = [](void *, const char *text) {
        ctl_log_refusal(CTL_WARN, CTL_CAT_GENERAL, "cmd %s", text);
    };
    s->reasm.one_slot_per_sender = true;
    s->reasm.evict_when_busy = true;
    // The sender value is the key handle_datagram feeds in, address above 16 port bits, so
    // shifting and masking give the address back. The session table is read under the lock, which
    // this callback takes itself.
    s->reasm.favoured = [](void *u, uint64_t sender) {
        auto *self = static_cast<udp_server *>(u);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(static_cast<uint32_t>(sender >> 16));
        a.sin_port = htons(static_cast<uint16_t>(sender & 0xffff));
        udp_server_lock(self);
        const bool live = udp_source_has_session(self, a, udp_server_now_ms(self));
        udp_server_unlock(self);
        return live;
    };
    s->reasm.favoured_user = s;
    rate_table_init(&s->answer_sources, UDP_RATE_SOURCES);
    // A null intake is not fatal: udp_server_run then starts no receive thread and reads the
    // socket itself.
    s->intake = udp_intake_create();
    return s;
}

uint64_t udp_source_key(const sockaddr_in &from) {
    const uint32_t ip = ntohl(from.sin_addr.s_addr);
    const bool loopback = (ip >> 24) == 127;
    return (static_cast<uint64_t>(ip) << 16) | (loopback ? ntohs(from.sin_port) : 0);
}

bool udp_source_has_session(udp_server *s, const sockaddr_in &addr, int64_t now_ms) {
    // The lock must be held, as the table is walked in place. Address and port must both match,
    // and a session last seen exactly UDP_SESSION_IDLE_MS ago still counts as live.
    for (const auto &ss : s->sessions) {
        if (ss.client_id != 0 && ss.addr.sin_addr.s_addr == addr.sin_addr.s_addr &&
            ss.addr.sin_port == addr.sin_port && now_ms - ss.last_seen <= UDP_SESSION_IDLE_MS)
            return true;
    }
    return false;
}

void udp_server_set_clock(udp_server *s, int64_t (*now_ms)(void)) {
    // A null function brings back the platform clock, since udp_server_now_ms falls back to it.
    if (s) s->clock = now_ms;
}

int64_t udp_server_now_ms(udp_server *s) { return (s && s->clock) ? s->clock() : default_clock(); }

static void handle_command(udp_server *s, const sockaddr_in &from, const char *body, size_t len) {
    if (!s->config.command_cb) return;
    // The body has no terminator of its own, so the callback gets a copy with one, valid only
    // until it returns.
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (!copy) return;
    std::memcpy(copy, body, len);
    copy[len] = '\0';
    // A NUL would end the text early and let what follows an object go unread: each becomes a
    // byte no JSON text holds, so the request is judged whole, with everything it carried.
    for (size_t i = 0; i < len; i++)
        if (copy[i] == '\0') copy[i] = '\x01';
    // The request's details are stored under the lock, but the callback runs without it, so other
    // threads can use the session table meanwhile.
    udp_server_lock(s);
    s->current_sender = from;
    s->current_request_bytes = CTRL_HEADER_BYTES + len;
    s->in_flight = true;
    udp_server_unlock(s);
    s->config.command_cb(copy, s->config.user);
    // From here udp_server_send_response refuses to answer this request; a later answer needs a
    // ticket captured while the callback ran.
    udp_server_lock(s);
    s->in_flight = false;
    udp_server_unlock(s);
    std::free(copy);
}

static void emit_response(udp_server *s, const sockaddr_in *to, int64_t req_id, size_t request_bytes,
                          const char *text);

// A command cut into more than the cap allows is told so once, at its last fragment.
static void answer_too_large(udp_server *s, const sockaddr_in &from, size_t length) {
    // The command was never put together, so no req_id is known; -1 makes with_req_id send the
    // text unchanged.
    emit_response(s, &from, -1, CTRL_HEADER_BYTES + length, ctrl_too_large_text(length).c_str());
}

// The caller must already have refused anything shorter than a head, because the head is read
// without a further length test.
static void handle_datagram(udp_server *s, const sockaddr_in &from, const uint8_t *data, size_t n) {
    ctrl_header h;
    ctrl_header_read(data, n, &h);
    // A head that declares 100 body bytes with 60 present is refused. Bytes past the declared
    // length are ignored.
    if (n < CTRL_HEADER_BYTES + h.len) {
        ctl_log_refusal(CTL_WARN, CTL_CAT_GENERAL, "UDP packet truncated");
        return;
    }
    const uint8_t *body = data + CTRL_HEADER_BYTES;
    switch (h.type) {
        case CTRL_TYPE_CMD:
            handle_command(s, from, reinterpret_cast<const char *>(body), h.len);
            break;
        case CTRL_TYPE_CMD_FRAG: {
            // The port is part of this key for every address, unlike in udp_source_key, so
            // fragments from two programs on one host are not mixed.
            const uint64_t sender =
                (static_cast<uint64_t>(ntohl(from.sin_addr.s_addr)) << 16) | ntohs(from.sin_port);
            ctrl_reasm_text text;
            const ctrl_reasm_result res =
                ctrl_reasm_feed(&s->reasm, sender, body, h.len, udp_server_now_ms(s), &text);
            // Only a complete text is handled and only an oversized one answered here; after any
            // other result the datagram is finished with.
            if (res == CTRL_REASM_COMPLETE)
                handle_command(s, from, reinterpret_cast<const char *>(text.buf.get()), text.length);
            if (res == CTRL_REASM_TOO_LARGE) answer_too_large(s, from, text.length);
            break;
        }
        case CTRL_TYPE_AUDIO_TX:
            // The body points into the loop's current datagram, so the callback must copy what it
            // wants to keep.
            if (s->config.data_cb) s->config.data_cb(CTRL_TYPE_AUDIO_TX, body, h.len, s->config.user);
            break;
        default:
            ctl_log_refusal(CTL_WARN, CTL_CAT_GENERAL, "Unknown UDP message type: 0x%02x", h.type);
    }
}

// One datagram off the socket: its length, or -1 after the idle tick, a signal or an error (logged).
static ssize_t receive_one(udp_server *s, int fd, uint8_t *buf, size_t size, sockaddr_in *from) {
    socklen_t fl = sizeof *from;
    const ssize_t n = recvfrom(fd, buf, size, 0, reinterpret_cast<sockaddr *>(from), &fl);
    // Zero is a valid length, an empty datagram, and must not be taken for an error.
    if (n >= 0 || !s->running.load()) return n;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != EBADF)
        ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "UDP recv error: %s", platform_sock_strerror(errno));
    return -1;
}

// The receive thread: every datagram into the intake as it comes, as many as are waiting at each
// call, until the server stops. It runs ahead of ordinary work, so that a flood from programs on
// this machine does not outrun it and fill the socket's buffer.
constexpr int kReceiveBatch = 16;

static void receive_thread(void *arg) {
    auto *s = static_cast<udp_server *>(arg);
    platform_thread_set_current_priority(1);
    // One block holds the whole batch: slot i starts at i times CTRL_RECV_BUFFER, and iov[i]
    // points there.
    std::vector<uint8_t> buf(size_t(kReceiveBatch) * CTRL_RECV_BUFFER);
    mmsghdr msgs[kReceiveBatch];
    iovec iov[kReceiveBatch];
    sockaddr_in from[kReceiveBatch];
    udp_intake_datagram got[kReceiveBatch];
    while (s->running.load()) {
        // The headers are set up again for each call because the kernel writes the address length
        // and flags back into them.
        for (int i = 0; i < kReceiveBatch; i++) {
            iov[i] = {buf.data() + size_t(i) * CTRL_RECV_BUFFER, CTRL_RECV_BUFFER};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_WAITFORONE blocks for the first datagram only and then takes what is already
        // waiting, so a lone datagram is passed on at once. The socket's receive timeout also ends
        // the wait, which lets the loop look at running again.
        const int n = recvmmsg(s->sock, msgs, kReceiveBatch, MSG_WAITFORONE, nullptr);
        if (!s->running.load()) break;
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != EBADF)
                ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "UDP recv error: %s", platform_sock_strerror(errno));
            continue;
        }
        for (int i = 0; i < n; i++)
            got[i] = {from[i], static_cast<const uint8_t *>(iov[i].iov_base), msgs[i].msg_len};
        // The push copies the bytes, so the same buffers can be filled again on the next turn.
        udp_intake_push(s->intake, got, n);
    }
    // Ends a take in progress, so the server loop need not sit out its idle tick before it stops.
    udp_intake_wake(s->intake);
}

void udp_server_run(udp_server *s) {
    if (!s || s->running.load()) return;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "Failed to create UDP socket: %s", platform_sock_strerror(errno));
        // Failure is reported as well as success, so udp_server_wait_started need not run to its
        // timeout.
        thread_start_report(&s->start, -1);
        return;
    }
    // Room for a whole 4 MiB command in flight (the kernel may cap it lower).
    const int rcvbuf = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    // Wake now and then without traffic, to write a due refusal summary.
    timeval tick{};
    // Whole seconds and the rest are split: 1500 ms would give 1 s and 500000 µs.
    tick.tv_sec = UDP_IDLE_TICK_MS / 1000;
    tick.tv_usec = (UDP_IDLE_TICK_MS % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    // No SO_REUSEADDR: on Linux it would let a second daemon share the port silently.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(s->config.port);
    addr.sin_addr.s_addr = htonl(s->config.open_to_network ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Saved first, since the logging and close calls below may change errno.
        s->bind_errno = errno;
        ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "Failed to bind UDP port %d: %s", s->config.port,
                platform_sock_strerror(errno));
        close(fd);
        thread_start_report(&s->start, -1);
        return;
    }
    sockaddr_in bound{};
    socklen_t bl = sizeof bound;
    // With a configured port of 0 the kernel picks one; asking the socket gives the number really
    // in use.
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &bl);
    s->bound_port = ntohs(bound.sin_port);
    // The descriptor is stored under the lock because send_wakeup and udp_server_destroy read it
    // there from other threads.
    udp_server_lock(s);
    s->sock = fd;
    udp_server_unlock(s);
    ctl_log(CTL_INFO, CTL_CAT_GENERAL, "UDP server listening on port %d (%s)", s->bound_port.load(),
            s->config.open_to_network ? "all interfaces" : "127.0.0.1 only");
    ctl_refusal_reset();
    // Set before the receive thread is created, whose loop would otherwise end at once, and before
    // the start is reported.
    s->running = true;
    g_gate_server = s;
    thread_start_report(&s->start, 1);

    // Datagrams are taken off the socket as they come, on a thread of their own, and handled here
    // in the intake's order: a flood waits in the intake, where a stop goes first, instead of
    // filling the socket's buffer where the kernel drops whatever comes next.
    platform_thread *receiver = s->intake ? platform_thread_create(receive_thread, s) : nullptr;
    if (!receiver)
        ctl_log(CTL_WARN, CTL_CAT_GENERAL,
                "The control receive thread did not start: datagrams are read here");
    // Only the fallback path reads into this buffer, so it stays empty when the receive thread
    // runs.
    std::vector<uint8_t> buf(receiver ? 0 : CTRL_RECV_BUFFER);
    udp_intake_item item;
    while (s->running.load()) {
        sockaddr_in from{};
        const uint8_t *data = nullptr;
        size_t n = 0;
        if (receiver) {
            // The wait doubles as the idle tick: without traffic it returns false after
            // UDP_IDLE_TICK_MS, and the refusal summary below still gets its turn.
            const bool got = udp_intake_take(s->intake, &item, UDP_IDLE_TICK_MS, udp_server_now_ms(s));
            if (!s->running.load()) break;
            if (const uint64_t dropped = udp_intake_dropped_take(s->intake))
                ctl_log_refusal(
                    CTL_WARN, CTL_CAT_GENERAL,
                    "The control port is flooded: %llu datagrams of its busiest senders were dropped",
                    static_cast<unsigned long long>(dropped));
            ctl_refusal_flush(udp_server_now_ms(s));
            if (!got) continue;  // the idle tick
            from = item.from;
            data = item.bytes.data();
            n = item.bytes.size();
        } else {
            const ssize_t r = receive_one(s, fd, buf.data(), buf.size(), &from);
            if (!s->running.load()) break;
            ctl_refusal_flush(udp_server_now_ms(s));
            if (r < 0) continue;
            data = buf.data();
            n = size_t(r);
        }
        // The source is named before the first check that can refuse the datagram, the length test
        // just below included.
        ctl_refusal_source(udp_source_key(from), udp_server_now_ms(s));
        if (n < CTRL_HEADER_BYTES) {
            ctl_log_refusal(CTL_WARN, CTL_CAT_GENERAL, "UDP packet too small (%ld bytes)",
                            static_cast<long>(n));
            continue;
        }
        g_gate_handling.exchange(1);
        handle_datagram(s, from, data, n);
        g_gate_handling.exchange(0);
    }
    // The receive thread uses the server's socket and intake, so it must end before this returns.
    // udp_server_destroy frees both and may only be called after that.
    if (receiver) platform_thread_join(receiver);
}

int udp_server_wait_started(udp_server *s, int ms) {
    if (!s) return -1;
    // Zero or a negative time asks for the present state without waiting.
    return thread_start_wait(&s->start, ms > 0 ? static_cast<uint32_t>(ms) : 0);
}

uint16_t udp_server_bound_port(udp_server *s) { return s ? s->bound_port.load() : 0; }

int udp_server_bind_errno(udp_server *s) { return s ? s->bind_errno.load() : 0; }

static void send_wakeup(udp_server *s) {
    udp_server_lock(s);
    const int fd = s->sock;
    const uint16_t port = s->bound_port.load();
    if (fd >= 0 && port != 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, "", 0, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    udp_server_unlock(s);
}

void udp_server_stop(udp_server *s) {
    if (!s) return;
    // The flag must change before the wake-up: a loop woken while running is still true would go
    // back to waiting.
    s->running = false;
    send_wakeup(s);
}

void udp_server_destroy(udp_server *s) {
    if (!s) return;
    udp_server *self = s;
    // The global is cleared only if it still names this server. A copy is passed because a failed
    // exchange overwrites its first argument with the value found.
    g_gate_server.compare_exchange_strong(self, nullptr);
    s->running = false;
    send_wakeup(s);
    udp_server_lock(s);
    if (s->sock >= 0) close(s->sock);
    s->sock = -1;
    udp_server_unlock(s);
    ctrl_reasm_clear(&s->reasm);
    udp_intake_destroy(s->intake);
    delete s;
}

bool udp_server_harness_busy() {
    return platform_sample_clock_enabled() && g_gate_server.load() != nullptr && g_gate_handling.load() == 1;
}

// ---- sending ----

void udp_send_packet(udp_server *s, const sockaddr_in *to, uint8_t type, uint16_t seq, const uint8_t *body,
                     size_t len) {
    // Nothing is sent before the server has started or once a stop was asked for.
    if (s->sock < 0 || !s->running.load()) return;
    uint8_t hdr[CTRL_HEADER_BYTES];
    ctrl_header_write(hdr, type, seq, static_cast<uint16_t>(len));
    // Head and body go out as one datagram without being joined in memory. The casts only satisfy
    // the structure's types, as sending does not write to the body.
    iovec iov[2] = {{hdr, sizeof hdr}, {const_cast<uint8_t *>(body), len}};
    msghdr m{};
    m.msg_name = const_cast<sockaddr_in *>(to);
    m.msg_namelen = sizeof(sockaddr_in);
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    if (sendmsg(s->sock, &m, MSG_NOSIGNAL) < 0) {
        // emit_response sends with the lock held, so the warning goes through udp_server_log,
        // which holds it back until the release.
        udp_server_log(s, CTL_WARN, "send_packet: sendmsg failed (%zu B, type 0x%02x): %s",
                       len + CTRL_HEADER_BYTES, type, platform_sock_strerror(errno));
    }
}

void udp_send_text(udp_server *s, const sockaddr_in *to, uint8_t single_type, uint8_t frag_type, uint16_t seq,
                   const char *text, size_t len) {
    if (len <= CTRL_MAX_SINGLE_BODY) {
        udp_send_packet(s, to, single_type, seq, reinterpret_cast<const uint8_t *>(text), len);
        return;
    }
    const size_t count = ctrl_fragment_count(len);
    // All fragments of one text share this id while each takes its own seq. The id wraps at 16
    // bits: a counter at 65535 gives 0.
    const uint16_t msg_id = static_cast<uint16_t>(s->msg_id.fetch_add(1) + 1);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[CTRL_FRAG_SUBHEADER_BYTES + CTRL_PIECE_BYTES]);
    if (!buf) return;
    // One buffer serves every fragment in turn, as sendmsg has finished with it when it returns.
    for (size_t idx = 0; idx < count; idx++) {
        const size_t n = ctrl_fragment_build(buf.get(), msg_id, idx, count, text, len);
        udp_send_packet(s, to, frag_type, ++s->seq, buf.get(), n);
    }
}

// An answer to a source without a live session goes only within the source's and the overall
// byte budgets, so a forged sender address cannot be flooded with answers. Lock held.
static bool answer_allowed(udp_server *s, const sockaddr_in &to, size_t len) {
    const int64_t now = udp_server_now_ms(s);
    rate_bucket *own = rate_table_bucket(&s->answer_sources, udp_source_key(to), now);
    const double cost = static_cast<double>(len);
    // The total is only tested at first and charged after the source's own bucket has paid, so a
    // refusal by either budget costs neither anything.
    if (!rate_bucket_has(&s->answer_total, UDP_ANSWER_BYTES_TOTAL, cost, now) ||
        !rate_bucket_take(own, UDP_ANSWER_BYTES_PER_SOURCE, cost, now))
        return false;
    rate_bucket_take(&s->answer_total, UDP_ANSWER_BYTES_TOTAL, cost, now);
    return true;
}

// The text with the request's req_id echoed.
static std::string with_req_id(const char *text, size_t len, int64_t req_id) {
    // The id goes only into a JSON object, and a negative id means there is none to echo.
    if (req_id >= 0 && text[0] == '{') {
        try {
            return ctrl_insert_req_id(text, len, req_id);
        } catch (...) {
            // Out of memory: sent without the echo.
        }
    }
    return std::string(text, len);
}

static void emit_response(udp_server *s, const sockaddr_in *to, int64_t req_id, size_t request_bytes,
                          const char *text) {
    size_t len = std::strlen(text);
    std::string substitute;
    // The 32 bytes held back leave room for the req_id that is added afterwards.
    if (len > UDP_MAX_LOGICAL - 32) {
        ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                "send_response: %zu B response exceeds the %u B logical cap — substituting "
                "response_too_large error",
                len, static_cast<unsigned>(UDP_MAX_LOGICAL));
        char message[120];
        std::snprintf(message, sizeof message,
                      "response too large (%zu bytes); narrow the query (limit/paging)", len);
        ReplyObject e;
        const char *built = e.error(message, "response_too_large").text();
        // The text is copied because e ends with this block, while the answer is still needed
        // below.
        substitute = built ? built : CONTROL_INTERNAL_ERROR_REPLY;
        text = substitute.c_str();
        len = substitute.size();
    }
    // The id is added before the limits are applied, so they count the bytes really sent.
    std::string answer = with_req_id(text, len, req_id);
    udp_server_lock(s);
    // The answer is measured with its head: at a factor of 3, a request of 100 bytes could draw up
    // to 300. A larger one is replaced by the short sign-in error, which must itself pass the same
    // test.
    if (!udp_source_has_session(s, *to, udp_server_now_ms(s))) {
        // A source without a session draws at most a small multiple of what it sent.
        if (CTRL_HEADER_BYTES + answer.size() > UDP_ANSWER_PER_REQUEST_BYTE * request_bytes) {
            static const char k_sign_in_first[] =
                "{\"type\":\"error\",\"error\":\"sign in first: this answer is larger than the request may "
                "draw\",\"code\":\"unauthorized\"}";
            answer = with_req_id(k_sign_in_first, sizeof k_sign_in_first - 1, req_id);
        }
        // The size test stands first, so an answer that fails it takes nothing from the byte
        // budgets.
        if (CTRL_HEADER_BYTES + answer.size() > UDP_ANSWER_PER_REQUEST_BYTE * request_bytes ||
            !answer_allowed(s, *to, answer.size())) {
            udp_server_unlock(s);
            ctl_refusal_note_withheld();
            return;
        }
    }
    text = answer.c_str();
    len = answer.size();
    // Numbering and sending stay under the lock, so the fragments of two answers do not mix and
    // the socket is not closed halfway.
    const uint16_t seq = ++s->seq;
    udp_send_text(s, to, CTRL_TYPE_RESP, CTRL_TYPE_RESP_FRAG, seq, text, len);
    udp_server_unlock(s);
}

void udp_server_send_response(udp_server *s, int, const char *text) {
    if (!s || !text) return;
    udp_server_lock(s);
    // During a capture the answer goes into the arena instead of the socket, whether or not a
    // request is in flight. A second answer replaces the first, so the last one is what the
    // capture returns.
    if (s->capture_active) {
        const size_t len = std::strlen(text);
        char *copy = static_cast<char *>(arena_alloc(s->capture_arena, len + 1));
        if (copy) {
            std::memcpy(copy, text, len + 1);
            s->captured = copy;
        }
        udp_server_unlock(s);
        return;
    }
    if (!s->in_flight) {
        udp_server_unlock(s);
        udp_server_log(s, CTL_WARN, "send_response: no in-flight request to reply to");
        return;
    }
    // The details are copied under the lock, so emit_response works on this request's values even
    // if they change after the release.
    const sockaddr_in to = s->current_sender;
    const int64_t req_id = s->current_req_id;
    const size_t request_bytes = s->current_request_bytes;
    udp_server_unlock(s);
    emit_response(s, &to, req_id, request_bytes, text);
}

void udp_server_set_current_req_id(udp_server *s, int64_t id) {
    if (!s) return;
    udp_server_lock(s);
    s->current_req_id = id;
    udp_server_unlock(s);
}

int64_t udp_server_current_req_id(udp_server *s) {
    if (!s) return -1;
    udp_server_lock(s);
    const int64_t id = s->current_req_id;
    udp_server_unlock(s);
    return id;
}

bool udp_server_capture_reply_ticket(udp_server *s, reply_ticket *t) {
    if (!s || !t) return false;
    udp_server_lock(s);
    // A ticket can only be taken while the command callback runs. It keeps the sender, id and
    // request size, which allows an answer after another request has taken their place.
    const bool ok = s->in_flight;
    if (ok) {
        std::memset(t, 0, sizeof *t);
        std::memcpy(&t->addr, &s->current_sender, sizeof s->current_sender);
        t->addr_len = sizeof(sockaddr_in);
        t->req_id = s->current_req_id;
        t->request_bytes = static_cast<uint32_t>(s->current_request_bytes);
        // A command run for another cluster member has its answer captured and signed; a later
        // answer of it must not reach that member bare (it would be taken as the signed one).
        t->valid = s->capture_active ? 2 : 1;
    }
    udp_server_unlock(s);
    return ok;
}

void udp_server_send_response_ticket(udp_server *s, const reply_ticket *t, const char *text) {
    // Only the value 1 may be sent: 0 is a ticket never filled, and 2 marks one taken during a
    // capture.
    if (!s || !t || t->valid != 1 || !text) return;
    sockaddr_in to;
    std::memcpy(&to, &t->addr, sizeof to);
    // Session and budgets are checked when the answer is sent, so a session that has expired since
    // the request no longer lifts the limits.
    emit_response(s, &to, t->req_id, t->request_bytes, text);
}

bool udp_server_begin_response_capture(udp_server *s, arena *a) {
    if (!s || !a) return false;
    udp_server_lock(s);
    // There is one arena pointer and one captured text, so a nested capture would overwrite the
    // outer one's state.
    if (s->capture_active) {
        udp_server_unlock(s);
        udp_server_log(s, CTL_WARN, "response capture already active — nested capture refused");
        return false;
    }
    s->capture_active = true;
    s->capture_arena = a;
    s->captured = nullptr;
    udp_server_unlock(s);
    return true;
}

const char *udp_server_end_response_capture(udp_server *s) {
    if (!s) return nullptr;
    udp_server_lock(s);
    // The text lives in the arena given at the start and so outlasts the cleared state, for as
    // long as the caller keeps that arena. It is null when nothing was captured.
    const char *text = s->captured;
    s->capture_active = false;
    s->capture_arena = nullptr;
    s->captured = nullptr;
    udp_server_unlock(s);
    return text;
}

bool udp_server_current_request_peer(udp_server *s, char *ip, size_t size, int *port) {
    // INET_ADDRSTRLEN fits the longest dotted address and its terminator, so the conversion below
    // has room. The port may be null if it is not wanted.
    if (!s || !ip || size < INET_ADDRSTRLEN) return false;
    udp_server_lock(s);
    const bool ok = s->in_flight;
    if (ok) {
        inet_ntop(AF_INET, &s->current_sender.sin_addr, ip, static_cast<socklen_t>(size));
        if (port) *port = ntohs(s->current_sender.sin_port);
    }
    udp_server_unlock(s);
    return ok;
}

bool udp_server_current_request_ip(udp_server *s, char *buf, size_t size) {
    // This variant asks for at least 22 bytes, and leaves buf untouched when no request is in
    // flight.
    if (!s || !buf || size <= 21) return false;
    udp_server_lock(s);
    const bool ok = s->in_flight;
    if (ok) inet_ntop(AF_INET, &s->current_sender.sin_addr, buf, static_cast<socklen_t>(size));
    udp_server_unlock(s);
    return ok;
}
