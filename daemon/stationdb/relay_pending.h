// Relay routes (which relaying station reached which destination) and the relay-pending queue
// (one row per open relay matter: deferred, held, seeking). Callers work in monotonic ms; rows
// are stored on the wall clock through the manager's offset so they survive a restart. A take
// selects, copies and deletes under one hold of the lock: two threads never get the same row.
// Any thread; records are caller-owned.
#pragma once

#include <cstddef>
#include <cstdint>

struct station_manager;

enum relay_role : int32_t {
    RELAY_DEFERRED = 0,  // own message handed to a relaying station
    RELAY_HELD = 1,      // a result owed to a requester
    RELAY_SEEKING = 2,   // own message seeking a carrier or its destination
};

struct relay_pending_row {
    int64_t id;
    int32_t role;
    uint16_t crc16;
    char peer_cs[16];
    char dest_cs[16];
    int64_t tx_id;
    int32_t status;
    int64_t deadline_ms;  // monotonic
    int64_t created_ms;   // monotonic
    uint32_t body_len;
    uint32_t body_fp;
    int64_t heard_ms;  // monotonic, 0 when not heard
    bool heard_spent;
};

struct relay_route_record {
    char dest_cs[16];
    char via_cs[16];
    uint64_t uses;
    uint64_t first_used_ms;
    uint64_t last_used_ms;
};

bool station_manager_record_relay_route(station_manager *sm, const char *dest, const char *via);
// Most recently used first, at most min(n, 500); -1 on failure.
int station_manager_list_relay_routes(station_manager *sm, relay_route_record *out, int n);
bool station_manager_has_relay_route(station_manager *sm, const char *dest, const char *via);

// Stores replace their duplicates (see relay_pending.cpp); each returns the new row id or -1.
int64_t station_manager_relay_pending_defer(station_manager *sm, uint16_t crc16, const char *peer,
                                            const char *dest, int64_t tx_id, int64_t deadline_ms,
                                            int32_t status, bool heard_spent, uint32_t body_len,
                                            uint32_t body_fp);
int64_t station_manager_relay_pending_hold(station_manager *sm, uint16_t crc16, const char *peer,
                                           int32_t status, int64_t deadline_ms);
int64_t station_manager_relay_pending_seek_ex(station_manager *sm, uint16_t crc16, const char *dest,
                                              int64_t tx_id, int64_t deadline_ms, int32_t status,
                                              bool heard_spent, uint32_t body_len, uint32_t body_fp,
                                              bool dest_as_peer);
int64_t station_manager_relay_pending_seek(station_manager *sm, uint16_t crc16, const char *dest,
                                           int64_t tx_id, int64_t deadline_ms, int32_t status,
                                           bool heard_spent, uint32_t body_len, uint32_t body_fp);
// Puts back a row taken earlier with a new deadline, under its old id while that id is free.
int64_t station_manager_relay_pending_rearm(station_manager *sm, const relay_pending_row *row,
                                            int64_t deadline_ms);
bool station_manager_relay_pending_mark_due(station_manager *sm, int64_t id, int64_t heard_ms);

bool station_manager_relay_pending_has_deferred(station_manager *sm, uint16_t crc16, const char *peer);
bool station_manager_relay_pending_has_seeking(station_manager *sm, uint16_t crc16, const char *dest);
bool station_manager_relay_pending_seeking_for(station_manager *sm, const char *dest, uint16_t *crc_out);
// Distinct requesters of held rows in callsign order; each entry 16 bytes.
int station_manager_relay_pending_held_requesters(station_manager *sm, char (*out)[16], int n);

bool station_manager_relay_pending_take_seeking(station_manager *sm, uint16_t crc16, const char *dest,
                                                relay_pending_row *row);
bool station_manager_relay_pending_take_deferred(station_manager *sm, uint16_t crc16, const char *peer,
                                                 relay_pending_row *row);
// With a null row only tests.
bool station_manager_relay_pending_seeking_tx(station_manager *sm, uint16_t crc16, int64_t tx_id,
                                              relay_pending_row *row);
int station_manager_relay_pending_take_held_for(station_manager *sm, const char *peer,
                                                relay_pending_row *rows, int n);
int station_manager_relay_pending_take_expired(station_manager *sm, int64_t now_ms, relay_pending_row *rows,
                                               int n);
// The oldest due seeking row whose destination is not among the first min(skip_count, 4) skips.
bool station_manager_relay_pending_take_seek_skip(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                  int64_t created_before_ms, const char (*skip)[16],
                                                  int skip_count, bool unrouted_only, relay_pending_row *row);
// As above, but only a row whose destination is among the first min(only_count, 4) names.
bool station_manager_relay_pending_take_seek_only(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                  int64_t created_before_ms, const char (*only)[16],
                                                  int only_count, bool unrouted_only, relay_pending_row *row);
bool station_manager_relay_pending_take_seek(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                             int64_t created_before_ms, relay_pending_row *row);
// The oldest due deferred row whose destination is heard here (retry) or not (reask).
bool station_manager_relay_pending_take_deferred_retry(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                       int64_t created_before_ms, int64_t window_s,
                                                       relay_pending_row *row);
bool station_manager_relay_pending_take_deferred_reask(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                       int64_t created_before_ms, int64_t window_s,
                                                       relay_pending_row *row);
// The retry (heard_here) or reask take leaving out rows whose id is among the first min(id_count, 4)
// ids, or with only taking one of them.
bool station_manager_relay_pending_take_deferred_filtered(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                          int64_t created_before_ms, int64_t window_s,
                                                          bool heard_here, const int64_t *ids, int id_count,
                                                          bool only, relay_pending_row *row);
// The row the seek take (skip, or with only the only form) or the deferred take would take, read
// and left in place: a sweep that may still decide to leave it writes nothing.
bool station_manager_relay_pending_first_seek(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                              int64_t created_before_ms, const char (*names)[16], int count,
                                              bool only, bool unrouted_only, relay_pending_row *row);
bool station_manager_relay_pending_first_deferred(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                  int64_t created_before_ms, int64_t window_s, bool heard_here,
                                                  const int64_t *ids, int id_count, bool only,
                                                  relay_pending_row *row);
// Deletes the row with that id; false when there was none.
bool station_manager_relay_pending_take_id(station_manager *sm, int64_t id);
// How many rows each role holds, how many seeking and deferred rows are due as the takes count
// them (before any heard filter), and the earliest deadline (monotonic ms; 0 without rows): one
// cheap read that lets a sweep skip the queries with nothing to find.
struct relay_pending_summary {
    int deferred, held, seeking;
    int deferred_due, seeking_due;
    int64_t first_deadline_ms;
};
bool station_manager_relay_pending_summary(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                          int64_t created_before_ms, relay_pending_summary *out);
// Distinct requesters of held rows heard here within window_s, in callsign order; each entry 16 bytes.
int station_manager_relay_pending_held_requesters_heard(station_manager *sm, int64_t window_s, char (*out)[16],
                                                        int n);
bool station_manager_relay_pending_has_id(station_manager *sm, int64_t id, int32_t role);

int station_manager_relay_pending_dest_heard(station_manager *sm, const char *dest, int64_t now_ms,
                                             int64_t base_ms, relay_pending_row *rows, int n);
int station_manager_relay_pending_carrier_heard(station_manager *sm, const char *peer, int64_t now_ms,
                                                int64_t window_s, relay_pending_row *rows, int n);
// A station that may relay (candidate) was heard: own seeking rows for another
// destination, not heard here within window_s, set aside at least quiet_ms ago and not yet due by a
// hearing, come due (at most n, oldest first, copied into rows); the number marked.
int station_manager_relay_pending_candidate_heard(station_manager *sm, const char *candidate, int64_t now_ms,
                                                  int64_t quiet_ms, int64_t window_s, relay_pending_row *rows,
                                                  int n);

// Newest first, at most min(n, 500); -1 on failure.
int station_manager_list_relay_pending(station_manager *sm, relay_pending_row *rows, int n);
int station_manager_relay_pending_drop_own(station_manager *sm, int64_t tx_id);

void sm_relay_clock_offset_set(station_manager *sm, int64_t offset_ms);
int64_t sm_relay_clock_offset_get(station_manager *sm);
