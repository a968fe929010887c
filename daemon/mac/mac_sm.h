// The station's medium-access rules as one constant table: the frame router and the timer sweeps
// turn an event into a mac_facts record, mac_sm_decide walks the 128 rows and returns the action,
// the proposed next state and the row id (ZVR-<id>). Pure and constant: any thread.
// The mac object (operator presence) is made by the daemon and read on the loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rules/mac_words.h"

struct mac_sm_row {
    uint32_t id;        // ZVR-<id>
    uint8_t any_state;  // matches in every state and leaves the state unchanged
    uint32_t state;     // mac_state_id
    uint32_t event;     // mac_event
    uint32_t guard;     // mac_guard
    const char *guard_name;
    uint32_t action;  // mac_action
    uint32_t next;    // mac_state_id
};

// Walks the table: the action of the first row whose state (or any-state flag), event and guard
// match; the proposed next state in *next (the current state for an any-state row or no match);
// the row id in *row_id when given (0 for no match). Null facts or next: 0, *next untouched.
uint32_t mac_sm_decide(uint32_t state, const mac_facts *facts, uint32_t *next, uint32_t *row_id);
uint32_t mac_sm_step(uint32_t state, const mac_facts *facts, uint32_t *next);
uint32_t mac_sm_step_ex(uint32_t state, const mac_facts *facts, uint32_t *next, int *matched);
int mac_sm_row_count();
// Copies row index (0..127) into *out: 1, or 0 for an index out of range or a null out.
int mac_sm_row_at(int index, mac_sm_row *out);
// The guard name of the row with that id, "?" when no row has it.
const char *mac_sm_row_guard(uint32_t row_id);
bool mac_guard_holds(uint32_t guard, const mac_facts *facts);
// Whether the event of the record is for this station (0 for null).
int mac_event_for_us(const mac_facts *facts);

// The fact string "G0101..." written into decision logs.
char mac_facts_version();
// Writes min(capacity - 1, 44) characters and a NUL; returns 44 whatever the capacity.
size_t mac_facts_pack(const mac_facts *facts, char *out, size_t capacity);
// 1 and *out zeroed then filled from a 44-character fact string of this version; 0 otherwise.
int mac_facts_unpack(const char *text, mac_facts *out);
// 1 when the text is not empty and starts with another version letter.
int mac_facts_other_version(const char *text);

const char *mac_event_name(uint32_t event);    // "?" for other values
const char *mac_action_name(uint32_t action);  // "?" for other values
const char *mac_guard_name(uint32_t guard);    // "?" for other values
// Exact, case-sensitive: 1 and *event for one of the 28 names, 0 otherwise.
int mac_event_from_name(const char *name, uint32_t *event);

// ---- the mac object: the operator-presence flag -----------------------------------------------

struct mac;
// A new object, all zero; logs its creation. Null (logged) when out of memory. Owned by the caller.
mac *mac_create();
void mac_destroy(mac *m);  // null is ignored
// Stores the flag, logging "mac_operator_presence_changed" only when it changes.
void mac_set_operator_present(mac *m, int present);
int mac_operator_present(const mac *m);  // 0 for null
void mac_get_stats(const mac *m, uint64_t *first, uint64_t *second);
