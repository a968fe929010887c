// A small control-protocol client for tests and benchmarks: one UDP socket on 127.0.0.1,
// sends commands (fragmenting long ones), receives responses and events (reassembling
// fragments) with a time-out. Single-threaded; owns its socket.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/control_datagram.h"
#include "tests/support/test_child.h"
#include "tests/support/test_time.h"

struct ControlMessage {
    uint8_t type = 0;  // CTRL_TYPE_RESP or CTRL_TYPE_EVENT (fragments are reassembled)
    uint16_t seq = 0;
    std::string text;
};

class ControlClient {
public:
    explicit ControlClient(uint16_t port, int rcvbuf = 8 << 20, const char *local_ip = "127.0.0.1")
        : port_(port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, local_ip, &a.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~ControlClient() {
        if (fd_ >= 0) close(fd_);
    }
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    uint16_t local_port() const {
        sockaddr_in a{};
        socklen_t l = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &l);
        return ntohs(a.sin_port);
    }

    // Where datagrams go (127.0.0.1 unless changed).
    void set_server_ip(const char *ip) { server_ip_ = ip; }

    void send_raw(const void *data, size_t len) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        inet_pton(AF_INET, server_ip_.c_str(), &to.sin_addr);
        sendto(fd_, data, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    void send_datagram(uint8_t type, const void *body, size_t len) {
        std::vector<uint8_t> d(CTRL_HEADER_BYTES + len);
        ctrl_header_write(d.data(), type, seq_++, static_cast<uint16_t>(len));
        if (len) std::memcpy(d.data() + CTRL_HEADER_BYTES, body, len);
        send_raw(d.data(), d.size());
    }

    void send_fragment(uint16_t msg_id, uint16_t idx, uint16_t count, const std::string &piece) {
        std::vector<uint8_t> b(CTRL_FRAG_SUBHEADER_BYTES);
        ctrl_frag_write(b.data(), msg_id, idx, count);
        b.insert(b.end(), piece.begin(), piece.end());
        send_datagram(CTRL_TYPE_CMD_FRAG, b.data(), b.size());
    }

    // Sends a command, fragmented above 65500 bytes; fragments are paced so loopback keeps them.
    void send_command(const std::string &text) {
        if (text.size() <= CTRL_CLIENT_FRAG_THRESHOLD) {
            send_datagram(CTRL_TYPE_CMD, text.data(), text.size());
            return;
        }
        const uint16_t id = ++msg_id_;
        const size_t count = ctrl_fragment_count(text.size());
        for (size_t i = 0; i < count; i++) {
            send_fragment(id, static_cast<uint16_t>(i), static_cast<uint16_t>(count),
                          text.substr(i * CTRL_PIECE_BYTES, CTRL_PIECE_BYTES));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Next complete message, or false after timeout_ms.
    bool receive(ControlMessage *out, int timeout_ms = 2000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::vector<uint8_t> buf(70000);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            ctrl_header h;
            if (n < 5 || !ctrl_header_read(buf.data(), static_cast<size_t>(n), &h)) continue;
            if (static_cast<size_t>(n) < CTRL_HEADER_BYTES + h.len) continue;
            const uint8_t *body = buf.data() + CTRL_HEADER_BYTES;
            out->seq = h.seq;
            if (h.type == CTRL_TYPE_RESP || h.type == CTRL_TYPE_EVENT) {
                out->type = h.type;
                out->text.assign(reinterpret_cast<const char *>(body), h.len);
                return true;
            }
            if (h.type == CTRL_TYPE_RESP_FRAG || h.type == CTRL_TYPE_EVENT_FRAG) {
                std::string text;
                if (ctrl_reasm_feed(&reasm_, h.type, body, h.len, 0, &text) == CTRL_REASM_COMPLETE) {
                    out->type = h.type == CTRL_TYPE_RESP_FRAG ? CTRL_TYPE_RESP : CTRL_TYPE_EVENT;
                    out->text = std::move(text);
                    frag_count_++;
                    return true;
                }
            }
        }
    }

    // Next response, skipping events (kept in events()).
    std::string request(const std::string &cmd, int timeout_ms = 5000) {
        send_command(cmd);
        ControlMessage m;
        while (receive(&m, timeout_ms)) {
            if (m.type == CTRL_TYPE_RESP) return m.text;
            events_.push_back(m.text);
        }
        return "";
    }

    std::vector<std::string> &events() { return events_; }
    int fragmented_messages() const { return frag_count_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    uint16_t port_;
    std::string server_ip_ = "127.0.0.1";
    uint16_t seq_ = 0;
    uint16_t msg_id_ = 0;
    int frag_count_ = 0;
    ctrl_reasm reasm_;
    std::vector<std::string> events_;
};

// Waits for an event holding every part (events already kept count too); false at the time-out.
inline bool control_wait_event(ControlClient &c, const std::vector<std::string> &parts, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (const std::string &e : c.events()) {
            bool all = true;
            for (const std::string &p : parts) all = all && e.find(p) != std::string::npos;
            if (all) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        ControlMessage m;
        if (c.receive(&m, static_cast<int>(left < 200 ? left : 200)) && m.type == CTRL_TYPE_EVENT)
            c.events().push_back(m.text);
    }
}

// Asks `help` (req_id 1) every 100 ms until the daemon answers (a starting daemon needs a moment,
// much longer on a loaded machine or in a sanitizer build), for a generous minute at most; the
// answer, or "" when none came. The requests are padded: before signing in an answer may be at
// most eight times its request. The daemon answers in order, so the answers to the earlier asks,
// late on a loaded machine, are read up to the answer of one last ask (req_id 2): the next
// request's answer is then its own. Given the daemon's process, the wait ends at once when it has
// ended: a station that exited or never came up will not answer.
inline std::string control_wait_for_help(ControlClient &c, const TestChild *station = nullptr) {
    const std::string ask = "{\"command\":\"help\",\"req_id\":1,\"pad\":\"" + std::string(16384, ' ') + "\"}";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(60000));
    while (std::chrono::steady_clock::now() < give_up && !(station && station->ended_code() >= 0)) {
        std::string r = c.request(ask, 100);
        if (r.empty()) continue;
        std::string last = c.request("{\"command\":\"help\",\"req_id\":2,\"command_name\":\"help\",\"pad\":\"" +
                                         std::string(8192, ' ') + "\"}",
                                     test_wait_ms(30000));
        while (!last.empty() && last.find("\"req_id\":2,") == std::string::npos) {
            ControlMessage m;
            if (!c.receive(&m, test_wait_ms(30000))) return "";
            if (m.type == CTRL_TYPE_RESP) last = m.text;
            else c.events().push_back(m.text);
        }
        return last.empty() ? "" : r;
    }
    return "";
}
