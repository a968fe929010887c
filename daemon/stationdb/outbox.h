// The outbox: every message the station sends, one row each, with its state, attempts, bundle,
// custody and message tick. Any thread (loop, control server, internet worker, cluster jobs);
// each call holds the manager's lock. Every state change writes an "outbox_state" log event and
// moves the item's own chat line along. Items are filled into caller-owned records whose texts
// and body live in the caller's arena.
#pragma once

#include <cstddef>
#include <cstdint>

struct arena;
struct send_tick_store;
struct station_manager;

enum outbox_state : int32_t {
    OUTBOX_DRAFT = 0,
    OUTBOX_PENDING = 1,
    OUTBOX_AIRING = 2,
    OUTBOX_SENT = 3,
    OUTBOX_FAILED = 4,
    OUTBOX_DEFERRED = 5,
    OUTBOX_EXPIRED = 6,
    OUTBOX_DEPOSITED = 7,
    OUTBOX_TRANSFERRED = 8,
    OUTBOX_HELD = 9,
};

// The payload kinds the outbox treats apart.
constexpr int32_t OUTBOX_KIND_TEXT = 1;
constexpr int32_t OUTBOX_KIND_MAIL = 4;
// The tick value of an item that goes out without one.
constexpr int OUTBOX_TICK_NONE = 256;

struct outbox_item {
    int64_t id;
    const char *client_msg_id;  // null when none
    const char *dst;            // empty when none
    int32_t cap_rate;
    const uint8_t *body;  // null when empty or the arena ran out
    int32_t body_len;
    int32_t state;
    int64_t created_ms;
    int64_t updated_ms;
    int32_t attempts;
    const char *error;  // null when none
    int32_t kind;
    int32_t is_relay;
    const char *origin_member;
    int64_t origin_id;
    const char *xfer_member;
    int32_t pickup_delivery;
    const char *via;
    const char *via_role;
    int32_t delivered;
    int32_t cms_copy;
    int32_t tick;
    const char *author;  // the operator account that made it; empty: the station's (no account)
    const char *transport;  // "inet": a mail draft handed to the mail server when sent; empty: the air
};

struct outbox_stale_entry {
    int64_t id;
    char dst[16];
};

// The name of a state ("draft" ... "held"), "unknown" for other numbers.
const char *sm_outbox_state_name(int32_t state);

// New item (draft or pending as given); the id, or -1 (also for an empty body).
int64_t station_manager_outbox_add(station_manager *sm, const char *client_msg_id, const char *dst,
                                   int32_t cap_rate, const uint8_t *body, size_t body_len, int32_t state,
                                   int32_t kind);
// Bytes an operator account keeps as drafts (outbox rows in state draft) and notes, leaving out
// the draft and the note with the given ids (0: none); -1 on a database error.
int64_t station_manager_author_kept_bytes(station_manager *sm, const char *author, int64_t except_draft,
                                          int64_t except_note);
// The same, made by an operator account (null or empty: none).
int64_t station_manager_outbox_add_by(station_manager *sm, const char *client_msg_id, const char *dst,
                                      int32_t cap_rate, const uint8_t *body, size_t body_len, int32_t state,
                                      int32_t kind, const char *author);
// The operator account an item belongs to (cut to size); false, with "", when there is no item.
bool station_manager_outbox_author(station_manager *sm, int64_t id, char *out, size_t size);
// Names the operator account an item belongs to; true when it changed.
bool station_manager_outbox_set_author(station_manager *sm, int64_t id, const char *author);
// The way a mail draft goes when it is sent ("inet" or empty); false when there is no item.
bool station_manager_outbox_set_transport(station_manager *sm, int64_t id, const char *transport);
// 1 found, 0 not found, -1 on failure.
int station_manager_outbox_get(station_manager *sm, int64_t id, arena *a, outbox_item *item);
// Newest first; a negative state lists all. Items filled or -1.
int station_manager_outbox_list(station_manager *sm, int32_t state, int limit, arena *a, outbox_item *items,
                                int capacity);
int station_manager_outbox_count(station_manager *sm, int32_t state);
bool station_manager_outbox_exists(station_manager *sm, int64_t id);
// A local item (not relayed, not from the cluster, not a pickup delivery) with this exact body; 0 for none.
int64_t station_manager_outbox_find_payload(station_manager *sm, const uint8_t *body, size_t body_len);
typedef void (*outbox_sent_fn)(void *user, int64_t id, int32_t kind, const uint8_t *body, int32_t body_len,
                               int64_t updated_ms);
// Items to dst that went on the air since since_ms, in id order; the body lives for the call.
int station_manager_outbox_sent_to(station_manager *sm, const char *dst, int64_t since_ms, outbox_sent_fn fn,
                                   void *user);
// Airing items that the airing watchdog looks at (any age); -1 on a database error.
int station_manager_outbox_airing_count(station_manager *sm);
// Airing items last changed at or before before_ms with no relay row, oldest first.
int station_manager_outbox_list_airing_stale(station_manager *sm, int64_t before_ms, outbox_stale_entry *out,
                                             int n);

// The one entry point of state changes; see outbox.cpp for the bundle cascade. True when the item changed.
bool station_manager_outbox_set_state(station_manager *sm, int64_t id, int32_t state, const char *error);
// Replaces dst and/or body while the item is draft or pending.
bool station_manager_outbox_edit(station_manager *sm, int64_t id, const char *dst, const uint8_t *body,
                                 size_t body_len);
// Deletes an item that is not airing, with its own line detached and its relay rows dropped.
bool station_manager_outbox_delete(station_manager *sm, int64_t id);
bool station_manager_outbox_bump_attempts(station_manager *sm, int64_t id);
bool station_manager_outbox_set_relay(station_manager *sm, int64_t id);
bool station_manager_outbox_set_bundle_of(station_manager *sm, int64_t id, int64_t head_id);
// Stores the CRC-16 the item last aired under (-1 to 65535).
bool station_manager_outbox_note_aired(station_manager *sm, int64_t id, int32_t crc16);
int32_t station_manager_outbox_aired_crc16(station_manager *sm, int64_t id);

bool station_manager_outbox_set_custody(station_manager *sm, int64_t id, int32_t delivered, const char *via,
                                        const char *via_role);
// A station took the item (and its bundle): delivered when it is the addressee, else custodian.
// Items whose custody was written.
int station_manager_outbox_note_reached(station_manager *sm, int64_t id, const char *reached_cs,
                                        const char *custodian_role, const char *via, const char *via_role);

// Start-up recovery; rows moved back to draft.
int station_manager_outbox_recover_airing_to_draft(station_manager *sm);
int station_manager_outbox_recover_deposit_in_flight_to_draft(station_manager *sm);
// Both recoveries with their log lines, as the daemon runs them once at start.
void station_manager_outbox_recover_at_start(station_manager *sm);

// The item's tick 0..256, else -1.
int station_manager_outbox_tick_get(station_manager *sm, int64_t id);
bool station_manager_outbox_tick_put(station_manager *sm, int64_t id, int tick);
bool station_manager_tick_last_get(station_manager *sm, uint64_t *out);
// In one transaction: the setting "msg_tick_last" and (id above 0) the tick's low byte on the item.
bool station_manager_tick_set(station_manager *sm, int64_t id, uint32_t tick);
// The tick store of the message codecs, over these operations (ctx is the manager).
send_tick_store station_manager_send_tick_store(station_manager *sm);
