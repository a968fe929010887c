// The control server's record, shared by its modules (udp_server.cpp: socket, receive loop,
// responses; sessions.cpp: session table and subscriptions; events.cpp: publishing and
// blocking notices). Not for use outside the control server.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>

#include "common/control_datagram.h"
#include "common/rate_limit.h"
#include "common/thread_start.h"
#include "daemon/control/udp_server.h"

struct udp_intake;

struct udp_session {
    uint32_t client_id;  // 0 marks a free slot
    char client_name[32];
    int32_t role;
    char account[25];
    int32_t account_version;
    bool guest;
    sockaddr_in addr;  // events go here; the IPv4 address is the host the session signed in from
    int64_t created;
    int64_t last_seen;
    char subs[UDP_MAX_SUBSCRIPTIONS][32];
    int32_t sub_count;
};

struct blocking_notice {
    bool active;
    char code[40];
    char message[256];
};

constexpr int UDP_HELD_LINES = 16;
constexpr int UDP_BLOCKING_NOTICES = 8;

struct udp_held_line {
    int level;
    char text[224];
};

// Lines about refused client ids are limited so that guessing ids cannot flood the log.
struct udp_server {
    int sock = -1;
    udp_server_config config;
    std::atomic<bool> running{false};
    thread_start start;  // 1 listening, -1 the socket could not be made or bound
    ctrl_reasm reasm;
    std::atomic<uint16_t> msg_id{0};
    sockaddr_in current_sender{};
    bool in_flight = false;
    size_t current_request_bytes = 0;  // the request in flight, datagram head included
    int64_t current_req_id = -1;
    bool capture_active = false;
    arena *capture_arena = nullptr;
    const char *captured = nullptr;
    uint16_t seq = 0;
    udp_session sessions[UDP_MAX_SESSIONS]{};
    std::recursive_mutex lock;
    int32_t depth = 0;
    udp_held_line held[UDP_HELD_LINES]{};
    int32_t held_count = 0;
    int32_t dropped_count = 0;
    blocking_notice notices[UDP_BLOCKING_NOTICES]{};
    int64_t (*clock)(void) = nullptr;
    std::atomic<uint16_t> bound_port{0};
    std::atomic<int> bind_errno{0};  // why the last bind failed; 0 while none did
    rate_table answer_sources;  // answer budgets of sources without a session; session lock
    rate_bucket answer_total;
    udp_intake *intake = nullptr;  // filled by the receive thread, taken by the server thread
};

// The key budgets are kept under for a sender: its address, with the port too for loopback,
// where the bridge and local programs share one address and cannot be forged from outside.
uint64_t udp_source_key(const sockaddr_in &from);
// True when a live session signed in from (or followed its port to) exactly this address and
// port. Caller holds the session lock.
bool udp_source_has_session(udp_server *s, const sockaddr_in &addr, int64_t now_ms);

// Sends one datagram (header + body as two gather buffers). Caller holds the session lock.
void udp_send_packet(udp_server *s, const sockaddr_in *to, uint8_t type, uint16_t seq, const uint8_t *body,
                     size_t len);
// Sends a text as one datagram or as fragments of frag_type, seq taken by the caller for a
// single datagram. Caller holds the session lock.
void udp_send_text(udp_server *s, const sockaddr_in *to, uint8_t single_type, uint8_t frag_type, uint16_t seq,
                   const char *text, size_t len);
// Builds the notification event into out; false when it would not fit 768 bytes.
bool udp_notification_json(std::string *out, int disposition, int severity, const char *code,
                           const char *message, const char *state);
