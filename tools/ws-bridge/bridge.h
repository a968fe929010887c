// zevrad-ws-bridge: lets web browsers reach the daemon's UDP control port over WebSocket and
// serves the web client's files on the same TCP port. One thread does everything: the poll
// loop owns the client table and every socket and buffer in it; nothing here is thread-safe.
// Callers: main.cpp (bridge_main) and the tests, which drive single functions on records.
#pragma once
#include <netinet/in.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "common/control_datagram.h"

constexpr int BRIDGE_MAX_CLIENTS = 32;
constexpr size_t BRIDGE_TX_CAP = 8388682;  // twice the receive cap
// Limits that keep strangers from holding the bridge's slots; each may only be shortened
// (through the environment, for tests).
// A request head arrives in one or two packets from a real browser; 5 s is plenty.
constexpr uint64_t BRIDGE_HEAD_MS = 5000;
// A page signs in at once after its upgrade; a WebSocket that has not is only taking a slot.
constexpr uint64_t BRIDGE_SIGNIN_MS = 10000;
// One computer (or one NAT) holds a quarter of the table at most, so it cannot fill it alone. A
// new connection from 127.0.0.1 (a browser on this machine) beyond it takes the place of that
// address's oldest one that has not signed in, so a local program cannot keep the station's own
// browser out.
constexpr int BRIDGE_PER_ADDRESS_MAX = 8;
// Files are sent in pieces of this size, so one download holds one piece of memory.
constexpr size_t BRIDGE_FILE_PIECE = 65536;
// The send queue of a plain HTTP answer: its head and one piece of the file.
constexpr size_t BRIDGE_HTTP_TX_CAP = BRIDGE_FILE_PIECE + 1024;
constexpr size_t BRIDGE_SCRATCH = 16384;  // frames up to this size are built on the stack
constexpr size_t BRIDGE_HEAD_MAX = 8192;  // request head without its blank line

// Room kept before a reassembled body for the frame header and the datagram head.
constexpr size_t REASM_HEADROOM = 10 + CTRL_HEADER_BYTES;

enum bridge_state : uint32_t { BS_NEW = 0, BS_OPEN = 1, BS_CLOSING = 2, BS_REPLYING = 3 };

struct bridge_client {
    int ws_fd;   // accepted TCP socket, -1 when the entry is free
    int udp_fd;  // datagram socket connected to the daemon, -1 until the handshake completes
    uint32_t state;
    uint64_t accepted_at;
    uint64_t last_pong_at;
    uint64_t last_ping_at;
    uint8_t *rx;  // bytes from the browser not yet consumed
    size_t rx_cap, rx_len;
    uint8_t *tx;  // send queue: [u32 little-endian length][bytes] per message
    size_t tx_cap, tx_end, tx_pos, tx_sent, tx_limit;
    int64_t drops;     // outgoing messages or frames discarded for lack of room or memory
    ctrl_reasm reasm;  // response and event fragments, told apart by their datagram type
    uint16_t next_msg_id;
    uint32_t peer_addr;  // the browser's IPv4 address, network order
    bool signed_in;      // the daemon has answered a sign-in of this browser with "auth_ok"
    int file_fd;         // file being sent as an HTTP body, -1 when none
    uint64_t file_left;  // bytes of it still to queue
};

// Settings, filled from the command line before start-up.
extern int g_listen_port;
extern char g_daemon_host[64];
extern int g_daemon_port;
extern char g_bind_addr[64];
extern char g_http_root[512];
extern bool g_verbose;
extern volatile sig_atomic_t g_stop;
extern sockaddr_in g_daemon_addr;
// Time limits in ms; the defaults may be shortened through ZEVRA_WS_IDLE_MS, ZEVRA_WS_PING_MS,
// ZEVRA_WS_PONG_MS, ZEVRA_WS_REASSEMBLY_MS, ZEVRA_WS_HEAD_MS and ZEVRA_WS_SIGNIN_MS (the
// environment settings, common/env_settings.h), taken at start by bridge_read_timeouts.
extern uint64_t g_idle_ms;    // 30000: a connection not open (yet) since its accept
extern uint64_t g_ping_ms;    // 30000: between Pings
extern uint64_t g_pong_ms;    // 60000: without a Pong
extern uint64_t g_reasm_ms;   // 5000: a fragmented answer or event without a new fragment
extern uint64_t g_head_ms;    // BRIDGE_HEAD_MS, ZEVRA_WS_HEAD_MS: a request head not yet whole
extern uint64_t g_signin_ms;  // BRIDGE_SIGNIN_MS, ZEVRA_WS_SIGNIN_MS: a WebSocket not signed in
void bridge_read_timeouts(void);

// The program: command line, start-up, poll loop, shutdown. Exit status 0, 1 or 2.
int bridge_main(int argc, char **argv);
void usage(const char *prog);
void on_signal(int signo);

// One log line "[level] zevrad-ws-bridge: message" on standard error; level is LOG_DEBUG,
// LOG_INFO, LOG_WARN or LOG_ERROR of common/log.h; debug lines only with -v.
void logf_(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
uint64_t bridge_now_ms(void);

// Client records.
void client_init(bridge_client *c);
// Closes both sockets, logs the reason (none when null) with the drop counter, resets c.
void client_close(bridge_client *c, const char *reason);
// Queues one message; true when anything was discarded (this message or older ones).
bool tx_enqueue(bridge_client *c, const uint8_t *bytes, size_t n);
// 0 when the queue emptied or the socket would block; -1 on a send error or a dead peer.
int tx_drain(bridge_client *c);
// Builds one unmasked frame and queues it; -1 when anything was discarded (counted as drops).
int ws_send_frame(bridge_client *c, uint32_t opcode, const void *payload, size_t len);

// Plain HTTP (the request head is complete in c->rx): answers once, or closes the client.
void http_answer_request(bridge_client *c);
// Queues one response and puts the client into the replying state.
void http_respond(bridge_client *c, const char *status, const char *content_type, const void *body,
                  size_t body_len);
// Queues further pieces of the file being sent while the send queue is empty; closes the
// client when the file cannot be read to its announced length.
void http_pump(bridge_client *c);
// Content type by the text after the path's last full stop.
const char *http_content_type(const char *path);

// Relays one WebSocket message (a whole control datagram) from the browser to the daemon; a
// command longer than the daemon takes is answered as the daemon answers it ("command too large").
void ws_message_to_daemon(bridge_client *c, const uint8_t *msg, size_t len);
// Sends the browser the daemon's "command too large" answer for a command of length bytes.
void ws_answer_too_large(bridge_client *c, size_t length);
// The loopback address (network order) the datagram socket of a browser at peer_addr speaks from,
// so that the daemon tells browsers apart by address: a browser on this machine keeps its own
// address, any other gets one of 127.1.0.0 .. 127.255.255.255 made from its address.
uint32_t bridge_loopback_source(uint32_t peer_addr);
// Relays every datagram waiting on the client's datagram socket to the browser.
void daemon_datagram_to_ws(bridge_client *c);
// Handles one datagram from the daemon (the body of daemon_datagram_to_ws's read loop); an
// "auth_ok" answer marks the browser signed in.
void daemon_datagram_one(bridge_client *c, const uint8_t *d, size_t n, uint64_t now);
// Expires reassembly slots whose latest fragment is older than g_reasm_ms.
void reasm_expire(bridge_client *c, uint64_t now);
