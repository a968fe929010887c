#include "daemon/release/tel_export.h"

#include <sqlite3.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "daemon/release/tel_json.h"
#include "daemon/stationdb/station_manager.h"

namespace {

// A blob travels as text only when it is tab, line feed, carriage return, printable ASCII or
// well-formed UTF-8 throughout.
bool blob_is_text(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        size_t need = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        if (need == 0 || i + need >= n) return false;
        for (size_t k = 1; k <= need; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += need + 1;
    }
    return true;
}

void put_column(json_builder *b, sqlite3_stmt *st, int col, const char *name) {
    switch (sqlite3_column_type(st, col)) {
        case SQLITE_INTEGER:
            tel_kv_i64(b, name, sqlite3_column_int64(st, col));
            break;
        case SQLITE_FLOAT:
            tel_kv_f3(b, name, sqlite3_column_double(st, col));
            break;
        case SQLITE_TEXT: {
            const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
            tel_kv_str(b, name, t ? t : "");
            break;
        }
        case SQLITE_BLOB: {
            const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(st, col));
            size_t n = static_cast<size_t>(sqlite3_column_bytes(st, col));
            if (n == 0 || !p) {
                tel_kv_str(b, name, "");
            } else if (blob_is_text(p, n)) {
                tel_key(b, name);
                tel_json_bytes(b, reinterpret_cast<const char *>(p), n);
                json_builder_append(b, ",");
            } else {
                std::vector<char> b64((n + 2) / 3 * 4 + 1);
                if (base64_encode(p, n, b64.data(), b64.size()) < 0) break;
                char key[96];
                snprintf(key, sizeof key, "%s_b64", name);
                tel_kv_str(b, key, b64.data());
            }
            break;
        }
        default:
            break;  // NULL: the key is left out
    }
}

bool is_withheld_mail_column(const char *name) {
    return strcmp(name, "body") == 0 || strcmp(name, "payload") == 0 || strcmp(name, "subject") == 0;
}

}  // namespace

int telemetry_export_rows(json_builder *b, sqlite3 *db, const char *table, const char *column, int64_t cursor,
                          int limit, int64_t *last) {
    const bool messages = strcmp(table, "messages") == 0;
    const bool mail = strcmp(table, "mail") == 0;
    char sql[256];
    snprintf(sql, sizeof sql, "SELECT * FROM %s WHERE %s > ?%s ORDER BY %s LIMIT %d;", table, column,
             messages ? " AND mine = 0" : "", column, limit);
    tel_key(b, table);
    json_builder_append(b, "[");
    int count = 0;
    sqlite3_stmt *st = nullptr;
    if (db && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, cursor);
        const int cols = sqlite3_column_count(st);
        int via_inet = -1, cursor_col = -1;
        for (int c = 0; c < cols; ++c) {
            const char *name = sqlite3_column_name(st, c);
            if (mail && via_inet < 0 && strcmp(name, "rx_via_inet") == 0) via_inet = c;
            if (cursor_col < 0 && strcmp(name, column) == 0) cursor_col = c;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            const bool withheld = via_inet >= 0 && sqlite3_column_int64(st, via_inet) != 0;
            json_builder_append(b, "{");
            for (int c = 0; c < cols; ++c) {
                const char *name = sqlite3_column_name(st, c);
                if (withheld && is_withheld_mail_column(name)) continue;
                put_column(b, st, c, name);
            }
            if (withheld) tel_kv_str(b, "body_withheld", "internet");
            tel_close(b, '}');
            if (last && cursor_col >= 0) *last = sqlite3_column_int64(st, cursor_col);
            ++count;
        }
        sqlite3_finalize(st);
    }
    tel_close(b, ']');
    return count;
}

bool tel_setting_exported(const char *key, bool with_self_test) {
    if (!key) return false;
    static const char *const secret_like[] = {"pass", "secret", "token", "account.", "psk",  "mailkey", "enroll",
                                              "priv", "cluster.", "_key", "key_",    ".key", "auth"};
    for (const char *s : secret_like)
        if (strstr(key, s)) return false;
    size_t n = strlen(key);
    if (n >= 3 && strcmp(key + n - 3, "key") == 0) return false;
    if (strcmp(key, "mailserver.signin_codes") == 0) return false;
    if (strcmp(key, "radio_self_test") == 0 && !with_self_test) return false;
    return true;
}

int64_t export_db(station_manager *sm, json_builder *b, int64_t since_ms, bool with_rows, bool with_self_test) {
    sqlite3 *db = station_manager_db(sm);
    if (!sm || !db) return INT64_MAX;
    int64_t keep = INT64_MAX;
    station_manager_lock(sm);
    tel_key(b, "config");
    json_builder_append(b, "{");
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key,value FROM settings ORDER BY key;", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const char *key = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            if (!tel_setting_exported(key, with_self_test)) continue;
            const char *value = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
            tel_kv_str(b, key, value ? value : "");
        }
        sqlite3_finalize(st);
    }
    tel_close(b, '}');
    tel_key(b, "counters");
    json_builder_append(b, "{");
    if (sqlite3_prepare_v2(db, "SELECT name,value FROM counters ORDER BY name;", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const char *name = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            if (name) tel_kv_i64(b, name, sqlite3_column_int64(st, 1));
        }
        sqlite3_finalize(st);
    }
    tel_close(b, '}');
    tel_key(b, "tables");
    json_builder_append(b, "{");
    if (with_rows) {
        struct table {
            const char *name, *column;
            int64_t scale;  // cursor units per second: ms tables 1000, stations 1
        };
        static const table tables[] = {{"messages", "last_heard_ms", 1000},
                                       {"mail", "received_ms", 1000},
                                       {"outbox", "updated_ms", 1000},
                                       {"stations", "last_heard", 1}};
        for (const table &t : tables) {
            const int64_t cursor = t.scale == 1000 ? since_ms : since_ms / 1000;
            int64_t last = cursor;
            int n = telemetry_export_rows(b, db, t.name, t.column, cursor, TEL_ROWS_LIMIT, &last);
            if (n < TEL_ROWS_LIMIT) continue;
            // Cut at the limit: the next window starts just below the last row written, so rows
            // that share its time are not lost (they come again instead).
            int64_t resume = t.scale == 1000 ? last - 1 : (last - 1) * 1000;
            if (resume <= since_ms) resume = t.scale == 1000 ? last : last * 1000;
            if (resume < keep) keep = resume;
        }
    }
    tel_close(b, '}');
    station_manager_unlock(sm);
    return keep;
}
