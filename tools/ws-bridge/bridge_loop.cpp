// The bridge program: command line, start-up, the single poll loop over the listening socket
// and every client's two sockets, the tick with its time limits, and the shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/platform.h"
#include "common/log.h"
#include "common/text.h"
#include "tools/ws-bridge/bridge.h"
#include "tools/ws-bridge/ws_proto.h"

namespace {

bridge_client g_clients[BRIDGE_MAX_CLIENTS];

bool set_nonblocking(int fd) {
    int fl = fcntl(fd, F_GETFL, 0);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

bool is_loopback(const char *addr) {
    in_addr a;
    return inet_pton(AF_INET, addr, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// Parses the command line into the settings; false for a usage error.
bool parse_args(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        bool needs_value = strcmp(a, "--listen") == 0 || strcmp(a, "--daemon") == 0 ||
                           strcmp(a, "--bind") == 0 || strcmp(a, "--http-root") == 0;
        if (strcmp(a, "-v") == 0) {
            g_verbose = true;
            continue;
        }
        if (!needs_value || i + 1 >= argc) return false;
        const char *v = argv[++i];
        if (strcmp(a, "--listen") == 0) {
            g_listen_port = atoi(v);
        } else if (strcmp(a, "--daemon") == 0) {
            const char *colon = strchr(v, ':');
            if (!colon || (size_t)(colon - v) >= sizeof g_daemon_host) return false;
            memcpy(g_daemon_host, v, (size_t)(colon - v));
            g_daemon_host[colon - v] = 0;
            g_daemon_port = atoi(colon + 1);
        } else if (strcmp(a, "--bind") == 0) {
            text_copy(g_bind_addr, sizeof g_bind_addr, v);
        } else {
            text_copy(g_http_root, sizeof g_http_root, v);
        }
    }
    return true;
}

int open_listener(void) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!set_nonblocking(fd)) {
        close(fd);
        return -1;
    }
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)g_listen_port);
    if (inet_pton(AF_INET, g_bind_addr, &sa.sin_addr) != 1) {
        logf_(LOG_ERROR, "bad bind address '%s'", g_bind_addr);
        close(fd);
        return -1;
    }
    if (bind(fd, (sockaddr *)&sa, sizeof sa) != 0) {
        logf_(LOG_ERROR, "bind :%d failed: %s", g_listen_port, platform_sock_strerror(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, 16) != 0) {
        logf_(LOG_ERROR, "listen :%d failed: %s", g_listen_port, platform_sock_strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the client's datagram socket to the daemon; false (logged) when it cannot. With the
// daemon on this machine the socket speaks from the browser's own loopback address, so the
// daemon's per-address limits apply to each browser and not to the bridge as a whole.
bool open_udp_to_daemon(bridge_client *c) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        // Room for a whole fragmented answer arriving back to back (the kernel may grant less).
        int rcv = (int)(UDP_MAX_LOGICAL + 65536);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
        if ((ntohl(g_daemon_addr.sin_addr.s_addr) >> 24) == 127) {
            sockaddr_in from = {};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = bridge_loopback_source(c->peer_addr);
            if (bind(fd, (sockaddr *)&from, sizeof from) != 0)
                logf_(LOG_WARN, "could not speak to the daemon from a browser's own address: %s",
                      platform_sock_strerror(errno));
        }
        if (connect(fd, (sockaddr *)&g_daemon_addr, sizeof g_daemon_addr) == 0) {
            c->udp_fd = fd;
            logf_(LOG_INFO, "WS client up; udp_fd=%d -> %s:%d", fd, g_daemon_host, g_daemon_port);
            return true;
        }
    }
    int err = errno;
    if (fd >= 0) close(fd);
    logf_(LOG_ERROR, "open_udp_to_daemon failed: %s", platform_sock_strerror(err));
    return false;
}

// Same-site rule for a browser's upgrade: the host names under which this connection reached
// the bridge are its local address and, on loopback, "localhost".
bool upgrade_allowed(bridge_client *c) {
    sockaddr_in local = {};
    socklen_t sl = sizeof local;
    char ip[INET_ADDRSTRLEN] = "";
    if (getsockname(c->ws_fd, (sockaddr *)&local, &sl) == 0)
        inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
    const char *hosts[2] = {ip, is_loopback(ip) ? "localhost" : nullptr};
    if (ws_same_site((const char *)c->rx, c->rx_len, hosts, 2, g_listen_port)) return true;
    char origin[128] = "", host[128] = "";
    find_header((const char *)c->rx, c->rx_len, "Origin", origin, sizeof origin);
    find_header((const char *)c->rx, c->rx_len, "Host", host, sizeof host);
    logf_(LOG_WARN,
          "refused a WebSocket upgrade from another site (Origin '%s', Host '%s'); only pages "
          "served by this bridge at %s:%d may connect",
          origin, host, ip, g_listen_port);
    return false;
}

void on_request_head(bridge_client *c) {
    char key[64];
    int r = ws_handshake_parse((const char *)c->rx, c->rx_len, key);
    if (r == 1) {
        if (c->rx_len >= BRIDGE_HEAD_MAX) client_close(c, "rx failed");
        return;
    }
    if (r < 0) {
        http_answer_request(c);
        return;
    }
    if (!upgrade_allowed(c)) {
        const char body[] = "This station accepts WebSocket connections only from its own pages.\n";
        http_respond(c, "403 Forbidden", "text/plain; charset=utf-8", body, sizeof body - 1);
        return;
    }
    char reply[8192];
    size_t n = ws_handshake_response(key, reply, sizeof reply);
    if (n == 0) {
        client_close(c, "rx failed");
        return;
    }
    if (tx_enqueue(c, (const uint8_t *)reply, n))
        logf_(LOG_WARN, "handshake reply dropped under backpressure (impossible?)");
    if (tx_drain(c) != 0) {
        client_close(c, "rx failed");
        return;
    }
    c->rx_len = 0;
    c->state = BS_OPEN;
    c->last_pong_at = bridge_now_ms();
    if (!open_udp_to_daemon(c)) client_close(c, "rx failed");
}

// Takes every complete frame from the front of the receive buffer.
void on_frames(bridge_client *c) {
    size_t off = 0;
    while (c->ws_fd >= 0) {
        ws_frame f;
        if (ws_parse_frame(c->rx + off, c->rx_len - off, &f) != 0) break;
        uint8_t *payload = c->rx + off + f.header_len;
        size_t plen = (size_t)f.payload_len;
        switch (f.opcode) {
            case 1:
            case 2:
                ws_message_to_daemon(c, payload, plen);
                break;
            case 9:
                ws_send_frame(c, 10, payload, plen);
                break;
            case 10:
                c->last_pong_at = bridge_now_ms();
                break;
            case 8:
                ws_send_frame(c, 8, nullptr, 0);
                c->state = BS_CLOSING;
                tx_drain(c);
                client_close(c, "rx failed");
                return;
            default:
                logf_(LOG_DEBUG, "unsupported opcode 0x%X", (unsigned)f.opcode);
                client_close(c, "rx failed");
                return;
        }
        off += (size_t)f.total_len;
    }
    if (c->ws_fd < 0) return;
    if (off) {
        memmove(c->rx, c->rx + off, c->rx_len - off);
        c->rx_len -= off;
    }
}

void on_ws_readable(bridge_client *c) {
    size_t need = c->rx_len + 65536;
    size_t want = need < WS_RX_CAP ? need : WS_RX_CAP;
    if (c->rx_cap < want) {
        size_t nc = c->rx_cap ? c->rx_cap : 65536;
        while (nc < want) nc *= 2;
        if (nc > WS_RX_CAP) nc = WS_RX_CAP;
        uint8_t *nb = (uint8_t *)realloc(c->rx, nc);
        if (nb) {
            c->rx = nb;
            c->rx_cap = nc;
        }
    }
    if (c->rx_len >= c->rx_cap) {
        client_close(c, "ws frame exceeds jumbo cap");
        return;
    }
    ssize_t r = recv(c->ws_fd, c->rx + c->rx_len, c->rx_cap - c->rx_len, 0);
    if (r == 0) {
        client_close(c, "ws eof");
        return;
    }
    if (r < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) client_close(c, "ws recv error");
        return;
    }
    if (c->state == BS_REPLYING) return;
    c->rx_len += (size_t)r;
    if (c->state == BS_NEW) {
        on_request_head(c);
        if (c->ws_fd >= 0 && c->state == BS_REPLYING) http_pump(c);
    } else {
        on_frames(c);
    }
}

// Connections from one address, counted so that no computer can fill the table alone.
int connections_from(uint32_t addr) {
    int n = 0;
    for (const auto &c : g_clients)
        if (c.ws_fd >= 0 && c.peer_addr == addr) n++;
    return n;
}

// The oldest connection (of one address, or of any when addr is 0) that has not signed in.
bridge_client *oldest_not_signed_in(uint32_t addr) {
    bridge_client *oldest = nullptr;
    for (auto &c : g_clients)
        if (c.ws_fd >= 0 && !c.signed_in && (addr == 0 || c.peer_addr == addr) &&
            (!oldest || c.accepted_at < oldest->accepted_at))
            oldest = &c;
    return oldest;
}

// A free entry; when the table is full, the entry of the oldest connection that has not signed
// in is closed and given instead, so connections that never sign in cannot lock browsers out.
bridge_client *free_entry(void) {
    for (auto &c : g_clients)
        if (c.ws_fd < 0) return &c;
    bridge_client *oldest = oldest_not_signed_in(0);
    if (oldest) {
        logf_(LOG_WARN, "MAX_CLIENTS reached; closing the oldest connection that has not signed in");
        client_close(oldest, "evicted");
    }
    return oldest;
}

// True when a connection from addr may take an entry: under its address's share, or, for the
// address a browser on this machine speaks from (127.0.0.1), when one of that address's
// connections that has not signed in gives its place up.
bool address_has_room(uint32_t addr) {
    if (connections_from(addr) < BRIDGE_PER_ADDRESS_MAX) return true;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr, ip, sizeof ip);
    bridge_client *oldest = addr == htonl(INADDR_LOOPBACK) ? oldest_not_signed_in(addr) : nullptr;
    if (!oldest) {
        logf_(LOG_WARN, "%s already holds %d connections; rejecting", ip, BRIDGE_PER_ADDRESS_MAX);
        return false;
    }
    logf_(LOG_WARN, "%s already holds %d connections; closing its oldest that has not signed in", ip,
          BRIDGE_PER_ADDRESS_MAX);
    client_close(oldest, "evicted");
    return true;
}

void accept_all(int lfd) {
    for (;;) {
        sockaddr_in peer = {};
        socklen_t pl = sizeof peer;
        int fd = accept4(lfd, (sockaddr *)&peer, &pl, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                logf_(LOG_WARN, "accept: %s", platform_sock_strerror(errno));
            return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!address_has_room(peer.sin_addr.s_addr)) {
            close(fd);
            continue;
        }
        bridge_client *slot = free_entry();
        if (!slot) {
            logf_(LOG_WARN, "MAX_CLIENTS reached; rejecting");
            close(fd);
            continue;
        }
        client_init(slot);
        slot->ws_fd = fd;
        slot->peer_addr = peer.sin_addr.s_addr;
        logf_(LOG_INFO, "accepted ws_fd=%d", fd);
    }
}

void tick(void) {
    uint64_t now = bridge_now_ms();
    for (auto &c : g_clients) {
        if (c.ws_fd < 0) continue;
        if (c.state != BS_OPEN) {
            uint64_t limit = c.state == BS_NEW && g_head_ms < g_idle_ms ? g_head_ms : g_idle_ms;
            if (now - c.accepted_at > limit) {
                logf_(LOG_DEBUG, "http/handshake idle timeout");
                client_close(&c, "tick close");
            }
            continue;
        }
        if (!c.signed_in && now - c.accepted_at > g_signin_ms) {
            logf_(LOG_INFO, "not signed in within %llu ms", (unsigned long long)g_signin_ms);
            client_close(&c, "tick close");
            continue;
        }
        if (now - c.last_pong_at > g_pong_ms) {
            logf_(LOG_INFO, "pong timeout (%lld ms)", (long long)(now - c.last_pong_at));
            client_close(&c, "tick close");
            continue;
        }
        if (now - c.last_ping_at > g_ping_ms) {
            c.last_ping_at = now;
            ws_send_frame(&c, 9, nullptr, 0);
            tx_drain(&c);
        }
        reasm_expire(&c, now);
    }
}

// One second, or less when the time limits were shortened so that the tick keeps up with them.
int poll_wait_ms(void) {
    uint64_t w = 1000;
    for (uint64_t lim : {g_idle_ms, g_ping_ms, g_pong_ms, g_reasm_ms, g_head_ms, g_signin_ms})
        if (lim / 4 < w) w = lim / 4;
    return w < 1 ? 1 : (int)w;
}

void poll_pass(int lfd) {
    pollfd fds[1 + 2 * BRIDGE_MAX_CLIENTS];
    int who[1 + 2 * BRIDGE_MAX_CLIENTS];
    bool is_udp[1 + 2 * BRIDGE_MAX_CLIENTS];
    int n = 0;
    fds[n] = {lfd, POLLIN, 0};
    who[n] = -1;
    is_udp[n++] = false;
    for (int i = 0; i < BRIDGE_MAX_CLIENTS; i++) {
        bridge_client &c = g_clients[i];
        if (c.ws_fd < 0) continue;
        short ev = POLLIN;
        if (c.tx_pos < c.tx_end) ev |= POLLOUT;
        fds[n] = {c.ws_fd, ev, 0};
        who[n] = i;
        is_udp[n++] = false;
        if (c.udp_fd >= 0) {
            fds[n] = {c.udp_fd, POLLIN, 0};
            who[n] = i;
            is_udp[n++] = true;
        }
    }
    if (poll(fds, (nfds_t)n, poll_wait_ms()) < 0) {
        if (errno != EINTR) {
            logf_(LOG_ERROR, "poll: %s", platform_sock_strerror(errno));
            g_stop = 1;
            return;
        }
        // Interrupted: nothing is known about any socket in this pass.
        for (int k = 0; k < n; k++) fds[k].revents = 0;
    }
    if (fds[0].revents & POLLIN) accept_all(lfd);
    for (int k = 1; k < n; k++) {
        bridge_client &c = g_clients[who[k]];
        // A socket closed earlier in this pass (and perhaps reused by an accept) is not this one.
        if (c.ws_fd < 0 || (is_udp[k] ? c.udp_fd : c.ws_fd) != fds[k].fd) continue;
        short re = fds[k].revents;
        if (is_udp[k]) {
            if (re & (POLLIN | POLLERR)) daemon_datagram_to_ws(&c);
            continue;
        }
        if (re & (POLLERR | POLLHUP | POLLNVAL)) {
            client_close(&c, "ws hup");
            continue;
        }
        if (re & POLLIN) on_ws_readable(&c);
        if (c.ws_fd >= 0 && (re & POLLOUT)) {
            if (c.state == BS_REPLYING)
                http_pump(&c);
            else if (tx_drain(&c) != 0)
                client_close(&c, "ws send error");
        }
        if (c.ws_fd >= 0 && c.state == BS_REPLYING && c.tx_pos == c.tx_end && c.file_fd < 0)
            client_close(&c, nullptr);
    }
}

void shutdown_all(int lfd) {
    logf_(LOG_INFO, "shutting down");
    for (auto &c : g_clients) {
        if (c.ws_fd >= 0) {
            ws_send_frame(&c, 8, nullptr, 0);
            tx_drain(&c);
        }
        client_close(&c, nullptr);
    }
    close(lfd);
}

}  // namespace

uint32_t bridge_loopback_source(uint32_t peer_addr) {
    const uint32_t ip = ntohl(peer_addr);
    if ((ip >> 24) == 127) return peer_addr;
    // A well-mixed 24 bits of the address; 127.0.x.x stays for this machine's own programs.
    uint32_t h = ip * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    h ^= h >> 13;
    h &= 0x00FFFFFFu;
    if ((h >> 16) == 0) h |= 0x010000u;
    return htonl(0x7F000000u | h);
}

void usage(const char *prog, FILE *out) {
    if (out == stdout)
        fputs(
            "zevrad-ws-bridge: carries a station's control interface to web browsers over WebSocket.\n"
            "zevrad starts it by itself (its --ws port). A browser reaches the station only through a page\n"
            "this bridge serves (--http-root); a page from anywhere else is refused.\n\n",
            out);
    fprintf(out,
            "usage: %s [--listen PORT] [--daemon HOST:PORT] [--bind ADDR]\n"
            "          [--http-root DIR] [-v]\n"
            "  --listen     ws:// + http port (default 8489)\n"
            "  --daemon     zevrad address (default 127.0.0.1:8488)\n"
            "  --bind       listen address (default 127.0.0.1; 0.0.0.0 = LAN)\n"
            "  --http-root  serve this directory to plain-HTTP GETs (the\n"
            "               bundled web client); default: WS upgrades only\n"
            "  -v           verbose\n",
            prog);
}

bool wants_help(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
    return false;
}

void on_signal(int) { g_stop = 1; }

int bridge_main(int argc, char **argv) {
    if (wants_help(argc, argv)) {
        usage(argc > 0 ? argv[0] : "zevrad-ws-bridge", stdout);
        return 0;
    }
    if (!parse_args(argc, argv)) {
        usage(argc > 0 ? argv[0] : "zevrad-ws-bridge", stderr);
        return 2;
    }
    bridge_read_timeouts();
    platform_on_stop_request(on_signal);
    platform_ignore_sigpipe();
    platform_init();
    g_daemon_addr = {};
    g_daemon_addr.sin_family = AF_INET;
    g_daemon_addr.sin_port = htons((uint16_t)g_daemon_port);
    if (inet_pton(AF_INET, g_daemon_host, &g_daemon_addr.sin_addr) != 1) {
        logf_(LOG_ERROR, "bad daemon host '%s'", g_daemon_host);
        return 2;
    }
    int lfd = open_listener();
    if (lfd < 0) return 1;
    logf_(LOG_INFO, "listening on ws://%s:%d -> %s:%d%s%s", g_bind_addr, g_listen_port, g_daemon_host,
          g_daemon_port, g_http_root[0] ? "; serving web client from " : "", g_http_root);
    if (!is_loopback(g_bind_addr))
        logf_(LOG_WARN,
              "listening beyond this computer (%s): passwords and commands cross the network in "
              "clear text; use this only on a network you trust",
              g_bind_addr);
    for (auto &c : g_clients) client_init(&c);
    while (!g_stop) {
        poll_pass(lfd);
        tick();
    }
    shutdown_all(lfd);
    platform_cleanup();
    return 0;
}
