/*
 * Opens the SQLite station database, brings its layout and old rows up to date, then serves access
 * to it under one lock. Opening runs without the lock, because the manager reaches other threads
 * only once it is returned; a fatal step closes the handle and gives null. The operations after
 * that lock the manager and run a statement, either prepared for the call or lent from a cache
 * keyed by SQL text. The periodic sweeps remember their last answers beside a write mark and query
 * again only when the mark has moved. The heard-group rule lives in the manager too, and both the
 * C++ calls and the SQL functions registered on the connection read that same record.
 */
#include "daemon/stationdb/station_manager.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "common/arena.h"
#include "common/log.h"
#include "common/text.h"
#include "common/zevra_constants.h"
#include "daemon/stationdb/station_manager_internal.h"
#include "daemon/stationdb/station_schema.h"

namespace {

// An SQL function's integer argument; NULL reads as 0.
int64_t int_arg(sqlite3_value *v) {
    return sqlite3_value_type(v) == SQLITE_NULL ? 0 : sqlite3_value_int64(v);
}

// SQL functions over the heard-group rule. They read the rule without locking: they only run
// inside statements executed under the manager's lock.

void fn_heard_counts(sqlite3_context *ctx, int, sqlite3_value **argv) {
    // The user data is the manager itself, so a statement sees the rule as it stands when it runs,
    // not a copy made at registration.
    auto *sm = (station_manager *)sqlite3_user_data(ctx);
    sqlite3_result_int(ctx,
                       heard_rule_counts(&sm->heard, (uint32_t)int_arg(argv[0]), int_arg(argv[1])) ? 1 : 0);
}

// Whether a hearing at the time in argument 0 counts; group_at reads the time (monotonic ms
// or wall seconds) as a heard group.
template <uint32_t (*group_at)(const heard_rule *, int64_t)>
void fn_heard_counts_at(sqlite3_context *ctx, int, sqlite3_value **argv) {
    auto *sm = (station_manager *)sqlite3_user_data(ctx);
    // The time is turned into a group first, and 0 stands in for the second argument that
    // heard_counts takes from its caller.
    uint32_t g = group_at(&sm->heard, int_arg(argv[0]));
    sqlite3_result_int(ctx, heard_rule_counts(&sm->heard, g, 0) ? 1 : 0);
}

// The flags leave out SQLITE_DETERMINISTIC because the answer for the same arguments changes with
// the rule; SQLite could otherwise reuse an earlier result. A statement naming one of these
// functions does not prepare until they are registered, so this comes before the scripts.
bool register_functions(station_manager *sm) {
    const int flags = SQLITE_UTF8;
    return sqlite3_create_function_v2(sm->db, "heard_counts", 2, flags, sm, fn_heard_counts, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(sm->db, "heard_counts_ms", 1, flags, sm,
                                      fn_heard_counts_at<heard_rule_group_at_ms>, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(sm->db, "heard_counts_s", 1, flags, sm,
                                      fn_heard_counts_at<heard_rule_group_at_wall_s>, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
}

// A messages table that predates the real-or-drill kind cannot be brought up to date: its
// distress rows would read as "none given". It is dropped (and counted in the log) so the
// schema script creates it again, empty.
void drop_old_messages(station_manager *sm) {
    bool has_columns = false, has_kind = false;
    {
        sm_stmt st(sm->db, "PRAGMA table_info(messages);");
        while (st && st.row()) {
            has_columns = true;
            if (std::strcmp(st.col_text(1), "emerg_call_kind") == 0) has_kind = true;
        }
    }
    if (!has_columns || has_kind) return;
    int64_t rows = 0, emergency_rows = 0;
    {
        // SUM over no rows is NULL, hence the COALESCE; is_emergency values 1, 0, 1 give 3 rows
        // and a sum of 2. The inner scope finalizes this half-read statement before the drop,
        // since SQLite refuses to drop a table while a statement is still reading it.
        sm_stmt st(sm->db, "SELECT COUNT(*), COALESCE(SUM(is_emergency = 1), 0) FROM messages;");
        if (st && st.row()) {
            rows = st.col_i64(0);
            emergency_rows = st.col_i64(1);
        }
    }
    // A failed drop is logged as an error but does not stop the opening.
    bool ok = sqlite3_exec(sm->db, "DROP TABLE messages;", nullptr, nullptr, nullptr) == SQLITE_OK;
    const log_kv kv[] = {
        log_kv_str("why", "emergency records predate the real-or-drill kind"),
        log_kv_i64("rows", rows),
        log_kv_i64("emergency_rows", emergency_rows),
        log_kv_bool("ok", ok),
    };
    log_write_kv(ok ? LOG_WARN : LOG_ERROR, LOG_CAT_GENERAL, "db_messages_dropped", kv, 4);
}

// Only reports the failure; whether it is fatal is up to the caller. A null what leaves out the
// second log line.
bool run_script(station_manager *sm, const char *script, const char *what) {
    std::string err;
    if (station_schema_exec(sm->db, script, platform_wall_ms(), &err)) return true;
    log_write(LOG_ERROR, LOG_CAT_GENERAL, "sqlite exec failed: %s", err.empty() ? "(unknown)" : err.c_str());
    if (what) log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s", what);
    return false;
}

// Best effort: if the statement cannot be prepared or run, the rows stay as they were and the
// opening goes on.
void exec_i64(station_manager *sm, const char *sql, int64_t a, int64_t b, int64_t c) {
    sm_stmt st(sm->db, sql);
    if (!st) return;
    st.i64(1, a);
    st.i64(2, b);
    st.i64(3, c);
    st.done();
}

// The kept statements go first, because sqlite3_close_v2 holds the connection open until its last
// statement is finalized. A failed open can still leave a handle that needs closing, so only a
// null one is passed over. The lock is not released here: station_manager_destroy does that, and
// the failure paths of the opening have none yet.
void close_and_free(station_manager *sm) {
    sm_stmt_cache_free(sm);
    if (sm->db) sqlite3_close_v2(sm->db);
    delete sm;
}

}  // namespace

// Lent slots point straight at the entries. That holds because an unordered_map keeps its elements
// in place when it grows, and entries stay until the whole cache is freed.
struct sm_stmt_cache {
    struct entry {
        sqlite3_stmt *st = nullptr;
        bool lent = false;
    };
    std::unordered_map<std::string, entry> by_text;
};

namespace {
// Enough for every statement of the per-tick paths; texts beyond it are prepared each time.
constexpr size_t k_stmt_cache_max = 128;
}  // namespace

// Looks the text up, prepares it on a miss and marks the entry as lent. A null slot tells sm_stmt
// to prepare and finalize a statement of its own, so a full cache, a failed allocation or a busy
// entry costs time but not the result.
sqlite3_stmt *sm_stmt_cache_lend(station_manager *sm, const char *sql, void **slot) {
    *slot = nullptr;
    if (!sm || !sm->db || !sql) return nullptr;
    if (!sm->stmts) sm->stmts = new (std::nothrow) sm_stmt_cache{};
    if (!sm->stmts) return nullptr;
    auto it = sm->stmts->by_text.find(sql);
    if (it == sm->stmts->by_text.end()) {
        // Nothing is evicted: with 128 texts kept, those are still lent, while a 129th is prepared
        // by its caller on each use.
        if (sm->stmts->by_text.size() >= k_stmt_cache_max) return nullptr;
        sqlite3_stmt *st = nullptr;
        // The persistent flag tells SQLite that the statement will be held for long, so it avoids
        // using up the connection's small lookaside memory.
        if (sqlite3_prepare_v3(sm->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            return nullptr;
        }
        it = sm->stmts->by_text.emplace(sql, sm_stmt_cache::entry{st, false}).first;
    }
    // In use further up the stack (a statement run while its own rows are read): the caller
    // prepares a fresh one.
    if (it->second.lent) return nullptr;
    it->second.lent = true;
    *slot = &it->second;
    return it->second.st;
}

void sm_stmt_cache_give_back(void *slot) {
    auto *e = static_cast<sm_stmt_cache::entry *>(slot);
    if (!e) return;
    // The reset also ends a read left halfway, which would otherwise keep its read transaction
    // open. Clearing the bindings keeps one caller's values from reaching the next, who may not
    // bind every parameter.
    sqlite3_reset(e->st);
    sqlite3_clear_bindings(e->st);
    e->lent = false;
}

// No lent statement may be alive at this point, as its destructor would write through a slot that
// is gone. A second call does nothing.
void sm_stmt_cache_free(station_manager *sm) {
    if (!sm || !sm->stmts) return;
    for (auto &kv : sm->stmts->by_text) sqlite3_finalize(kv.second.st);
    delete sm->stmts;
    sm->stmts = nullptr;
}

station_manager *station_manager_create(const char *path, uint32_t max_age_s) {
    if (!path) return nullptr;
    // The braces zero the record, so the lock, the database handle and the cache start null and
    // the remembered counts start as unknown.
    auto *sm = new (std::nothrow) station_manager{};
    if (!sm) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to allocate station manager");
        return nullptr;
    }
    sm->max_age_s = max_age_s;
    sm->max_stations = STATIONS_MAX_DEFAULT;

    if (sqlite3_open_v2(path, &sm->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the cause is read from
        // it before it is closed.
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to open station DB '%s': %s", path,
                  sm->db ? sqlite3_errmsg(sm->db) : "(open failed)");
        close_and_free(sm);
        return nullptr;
    }
    // Foreign keys and the synchronous level are settings of the connection and have to be made at
    // each opening, while WAL mode is stored in the file. With WAL, NORMAL may lose the latest
    // commits in a power cut but does not corrupt the database.
    sqlite3_exec(sm->db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    sqlite3_exec(sm->db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(sm->db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(sm->db, STATION_DB_BUSY_TIMEOUT_MS);

    // The rule is filled in before the functions that read it can be called from a statement.
    heard_rule_init(&sm->heard, (int64_t)platform_time_ms(), sm_now_s(), 1);
    if (!register_functions(sm)) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "sqlite exec failed: %s", sqlite3_errmsg(sm->db));
        close_and_free(sm);
        return nullptr;
    }

    drop_old_messages(sm);
    if (!run_script(sm, STATION_SCHEMA_DDL, "Failed to apply station schema")) {
        close_and_free(sm);
        return nullptr;
    }
    // Files of older versions gain their missing columns; on a current file each fails.
    for (size_t i = 0; i < station_schema_alter_count; ++i)
        sqlite3_exec(sm->db, station_schema_alters[i], nullptr, nullptr, nullptr);

    // Rows stamped before the epoch came from a clock that was not set: they take now.
    int64_t now_ms = platform_wall_ms();
    // Rows are picked by updated_ms alone, and both stamps are replaced together.
    exec_i64(sm, "UPDATE outbox SET created_ms=?1, updated_ms=?2 WHERE updated_ms < ?3;", now_ms, now_ms,
             ZEVRA_EPOCH_UNIX_MS);
    exec_i64(sm, "UPDATE uplink_outbox SET created_ms=?1, updated_ms=?2 WHERE updated_ms < ?3;", now_ms,
             now_ms, ZEVRA_EPOCH_UNIX_MS);
    // Every stored hearing belongs to earlier runs now.
    sqlite3_exec(
        sm->db,
        "UPDATE stations SET heard_group=0, heard_group_prev=0 WHERE heard_group<>0 OR heard_group_prev<>0;",
        nullptr, nullptr, nullptr);
    // Relay rows stamped below the epoch are taken as monotonic times and moved to wall time. With
    // a wall clock of 1,700,000,000,000 and a monotonic clock of 60,000 the offset is
    // 1,699,999,940,000, so a row created at 50,000 with its deadline at 80,000 becomes
    // 1,699,999,990,000 and 1,700,000,020,000, still 30,000 ms apart.
    sm->wall_offset_ms = platform_wall_ms() - (int64_t)platform_time_ms();
    exec_i64(sm,
             "UPDATE relay_pending SET created_ms=created_ms+?1, deadline_ms=deadline_ms+?2 WHERE created_ms "
             "< ?3;",
             sm->wall_offset_ms, sm->wall_offset_ms, ZEVRA_EPOCH_UNIX_MS);

    // The order matters: the seed fills the catalog that the script before it sets up, and the
    // first failure skips the rest.
    if (!run_script(sm, MESHCORE_CHAT_DDL, "Failed to apply meshcore chat schema") ||
        !run_script(sm, INET_SOURCES_DDL, "Failed to apply inet_sources schema") ||
        !run_script(sm, INET_SOURCES_SEED, "Failed to seed inet_sources catalog")) {
        close_and_free(sm);
        return nullptr;
    }
    run_script(sm, "DROP TABLE IF EXISTS captures;", nullptr);
    {
        // The single row has id 1. On a file that already has it the insert is ignored, so the
        // stored schema_version stays as it was.
        sm_stmt st(sm->db, "INSERT OR IGNORE INTO local(id,schema_version) VALUES(1,?1);");
        if (st) st.i64(1, STATION_SCHEMA_VERSION);
        if (!st || !st.done()) {
            log_write(LOG_ERROR, LOG_CAT_GENERAL, "sqlite exec failed: %s", sqlite3_errmsg(sm->db));
            // The statement st is still alive here; sqlite3_close_v2 puts off the real close until
            // st is finalized at the end of the scope.
            close_and_free(sm);
            return nullptr;
        }
    }
    sm->lock = platform_mutex_create();
    if (!sm->lock) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to create station manager mutex");
        close_and_free(sm);
        return nullptr;
    }
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Station manager: SQLite '%s' (schema v%d, max_age=%us)", path,
              STATION_SCHEMA_VERSION, (unsigned)max_age_s);
    return sm;
}

void station_manager_destroy(station_manager *sm) {
    if (!sm) return;
    // No other thread may still use the manager or the handle from station_manager_db, since the
    // lock that would hold it back goes first.
    platform_mutex_destroy(sm->lock);
    sm->lock = nullptr;
    close_and_free(sm);
}

// The handle stays the manager's, which closes it on destroy; callers only borrow it.
sqlite3 *station_manager_db(station_manager *sm) { return sm ? sm->db : nullptr; }

void station_manager_lock(station_manager *sm) {
    if (sm) platform_mutex_lock(sm->lock);
}

void station_manager_unlock(station_manager *sm) {
    if (sm) platform_mutex_unlock(sm->lock);
}

void station_manager_set_max_age(station_manager *sm, uint32_t seconds) {
    if (!sm) return;
    platform_lock g(sm->lock);
    sm->max_age_s = seconds;
}

void station_manager_set_max_stations(station_manager *sm, int32_t count) {
    if (!sm) return;
    platform_lock g(sm->lock);
    // Zero or a negative count becomes 1, so the limit cannot be switched off this way.
    sm->max_stations = count > 0 ? count : 1;
}

uint32_t station_manager_get_max_age(station_manager *sm) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    return sm->max_age_s;
}

namespace {

// A condition pasted into the SQL texts by literal joining. Without the COALESCE a missing
// callsign setting would make the comparison NULL, which matches no row, and the clean-up would
// find nothing to delete.
#define NOT_OWN_STATION "callsign<>COALESCE((SELECT value FROM settings WHERE key='callsign'),'')"

}  // namespace

// Joins two counters: rows changed by this connection, and data_version, which moves when another
// connection commits. The factor keeps them from cancelling out: 2 changes with version 3 give
// 2,000,009 and 3 changes with version 2 give 3,000,011, where a plain sum would be 5 both times.
// Compare marks for equality only.
uint64_t write_mark_locked(station_manager *sm) {
    uint64_t version = 0;
    sm_stmt st(sm, "PRAGMA data_version;");
    if (st && st.row()) version = uint64_t(st.col_i64(0));
    return uint64_t(sqlite3_total_changes64(sm->db)) * 1000003u + version;
}

uint64_t station_manager_write_mark(station_manager *sm) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    return write_mark_locked(sm);
}

bool station_manager_batch_begin(station_manager *sm) {
    if (!sm) return false;
    // Locked by hand rather than with platform_lock, because on success the lock must outlast this
    // function until station_manager_batch_end.
    platform_mutex_lock(sm->lock);
    // A savepoint nests inside a batch or savepoint already open on this thread.
    sm_stmt st(sm, "SAVEPOINT sm_batch;");
    if (st && st.done()) return true;
    platform_mutex_unlock(sm->lock);
    return false;
}

void station_manager_batch_end(station_manager *sm) {
    if (!sm) return;
    {
        // RELEASE acts on the innermost savepoint of that name, so nested batches pair up, and
        // only the outermost one commits. The inner scope returns the statement to the cache while
        // the lock is still held.
        sm_stmt release(sm, "RELEASE sm_batch;");
        if (!release || !release.done()) {
            // Never left open: what the batch wrote is undone rather than kept half-committed.
            const log_kv kv[] = {log_kv_str("err", sqlite3_errmsg(sm->db))};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "db_batch_release_failed", kv, 1);
            // ROLLBACK TO undoes the writes but leaves the savepoint open, so a RELEASE has to
            // follow it.
            sqlite3_exec(sm->db, "ROLLBACK TO sm_batch; RELEASE sm_batch;", nullptr, nullptr, nullptr);
        }
    }
    platform_mutex_unlock(sm->lock);
}

int station_manager_cleanup_old(station_manager *sm) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    if (sm->max_age_s == 0) return 0;
    // At time 1,700,000,000 with a limit of 3,600 the cut-off is 1,699,996,400; a station heard at
    // exactly that second stays. The cut-off is worked out anew on each call, so a table nobody
    // writes to still falls due as time passes.
    const int64_t cutoff = sm_now_s() - (int64_t)sm->max_age_s;
    // Nothing to remove until the oldest hearing passes the cut-off or the table is written.
    const uint64_t mark = write_mark_locked(sm);
    if (!sm->sweep_known || mark != sm->sweep_mark) {
        // MIN over no rows is NULL and becomes 0, which ends the sweep below without a delete.
        sm_stmt oldest(sm, "SELECT COALESCE(MIN(last_heard),0) FROM stations WHERE " NOT_OWN_STATION ";");
        sm->sweep_oldest_s = oldest && oldest.row() ? oldest.col_i64(0) : 0;
        sm->sweep_mark = mark;
        sm->sweep_known = true;
    }
    if (sm->sweep_oldest_s == 0 || sm->sweep_oldest_s >= cutoff) return 0;
    sm_stmt st(sm->db, "DELETE FROM stations WHERE last_heard<? AND " NOT_OWN_STATION ";");
    if (!st) return 0;
    st.i64(1, cutoff);
    if (!st.done()) return 0;
    // The remembered oldest hearing may just have been deleted, so the next call asks for it
    // again.
    sm->sweep_known = false;
    // Read before any other write on this connection replaces it. It counts the stations deleted,
    // not rows removed by foreign key actions.
    int n = sqlite3_changes(sm->db);
    if (n > 0) log_write(LOG_INFO, LOG_CAT_GENERAL, "Cleanup: removed %d old stations", n);
    return n;
}

void station_manager_get_stats(station_manager *sm, int *total, int *with_position, int *in_emergency) {
    // Cleared before the manager is checked, so a null manager yields zeros rather than leaving
    // the outputs untouched.
    if (total) *total = 0;
    if (with_position) *with_position = 0;
    if (in_emergency) *in_emergency = 0;
    if (!sm) return;
    platform_lock g(sm->lock);
    // The counts change only with a write.
    const uint64_t mark = write_mark_locked(sm);
    if (!sm->stats_known || mark != sm->stats_mark) {
        sm->stats_total = (int)sm_scalar_int(sm, "SELECT COUNT(*) FROM stations;");
        sm->stats_with_position = (int)sm_scalar_int(sm, "SELECT COUNT(*) FROM stations WHERE pos_valid=1;");
        sm->stats_in_emergency = (int)sm_scalar_int(sm, "SELECT COUNT(*) FROM stations WHERE is_emergency=1;");
        sm->stats_mark = mark;
        sm->stats_known = true;
    }
    if (total) *total = sm->stats_total;
    if (with_position) *with_position = sm->stats_with_position;
    if (in_emergency) *in_emergency = sm->stats_in_emergency;
}

void station_manager_set_link_context(station_manager *sm, const char *profile, int64_t dial_hz) {
    if (!sm) return;
    platform_lock g(sm->lock);
    text_copy(sm->link_profile, sizeof sm->link_profile, profile ? profile : "");
    sm->link_dial_hz = dial_hz;
}

void station_manager_get_link_context(station_manager *sm, char *profile, size_t size, int64_t *dial_hz) {
    if (!sm) {
        if (profile && size) profile[0] = '\0';
        if (dial_hz) *dial_hz = 0;
        return;
    }
    // Both values are copied under one lock, so the profile and the dial come from the same
    // station_manager_set_link_context call.
    platform_lock g(sm->lock);
    if (profile && size) text_copy(profile, size, sm->link_profile);
    if (dial_hz) *dial_hz = sm->link_dial_hz;
}

// Needs no lock, because the offset is set while opening, before the manager is shared.
int64_t station_manager_wall_offset_ms(station_manager *sm) { return sm ? sm->wall_offset_ms : 0; }

int64_t sm_scalar_int(station_manager *sm, const char *sql) {
    if (!sm || !sql) return 0;
    sm_stmt st(sm->db, sql);
    if (!st || !st.row()) return 0;
    // A NULL column also reads as 0, so a zero does not tell an empty aggregate from a failure.
    return st.col_i64(0);
}

int sm_update_i64_id(station_manager *sm, const char *sql, int64_t a, int64_t b) {
    if (!sm || !sql) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, sql);
    if (!st) return -1;
    // Binds only what the statement declares, so a text with one parameter may be passed and b is
    // then ignored.
    if (sqlite3_bind_parameter_count(st.get()) >= 1) st.i64(1, a);
    if (sqlite3_bind_parameter_count(st.get()) >= 2) st.i64(2, b);
    // A statement that returns a row does not count as finished and gives -1. The count below is
    // that of the latest INSERT, UPDATE or DELETE, so it means something only for those.
    if (!st.done()) return -1;
    return sqlite3_changes(sm->db);
}

int sm_update_id(station_manager *sm, const char *sql, int64_t id) {
    if (!sm || !sql) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, sql);
    if (!st) return -1;
    if (sqlite3_bind_parameter_count(st.get()) >= 1) st.i64(1, id);
    if (!st.done()) return -1;
    return sqlite3_changes(sm->db);
}

// Locked access to the heard-group rule.

bool station_manager_heard_hold(station_manager *sm, uint8_t hold, uint32_t *group_out, int64_t *dial_out) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    const heard_rule before = sm->heard;
    bool opened = heard_rule_hold(&sm->heard, hold, (int64_t)platform_time_ms(), sm_now_s());
    // A rule change writes nothing to the database and leaves the write mark alone, so this
    // counter is what tells holders of remembered heard counts to ask again. The group and dial
    // are handed out whether or not a new group opened.
    if (std::memcmp(&before, &sm->heard, sizeof before) != 0) sm->heard_changes++;
    if (group_out) *group_out = sm->heard.current;
    if (dial_out) *dial_out = sm->heard.dial_now;
    return opened;
}

bool station_manager_heard_dial(station_manager *sm, int64_t dial_hz, int64_t retune_total_hz,
                                uint32_t *group_out, int64_t *dial_out) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    const heard_rule before = sm->heard;
    bool opened =
        heard_rule_dial(&sm->heard, dial_hz, retune_total_hz, (int64_t)platform_time_ms(), sm_now_s());
    // Compared as a whole record, so a change in the rule is counted even when no group opened.
    if (std::memcmp(&before, &sm->heard, sizeof before) != 0) sm->heard_changes++;
    if (group_out) *group_out = sm->heard.current;
    if (dial_out) *dial_out = sm->heard.dial_now;
    return opened;
}

bool station_manager_heard_counts_ms(station_manager *sm, int64_t mono_ms) {
    // Zero means no hearing and is tested before the manager. Without a manager there is no rule
    // to apply, so any other time counts.
    if (mono_ms == 0) return false;
    if (!sm) return true;
    platform_lock g(sm->lock);
    return heard_rule_counts(&sm->heard, heard_rule_group_at_ms(&sm->heard, mono_ms), 0);
}

bool station_manager_heard_counts_s(station_manager *sm, int64_t wall_s) {
    if (wall_s == 0) return false;
    if (!sm) return true;
    platform_lock g(sm->lock);
    return heard_rule_counts(&sm->heard, heard_rule_group_at_wall_s(&sm->heard, wall_s), 0);
}

int64_t station_manager_heard_listen_from_ms(station_manager *sm) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    return heard_rule_listen_from_ms(&sm->heard);
}

// Hands out a copy taken under the lock; later rule changes do not reach it.
void station_manager_heard_rule(station_manager *sm, heard_rule *out) {
    if (!out) return;
    if (!sm) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    platform_lock g(sm->lock);
    *out = sm->heard;
}

const char *sm_dup_text(arena *a, sqlite3_stmt *st, int col) {
    // The text is fetched before its length, because the fetch may convert the value and the byte
    // count must describe the converted form. SQLite's pointer lasts only until the statement
    // moves on, hence the copy: a text of 3 bytes takes 4 in the arena.
    const unsigned char *t = sqlite3_column_text(st, col);
    if (!t) return nullptr;
    size_t n = (size_t)sqlite3_column_bytes(st, col);
    char *out = (char *)arena_alloc(a, n + 1);
    if (!out) return nullptr;
    std::memcpy(out, t, n);
    out[n] = '\0';
    return out;
}

const uint8_t *sm_dup_blob(arena *a, sqlite3_stmt *st, int col, int32_t *len) {
    // Set to 0 first and to the real length only after the copy, so a null result comes with
    // length 0.
    if (len) *len = 0;
    const void *b = sqlite3_column_blob(st, col);
    int n = sqlite3_column_bytes(st, col);
    if (!b || n <= 0) return nullptr;
    auto *out = (uint8_t *)arena_alloc(a, (size_t)n);
    if (!out) return nullptr;
    std::memcpy(out, b, (size_t)n);
    if (len) *len = n;
    return out;
}
