// The station manager: the daemon's one handle on its SQLite station database (one file, WAL
// journal, one connection), created once by the daemon and shared by every thread; each
// operation takes the manager's recursive lock for its whole work. Every function accepts a
// null manager and returns its neutral value (0, -1, false or null). The operations on each
// group of tables have a header of their own in this folder (stations.h, outbox.h, ...).
#pragma once

#include <cstddef>
#include <cstdint>

struct sqlite3;
struct station_manager;

constexpr int STATION_SCHEMA_VERSION = 1;
constexpr int STATION_DB_BUSY_TIMEOUT_MS = 5000;

// Opens or creates the database at path, brings it to the current layout and returns the
// manager; null on failure (cause in the log) or for a null path. The caller owns the result
// and releases it with station_manager_destroy.
station_manager *station_manager_create(const char *path, uint32_t max_age_s);
void station_manager_destroy(station_manager *sm);

// Raw access for callers with their own statements: hold station_manager_lock from the first
// prepare to the last finalize (other manager calls may be made meanwhile; the lock is
// recursive).
sqlite3 *station_manager_db(station_manager *sm);
void station_manager_lock(station_manager *sm);
void station_manager_unlock(station_manager *sm);

// Station age limit in seconds; 0 turns the cleanup off.
void station_manager_set_max_age(station_manager *sm, uint32_t seconds);
uint32_t station_manager_get_max_age(station_manager *sm);
// Rows of other stations kept at most, so forged callsigns cannot grow the table without end. A
// station heard beyond it takes the place of one heard only once with no traffic, links or
// operator marks (heard longest ago first), then of others with nothing to keep them; stations
// worth keeping go last of all.
constexpr int32_t STATIONS_MAX_DEFAULT = 2000;
void station_manager_set_max_stations(station_manager *sm, int32_t count);
// Deletes stations not heard within the age limit (never the own callsign's row); returns
// how many went.
int station_manager_cleanup_old(station_manager *sm);
// Moves whenever the database was written, by this connection or another; an unchanged mark means
// no table changed in between (sweeps with nothing to find skip their queries). 0 without a store.
uint64_t station_manager_write_mark(station_manager *sm);
// A few calls in a row as one transaction: the store is read once for them all (one snapshot,
// one set of file locks) and their writes are kept together at the end. The manager stays held by
// the calling thread in between, so nothing slow belongs between the two. False (nothing held):
// the calls simply run one by one; end only a batch that began.
bool station_manager_batch_begin(station_manager *sm);
void station_manager_batch_end(station_manager *sm);
// Each output optional: station count, with a position, in emergency.
void station_manager_get_stats(station_manager *sm, int *total, int *with_position, int *in_emergency);

// Profile name of the channel plan ("FZEVRA" or "FDM", cut to 7 characters; null stores the
// empty text) and dial in Hz (0 or less: unknown), stamped on rows stored from now on.
void station_manager_set_link_context(station_manager *sm, const char *profile, int64_t dial_hz);
void station_manager_get_link_context(station_manager *sm, char *profile, size_t size, int64_t *dial_hz);

// Wall clock minus monotonic clock in ms, taken once while opening (relay row times).
int64_t station_manager_wall_offset_ms(station_manager *sm);

// First column of the first row of one statement; 0 on failure or no row. Takes no lock:
// the caller holds it.
int64_t sm_scalar_int(station_manager *sm, const char *sql);
// Under the lock, runs one statement with id bound as parameter 1 (and b as parameter 2);
// returns the rows changed, or -1 when it fails to prepare or finish.
int sm_update_id(station_manager *sm, const char *sql, int64_t id);
int sm_update_i64_id(station_manager *sm, const char *sql, int64_t a, int64_t b);
