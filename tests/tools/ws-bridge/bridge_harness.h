// Test harness for the bridge program: the real zevrad-ws-bridge as a child process with its
// log in a file, a fake daemon on a UDP socket of 127.0.0.1, and raw TCP/WebSocket clients.
// Header-only (children, folders and ports come from tests/support); every call blocks at most
// the time-out it is given.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace bh {

inline uint64_t now_ms() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A fresh folder under /tmp, removed with everything in it when the test program ends.
inline std::string temp_dir() { return test_temp_dir_until_exit("zevra-wsbridge"); }

// A child program whose standard error (and output) goes to a log file of a fresh folder, in a
// process group of its own, so helpers it starts (a browser's) end with it.
struct child : TestChild {
    bool start(const std::string &prog, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}) {
        TestChildOptions options;
        options.env = env;
        options.own_group = true;
        return TestChild::start(prog, args, temp_dir(), options);
    }
};

// A fake daemon: one UDP socket on 127.0.0.1 that the test reads and answers by hand.
struct fake_daemon {
    int fd = -1;
    int port = 0;
    fake_daemon() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr *)&a, sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd, (sockaddr *)&a, &l);
        port = ntohs(a.sin_port);
        int rcv = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    }
    ~fake_daemon() { close(fd); }
    // One datagram within ms; false on time-out.
    bool recv(std::vector<uint8_t> *out, sockaddr_in *from, int ms = 3000) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        out->resize(65536);
        socklen_t l = sizeof *from;
        ssize_t r = recvfrom(fd, out->data(), out->size(), 0, (sockaddr *)from, &l);
        if (r < 0) return false;
        out->resize((size_t)r);
        return true;
    }
    void send_to(const sockaddr_in &to, const std::vector<uint8_t> &d) {
        sendto(fd, d.data(), d.size(), 0, (const sockaddr *)&to, sizeof to);
    }
};

// A control datagram: type, sequence, length and body.
inline std::vector<uint8_t> datagram(uint8_t type, uint16_t seq, const std::string &body) {
    std::vector<uint8_t> d = {type, (uint8_t)(seq >> 8), (uint8_t)seq,
                              (uint8_t)(body.size() > 65535 ? 0 : body.size() >> 8),
                              (uint8_t)(body.size() > 65535 ? 0 : body.size())};
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// One fragment datagram of the daemon's format.
inline std::vector<uint8_t> fragment(uint8_t type, uint16_t seq, uint16_t id, uint16_t idx, uint16_t count,
                                     const uint8_t *data, size_t len) {
    size_t l = 8 + len;
    std::vector<uint8_t> d = {type,
                              (uint8_t)(seq >> 8),
                              (uint8_t)seq,
                              (uint8_t)(l >> 8),
                              (uint8_t)l,
                              (uint8_t)(id >> 8),
                              (uint8_t)id,
                              (uint8_t)(idx >> 8),
                              (uint8_t)idx,
                              (uint8_t)(count >> 8),
                              (uint8_t)count,
                              0,
                              0};
    d.insert(d.end(), data, data + len);
    return d;
}

// A raw TCP client of the bridge.
struct tcp_client {
    int fd = -1;
    std::vector<uint8_t> inbuf;  // bytes read but not yet consumed

    // from: the source address (one of 127.0.0.0/8), so tests can be several computers.
    bool connect_to(int port, int ms = 2000, const char *from = "127.0.0.1") {
        uint64_t end = now_ms() + ms;
        do {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in src = {};
            src.sin_family = AF_INET;
            inet_pton(AF_INET, from, &src.sin_addr);
            bind(fd, (sockaddr *)&src, sizeof src);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, (sockaddr *)&a, sizeof a) == 0) return true;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (now_ms() < end);
        return false;
    }
    ~tcp_client() {
        if (fd >= 0) close(fd);
    }
    bool send_all(const void *p, size_t n) {
        const uint8_t *b = (const uint8_t *)p;
        while (n) {
            ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
            if (r <= 0) return false;
            b += r;
            n -= (size_t)r;
        }
        return true;
    }
    bool send_str(const std::string &s) { return send_all(s.data(), s.size()); }
    // Reads what arrives within ms into inbuf; false when the peer closed (EOF or reset).
    bool fill(int ms) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        uint8_t b[65536];
        ssize_t r = ::recv(fd, b, sizeof b, 0);
        if (r <= 0) return false;
        inbuf.insert(inbuf.end(), b, b + r);
        return true;
    }
    // Everything until the peer closes (or ms pass).
    std::string read_until_close(int ms = 3000) {
        uint64_t end = now_ms() + ms;
        while (now_ms() < end)
            if (!fill(50)) break;
        std::string s(inbuf.begin(), inbuf.end());
        inbuf.clear();
        return s;
    }
    // True when the bridge closed the connection within ms (bytes before the close are kept).
    bool closed_within(int ms) {
        uint64_t end = now_ms() + ms;
        while (now_ms() < end)
            if (!fill(50)) return true;
        return false;
    }
    bool send_upgrade(const std::string &extra_headers = "") {
        return send_str(
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n" +
            extra_headers + "\r\n");
    }
    // Reads the reply head to an upgrade; true for "101".
    bool read_upgrade_reply(std::string *reply = nullptr) {
        uint64_t end = now_ms() + 3000;
        while (now_ms() < end) {
            std::string s(inbuf.begin(), inbuf.end());
            size_t e = s.find("\r\n\r\n");
            if (e != std::string::npos) {
                if (reply) *reply = s.substr(0, e + 4);
                inbuf.erase(inbuf.begin(), inbuf.begin() + (long)(e + 4));
                return s.rfind("HTTP/1.1 101", 0) == 0;
            }
            if (!fill(50)) break;
        }
        if (reply) *reply = std::string(inbuf.begin(), inbuf.end());
        return false;
    }
    bool handshake(const std::string &extra_headers = "", std::string *reply = nullptr) {
        return send_upgrade(extra_headers) && read_upgrade_reply(reply);
    }
    // Sends one masked frame (as a browser must).
    bool send_frame(uint8_t opcode, const void *payload, size_t len, bool fin = true) {
        std::vector<uint8_t> f;
        f.push_back((uint8_t)((fin ? 0x80 : 0) | opcode));
        if (len <= 125) {
            f.push_back((uint8_t)(0x80 | len));
        } else if (len <= 65535) {
            f.push_back(0x80 | 126);
            f.push_back((uint8_t)(len >> 8));
            f.push_back((uint8_t)len);
        } else {
            f.push_back(0x80 | 127);
            for (int i = 0; i < 8; i++) f.push_back((uint8_t)((uint64_t)len >> (56 - 8 * i)));
        }
        const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
        f.insert(f.end(), key, key + 4);
        const uint8_t *p = (const uint8_t *)payload;
        for (size_t i = 0; i < len; i++) f.push_back(p[i] ^ key[i & 3]);
        return send_all(f.data(), f.size());
    }
    bool send_msg(const std::vector<uint8_t> &m) { return send_frame(2, m.data(), m.size()); }
    // Next whole frame from the bridge within ms: opcode and payload; false on time-out/close.
    bool recv_frame(uint8_t *opcode, std::vector<uint8_t> *payload, int ms = 3000) {
        uint64_t end = now_ms() + ms;
        for (;;) {
            if (inbuf.size() >= 2) {
                uint64_t len = inbuf[1] & 0x7F;
                size_t h = 2;
                if (len == 126 && inbuf.size() >= 4) {
                    len = (uint64_t)inbuf[2] << 8 | inbuf[3];
                    h = 4;
                } else if (len == 127 && inbuf.size() >= 10) {
                    len = 0;
                    for (int i = 0; i < 8; i++) len = len << 8 | inbuf[2 + i];
                    h = 10;
                } else if (len >= 126) {
                    h = 0;
                }
                if (h && inbuf.size() >= h + len) {
                    *opcode = inbuf[0] & 0x0F;
                    payload->assign(inbuf.begin() + (long)h, inbuf.begin() + (long)(h + len));
                    inbuf.erase(inbuf.begin(), inbuf.begin() + (long)(h + len));
                    return true;
                }
            }
            int left = (int)(end - now_ms());
            if (left <= 0 || (int64_t)(end - now_ms()) < 0) return false;
            if (!fill(left > 50 ? 50 : left)) return false;
        }
    }
    // Next data message, answering nothing and skipping Pings.
    bool recv_msg(std::vector<uint8_t> *payload, int ms = 3000) {
        uint64_t end = now_ms() + ms;
        uint8_t op = 0;
        while (now_ms() < end) {
            if (!recv_frame(&op, payload, (int)(end - now_ms()))) return false;
            if (op == 2 || op == 1) return true;
        }
        return false;
    }
};

// The bridge program under test, started on a free port against a daemon port.
struct bridge_proc : child {
    int port = 0;
    bool launch(int daemon_port, std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
        port = test_free_tcp_port();
        std::vector<std::string> args = {"--listen", std::to_string(port), "--daemon",
                                         "127.0.0.1:" + std::to_string(daemon_port)};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!start(ZEVRA_BIN_DIR "/zevrad-ws-bridge", args, env)) return false;
        return wait_for_output("listening on ws://");
    }
};

// A real zevrad on a free control port with its database in a fresh folder and no bridge of
// its own; the password is kZevradPassword. No callsign is given, so the daemon holds the
// "callsign_missing" blocking notice, which it replays to a "notifications" subscriber.
constexpr const char *kZevradPassword = "bridge-test-pw";
struct zevrad_proc : ZevradChild {
    int port = 0;
    std::string dir;
    // ws_port 0: no bridge; else zevrad starts its own bridge on that port.
    bool launch(int ws_port = 0) {
        port = test_free_udp_port();
        dir = temp_dir();
        TestChildOptions options;
        options.own_group = true;
        return start_with(
            std::string(ZEVRA_BIN_DIR) + "/zevrad", dir,
            {"--port", std::to_string(port), "--ws", std::to_string(ws_port), "--db", dir + "/zevra.db",
             "--no-log-file", "--audio", "null", "--password", kZevradPassword},
            options);
    }
    // True once the daemon answers `help` on its control port (asked every 200 ms up to ms;
    // false at once when it has ended).
    bool answers_help(int ms) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto d = datagram(1, 1, "{\"command\":\"help\",\"req_id\":1}");
        uint64_t end = now_ms() + ms;
        bool ok = false;
        while (!ok && now_ms() < end && wait_exit(0) < 0) {
            sendto(fd, d.data(), d.size(), 0, (sockaddr *)&a, sizeof a);
            pollfd p = {fd, POLLIN, 0};
            uint8_t b[65536];
            if (poll(&p, 1, 200) > 0 && recv(fd, b, sizeof b, 0) > 5 && (b[0] == 2 || b[0] == 5)) ok = true;
        }
        close(fd);
        return ok;
    }
};

// The text value of "key" in a JSON body after a 5-byte datagram head ("" when absent).
inline std::string json_text(const std::vector<uint8_t> &d, const std::string &key) {
    if (d.size() < 5) return "";
    std::string body(d.begin() + 5, d.end());
    size_t at = body.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    at += key.size() + 4;
    return body.substr(at, body.find('"', at) - at);
}

// The integer value of "key" in a JSON body after a 5-byte datagram head (-1 when absent).
inline long long json_int(const std::vector<uint8_t> &d, const std::string &key) {
    if (d.size() < 5) return -1;
    std::string body(d.begin() + 5, d.end());
    size_t at = body.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return atoll(body.c_str() + at + key.size() + 3);
}

// Opens a WebSocket from the address from and signs it in: the fake daemon takes the browser's
// `auth` and answers "auth_ok", which the browser receives through the bridge.
inline bool signed_in_client(tcp_client *c, int port, fake_daemon *d, const char *from) {
    if (!c->connect_to(port, 2000, from) || !c->handshake()) return false;
    if (!c->send_msg(datagram(1, 1, "{\"command\":\"auth\",\"password\":\"pw\",\"req_id\":1}"))) return false;
    std::vector<uint8_t> got;
    sockaddr_in src;
    if (!d->recv(&got, &src)) return false;
    d->send_to(src, datagram(2, 1, "{\"req_id\":1,\"type\":\"auth_ok\",\"client_id\":7}"));
    return c->recv_msg(&got) && json_text(got, "type") == "auth_ok";
}

}  // namespace bh
