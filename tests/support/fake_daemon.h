// A scripted stand-in for a daemon's control port on 127.0.0.1, for the client link's tests: it
// keeps a log of every datagram that arrived, joins fragmented commands, and sends whatever the
// test scripts (whole answers and events, fragments in any order, repeats, raw bytes) to the
// address the last datagram came from. Closing it leaves the port refused. Single-threaded.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

struct FakeDatagram {
    uint8_t type = 0;
    uint16_t seq = 0;
    std::string body;
    uint16_t from_port = 0;
};

struct FakeDaemon {
    int fd = -1;
    uint16_t port = 0;
    sockaddr_in peer{};
    bool have_peer = false;
    uint16_t seq = 0;
    std::vector<FakeDatagram> log;  // every datagram received, in order

    // Binds 127.0.0.1 at port (0: any free port).
    explicit FakeDaemon(uint16_t port = 0);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon &) = delete;
    FakeDaemon &operator=(const FakeDaemon &) = delete;

    // One datagram within timeout_ms (logged); false on silence.
    bool receive(FakeDatagram *out, int timeout_ms);
    // The next whole command text (fragments joined); false on silence.
    bool next_command(std::string *text, int timeout_ms);
    // Sends one datagram of this type to the last peer.
    void send(uint8_t type, const std::string &body);
    void send_raw(const std::string &bytes);
    // Sends text as fragments of type (5 or 6) with this message id, in the given piece order
    // (all pieces in order when empty); a piece may be named twice.
    void send_fragmented(uint8_t type, const std::string &text, uint16_t msg_id, std::vector<size_t> order = {});
    // The answer to a command: text with its "req_id" put in (read from the command).
    void answer(const std::string &command, const std::string &text);
    // Closes the socket: the port answers as refused from now on.
    void close_port();
    // Binds the same port again after close_port (the daemon came back).
    bool reopen();
};

// The "req_id" of a command text (-1 when absent) and its "command".
int64_t fake_req_id(const std::string &command);
std::string fake_command_name(const std::string &command);
// The arguments of a command as sent: the text after "req_id":N, (the object's own members);
// "{}" for none.
std::string fake_command_args(const std::string &command);
