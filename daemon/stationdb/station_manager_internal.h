// Inside the station database folder only: the manager record and the small helpers every
// operation uses (a scoped lock, a statement that finalizes itself, text copying).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

#include "common/platform.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/station_manager.h"

struct station_manager {
    sqlite3 *db;
    platform_mutex *lock;
    uint32_t max_age_s;
    char link_profile[8];
    int64_t link_dial_hz;
    heard_rule heard;
    int32_t snr_inserts;
    // Cluster journal origin (member id); empty turns journaling off.
    char journal_origin[17];
    int64_t wall_offset_ms;
};

// One prepared statement, finalized when the scope ends. Parameters are 1-based.
class sm_stmt {
public:
    sm_stmt(sqlite3 *db, const char *sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st_);
            st_ = nullptr;
        }
    }
    ~sm_stmt() { sqlite3_finalize(st_); }
    sm_stmt(const sm_stmt &) = delete;
    sm_stmt &operator=(const sm_stmt &) = delete;

    explicit operator bool() const { return st_ != nullptr; }
    sqlite3_stmt *get() const { return st_; }

    void text(int i, const char *v) {
        if (v) sqlite3_bind_text(st_, i, v, -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(st_, i);
    }
    void i64(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
    void dbl(int i, double v) { sqlite3_bind_double(st_, i, v); }
    void null(int i) { sqlite3_bind_null(st_, i); }

    int step() { return sqlite3_step(st_); }
    bool done() { return sqlite3_step(st_) == SQLITE_DONE; }
    bool row() { return sqlite3_step(st_) == SQLITE_ROW; }

    int64_t col_i64(int c) const { return sqlite3_column_int64(st_, c); }
    double col_dbl(int c) const { return sqlite3_column_double(st_, c); }
    bool col_null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
    const char *col_text(int c) const {
        const unsigned char *t = sqlite3_column_text(st_, c);
        return t ? (const char *)t : "";
    }

private:
    sqlite3_stmt *st_ = nullptr;
};

// Wall clock in whole Unix seconds.
inline int64_t sm_now_s() { return platform_wall_ms() / 1000; }

// Hands a station row that just changed to the cluster journal (only while the journal
// origin is set); a seam for the cluster journal module. Caller holds the lock.
struct station_record;
void sm_journal_station_locked(station_manager *sm, const station_record *rec, bool forced);
