// Station seats: the station-local operator chat (a ring of the last 100 lines) and the compose
// claims that show which seat is answering which mail. Both live in memory in the daemon record
// and are published on the "seats" stream. Commands use them on the control server thread; the
// chat ring may also be fed from other threads (lines passed on by cluster members), so its
// mutex guards ring, counts and sequence. Claims are touched on the control server thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

struct arena;
struct udp_server;
struct zevrad_daemon;

constexpr int SEAT_CHAT_LINES = 100;
constexpr size_t SEAT_CHAT_TEXT_MAX = 256;  // bytes
constexpr int SEAT_CLAIMS_MAX = 16;

struct seat_chat_line {
    int64_t ms = 0;               // wall clock when sent
    uint32_t client_id = 0;       // the sending seat's session
    char from[32] = {};           // seat name, up to 31 bytes
    char text[257] = {};          // 1 to 256 bytes
    char origin_member[17] = {};  // cluster member where it was typed; empty outside a cluster
    int32_t origin_seq = 0;       // that member's chat sequence; 0 outside a cluster
};

struct compose_claim {
    int64_t mail_id = 0;
    uint32_t client_id = 0;
    char op[32] = {};   // seat name
    int64_t since = 0;  // wall ms
};

struct seat_state {
    std::mutex chat_mu;  // guards chat, chat_oldest, chat_held, chat_seq
    seat_chat_line chat[SEAT_CHAT_LINES];
    int chat_oldest = 0;
    int chat_held = 0;
    int32_t chat_seq = 0;
    compose_claim claims[SEAT_CLAIMS_MAX];
    int claim_count = 0;
};

// Empties the ring and the claims (the record calls it at create).
void seat_state_init(seat_state *st);
void seat_state_destroy(seat_state *st);

// The seat state held by a daemon record (its member); null for a null record. Defined by the
// daemon record (zevrad.cpp).
seat_state *zevrad_seats(zevrad_daemon *d);

// ---- on a seat state and a control server (tests use these directly) ----

// Seat name of a live session: its client name, or "op-<id>" when that is empty. False when no
// live session has the id (out is then left empty).
bool seat_state_operator_name(udp_server *s, uint32_t client_id, char out[32]);
// Adds a line (see seat_chat_append); publishes it on "seats" through s when publish is set.
bool seat_state_chat_append(seat_state *st, udp_server *s, uint32_t client_id, const char *from,
                            const char *text, int64_t ms, const char *origin_member, int32_t origin_seq,
                            bool publish);
int seat_state_chat_recent(seat_state *st, seat_chat_line *out, int n);
// The next chat sequence number of this daemon (for lines typed here while in a cluster).
int32_t seat_state_chat_next_seq(seat_state *st);
// Drops claims whose seat has no live session (the last claim moves into the gap).
void seat_state_claims_prune(seat_state *st, udp_server *s);
// Claims (active) or releases a mail for a seat, after pruning: 1 done, 0 bad arguments,
// -1 when 16 claims are held already. Publishes the claims on "seats" after a change.
int seat_state_claim(seat_state *st, udp_server *s, int64_t mail_id, uint32_t client_id, bool active,
                     int64_t now_ms);
// The claims array (pruned first) as JSON text in the arena; null when it could not be built.
const char *seat_state_claims_json(seat_state *st, udp_server *s, arena *a);

// ---- on a daemon record (commands and the cluster) ----

bool seat_operator_name(zevrad_daemon *d, uint32_t client_id, char out[32]);
// True when the line was added; false for an empty text, one over 256 bytes, or a line already
// held with the same origin member and sequence.
bool seat_chat_append(zevrad_daemon *d, uint32_t client_id, const char *from, const char *text, int64_t ms,
                      const char *origin_member, int32_t origin_seq, bool publish);
// The newest min(n, held) lines, oldest first; 0 for a null out or n <= 0.
int seat_chat_recent(zevrad_daemon *d, seat_chat_line *out, int n);
const char *seat_claims_json(zevrad_daemon *d, arena *a);
