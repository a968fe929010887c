// The station's own chat lines: each line sent is also kept among the messages (mine = 1) and
// follows its outbox item's state, attempts and ending, reported through one notify callback
// that runs with the manager's lock held (it must not wait for a thread that needs the lock).
// Any thread; texts handed to the callback live for the call only.
#pragma once

#include <cstdint>

struct station_manager;

enum own_line_end : int32_t {
    OWN_LINE_OPEN = 0,
    OWN_LINE_STOPPED = 1,      // stopped by the operator
    OWN_LINE_INTERRUPTED = 2,  // airing when the station stopped; put back to draft
};

enum own_line_wait_kind : int32_t {
    OWN_WAIT_NONE = 0,
    OWN_WAIT_CARRIER_NAMED = 1,  // seeking a carrier, peer known
    OWN_WAIT_CARRIER_ANY = 2,    // seeking a carrier, none named
    OWN_WAIT_DEFERRED = 3,       // handed to a relaying station
};

struct own_line_change {
    bool is_new;
    int64_t message_id;
    int64_t outbox_id;
    int32_t own_state;  // -1 when none
    int32_t own_tries;
    int32_t own_end;
    const char *sender;  // new lines only
    const char *receiver;
    const char *author;   // new lines only
    int32_t kind;         // new lines only
    const uint8_t *body;  // new lines only
    int64_t length;
    int64_t first_heard_ms;  // new lines only
    // Set only while the item is deferred and waits in the relay table.
    int64_t wait_deadline_ms;
    int32_t wait_kind;
    char wait_peer[16];
    char outbox_error[128];
};

struct own_line_wait {
    int64_t deadline_ms;  // wall clock, 0 when the row has none
    int32_t wait_kind;    // own_line_wait_kind
    char peer[16];
    char error[128];
};

typedef void (*own_line_notify_fn)(void *user, const own_line_change *change);

void station_manager_set_own_line_notify(station_manager *sm, own_line_notify_fn fn, void *user);
// Stores one own line for an outbox item and reports it; the row id or -1.
int64_t station_manager_record_own_line(station_manager *sm, const char *sender, const char *receiver,
                                        const uint8_t *body, int64_t length, int32_t kind, int64_t outbox_id,
                                        const char *author);
// True when the item is deferred and waits in the relay table; out is cleared first.
bool station_manager_own_line_wait(station_manager *sm, int64_t outbox_id, own_line_wait *out);
// The wall-clock deadline of that wait, or 0.
int64_t station_manager_own_line_kept_until(station_manager *sm, int64_t outbox_id);
// Null when the operator may stop the line (its outbox id in *outbox_id_out), else the reason.
// any_author: whoever sent the line (an administrator asks).
const char *station_manager_own_line_stop_check(station_manager *sm, int64_t message_id,
                                                const char *dest_asked, const char *account,
                                                int64_t *outbox_id_out, bool any_author = false);
