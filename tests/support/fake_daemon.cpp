/*
 * Plays the daemon's end of the control protocol over one loopback UDP socket. Receiving a
 * datagram with a readable header logs it and makes its sender the peer, and sending goes to that
 * peer, so nothing leaves before something has arrived. Commands are read through the same receive
 * step, and answers carry the request id taken from the command text. The socket can be closed and
 * bound again on its port while the log, peer and sequence number carry on.
 */
#include "tests/support/fake_daemon.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "common/control_datagram.h"
#include "common/json.h"

FakeDaemon::FakeDaemon(uint16_t want) {
    port = want;
    reopen();
}

bool FakeDaemon::reopen() {
    close_port();
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure fd ends up as -1, which makes receiving return false and sending do nothing.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close_port();
        return false;
    }
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    // Stores the port the system chose when 0 was asked for, so a later reopen binds that same
    // one.
    port = ntohs(a.sin_port);
    // Asks for 8 MiB so that a burst sent before the test starts reading is less likely to be
    // dropped.
    int big = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return true;
}

FakeDaemon::~FakeDaemon() { close_port(); }

void FakeDaemon::close_port() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool FakeDaemon::receive(FakeDatagram *out, int timeout_ms) {
    if (fd < 0) return false;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    std::string buf(70000, '\0');
    sockaddr_in from{};
    socklen_t l = sizeof from;
    const ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &l);
    ctrl_header h;
    if (n < 0 || !ctrl_header_read(reinterpret_cast<const uint8_t *>(buf.data()), static_cast<size_t>(n), &h))
        return false;
    // Set only after the header was read, so a malformed datagram neither changes the peer nor
    // enters the log.
    peer = from;
    have_peer = true;
    FakeDatagram d{.type = h.type, .seq = h.seq, .body = buf.substr(CTRL_HEADER_BYTES, h.len),
                   .from_port = ntohs(from.sin_port)};
    log.push_back(d);
    if (out) *out = d;
    return true;
}

bool FakeDaemon::next_command(std::string *text, int timeout_ms) {
    // Reassembly state lives for this call only, so all fragments of a command must arrive within
    // it.
    ctrl_reasm r;
    FakeDatagram d;
    // The timeout applies to each datagram, not to the whole wait. Datagrams of other types are
    // skipped here but stay in the log.
    while (receive(&d, timeout_ms)) {
        if (d.type == CTRL_TYPE_CMD) {
            *text = d.body;
            return true;
        }
        if (d.type == CTRL_TYPE_CMD_FRAG &&
            ctrl_reasm_feed(&r, 0, reinterpret_cast<const uint8_t *>(d.body.data()), d.body.size(), 0, text) ==
                CTRL_REASM_COMPLETE)
            return true;
    }
    return false;
}

void FakeDaemon::send_raw(const std::string &bytes) {
    if (fd < 0 || !have_peer) return;
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
}

void FakeDaemon::send(uint8_t type, const std::string &body) {
    uint8_t h[CTRL_HEADER_BYTES];
    // Incremented before use, so the first datagram carries 1. Each fragment takes its own number
    // too.
    ctrl_header_write(h, type, ++seq, static_cast<uint16_t>(body.size()));
    send_raw(std::string(reinterpret_cast<char *>(h), sizeof h) + body);
}

void FakeDaemon::send_fragmented(uint8_t type, const std::string &text, uint16_t msg_id, std::vector<size_t> order) {
    const size_t count = ctrl_fragment_count(text.size());
    if (order.empty())
        for (size_t i = 0; i < count; i++) order.push_back(i);
    std::string body(CTRL_FRAG_SUBHEADER_BYTES + CTRL_PIECE_BYTES, '\0');
    for (size_t i : order) {
        const size_t n = ctrl_fragment_build(reinterpret_cast<uint8_t *>(body.data()), msg_id, i, count, text.data(),
                                             text.size());
        // Cut to the length built, since the last piece may be shorter than the buffer.
        send(type, body.substr(0, n));
    }
}

int64_t fake_req_id(const std::string &command) { return json_get_int64(command.c_str(), "req_id", -1); }

std::string fake_command_name(const std::string &command) {
    char *v = json_get_string(command.c_str(), "command");
    std::string s = v ? v : "";
    // The JSON helper returns an allocated string that is released here; free accepts the null of
    // a missing member.
    std::free(v);
    return s;
}

std::string fake_command_args(const std::string &command) {
    const size_t at = command.find("\"req_id\":");
    if (at == std::string::npos) return command;
    const size_t comma = command.find_first_of(",}", at);
    // Members before the id are dropped: {"command":"x","req_id":7,"a":1} gives {"a":1}. A closing
    // brace right after the id means there were no arguments.
    return command[comma] == '}' ? "{}" : "{" + command.substr(comma + 1);
}

void FakeDaemon::answer(const std::string &command, const std::string &text) {
    send(CTRL_TYPE_RESP, ctrl_insert_req_id(text.data(), text.size(), fake_req_id(command)));
}
