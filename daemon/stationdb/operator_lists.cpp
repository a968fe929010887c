/*
 * Keeps four lists per owner in SQLite tables: friends, beacons, a contact log and map objects.
 * Whole-list replacement goes through one template that deletes and reinserts inside a savepoint,
 * while single-row changes reuse the same insert helpers or one shared delete. Reads run a query
 * bound to the owner and copy the columns into the caller's array, up to its size. The public
 * functions take the manager's lock once, directly or in a shared helper; the insert helpers and
 * next_seq take none and rely on the caller holding it.
 */
#include "daemon/stationdb/operator_lists.h"

#include <string>

#include "daemon/stationdb/station_manager_internal.h"

namespace {

// The tables these lists live in and their row keys, by operator_list; only these names ever
// enter SQL text.
const char *const LIST_TABLE_NAMES[] = {"friends", "beacons", "qso_log", "map_objects"};
// The friends table also has a seq column, but there it only sets the display order; a friend is
// looked up by callsign, which is why this first key is text and the other three are integers.
const char *const LIST_KEY_NAMES[] = {"callsign", "seq", "qso_id", "obj_id"};
// Both arrays are indexed directly by operator_list. The assertions check only the number of
// names, so the order must be kept in step with the enum by hand.
static_assert(sizeof LIST_TABLE_NAMES / sizeof LIST_TABLE_NAMES[0] == OPERATOR_MAP_OBJECTS + 1,
              "one name per table");
static_assert(sizeof LIST_KEY_NAMES / sizeof LIST_KEY_NAMES[0] == OPERATOR_MAP_OBJECTS + 1,
              "one key per table");

// OR REPLACE removes a row that collides on a unique key and inserts a new one, rather than
// updating it in place. A column left out of the list would therefore fall back to its default, so
// a newly added column has to appear here and in the matching bind calls, in the same order.
const char *const FRIEND_INSERT =
    "INSERT OR REPLACE INTO friends(owner_cs,seq,callsign,note,alert_level) VALUES(?,?,?,?,?);";
const char *const BEACON_INSERT =
    "INSERT OR REPLACE INTO beacons(owner_cs,seq,label,dst,body) VALUES(?,?,?,?,?);";
const char *const QSO_INSERT =
    "INSERT OR REPLACE INTO "
    "qso_log(owner_cs,qso_id,qso_ms,callsign,grid,freq_mhz,mode,rst_sent,rst_rcvd,comment,"
    "created_ms,updated_ms) VALUES(?,?,?,?,?,?,?,?,?,?,?,?);";
const char *const MAP_OBJECT_INSERT =
    "INSERT OR REPLACE INTO map_objects(owner_cs,obj_id,kind,lat,lon,label,notes,grp,placed_by,symbol,color,"
    "created_ms,updated_ms,expiry_ms,radius_m) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

// Runs under the caller's lock, and inside the caller's savepoint when a whole list is being
// replaced.
bool insert_friend(station_manager *sm, const char *owner, int seq, const friend_entry &e) {
    sm_stmt st(sm->db, FRIEND_INSERT);
    if (!st) return false;
    st.text(1, owner);
    st.i64(2, seq);
    st.text(3, e.callsign);
    st.text(4, e.note);
    st.i64(5, e.alert_level);
    return st.done();
}

bool insert_beacon(station_manager *sm, const char *owner, int seq, const beacon_entry &e) {
    sm_stmt st(sm->db, BEACON_INSERT);
    if (!st) return false;
    st.text(1, owner);
    st.i64(2, seq);
    st.text(3, e.label);
    st.text(4, e.dst);
    st.text(5, e.body);
    return st.done();
}

// The row id comes from the argument and not from e.qso_id, so that an upsert can store a newly
// assigned id without changing the caller's entry.
bool insert_qso(station_manager *sm, const char *owner, int64_t id, const qso_entry &e) {
    sm_stmt st(sm->db, QSO_INSERT);
    if (!st) return false;
    st.text(1, owner);
    st.i64(2, id);
    st.i64(3, e.qso_ms);
    st.text(4, e.callsign);
    st.text(5, e.grid);
    st.dbl(6, e.freq_mhz);
    st.text(7, e.mode);
    st.text(8, e.rst_sent);
    st.text(9, e.rst_rcvd);
    st.text(10, e.comment);
    st.i64(11, e.created_ms);
    st.i64(12, e.updated_ms);
    return st.done();
}

// The position argument is unnamed because a map object is keyed by its own obj_id; it stays in
// the signature so that replace_list can call this like the other inserts.
bool insert_map_object(station_manager *sm, const char *owner, int, const map_object_entry &e) {
    sm_stmt st(sm->db, MAP_OBJECT_INSERT);
    if (!st) return false;
    st.text(1, owner);
    st.i64(2, e.obj_id);
    st.i64(3, e.kind);
    st.dbl(4, e.lat);
    st.dbl(5, e.lon);
    st.text(6, e.label);
    st.text(7, e.notes);
    st.text(8, e.grp);
    st.text(9, e.placed_by);
    st.text(10, e.symbol);
    st.i64(11, e.color);
    st.i64(12, e.created_ms);
    st.i64(13, e.updated_ms);
    st.i64(14, e.expiry_ms);
    st.dbl(15, e.radius_m);
    return st.done();
}

// Replaces one owner's list in a transaction that is rolled back when any statement fails.
template <typename Entry, typename Insert>
bool replace_list(station_manager *sm, operator_list table, const char *owner, const Entry *entries,
                  int count, Insert insert) {
    // A count of 0 is valid even with null entries: the delete still runs and the owner's list
    // ends up empty.
    if (!sm || sm_blank(owner) || count < 0 || (count > 0 && !entries)) return false;
    platform_lock g(sm->lock);
    sm_savepoint txn(sm->db, "list_replace");
    if (!txn) return false;
    bool ok;
    {
        // SQLite cannot bind a table name as a parameter, so the name is joined in from the fixed
        // array while the owner is still bound.
        std::string sql = std::string("DELETE FROM ") + LIST_TABLE_NAMES[table] + " WHERE owner_cs=?;";
        sm_stmt st(sm->db, sql.c_str());
        ok = (bool)st;
        if (ok) {
            st.text(1, owner);
            ok = st.done();
        }
    }
    // Stops at the first insert that fails. The function then returns without committing, and the
    // owner's old rows stay as they were, including those deleted above.
    for (int i = 0; ok && i < count; ++i) ok = insert(sm, owner, i, entries[i]);
    return ok && txn.commit();
}

// Gives the number after the highest one in use, so gaps are not refilled: rows 0, 1 and 4 give 5,
// and an empty list gives 0 through the -1 default. Works only for tables with a seq column. The
// caller must keep the lock until its insert is done, or two threads could get the same number.
int next_seq(station_manager *sm, operator_list table, const char *owner) {
    std::string sql =
        std::string("SELECT COALESCE(MAX(seq),-1)+1 FROM ") + LIST_TABLE_NAMES[table] + " WHERE owner_cs=?;";
    sm_stmt st(sm->db, sql.c_str());
    if (!st) return 0;
    st.text(1, owner);
    return st.row() ? (int)st.col_i64(0) : 0;
}

// Runs a list query bound to the owner and reads each row with fill.
template <typename Entry, typename Fill>
int list_rows(station_manager *sm, const char *owner, const char *sql, Entry *out, int n, Fill fill) {
    // Bad arguments, a query that cannot be prepared and an empty list all give 0, so a caller
    // cannot tell them apart.
    if (!sm || !owner || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, sql);
    if (!st) return 0;
    st.text(1, owner);
    int count = 0;
    // The count is tested before the next row is fetched, so a full array ends the loop without
    // reading a row that has no place to go.
    while (count < n && st.row()) {
        out[count] = Entry{};
        fill(st, out[count++]);
    }
    return count;
}

// Deletes by owner and one key, returning the number of rows removed. A non-null key_text is bound
// as the key; otherwise the integer is. A failure also gives 0.
int delete_rows(station_manager *sm, const char *sql, const char *owner, const char *key_text, int64_t key) {
    if (!sm || sm_blank(owner)) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, sql);
    if (!st) return 0;
    st.text(1, owner);
    if (key_text)
        st.text(2, key_text);
    else
        st.i64(2, key);
    // The change count belongs to the connection, not to the statement, so it has to be read
    // before the lock is released and another thread can write.
    return st.done() ? sqlite3_changes(sm->db) : 0;
}

// Column numbers follow the select list in station_manager_qsos_list; the two must change
// together.
void fill_qso(const sm_stmt &st, qso_entry &q) {
    q.qso_id = st.col_i64(0);
    q.qso_ms = st.col_i64(1);
    text_copy(q.callsign, sizeof q.callsign, st.col_text(2));
    text_copy(q.grid, sizeof q.grid, st.col_text(3));
    q.freq_mhz = st.col_dbl(4);
    text_copy(q.mode, sizeof q.mode, st.col_text(5));
    text_copy(q.rst_sent, sizeof q.rst_sent, st.col_text(6));
    text_copy(q.rst_rcvd, sizeof q.rst_rcvd, st.col_text(7));
    text_copy(q.comment, sizeof q.comment, st.col_text(8));
    q.created_ms = st.col_i64(9);
    q.updated_ms = st.col_i64(10);
}

}  // namespace

bool station_manager_friends_replace(station_manager *sm, const char *owner, const friend_entry *entries,
                                     int count) {
    // Entries without a callsign are skipped and count as success, so they do not undo the whole
    // replacement. Their position is still used up: a valid entry, a blank one and another valid
    // one are stored with seq 0 and 2, which keeps the order.
    return replace_list(sm, OPERATOR_FRIENDS, owner, entries, count,
                        [](station_manager *m, const char *o, int seq, const friend_entry &e) {
                            return !e.callsign[0] || insert_friend(m, o, seq, e);
                        });
}

bool station_manager_beacons_replace(station_manager *sm, const char *owner, const beacon_entry *entries,
                                     int count) {
    // Each beacon's seq becomes its index in the array, so seq values handed out before a
    // replacement may afterwards mean a different beacon.
    return replace_list(sm, OPERATOR_BEACONS, owner, entries, count, insert_beacon);
}

bool station_manager_qsos_replace(station_manager *sm, const char *owner, const qso_entry *entries,
                                  int count) {
    // Log entries keep the qso_id they carry and the array position is ignored. No id is assigned
    // here, unlike in station_manager_qso_upsert.
    return replace_list(sm, OPERATOR_QSOS, owner, entries, count,
                        [](station_manager *m, const char *o, int, const qso_entry &e) {
                            return insert_qso(m, o, e.qso_id, e);
                        });
}

bool station_manager_map_objects_replace(station_manager *sm, const char *owner,
                                         const map_object_entry *entries, int count) {
    return replace_list(sm, OPERATOR_MAP_OBJECTS, owner, entries, count, insert_map_object);
}

int station_manager_friends_list(station_manager *sm, const char *owner, friend_entry *out, int n) {
    return list_rows(sm, owner,
                     "SELECT callsign,note,alert_level FROM friends WHERE owner_cs=? ORDER BY seq;", out, n,
                     [](const sm_stmt &st, friend_entry &f) {
                         text_copy(f.callsign, sizeof f.callsign, st.col_text(0));
                         text_copy(f.note, sizeof f.note, st.col_text(1));
                         f.alert_level = (int32_t)st.col_i64(2);
                     });
}

int station_manager_beacons_list(station_manager *sm, const char *owner, beacon_entry *out, int n) {
    return list_rows(sm, owner, "SELECT label,dst,body FROM beacons WHERE owner_cs=? ORDER BY seq;", out, n,
                     [](const sm_stmt &st, beacon_entry &b) {
                         text_copy(b.label, sizeof b.label, st.col_text(0));
                         text_copy(b.dst, sizeof b.dst, st.col_text(1));
                         text_copy(b.body, sizeof b.body, st.col_text(2));
                     });
}

int station_manager_map_objects_list(station_manager *sm, const char *owner, map_object_entry *out, int n) {
    // The lambda reads columns by their place in this select list. Expiry is returned but not
    // filtered on, so objects past their expiry_ms are listed too.
    return list_rows(
        sm, owner,
        "SELECT obj_id,kind,lat,lon,label,notes,grp,placed_by,symbol,color,created_ms,updated_ms,"
        "expiry_ms,radius_m FROM map_objects WHERE owner_cs=? ORDER BY obj_id;",
        out, n, [](const sm_stmt &st, map_object_entry &m) {
            m.obj_id = st.col_i64(0);
            m.kind = (int32_t)st.col_i64(1);
            m.lat = st.col_dbl(2);
            m.lon = st.col_dbl(3);
            text_copy(m.label, sizeof m.label, st.col_text(4));
            text_copy(m.notes, sizeof m.notes, st.col_text(5));
            text_copy(m.grp, sizeof m.grp, st.col_text(6));
            text_copy(m.placed_by, sizeof m.placed_by, st.col_text(7));
            text_copy(m.symbol, sizeof m.symbol, st.col_text(8));
            m.color = (int32_t)st.col_i64(9);
            m.created_ms = st.col_i64(10);
            m.updated_ms = st.col_i64(11);
            m.expiry_ms = st.col_i64(12);
            m.radius_m = st.col_dbl(13);
        });
}

int station_manager_qsos_list(station_manager *sm, const char *owner, int64_t since_ms, int limit, int offset,
                              qso_entry *out, int n, int *total_out) {
    // Cleared before the argument checks, so the caller gets 0 rather than an old value on every
    // early return.
    if (total_out) *total_out = 0;
    if (!sm || !owner || !out || n <= 0) return 0;
    // Clamps the page to the array: with n = 50, a limit of 200 or of 0 becomes 50, while 20 stays
    // 20. The read loop relies on limit never exceeding n.
    if (limit <= 0 || limit > n) limit = n;
    if (offset < 0) offset = 0;
    platform_lock g(sm->lock);
    if (total_out) {
        // Counts all rows matching the time filter, ignoring limit and offset, so the caller can
        // work out the number of pages. A since_ms of 0 or less turns the filter off; 1000 matches
        // rows updated at 1001 or later. If this count fails the total stays 0 and the page is
        // still read.
        sm_stmt st(sm->db, "SELECT COUNT(*) FROM qso_log WHERE owner_cs=?1 AND (?2<=0 OR updated_ms>?2);");
        if (st) {
            st.text(1, owner);
            st.i64(2, since_ms);
            if (st.row()) *total_out = (int)st.col_i64(0);
        }
    }
    // Uses the same filter as the count, under the same lock, so the total and the page agree. The
    // qso_id tie-break gives contacts with equal times a fixed order; without it, a row could
    // repeat or go missing between pages.
    sm_stmt st(
        sm->db,
        "SELECT qso_id,qso_ms,callsign,grid,freq_mhz,mode,rst_sent,rst_rcvd,comment,created_ms,updated_ms "
        "FROM qso_log WHERE owner_cs=?1 AND (?2<=0 OR updated_ms>?2) ORDER BY qso_ms DESC, qso_id DESC "
        "LIMIT ?3 OFFSET ?4;");
    if (!st) return 0;
    st.text(1, owner);
    st.i64(2, since_ms);
    st.i64(3, limit);
    st.i64(4, offset);
    int count = 0;
    while (count < limit && st.row()) {
        out[count] = qso_entry{};
        fill_qso(st, out[count++]);
    }
    return count;
}

void station_manager_friend_upsert(station_manager *sm, const char *owner, const friend_entry *entry) {
    if (!sm || sm_blank(owner) || !entry || !entry->callsign[0]) return;
    platform_lock g(sm->lock);
    // -1 means not stored yet; the numbers given out in this file start at 0.
    int seq = -1;
    {
        sm_stmt st(sm->db, "SELECT seq FROM friends WHERE owner_cs=? AND callsign=?;");
        if (st) {
            st.text(1, owner);
            st.text(2, entry->callsign);
            if (st.row()) seq = (int)st.col_i64(0);
        }
    }
    // A known callsign keeps its seq and so its place in the list, while a new one goes to the
    // end. With rows 0 to 2, editing the middle friend writes seq 1 again and adding one writes
    // seq 3.
    if (seq < 0) seq = next_seq(sm, OPERATOR_FRIENDS, owner);
    insert_friend(sm, owner, seq, *entry);
}

int station_manager_friend_delete(station_manager *sm, const char *owner, const char *callsign) {
    // A null callsign has to stop here, since delete_rows would take it to mean an integer key.
    if (sm_blank(callsign)) return 0;
    return delete_rows(sm, "DELETE FROM friends WHERE owner_cs=? AND callsign=?;", owner, callsign, 0);
}

int station_manager_beacon_upsert(station_manager *sm, const char *owner, int seq,
                                  const beacon_entry *entry) {
    if (!sm || sm_blank(owner) || !entry) return -1;
    platform_lock g(sm->lock);
    // A negative seq asks for a new beacon at the end of the list; any other value is written as
    // given. The seq is returned because station_manager_beacon_delete needs it.
    if (seq < 0) seq = next_seq(sm, OPERATOR_BEACONS, owner);
    return insert_beacon(sm, owner, seq, *entry) ? seq : -1;
}

int station_manager_beacon_delete(station_manager *sm, const char *owner, int seq) {
    return delete_rows(sm, "DELETE FROM beacons WHERE owner_cs=? AND seq=?;", owner, nullptr, seq);
}

int64_t station_manager_qso_upsert(station_manager *sm, const char *owner, const qso_entry *entry) {
    if (!sm || sm_blank(owner) || !entry) return 0;
    platform_lock g(sm->lock);
    int64_t id = entry->qso_id;
    // An id of 0 or less asks for a new one, the owner's highest plus one: stored ids 3 and 7 give
    // 8, and an empty log gives 1.
    if (id <= 0) {
        sm_stmt st(sm->db, "SELECT COALESCE(MAX(qso_id),0)+1 FROM qso_log WHERE owner_cs=?;");
        id = 1;
        if (st) {
            st.text(1, owner);
            // Keeps a new id positive, as 0 is the failure result. If the highest stored id were
            // -5, the query would give -4 and the id would stay 1.
            if (st.row() && st.col_i64(0) > 1) id = st.col_i64(0);
        }
    }
    return insert_qso(sm, owner, id, *entry) ? id : 0;
}

int station_manager_qso_delete(station_manager *sm, const char *owner, int64_t qso_id) {
    return delete_rows(sm, "DELETE FROM qso_log WHERE owner_cs=? AND qso_id=?;", owner, nullptr, qso_id);
}

int station_manager_list_count(station_manager *sm, operator_list list, const char *owner) {
    // The range check must come before the list value is used as an array index below.
    if (!sm || sm_blank(owner) || list < OPERATOR_FRIENDS || list > OPERATOR_MAP_OBJECTS) return 0;
    platform_lock g(sm->lock);
    const std::string sql =
        std::string("SELECT COUNT(*) FROM ") + LIST_TABLE_NAMES[list] + " WHERE owner_cs=?;";
    sm_stmt st(sm->db, sql.c_str());
    if (!st) return 0;
    st.text(1, owner);
    return st.row() ? (int)st.col_i64(0) : 0;
}

bool station_manager_list_has(station_manager *sm, operator_list list, const char *owner,
                              const char *key_text, int64_t key) {
    if (!sm || sm_blank(owner) || list < OPERATOR_FRIENDS || list > OPERATOR_MAP_OBJECTS) return false;
    platform_lock g(sm->lock);
    const std::string sql = std::string("SELECT 1 FROM ") + LIST_TABLE_NAMES[list] +
                            " WHERE owner_cs=? AND " + LIST_KEY_NAMES[list] + "=? LIMIT 1;";
    sm_stmt st(sm->db, sql.c_str());
    if (!st) return false;
    st.text(1, owner);
    // The bound type follows the key column: callsign text for friends, an integer for the other
    // lists. Whichever of key_text and key does not apply is ignored.
    if (list == OPERATOR_FRIENDS)
        st.text(2, key_text ? key_text : "");
    else
        st.i64(2, key);
    return st.row();
}
