// Inside the station database folder only: the manager record and the small helpers every
// operation uses (a scoped lock, a statement that finalizes itself, text copying).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/text.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/link_readings.h"
#include "daemon/stationdb/station_manager.h"

struct station_manager {
    sqlite3 *db;
    platform_mutex *lock;
    uint32_t max_age_s;
    int32_t max_stations;  // rows of stations heard kept at most (the station's own not counted)
    char link_profile[8];
    int64_t link_dial_hz;
    heard_rule heard;
    int32_t snr_inserts;
    // Cluster journal origin (member id); empty turns journaling off. The next local sequence
    // (0: read it from the table at the next append) and when each of the last 64 stations or
    // links was journaled.
    char journal_origin[17];
    int64_t journal_next_seq;
    struct journal_recent {
        char key[36];
        int64_t ms;
    } journal_recent[64];
    int64_t wall_offset_ms;
    // Arrival stamps of messages (messages.cpp): seeded once from the file, then strictly rising.
    bool arrival_seeded;
    bool arrival_known;
    int64_t arrival_last_ms;
    // Own chat line reports (own_lines.cpp); called with the lock held.
    void (*own_line_notify)(void *user, const struct own_line_change *change);
    void *own_line_user;
    // Statements kept prepared for the manager's life (sm_stmt with the manager); owned.
    struct sm_stmt_cache *stmts;
    // The once-a-second sweeps ask the table again only after a write (write_mark changed): the
    // last counts, and the oldest hearing of a station other than the own (0: none), which says
    // when the next clean-up can be due.
    bool sweep_known;
    uint64_t sweep_mark;
    int64_t sweep_oldest_s;
    int stats_total, stats_with_position, stats_in_emergency;
    bool stats_known;
    uint64_t stats_mark;
    // Grows whenever the heard-group rule changes what counts as heard here.
    uint64_t heard_changes;
    // The once-a-second heard-here count: asked again after a write, a rule change, a clock set
    // back or once the oldest counted hearing leaves the window (expire_s, 0: none counted).
    bool peers_known;
    uint64_t peers_mark, peers_changes;
    int64_t peers_window_s, peers_asked_s, peers_expire_s;
    int peers_count;
    // The recent SNR readings of the stations heard (link_readings.cpp).
    link_readings_table readings;
};

// The write mark (station_manager_write_mark) with the lock held.
uint64_t write_mark_locked(station_manager *sm);

// The statement cache: the statement for that text, prepared once and lent out while it is not
// in use (null when it cannot be prepared; *slot then stays null and the caller prepares its own).
// Given back reset and with its bindings cleared. Caller holds the manager's lock.
sqlite3_stmt *sm_stmt_cache_lend(station_manager *sm, const char *sql, void **slot);
void sm_stmt_cache_give_back(void *slot);
// Finalizes every kept statement (before the database closes).
void sm_stmt_cache_free(station_manager *sm);

// One prepared statement, finalized when the scope ends. Parameters are 1-based. Made with the
// manager instead of the bare handle, it is the manager's kept statement for that text (prepared
// once; the caller holds the lock): for the paths that run on every timer tick, where preparing
// costs more than running the statement.
class sm_stmt {
public:
    sm_stmt(sqlite3 *db, const char *sql) { prepare(db, sql); }
    sm_stmt(station_manager *sm, const char *sql) {
        st_ = sm_stmt_cache_lend(sm, sql, &slot_);
        if (!slot_) prepare(sm->db, sql);
    }
    ~sm_stmt() {
        if (slot_)
            sm_stmt_cache_give_back(slot_);
        else
            sqlite3_finalize(st_);
    }
    sm_stmt(const sm_stmt &) = delete;
    sm_stmt &operator=(const sm_stmt &) = delete;

    explicit operator bool() const { return st_ != nullptr; }
    sqlite3_stmt *get() const { return st_; }

    void text(int i, const char *v) {
        if (v)
            sqlite3_bind_text(st_, i, v, -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st_, i);
    }
    void i64(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
    void dbl(int i, double v) { sqlite3_bind_double(st_, i, v); }
    void null(int i) { sqlite3_bind_null(st_, i); }
    // A null pointer binds NULL; a zero length binds the empty blob.
    void blob(int i, const void *p, size_t n) {
        if (p)
            sqlite3_bind_blob(st_, i, n ? p : "", (int)n, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st_, i);
    }
    // Named parameters (":name"); a name the statement does not use is passed over.
    void named_i64(const char *name, int64_t v) {
        int i = sqlite3_bind_parameter_index(st_, name);
        if (i > 0) i64(i, v);
    }
    void named_text(const char *name, const char *v) {
        int i = sqlite3_bind_parameter_index(st_, name);
        if (i > 0) text(i, v);
    }
    // The empty text (or null) binds NULL.
    void text_or_null(int i, const char *v) {
        if (v && *v)
            sqlite3_bind_text(st_, i, v, -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st_, i);
    }

    int step() { return sqlite3_step(st_); }
    bool done() { return sqlite3_step(st_) == SQLITE_DONE; }
    bool row() { return sqlite3_step(st_) == SQLITE_ROW; }

    int64_t col_i64(int c) const { return sqlite3_column_int64(st_, c); }
    double col_dbl(int c) const { return sqlite3_column_double(st_, c); }
    bool col_null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
    const void *col_blob(int c) const { return sqlite3_column_blob(st_, c); }
    int col_bytes(int c) const { return sqlite3_column_bytes(st_, c); }
    const char *col_text(int c) const {
        const unsigned char *t = sqlite3_column_text(st_, c);
        return t ? (const char *)t : "";
    }

private:
    void prepare(sqlite3 *db, const char *sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st_);
            st_ = nullptr;
        }
    }
    sqlite3_stmt *st_ = nullptr;
    void *slot_ = nullptr;  // the cache entry lent, or null for a statement of its own
};

// One all-or-nothing unit of work as a named savepoint: a transaction of its own at the top
// level, nested inside a caller's transaction otherwise. Rolled back when the scope ends
// before commit(). The name is a fixed identifier of the caller. Caller holds the lock.
class sm_savepoint {
public:
    sm_savepoint(sqlite3 *db, const char *name) : db_(db), name_(name) { open_ = run("SAVEPOINT "); }
    ~sm_savepoint() {
        if (open_) {
            run("ROLLBACK TO ");
            run("RELEASE ");
        }
    }
    sm_savepoint(const sm_savepoint &) = delete;
    sm_savepoint &operator=(const sm_savepoint &) = delete;

    explicit operator bool() const { return open_; }
    // True when the work is kept; on failure the destructor undoes it.
    bool commit() {
        if (!open_ || !run("RELEASE ")) return false;
        open_ = false;
        return true;
    }

private:
    bool run(const char *verb) {
        char sql[64];
        std::snprintf(sql, sizeof sql, "%s%s;", verb, name_);
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3 *db_;
    const char *name_;
    bool open_ = false;
};

// Whether the text is null or empty.
inline bool sm_blank(const char *s) { return !s || !*s; }

// A copy of a text column in the arena, ended by a zero byte; null for NULL or a full arena.
struct arena;
const char *sm_dup_text(arena *a, sqlite3_stmt *st, int col);
// A copy of a blob column in the arena; null (and *len 0) for NULL, empty or a full arena.
const uint8_t *sm_dup_blob(arena *a, sqlite3_stmt *st, int col, int32_t *len);

// Runs one statement with no parameters; true when it completed.
inline bool sm_exec(station_manager *sm, const char *sql) {
    return sqlite3_exec(sm->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Wall clock in whole Unix seconds.
inline int64_t sm_now_s() { return platform_wall_ms() / 1000; }

// Hands a station or link row that just changed to the cluster journal (only while the journal
// origin is set; at most once per 30 s per row unless forced). Caller holds the lock.
struct station_record;
struct link_record;
void sm_journal_station_locked(station_manager *sm, const station_record *rec, bool forced);
void sm_journal_link_locked(station_manager *sm, const link_record *rec, bool forced);

// Arrival stamps and the per-thread receive origin (messages.cpp). Callers hold the lock.
void arrival_seed_locked(station_manager *sm);
int64_t sm_arrival_place_locked(station_manager *sm, int64_t t_ms);
struct rx_origin_mark sm_rx_origin();

// Address lists (JSON arrays of texts): the entries of 1 to 39 characters between successive
// pairs of double quotes, and whether an entry names a callsign (by mailbox name when both have
// one, else as text; letter case ignored).
std::vector<std::string> sm_list_entries(const char *json);
bool sm_callsign_names(const char *entry, const char *cs);
bool sm_list_names(const char *json, const char *cs);

// Own chat lines following their outbox item (own_lines.cpp). Callers hold the lock.
void sm_own_line_follow_locked(station_manager *sm, int64_t outbox_id);
void sm_own_line_detach_locked(station_manager *sm, int64_t outbox_id);
// An own line keeps no body while its outbox item holds the same one (the text is stored once);
// before the item's body changes or the item goes, its lines take their copy.
void sm_own_line_keep_body_locked(station_manager *sm, int64_t outbox_id);

// Relay rows of one of the station's own messages, deferred and seeking (relay_pending.cpp).
int sm_relay_pending_drop_own_locked(station_manager *sm, int64_t tx_id);
