// Helpers for the station database tests: a temporary folder removed at the end of the test,
// a search of the log history and a tap on the records written after a point, and small
// raw-SQLite readers for checking what landed in a file.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "tests/support/test_temp.h"

// A fresh folder removed with everything in it when the test ends, and paths of files in it.
struct TempDir {
    TestTempDir dir{"zevra-sdb"};
    std::string path = dir.path;  // empty when the folder could not be made
    std::string file(const char *name) const { return path + "/" + name; }
};

// Whether one of the newest `depth` log records (any level) contains needle.
inline bool log_history_has(const char *needle, size_t depth) {
    std::vector<log_record> recs(depth);
    size_t n = log_get_history(recs.data(), recs.size(), LOG_TRACE);
    for (size_t i = 0; i < n; ++i)
        if (std::strstr(recs[i].text, needle)) return true;
    return false;
}

// Opens a plain second connection on a file (for checks and hand-made old layouts).
struct RawDb {
    sqlite3 *db = nullptr;
    explicit RawDb(const std::string &path) { sqlite3_open(path.c_str(), &db); }
    ~RawDb() { sqlite3_close(db); }
    bool exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    long long scalar(const char *sql) {
        sqlite3_stmt *st = nullptr;
        long long v = -999;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    std::string text(const char *sql) {
        sqlite3_stmt *st = nullptr;
        std::string v;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            sqlite3_column_text(st, 0))
            v = (const char *)sqlite3_column_text(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    std::vector<std::string> column_texts(const char *sql, int col = 0) {
        std::vector<std::string> out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char *t = sqlite3_column_text(st, col);
            out.push_back(t ? (const char *)t : "");
        }
        sqlite3_finalize(st);
        return out;
    }
    std::vector<std::string> columns(const char *table) {
        std::string sql = std::string("PRAGMA table_info(") + table + ");";
        return column_texts(sql.c_str(), 1);
    }
};

// The log records written after a fresh marker line, oldest first, whose text begins with
// prefix (an event name and a blank, for example "outbox_state ").
struct LogTap {
    std::string mark;
    LogTap() {
        static int serial = 0;
        mark = "log-tap-mark-" + std::to_string(++serial);
        log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", mark.c_str());
    }
    std::vector<std::string> lines(const char *prefix) const {
        std::vector<log_record> recs(1024);
        size_t n = log_get_history(recs.data(), recs.size(), LOG_TRACE);
        std::vector<std::string> out;
        bool after = false;
        for (size_t i = 0; i < n; ++i) {
            if (!after) {
                after = mark == recs[i].text;
                continue;
            }
            if (std::strncmp(recs[i].text, prefix, std::strlen(prefix)) == 0) out.push_back(recs[i].text);
        }
        return out;
    }
};
