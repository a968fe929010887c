// Inside the station database folder only: the outbox row reader and event writers shared by
// the outbox and its hand-off operations. Callers hold the manager's lock.
#pragma once

#include <cstdint>
#include <functional>

struct arena;
struct outbox_item;
struct sqlite3_stmt;
struct station_manager;
class sm_stmt;

// The columns outbox_hydrate reads, as "SELECT ... FROM outbox" (the caller adds the rest).
extern const char *const OUTBOX_ITEM_COLUMNS;
void outbox_hydrate(sqlite3_stmt *st, arena *a, outbox_item *it);
// One "outbox_state" event, then the item's own line follows it.
void sm_outbox_emit_state(station_manager *sm, int64_t id, int32_t state, const char *error);
// One "outbox_flag" event.
void sm_outbox_emit_flag_locked(station_manager *sm, int64_t id, const char *flag, const char *value);
// Moves the items a where-clause selects (ids read first) with one "UPDATE outbox SET <set>,
// updated_ms=:now WHERE <where>", then writes one "outbox_state" event per item with its stored
// state and error. bind fills the named parameters of both statements. Rows changed.
int sm_outbox_move_rows(station_manager *sm, const char *where, const char *set,
                        const std::function<void(sm_stmt &)> &bind);
