/*
 * Reads and writes small rows in the station database: settings, per-account markers, counters and
 * decode attempts, and rewrites the file on request. The database calls check their arguments,
 * take the manager's lock, prepare and bind their statements, and copy results into the caller's
 * memory before the lock is released. The lock spans whole check-then-write sequences and the
 * connection-wide results read after a write, so it has to stay held until the function returns.
 */
#include "daemon/stationdb/station_settings.h"

#include <string>

#include "common/text.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

// Counted after escaping and without the closing '%', so a prefix full of escaped characters
// reaches the limit at about half this length.
constexpr size_t kLikePrefixMax = 189;

// Shared rule for marker keys and scopes; the two differ only in whether null or empty text
// passes. The length limit is one less than marker_row.key, so a valid key comes back from a
// listing uncut. Bytes above 0x7E fail, which rules out non-ASCII UTF-8 text.
bool marker_text_ok(const char *s, bool allow_empty) {
    if (!s) return allow_empty;
    size_t n = std::strlen(s);
    if (n > (size_t)MARKER_KEY_MAX || (n == 0 && !allow_empty)) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
}

// LIKE pattern matching keys that start with prefix literally. False when cutting the
// escaped text to its limit would split an escape.
bool like_prefix_pattern(const char *prefix, std::string *out) {
    // The prefix a_b becomes a\_b%, in which the underscore matches only itself. The query has to
    // name the backslash in its ESCAPE clause for this to work.
    std::string esc;
    for (const char *p = prefix; *p; ++p) {
        if (*p == '%' || *p == '_' || *p == '\\') esc.push_back('\\');
        esc.push_back(*p);
    }
    if (esc.size() > kLikePrefixMax) {
        // A cut right after a lone escaping backslash would leave it escaping the '%'.
        size_t backslashes = 0;
        // Complete escaped backslashes come in pairs, so only an odd run at the cut means that the
        // last one has lost the character it escapes.
        for (size_t i = kLikePrefixMax; i > 0 && esc[i - 1] == '\\'; --i) ++backslashes;
        if (backslashes % 2 == 1) return false;
        esc.resize(kLikePrefixMax);
    }
    esc.push_back('%');
    *out = std::move(esc);
    return true;
}

}  // namespace

bool station_manager_setting_set(station_manager *sm, const char *key, const char *value) {
    if (!sm || !key) return false;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value;");
    if (!st) return false;
    st.text(1, key);
    st.text(2, value);
    return st.done();
}

bool station_manager_setting_get(station_manager *sm, const char *key, char *buf, size_t size) {
    if (!sm || !key || !buf || size == 0) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT value FROM settings WHERE key=?;");  // kept prepared: read on timer ticks
    if (!st) return false;
    st.text(1, key);
    // An absent key leaves buf untouched, so a caller can put its default there beforehand;
    // station_manager_clip_recording_on relies on this.
    if (!st.row()) return false;
    text_copy(buf, size, st.col_text(0));
    return true;
}

bool station_manager_setting_get_text(station_manager *sm, const char *key, std::string *out) {
    if (!out) return false;
    out->clear();
    if (!sm || !key) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT value FROM settings WHERE key=?;");
    if (!st) return false;
    st.text(1, key);
    if (!st.row()) return false;
    // A row holding SQL NULL still returns true with out empty. The byte count gives the length,
    // so the value is not measured by its terminator.
    if (const char *v = st.col_text(0)) out->assign(v, static_cast<size_t>(st.col_bytes(0)));
    return true;
}

int station_manager_setting_list_prefix(station_manager *sm, const char *prefix, setting_row *rows, int n) {
    if (!sm || !rows || n <= 0) return 0;
    std::string pattern;
    if (!like_prefix_pattern(prefix ? prefix : "", &pattern)) return 0;
    platform_lock g(sm->lock);
    // Comparing NULL with <> gives NULL, so settings stored as NULL are left out together with the
    // empty ones.
    sm_stmt st(sm->db,
               "SELECT key,value FROM settings WHERE key LIKE ? ESCAPE '\\' AND value <> '' ORDER BY key;");
    if (!st) return 0;
    st.text(1, pattern.c_str());
    int count = 0;
    while (count < n && st.row()) {
        text_copy(rows[count].key, sizeof rows[count].key, st.col_text(0));
        text_copy(rows[count].value, sizeof rows[count].value, st.col_text(1));
        ++count;
    }
    return count;
}

bool marker_key_valid(const char *key) { return marker_text_ok(key, false); }

bool marker_scope_valid(const char *scope) { return marker_text_ok(scope, true); }

int station_manager_marker_set(station_manager *sm, const char *account, const char *key, int64_t value) {
    // The key is judged before the manager, so a bad key reports MARKER_INVALID_KEY even when sm
    // is null.
    if (!marker_key_valid(key)) return MARKER_INVALID_KEY;
    if (!sm) return MARKER_FAILED;
    if (!account) account = "";
    platform_lock g(sm->lock);
    bool stored = false;
    {
        // An equal value returns early without a write and leaves updated_ms as it was. The raw
        // step code is needed here: "no such row" leads on to the insert, while an error must not
        // be mistaken for it.
        sm_stmt st(sm->db, "SELECT value FROM markers WHERE account=?1 AND key=?2;");
        if (!st) return MARKER_FAILED;
        st.text(1, account);
        st.text(2, key);
        int rc = st.step();
        if (rc == SQLITE_ROW) {
            if (st.col_i64(0) == value) return MARKER_UNCHANGED;
            stored = true;
        } else if (rc != SQLITE_DONE) {
            return MARKER_FAILED;
        }
    }
    // The limit applies to new keys only. An account at 1024 markers can still change an existing
    // one, but a 1025th key gets MARKER_FULL. The count and the insert run under one lock, so
    // another call cannot fill the last place between them.
    if (!stored) {
        sm_stmt st(sm->db, "SELECT COUNT(*) FROM markers WHERE account=?1;");
        if (!st) return MARKER_FAILED;
        st.text(1, account);
        if (!st.row()) return MARKER_FAILED;
        if (st.col_i64(0) >= MARKER_MAX_PER_ACCOUNT) return MARKER_FULL;
    }
    sm_stmt st(
        sm->db,
        "INSERT INTO markers(account,key,value,updated_ms) VALUES(?1,?2,?3,?4) "
        "ON CONFLICT(account,key) DO UPDATE SET value=excluded.value, updated_ms=excluded.updated_ms;");
    if (!st) return MARKER_FAILED;
    st.text(1, account);
    st.text(2, key);
    st.i64(3, value);
    st.i64(4, platform_wall_ms());
    return st.done() ? MARKER_STORED : MARKER_FAILED;
}

int station_manager_marker_list(station_manager *sm, const char *account, const char *scope, marker_row *rows,
                                int n) {
    if (!sm || !marker_scope_valid(scope) || n < 0 || (n > 0 && !rows)) return -1;
    if (n == 0) return 0;
    platform_lock g(sm->lock);
    // The scope is compared as plain text, so '%' and '_' need no escaping here. Scope "ab"
    // compares the first 2 characters of each key; an empty scope compares zero characters and
    // matches every key of the account.
    sm_stmt st(
        sm->db,
        "SELECT key,value FROM markers WHERE account=?1 AND substr(key,1,length(?2))=?2 ORDER BY key;");
    if (!st) return -1;
    st.text(1, account ? account : "");
    st.text(2, scope ? scope : "");
    int count = 0;
    int rc = SQLITE_DONE;
    while (count < n && (rc = st.step()) == SQLITE_ROW) {
        text_copy(rows[count].key, sizeof rows[count].key, st.col_text(0));
        rows[count].value = st.col_i64(1);
        ++count;
    }
    // A full array ends the loop without another step, leaving rc at SQLITE_ROW, which is no
    // error. With room left, only SQLITE_DONE means the list is complete; otherwise the partly
    // filled rows are reported as -1.
    if (count < n && rc != SQLITE_DONE) return -1;
    return count;
}

int station_manager_marker_clear(station_manager *sm, const char *account, const char *scope) {
    // An empty scope would match every key, so it is refused here although listing accepts it: a
    // missing argument cannot wipe an account's markers.
    if (!sm || !scope || !scope[0] || !marker_scope_valid(scope)) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "DELETE FROM markers WHERE account=?1 AND substr(key,1,length(?2))=?2;");
    if (!st) return -1;
    st.text(1, account ? account : "");
    st.text(2, scope);
    if (!st.done()) return -1;
    // The change count belongs to the connection, so it is read before the lock is released and
    // another call can overwrite it.
    return sqlite3_changes(sm->db);
}

bool station_manager_counter_add(station_manager *sm, const char *name, int64_t amount) {
    if (!sm || !name) return false;
    platform_lock g(sm->lock);
    // excluded.value is the amount passed in: a counter at 5 given 3 becomes 8, and a negative
    // amount lowers it. The addition happens inside one statement, with no separate read.
    sm_stmt st(sm->db,
               "INSERT INTO counters(name,value) VALUES(?,?) ON CONFLICT(name) DO UPDATE SET "
               "value=value+excluded.value;");
    if (!st) return false;
    st.text(1, name);
    st.i64(2, amount);
    return st.done();
}

int64_t station_manager_counter_get(station_manager *sm, const char *name) {
    if (!sm || !name) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT value FROM counters WHERE name=?;");
    if (!st) return 0;
    st.text(1, name);
    return st.row() ? st.col_i64(0) : 0;
}

int64_t station_manager_decode_event(station_manager *sm, int64_t ts, int32_t channel, int32_t modem,
                                     int32_t result, double snr, double freq_offset_hz, int32_t ldpc_iters,
                                     int32_t frame_index, const char *sender) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    // The switch is read on each call, so turning recording on or off takes effect with the next
    // attempt.
    if (sm_scalar_int(sm, "SELECT COALESCE(rec_decode_events,0) FROM local WHERE id=1;") == 0) return 0;
    sm_stmt st(
        sm->db,
        "INSERT INTO decode_events(ts,channel,modem,result,snr,freq_offset_hz,ldpc_iters,frame_index,sender) "
        "VALUES(?,?,?,?,?,?,?,?,?);");
    if (!st) return -1;
    st.i64(1, ts);
    st.i64(2, channel);
    st.i64(3, modem);
    st.i64(4, result);
    st.dbl(5, snr);
    st.dbl(6, freq_offset_hz);
    st.i64(7, ldpc_iters);
    st.i64(8, frame_index);
    st.text(9, sender);
    if (!st.done()) return -1;
    return sqlite3_last_insert_rowid(sm->db);
}

bool station_manager_scrub(station_manager *sm) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    // VACUUM cannot run inside an open transaction. It comes before the checkpoint because, with a
    // write-ahead log, the rewritten pages pass through that log first.
    bool ok = sqlite3_exec(sm->db, "VACUUM;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(sm->db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    return ok;
}

bool station_manager_clip_recording_on(station_manager *sm) {
    // The buffer starts empty and stays so for a null manager or an absent key, which gives "on".
    // "0" turns recording off; "1" or an empty value leaves it on.
    char v[8] = "";
    if (sm) station_manager_setting_get(sm, "clip_recording", v, sizeof v);
    return v[0] != '0';
}
