// The daemon's UDP control endpoint: owns the socket, receives and reassembles command datagrams
// and hands each command text to the dispatcher on the server thread (udp_server_run); sends
// responses (direct, captured, or later through a reply ticket), sessions, subscriptions, events
// and blocking notices. Every send and every use of the session table is serialised by one
// recursive session lock, under which log lines are held back and written after release.
// Publishers and ticket senders may run on any thread. The caller owns the udp_server.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

struct arena;
struct udp_server;

struct udp_server_config {
    uint16_t port = 8488;
    void (*command_cb)(const char *text, void *user) = nullptr;  // text lives for the call
    void (*data_cb)(uint8_t type, const uint8_t *bytes, size_t len, void *user) = nullptr;
    void *user = nullptr;
    bool open_to_network = false;  // bind every interface; else 127.0.0.1 only
};

// A captured reply address for a deferred answer.
struct reply_ticket {
    sockaddr_storage addr;
    uint32_t addr_len;
    int64_t req_id;
    int valid;  // 1: answers go out; 2: taken while a proxied answer was captured, later ones dropped
    uint32_t request_bytes;  // the request as it came (datagram head included)
};

// Null when memory runs out.
udp_server *udp_server_create(const udp_server_config *config);
// Runs the receive loop on the calling thread until udp_server_stop; returns at once on bind failure.
void udp_server_run(udp_server *s);
// 1 listening, -1 failed, 0 when ms passed first.
int udp_server_wait_started(udp_server *s, int ms);
// The port actually bound (useful with port 0); 0 while closed.
uint16_t udp_server_bound_port(udp_server *s);
// The errno of the last failed bind (EADDRINUSE: another program holds the port); 0 when none failed.
int udp_server_bind_errno(udp_server *s);
void udp_server_stop(udp_server *s);
void udp_server_destroy(udp_server *s);
// Test hook: the monotonic millisecond clock used for sessions and reassembly (null restores).
void udp_server_set_clock(udp_server *s, int64_t (*now_ms)(void));
int64_t udp_server_now_ms(udp_server *s);

// Answers the command in flight (or fills the capture). The second argument is unused.
void udp_server_send_response(udp_server *s, int unused, const char *text);
void udp_server_set_current_req_id(udp_server *s, int64_t id);
int64_t udp_server_current_req_id(udp_server *s);
bool udp_server_capture_reply_ticket(udp_server *s, reply_ticket *t);
// Any thread, any time after the capture.
void udp_server_send_response_ticket(udp_server *s, const reply_ticket *t, const char *text);
bool udp_server_begin_response_capture(udp_server *s, arena *a);
// The captured text in the capture arena, or null when nothing was answered.
const char *udp_server_end_response_capture(udp_server *s);
bool udp_server_current_request_ip(udp_server *s, char *buf, size_t size);
// The address (dotted text) and port of the sender of the command in flight; false, leaving
// them untouched, when none is in flight.
bool udp_server_current_request_peer(udp_server *s, char *ip, size_t size, int *port);
// True while a datagram is being handled and the sample clock is on.
bool udp_server_harness_busy();

// Log lines written while the session lock is held are queued and written after release.
void udp_server_lock(udp_server *s);
void udp_server_unlock(udp_server *s);
void udp_server_log(udp_server *s, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// ---- sessions and subscriptions ----
constexpr int UDP_MAX_SESSIONS = 32;
constexpr int UDP_MAX_SUBSCRIPTIONS = 32;
constexpr int64_t UDP_SESSION_IDLE_MS = 1800000;

struct session_info {
    uint32_t client_id;
    char client_name[32];
    char addr[16];
    uint16_t port;
    int64_t created_ms;
    int64_t last_seen_ms;
    int32_t role;
    char account[25];
    bool guest;
    bool reachable;
};

// New client id (random, 1..2^31-1) for the sender of the command in flight, or 0.
uint32_t udp_server_session_create_for_current_request(udp_server *s, const char *name, int role,
                                                       const char *account, int account_version, bool guest);
// The same for the peer a reply ticket answers (a sign-in finished after its command returned).
uint32_t udp_server_session_create_for_ticket(udp_server *s, const reply_ticket *t, const char *name,
                                              int role, const char *account, int account_version, bool guest);
// True when live and usable by the command in flight: refreshes last seen and follows a port
// change of its peer. Refused (false, logged at a limited rate): an unknown or expired id, and a
// command from another source than the session's own, unless only the port changed and no other
// live session holds the new source.
bool udp_server_session_touch(udp_server *s, uint32_t id, int64_t now_ms);
int udp_server_session_role(udp_server *s, uint32_t id);
bool udp_server_session_account(udp_server *s, uint32_t id, char *buf, size_t size, int *version_out);
bool udp_server_session_adopt_role(udp_server *s, uint32_t id, int role, int account_version);
bool udp_server_session_destroy(udp_server *s, uint32_t id);
int udp_server_session_list(udp_server *s, int64_t now_ms, session_info *items, int n);
// Heap text (free()), or null for a null server. Each session's "client_id" is listed only when
// all_ids is set or it is the viewer's own.
char *udp_server_sessions_json(udp_server *s, int64_t now_ms, const char *(*role_name)(int), uint32_t viewer,
                               bool all_ids);
// 1 added, 0 already there, -1 at the cap, -2 bad name or unknown session.
int udp_server_subscribe(udp_server *s, uint32_t id, const char *stream);
bool udp_server_unsubscribe(udp_server *s, uint32_t id, const char *stream);
int udp_server_list_subscriptions(udp_server *s, uint32_t id, char (*out)[32], int n);
bool udp_server_has_subscribers(udp_server *s, const char *stream);

// ---- events, notifications, blocking notices ----
void udp_server_publish(udp_server *s, const char *stream, const char *json);
void udp_server_publish_account(udp_server *s, const char *stream, const char *account, const char *json);
void udp_server_publish_notification(udp_server *s, int disposition, int severity, const char *code,
                                     const char *message);
void udp_server_blocking_raise(udp_server *s, const char *code, const char *message);
void udp_server_blocking_clear(udp_server *s, const char *code, const char *message);
bool udp_blocking_code_stops_tx(const char *code);
void udp_server_publish_tx_status(udp_server *s, uint64_t tx_id, const char *state, const char *error);
// Received data message events; builders return heap text (free()) or null.
char *udp_server_data_rx_json(const char *sender, const char *dst, float snr_db, int kind, bool is_emergency,
                              const uint8_t *body, size_t bytes);
char *udp_server_data_rx_json_row(int64_t id, const char *sender, const char *dst, float snr_db, int kind,
                                  bool is_emergency, const uint8_t *body, size_t bytes);
char *udp_server_data_rx_json_tick(int64_t id, const char *sender, const char *dst, float snr_db, int kind,
                                   bool is_emergency, int tick, int64_t arrived_ms, int64_t written_ms,
                                   const uint8_t *body, size_t bytes);
void udp_server_publish_data_rx(udp_server *s, const char *sender, const char *dst, float snr_db, int kind,
                                bool is_emergency, const uint8_t *body, size_t bytes);
void udp_server_publish_data_rx_row(udp_server *s, int64_t id, const char *sender, const char *dst,
                                    float snr_db, int kind, bool is_emergency, const uint8_t *body,
                                    size_t bytes);
void udp_server_publish_data_rx_tick(udp_server *s, int64_t id, const char *sender, const char *dst,
                                     float snr_db, int kind, bool is_emergency, int tick, int64_t arrived_ms,
                                     int64_t written_ms, const uint8_t *body, size_t bytes);
