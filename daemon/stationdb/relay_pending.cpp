/*
 * Stores the relay work that waits for a time or a hearing, and the relay routes that have been
 * used. Rows have a role, written as a number in the SQL: 0 deferred, 1 held for a requester, 2
 * seeking a carrier. They are inserted through store_row, picked by clauses passed to select_rows,
 * and then taken (deleted and returned), only read, or marked as heard; a taken row can be put
 * back with rearm. Callers use monotonic milliseconds, while the table holds them plus
 * wall_offset_ms. Public functions take the lock, and the helpers that run clauses rely on it
 * being held.
 */
#include "daemon/stationdb/relay_pending.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "daemon/stationdb/station_manager_internal.h"

namespace {

// Upper bound for both listing functions: a request for 2000 rows yields at most 500.
constexpr int LIST_MAX = 500;
// Number of filter parameters in the statements. Only the first four entries of a caller's list
// count. Raising it also means extending the slot name arrays in deferred_due and seek_filtered.
constexpr int SKIP_SLOTS = 4;

// fill reads these columns by position, so a change in their order has to be made there too. The
// alias r is what the clauses below refer to.
const char *const ROW_COLUMNS =
    "SELECT id, role, crc16, peer_cs, dest_cs, tx_id, status, deadline_ms, created_ms, body_len, body_fp, "
    "heard_ms, "
    "heard_spent FROM relay_pending r";

// Backoff over, or a hearing that still counts. Parameters: :now, :base, :before (monotonic) and :off.
const char *const DUE =
    "(((r.created_ms - :off) <= :before AND (r.created_ms - :off) + (:base << MAX(0, MIN(r.status, 5))) <= "
    ":now) "
    "OR (r.heard_ms <> 0 AND heard_counts_ms(r.heard_ms - :off)))";
// The row's destination is heard here within :window seconds.
const char *const DEST_HEARD =
    "EXISTS(SELECT 1 FROM stations s WHERE s.callsign = r.dest_cs AND s.last_heard >= :wall_s - :window AND "
    "heard_counts(s.heard_group, s.dial_hz))";

// The column matches one of the parameters p1..p4 (only), or none of them. Written out as
// comparisons: an IN list would build a temporary table on every run of the statement.
std::string list_match(const char *column, const char *p, bool only) {
    // For column r.id and prefix :i the skip form reads (r.id <> :i1 AND r.id <> :i2 AND r.id <>
    // :i3 AND r.id <> :i4). All four are always present, so unused ones must be bound to a value
    // that no row has.
    std::string out = "(";
    for (int i = 1; i <= SKIP_SLOTS; ++i) {
        if (i > 1) out += only ? " OR " : " AND ";
        out += std::string(column) + (only ? " = " : " <> ") + p + std::to_string(i);
    }
    return out + ")";
}

// Turns stored times back into monotonic ones: 1005000 with offset 1000000 becomes 5000. A row
// created before the monotonic clock's zero gets a negative time.
relay_pending_row fill(const sm_stmt &st, int64_t off) {
    relay_pending_row r{};
    r.id = st.col_i64(0);
    r.role = (int32_t)st.col_i64(1);
    r.crc16 = (uint16_t)st.col_i64(2);
    text_copy(r.peer_cs, sizeof r.peer_cs, st.col_text(3));
    text_copy(r.dest_cs, sizeof r.dest_cs, st.col_text(4));
    r.tx_id = st.col_i64(5);
    r.status = (int32_t)st.col_i64(6);
    r.deadline_ms = st.col_i64(7) - off;
    r.created_ms = st.col_i64(8) - off;
    r.body_len = (uint32_t)st.col_i64(9);
    r.body_fp = (uint32_t)st.col_i64(10);
    int64_t heard = st.col_i64(11);
    // Zero means no hearing and must stay zero; subtracting the offset would turn it into a time.
    r.heard_ms = heard ? heard - off : 0;
    r.heard_spent = st.col_i64(12) != 0;
    return r;
}

// Binds the time parameters every due or heard condition may use.
struct times {
    // In DUE, before is the latest creation time allowed.
    // station_manager_relay_pending_candidate_heard instead passes a span in it, which its clause
    // subtracts from now.
    int64_t now = 0, base = 0, before = 0, window = 0;
};
// A clause may use only some of these names. Most are milliseconds, but :wall_s and :window are
// seconds because they are compared with stations.last_heard.
void bind_times(station_manager *sm, sm_stmt &st, const times &t) {
    st.named_i64(":off", sm->wall_offset_ms);
    st.named_i64(":now", t.now);
    st.named_i64(":base", t.base);
    st.named_i64(":before", t.before);
    st.named_i64(":window", t.window);
    st.named_i64(":wall_s", sm_now_s());
}

// Reads the rows a "WHERE ..." clause selects; false when the statement fails.
bool select_rows(station_manager *sm, const std::string &where, const std::function<void(sm_stmt &)> &bind,
                 std::vector<relay_pending_row> *out) {
    // The rows are collected in full before the caller deletes or updates anything, so the table
    // does not change under the running select.
    sm_stmt st(sm, (std::string(ROW_COLUMNS) + " " + where).c_str());
    if (!st) return false;
    bind(st);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out->push_back(fill(st, sm->wall_offset_ms));
    // After an error the vector may already hold some rows, so callers must go by the result and
    // not by its size.
    return rc == SQLITE_DONE;
}

// True means the statement ran, not that a row existed; station_manager_relay_pending_take_id
// checks the change count for that.
bool delete_id(station_manager *sm, int64_t id) {
    sm_stmt st(sm, "DELETE FROM relay_pending WHERE id=?;");
    if (!st) return false;
    st.i64(1, id);
    return st.done();
}

// Takes (deletes and returns) the first row a clause selects; nothing when the delete fails.
bool take_one(station_manager *sm, const std::string &where, const std::function<void(sm_stmt &)> &bind,
              relay_pending_row *row) {
    std::vector<relay_pending_row> rows;
    if (!select_rows(sm, where, bind, &rows) || rows.empty()) return false;
    // The row is handed out only once it is gone from the table, so the same work is not both
    // returned and left for the next call.
    if (!delete_id(sm, rows[0].id)) return false;
    *row = rows[0];
    return true;
}

// Reads the first row a clause selects, leaving it in place.
bool first_one(station_manager *sm, const std::string &where, const std::function<void(sm_stmt &)> &bind,
               relay_pending_row *row) {
    std::vector<relay_pending_row> rows;
    if (!select_rows(sm, where, bind, &rows) || rows.empty()) return false;
    *row = rows[0];
    return true;
}

// Takes up to n rows a clause selects, in its order; those whose delete fails stay and are not counted.
int take_many(station_manager *sm, const std::string &where, const std::function<void(sm_stmt &)> &bind,
              relay_pending_row *rows, int n) {
    std::vector<relay_pending_row> found;
    if (!select_rows(sm, where, bind, &found)) return 0;
    int taken = 0;
    for (const relay_pending_row &r : found) {
        // Keeps the writes inside the caller's array whatever limit the clause has.
        if (taken >= n) break;
        if (delete_id(sm, r.id)) rows[taken++] = r;
    }
    return taken;
}

// When the query cannot be prepared the id counts as occupied, and store_row lets SQLite choose
// another.
bool id_free(station_manager *sm, int64_t id) {
    sm_stmt st(sm, "SELECT 1 FROM relay_pending WHERE id=?;");
    if (!st) return false;
    st.i64(1, id);
    return !st.row();
}

// Deletes the rows a new row replaces, then inserts it, in one savepoint: a failed insert puts
// the replaced rows back. Times given in monotonic ms; an empty destination is stored as null.
// With keep_id a row put back keeps its id while that id is free, so records that name it stay valid.
int64_t store_row(station_manager *sm, const relay_pending_row &r, bool keep_id = false) {
    sm_savepoint txn(sm->db, "relay_store");
    if (!txn) return -1;
    auto fail = []() -> int64_t { return -1; };
    {
        // A held row is unique per checksum and peer, so two stations asking for the same checksum
        // keep two rows. For the other roles the checksum alone decides: a second deferred row
        // with it replaces the first, even for another peer.
        sm_stmt del(sm, r.role == RELAY_HELD
                                ? "DELETE FROM relay_pending WHERE role=?1 AND crc16=?2 AND peer_cs=?3;"
                                : "DELETE FROM relay_pending WHERE role=?1 AND crc16=?2;");
        if (!del) return fail();
        del.i64(1, r.role);
        del.i64(2, r.crc16);
        if (r.role == RELAY_HELD) del.text(3, r.peer_cs);
        if (!del.done()) return fail();
    }
    int64_t off = sm->wall_offset_ms;
    sm_stmt st(sm,
        "INSERT INTO relay_pending(role,crc16,peer_cs,dest_cs,tx_id,status,deadline_ms,created_ms,body_len,"
        "body_fp,heard_ms,heard_spent,id) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?);");
    if (!st) return fail();
    // Tested after the delete above, so an id that belonged to a replaced row is free again.
    // Parameter 13 is the id column, and null lets SQLite assign one.
    if (keep_id && r.id > 0 && id_free(sm, r.id)) st.i64(13, r.id);
    else st.null(13);
    st.i64(1, r.role);
    st.i64(2, r.crc16);
    st.text(3, r.peer_cs);
    st.text_or_null(4, r.dest_cs);
    st.i64(5, r.tx_id);
    st.i64(6, r.status);
    // Deadline and creation time gain the offset here and lose it in fill; both have to use the
    // same field or the waiting times shift.
    st.i64(7, r.deadline_ms + off);
    st.i64(8, r.created_ms + off);
    st.i64(9, r.body_len);
    st.i64(10, r.body_fp);
    // Zero is stored as it is, since the queries test heard_ms <> 0.
    st.i64(11, r.heard_ms ? r.heard_ms + off : 0);
    st.i64(12, r.heard_spent ? 1 : 0);
    if (!st.done()) return fail();
    int64_t id = sqlite3_last_insert_rowid(sm->db);
    // The id is valid only once the savepoint commits; a failed commit reports -1.
    return txn.commit() ? id : -1;
}

int64_t now_mono() { return (int64_t)platform_time_ms(); }

// Marks the rows a clause selects as heard now (at most n) and copies them out.
int mark_heard(station_manager *sm, const std::string &where, const std::function<void(sm_stmt &)> &bind,
               int64_t now_ms, relay_pending_row *rows, int n) {
    // The rows stay in the table. Setting heard_ms is what makes them due early, through the
    // second half of DUE.
    std::vector<relay_pending_row> found;
    if (!select_rows(sm, where, bind, &found)) return 0;
    int marked = 0;
    for (relay_pending_row &r : found) {
        if (marked >= n) break;
        sm_stmt st(sm, "UPDATE relay_pending SET heard_ms=? WHERE id=?;");
        // If the update cannot be prepared the loop ends, while a row whose own update fails is
        // skipped and not counted.
        if (!st) break;
        st.i64(1, now_ms + sm->wall_offset_ms);
        st.i64(2, r.id);
        if (!st.done()) continue;
        // The copy gets the monotonic time, matching what a later read through fill would return.
        r.heard_ms = now_ms;
        rows[marked++] = r;
    }
    return marked;
}

// mark_heard of the rows a clause over the times, one callsign (bound as name) and :n selects.
int mark_heard_of(station_manager *sm, const std::string &where, const times &t, const char *name,
                  const char *callsign, int64_t now_ms, relay_pending_row *rows, int n) {
    return mark_heard(
        sm, where,
        [&](sm_stmt &st) {
            bind_times(sm, st, t);
            st.named_text(name, callsign);
            st.named_i64(":n", n);
        },
        now_ms, rows, n);
}

// The oldest due deferred row whose destination is heard here (or not); with ids, only rows whose
// id is not among them (only: is among them). Taken, or with peek only read.
bool deferred_due(station_manager *sm, int64_t now_ms, int64_t base_ms, int64_t before_ms, int64_t window_s,
                  bool heard_here, relay_pending_row *row, const int64_t *ids, int id_count, bool only, bool peek) {
    if (!sm || !row) return false;
    // A null list or a negative count gives no entries, and a longer list is cut to its first
    // four.
    const int used = ids ? std::min(std::max(id_count, 0), SKIP_SLOTS) : 0;
    // "Only these" with nothing listed can match no row, so the query is spared.
    if (only && used == 0) return false;
    platform_lock g(sm->lock);
    // The wait doubles with status, up to 5. With base 30000 a row of status 2 is due 120000 ms
    // after creation, and statuses 5 and 9 both give 960000. A hearing that still counts makes it
    // due at once. Rows without an outbox item or destination are left out.
    std::string where = std::string("WHERE r.role=0 AND r.tx_id>0 AND COALESCE(r.dest_cs,'')<>'' AND ") +
                        DUE + (heard_here ? " AND " : " AND NOT ") + DEST_HEARD + " AND " +
                        list_match("r.id", ":i", only) + " ORDER BY r.created_ms ASC LIMIT 1;";
    times t{now_ms, base_ms, before_ms, window_s};
    auto bind = [&](sm_stmt &st) {
        bind_times(sm, st, t);
        const char *slots[SKIP_SLOTS] = {":i1", ":i2", ":i3", ":i4"};
        // Unused slots get 0, which matches no row because stored ids are positive: skipping it
        // excludes nothing and "only" gains nothing.
        for (int i = 0; i < SKIP_SLOTS; ++i) st.named_i64(slots[i], i < used ? ids[i] : 0);
    };
    return peek ? first_one(sm, where, bind, row) : take_one(sm, where, bind, row);
}

bool take_deferred_due(station_manager *sm, int64_t now_ms, int64_t base_ms, int64_t before_ms,
                       int64_t window_s, bool heard_here, relay_pending_row *row, const int64_t *ids = nullptr,
                       int id_count = 0, bool only = false) {
    return deferred_due(sm, now_ms, base_ms, before_ms, window_s, heard_here, row, ids, id_count, only, false);
}

}  // namespace

// The first use inserts the pair with a count of 1. Later uses raise the count and the last-used
// time, while first_used_ms keeps its value. These are plain wall-clock times without the relay
// offset.
bool station_manager_record_relay_route(station_manager *sm, const char *dest, const char *via) {
    if (!sm || sm_blank(dest) || sm_blank(via)) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm,
        "INSERT INTO relay_routes(dest_cs,via_cs,uses,first_used_ms,last_used_ms) VALUES(?1,?2,1,?3,?3) "
        "ON CONFLICT(dest_cs,via_cs) DO UPDATE SET uses=uses+1, last_used_ms=excluded.last_used_ms;");
    if (!st) return false;
    st.text(1, dest);
    st.text(2, via);
    st.i64(3, platform_wall_ms());
    return st.done();
}

// Most recently used first. Bad arguments or a statement that cannot be prepared give -1, while an
// empty table gives 0.
int station_manager_list_relay_routes(station_manager *sm, relay_route_record *out, int n) {
    if (!sm || !out || n <= 0) return -1;
    n = std::min(n, LIST_MAX);
    platform_lock g(sm->lock);
    sm_stmt st(sm,
               "SELECT dest_cs, via_cs, uses, first_used_ms, last_used_ms FROM relay_routes "
               "ORDER BY last_used_ms DESC LIMIT ?;");
    if (!st) return -1;
    st.i64(1, n);
    int count = 0, rc;
    while (count < n && (rc = st.step()) == SQLITE_ROW) {
        relay_route_record &r = out[count++];
        text_copy(r.dest_cs, sizeof r.dest_cs, st.col_text(0));
        text_copy(r.via_cs, sizeof r.via_cs, st.col_text(1));
        r.uses = (uint64_t)st.col_i64(2);
        r.first_used_ms = (uint64_t)st.col_i64(3);
        r.last_used_ms = (uint64_t)st.col_i64(4);
    }
    return count;
}

// False also covers a failed query, so it does not prove that the route is unknown.
bool station_manager_has_relay_route(station_manager *sm, const char *dest, const char *via) {
    if (!sm || !dest || !via) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT 1 FROM relay_routes WHERE dest_cs=? AND via_cs=?;");
    if (!st) return false;
    st.text(1, dest);
    st.text(2, via);
    return st.row();
}

namespace {
// A fresh row of one role created now; an empty destination stays empty.
relay_pending_row new_row(int32_t role, uint16_t crc16, const char *peer, const char *dest, int64_t tx_id,
                          int64_t deadline_ms, int32_t status, bool heard_spent, uint32_t body_len,
                          uint32_t body_fp) {
    relay_pending_row r{};
    r.role = role;
    r.crc16 = crc16;
    text_copy(r.peer_cs, sizeof r.peer_cs, peer);
    text_copy(r.dest_cs, sizeof r.dest_cs, dest);
    r.tx_id = tx_id;
    r.status = status;
    r.deadline_ms = deadline_ms;
    // The backoff counts from this moment. The id and heard_ms stay 0, so the row gets a new id
    // and starts without a hearing.
    r.created_ms = now_mono();
    r.body_len = body_len;
    r.body_fp = body_fp;
    r.heard_spent = heard_spent;
    return r;
}

// Takes the lock around store_row; rearm calls store_row directly because it needs the id kept.
int64_t store_new(station_manager *sm, const relay_pending_row &r) {
    platform_lock g(sm->lock);
    return store_row(sm, r);
}
}  // namespace

// An earlier deferred row with this checksum is replaced, whatever its peer. The peer may be empty
// but not null.
int64_t station_manager_relay_pending_defer(station_manager *sm, uint16_t crc16, const char *peer,
                                            const char *dest, int64_t tx_id, int64_t deadline_ms,
                                            int32_t status, bool heard_spent, uint32_t body_len,
                                            uint32_t body_fp) {
    if (!sm || !peer) return -1;
    return store_new(sm, new_row(RELAY_DEFERRED, crc16, peer, dest, tx_id, deadline_ms, status, heard_spent,
                                 body_len, body_fp));
}

// A held row has no destination, and its tx_id is 0, which keeps it out of the queries that look
// for our own outbox items.
int64_t station_manager_relay_pending_hold(station_manager *sm, uint16_t crc16, const char *peer,
                                           int32_t status, int64_t deadline_ms) {
    if (!sm || !peer) return -1;
    return store_new(sm, new_row(RELAY_HELD, crc16, peer, nullptr, 0, deadline_ms, status, false, 0, 0));
}

// With dest_as_peer the destination is also written as the peer. That makes the row count as
// having a named carrier, so picks limited to unrouted rows pass over it.
int64_t station_manager_relay_pending_seek_ex(station_manager *sm, uint16_t crc16, const char *dest,
                                              int64_t tx_id, int64_t deadline_ms, int32_t status,
                                              bool heard_spent, uint32_t body_len, uint32_t body_fp,
                                              bool dest_as_peer) {
    if (!sm || sm_blank(dest)) return -1;
    return store_new(sm, new_row(RELAY_SEEKING, crc16, dest_as_peer ? dest : nullptr, dest, tx_id,
                                 deadline_ms, status, heard_spent, body_len, body_fp));
}

// The peer stays empty, which is what unrouted_only looks for.
int64_t station_manager_relay_pending_seek(station_manager *sm, uint16_t crc16, const char *dest,
                                           int64_t tx_id, int64_t deadline_ms, int32_t status,
                                           bool heard_spent, uint32_t body_len, uint32_t body_fp) {
    return station_manager_relay_pending_seek_ex(sm, crc16, dest, tx_id, deadline_ms, status, heard_spent,
                                                 body_len, body_fp, false);
}

// Puts back a row that was taken, with a new deadline. Status and hearing fields are stored as the
// caller left them, so a status raised by one doubles the next wait, up to the cap.
int64_t station_manager_relay_pending_rearm(station_manager *sm, const relay_pending_row *row,
                                            int64_t deadline_ms) {
    if (!sm || !row) return -1;
    relay_pending_row r = *row;
    r.deadline_ms = deadline_ms;
    // A creation time of zero or less, as for a row from before the monotonic clock's zero, is
    // replaced by now, so its backoff starts afresh. Others keep theirs.
    if (r.created_ms <= 0) r.created_ms = now_mono();
    platform_lock g(sm->lock);
    return store_row(sm, r, true);
}

// A heard_ms of 0 clears the hearing and leaves the row to its backoff. Other values are monotonic
// and get the offset before they are stored.
bool station_manager_relay_pending_mark_due(station_manager *sm, int64_t id, int64_t heard_ms) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    return sm_update_i64_id(sm, "UPDATE relay_pending SET heard_ms=?2 WHERE id=?1;", id,
                            heard_ms ? heard_ms + sm->wall_offset_ms : 0) > 0;
}

// Deferred rows are looked up by the relaying peer, seeking rows below by their destination.
bool station_manager_relay_pending_has_deferred(station_manager *sm, uint16_t crc16, const char *peer) {
    if (!sm || !peer) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT 1 FROM relay_pending WHERE role=0 AND crc16=? AND peer_cs=? LIMIT 1;");
    if (!st) return false;
    st.i64(1, crc16);
    st.text(2, peer);
    return st.row();
}

bool station_manager_relay_pending_has_seeking(station_manager *sm, uint16_t crc16, const char *dest) {
    if (!sm || !dest) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT 1 FROM relay_pending WHERE role=2 AND crc16=? AND dest_cs=? LIMIT 1;");
    if (!st) return false;
    st.i64(1, crc16);
    st.text(2, dest);
    return st.row();
}

// Reports the checksum of the oldest seek for this destination. crc_out may be null and is left
// untouched when nothing is found.
bool station_manager_relay_pending_seeking_for(station_manager *sm, const char *dest, uint16_t *crc_out) {
    if (!sm || sm_blank(dest)) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm,
               "SELECT crc16 FROM relay_pending WHERE role=2 AND dest_cs=? ORDER BY created_ms ASC LIMIT 1;");
    if (!st) return false;
    st.text(1, dest);
    if (!st.row()) return false;
    if (crc_out) *crc_out = (uint16_t)st.col_i64(0);
    return true;
}

// Each requester appears once however many rows it has, in callsign order. Bad arguments and
// failures give 0, like an empty table.
int station_manager_relay_pending_held_requesters(station_manager *sm, char (*out)[16], int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT DISTINCT peer_cs FROM relay_pending WHERE role=1 ORDER BY peer_cs LIMIT ?;");
    if (!st) return 0;
    st.i64(1, n);
    int count = 0;
    while (count < n && st.row()) text_copy(out[count++], 16, st.col_text(0));
    return count;
}

// The newest matching row is removed and returned; row is not written when nothing was taken.
bool station_manager_relay_pending_take_seeking(station_manager *sm, uint16_t crc16, const char *dest,
                                                relay_pending_row *row) {
    if (!sm || !dest || !row) return false;
    platform_lock g(sm->lock);
    return take_one(
        sm, "WHERE r.role=2 AND r.crc16=?1 AND r.dest_cs=?2 ORDER BY r.id DESC LIMIT 1;",
        [&](sm_stmt &st) {
            st.i64(1, crc16);
            st.text(2, dest);
        },
        row);
}

bool station_manager_relay_pending_take_deferred(station_manager *sm, uint16_t crc16, const char *peer,
                                                 relay_pending_row *row) {
    if (!sm || !peer || !row) return false;
    platform_lock g(sm->lock);
    return take_one(
        sm, "WHERE r.role=0 AND r.crc16=?1 AND r.peer_cs=?2 ORDER BY r.id DESC LIMIT 1;",
        [&](sm_stmt &st) {
            st.i64(1, crc16);
            st.text(2, peer);
        },
        row);
}

// The row pointer decides the effect: with one the matching seek is deleted and handed over, with
// null the call only tells whether it exists.
bool station_manager_relay_pending_seeking_tx(station_manager *sm, uint16_t crc16, int64_t tx_id,
                                              relay_pending_row *row) {
    if (!sm || tx_id <= 0) return false;
    platform_lock g(sm->lock);
    const char *where = "WHERE r.role=2 AND r.crc16=?1 AND r.tx_id=?2 ORDER BY r.id DESC LIMIT 1;";
    auto bind = [&](sm_stmt &st) {
        st.i64(1, crc16);
        st.i64(2, tx_id);
    };
    if (row) return take_one(sm, where, bind, row);
    std::vector<relay_pending_row> found;
    return select_rows(sm, where, bind, &found) && !found.empty();
}

// Oldest first. Rows beyond n stay stored for a later call.
int station_manager_relay_pending_take_held_for(station_manager *sm, const char *peer,
                                                relay_pending_row *rows, int n) {
    if (!sm || !peer || !rows || n <= 0) return 0;
    platform_lock g(sm->lock);
    return take_many(
        sm, "WHERE r.role=1 AND r.peer_cs=?1 ORDER BY r.id ASC LIMIT ?2;",
        [&](sm_stmt &st) {
            st.text(1, peer);
            st.i64(2, n);
        },
        rows, n);
}

// Covers all three roles, and a deadline equal to now has already expired. A result of n can mean
// that more are waiting, so a caller that wants them all repeats the call.
int station_manager_relay_pending_take_expired(station_manager *sm, int64_t now_ms, relay_pending_row *rows,
                                               int n) {
    if (!sm || !rows || n <= 0) return 0;
    platform_lock g(sm->lock);
    return take_many(
        sm, "WHERE r.deadline_ms <= ?1 ORDER BY r.id ASC LIMIT ?2;",
        [&](sm_stmt &st) {
            // The column holds shifted times, so now is shifted as well: with offset 1000000 and
            // now 5000, rows up to 1005000 are taken.
            st.i64(1, now_ms + sm->wall_offset_ms);
            st.i64(2, n);
        },
        rows, n);
}

namespace {
// The oldest due seeking row whose destination is not among the names (only: is among them).
// Taken, or with peek only read.
bool seek_filtered(station_manager *sm, int64_t now_ms, int64_t base_ms, int64_t created_before_ms,
                   const char (*names)[16], int count, bool only, bool unrouted_only, relay_pending_row *row,
                   bool peek) {
    if (!sm || !row) return false;
    const int used = names ? std::min(std::max(count, 0), SKIP_SLOTS) : 0;
    if (only && used == 0) return false;
    platform_lock g(sm->lock);
    // A missing destination is compared as an empty string, because a null would make the skip
    // comparisons null and drop the row. With unrouted_only, rows that already name a peer are
    // left out.
    std::string where = std::string("WHERE r.role=2 AND ") + DUE + " AND " +
                        list_match("COALESCE(r.dest_cs,'')", ":s", only) + (unrouted_only ? " AND r.peer_cs=''" : "") +
                        " ORDER BY r.created_ms ASC LIMIT 1;";
    times t{now_ms, base_ms, created_before_ms, 0};
    // Unused name slots cannot be empty, since an empty string would match rows without a
    // destination.
    const char *unused = "\x01";
    auto bind = [&](sm_stmt &st) {
        bind_times(sm, st, t);
        const char *slots[SKIP_SLOTS] = {":s1", ":s2", ":s3", ":s4"};
        for (int i = 0; i < SKIP_SLOTS; ++i) {
            char slot[16];
            text_copy(slot, sizeof slot, i < used ? names[i] : unused);
            st.named_text(slots[i], slot);
        }
    };
    return peek ? first_one(sm, where, bind, row) : take_one(sm, where, bind, row);
}

bool take_seek_filtered(station_manager *sm, int64_t now_ms, int64_t base_ms, int64_t created_before_ms,
                        const char (*names)[16], int count, bool only, bool unrouted_only, relay_pending_row *row) {
    return seek_filtered(sm, now_ms, base_ms, created_before_ms, names, count, only, unrouted_only, row, false);
}
}  // namespace

// Leaves the row stored, so repeated calls return the same one until it changes or is removed, for
// instance by its id through station_manager_relay_pending_take_id.
bool station_manager_relay_pending_first_seek(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                              int64_t created_before_ms, const char (*names)[16], int count,
                                              bool only, bool unrouted_only, relay_pending_row *row) {
    return seek_filtered(sm, now_ms, base_ms, created_before_ms, names, count, only, unrouted_only, row, true);
}

// The reading counterpart of station_manager_relay_pending_take_deferred_filtered, with the same
// choice of row.
bool station_manager_relay_pending_first_deferred(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                  int64_t created_before_ms, int64_t window_s, bool heard_here,
                                                  const int64_t *ids, int id_count, bool only,
                                                  relay_pending_row *row) {
    return deferred_due(sm, now_ms, base_ms, created_before_ms, window_s, heard_here, row, ids, id_count, only,
                        true);
}

// True for only one of several callers that try the same id, because the delete and the change
// count are read under one lock.
bool station_manager_relay_pending_take_id(station_manager *sm, int64_t id) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    return delete_id(sm, id) && sqlite3_changes(sm->db) > 0;
}

// An empty list skips nothing. Destinations after the fourth entry are not skipped.
bool station_manager_relay_pending_take_seek_skip(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                  int64_t created_before_ms, const char (*skip)[16],
                                                  int skip_count, bool unrouted_only,
                                                  relay_pending_row *row) {
    return take_seek_filtered(sm, now_ms, base_ms, created_before_ms, skip, skip_count, false, unrouted_only, row);
}

// An empty list selects nothing, unlike the skip form.
bool station_manager_relay_pending_take_seek_only(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                  int64_t created_before_ms, const char (*only)[16],
                                                  int only_count, bool unrouted_only, relay_pending_row *row) {
    return take_seek_filtered(sm, now_ms, base_ms, created_before_ms, only, only_count, true, unrouted_only, row);
}

bool station_manager_relay_pending_take_seek(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                             int64_t created_before_ms, relay_pending_row *row) {
    return station_manager_relay_pending_take_seek_skip(sm, now_ms, base_ms, created_before_ms, nullptr, 0,
                                                        false, row);
}

// Retry and reask split the due deferred rows between them: this one takes those whose destination
// was heard here within window_s seconds, the other those whose destination was not.
bool station_manager_relay_pending_take_deferred_retry(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                       int64_t created_before_ms, int64_t window_s,
                                                       relay_pending_row *row) {
    return take_deferred_due(sm, now_ms, base_ms, created_before_ms, window_s, true, row);
}

bool station_manager_relay_pending_take_deferred_reask(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                       int64_t created_before_ms, int64_t window_s,
                                                       relay_pending_row *row) {
    return take_deferred_due(sm, now_ms, base_ms, created_before_ms, window_s, false, row);
}

// The general form: heard_here picks the side, and the ids narrow the choice or exclude rows from
// it.
bool station_manager_relay_pending_take_deferred_filtered(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                                          int64_t created_before_ms, int64_t window_s,
                                                          bool heard_here, const int64_t *ids, int id_count,
                                                          bool only, relay_pending_row *row) {
    return take_deferred_due(sm, now_ms, base_ms, created_before_ms, window_s, heard_here, row, ids, id_count,
                             only);
}

// The role has to match too, so an id that now belongs to a row of another role gives false.
bool station_manager_relay_pending_has_id(station_manager *sm, int64_t id, int32_t role) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT 1 FROM relay_pending WHERE id=? AND role=?;");
    if (!st) return false;
    st.i64(1, id);
    st.i64(2, role);
    return st.row();
}

bool station_manager_relay_pending_summary(station_manager *sm, int64_t now_ms, int64_t base_ms,
                                          int64_t created_before_ms, relay_pending_summary *out) {
    if (!sm || !out) return false;
    *out = relay_pending_summary{};
    platform_lock g(sm->lock);
    // One pass over the table, no grouping; CASE conditions stop at the first false term, so the
    // due test runs only for rows of the roles that count it.
    sm_stmt st(sm, (std::string("SELECT COUNT(*), SUM(role=0), SUM(role=1), SUM(role=2), MIN(deadline_ms), "
                                "SUM(CASE WHEN role=0 AND tx_id>0 AND COALESCE(dest_cs,'')<>'' AND ") +
                    DUE + " THEN 1 ELSE 0 END), SUM(CASE WHEN role=2 AND " + DUE +
                    " THEN 1 ELSE 0 END) FROM relay_pending r;")
                       .c_str());
    if (!st) return false;
    bind_times(sm, st, times{now_ms, base_ms, created_before_ms, 0});
    // An aggregate without grouping returns one row even for an empty table, so no row here means
    // failure.
    if (!st.row()) return false;
    // With no rows the sums and the minimum are null. Returning now leaves the cleared summary in
    // place; otherwise first_deadline_ms would become 0 minus the offset.
    if (st.col_i64(0) == 0) return true;
    out->deferred = int(st.col_i64(1));
    out->held = int(st.col_i64(2));
    out->seeking = int(st.col_i64(3));
    out->first_deadline_ms = st.col_i64(4) - sm->wall_offset_ms;
    out->deferred_due = int(st.col_i64(5));
    out->seeking_due = int(st.col_i64(6));
    return true;
}

// Like station_manager_relay_pending_held_requesters, but limited to requesters heard here within
// window_s seconds.
int station_manager_relay_pending_held_requesters_heard(station_manager *sm, int64_t window_s, char (*out)[16],
                                                        int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm,
               "SELECT DISTINCT r.peer_cs FROM relay_pending r WHERE r.role=1 AND EXISTS(SELECT 1 FROM stations s "
               "WHERE s.callsign = r.peer_cs AND s.last_heard >= :wall_s - :window AND "
               "heard_counts(s.heard_group, s.dial_hz)) ORDER BY r.peer_cs LIMIT :n;");
    if (!st) return 0;
    // This query uses only the wall time and the window, so the backoff values are left at 0.
    bind_times(sm, st, times{0, 0, 0, window_s});
    st.named_i64(":n", n);
    int count = 0;
    while (count < n && st.row()) text_copy(out[count++], 16, st.col_text(0));
    return count;
}

// Marks rows for a destination just heard that are still in their backoff. With base 60000 and
// status 1, a row created at 100000 would wait until 220000; a hearing at 150000 ends that wait
// early. Rows whose backoff is over, whose hearing is spent, or that have a hearing that still
// counts are not touched.
int station_manager_relay_pending_dest_heard(station_manager *sm, const char *dest, int64_t now_ms,
                                             int64_t base_ms, relay_pending_row *rows, int n) {
    if (!sm || sm_blank(dest) || !rows || n <= 0) return 0;
    platform_lock g(sm->lock);
    const char *where =
        "WHERE r.role IN (0,2) AND r.dest_cs=:dest AND "
        "(r.created_ms - :off) + (:base << MAX(0, MIN(r.status, 5))) > :now AND r.heard_spent=0 AND "
        "NOT (r.heard_ms <> 0 AND heard_counts_ms(r.heard_ms - :off)) ORDER BY r.created_ms ASC LIMIT :n;";
    times t{now_ms, base_ms, 0, 0};
    return mark_heard_of(sm, where, t, ":dest", dest, now_ms, rows, n);
}

// Another station was heard that might carry a seek, so the row's destination must differ from it
// and must not itself be heard here within the window.
int station_manager_relay_pending_candidate_heard(station_manager *sm, const char *candidate, int64_t now_ms,
                                                  int64_t quiet_ms, int64_t window_s, relay_pending_row *rows,
                                                  int n) {
    if (!sm || sm_blank(candidate) || !rows || n <= 0) return 0;
    platform_lock g(sm->lock);
    const std::string where =
        std::string(
            "WHERE r.role=2 AND r.tx_id>0 AND COALESCE(r.dest_cs,'')<>'' AND r.dest_cs<>:cand AND "
            "(r.created_ms - :off) <= :now - :before AND r.heard_spent=0 AND "
            "NOT (r.heard_ms <> 0 AND heard_counts_ms(r.heard_ms - :off)) AND NOT ") +
        DEST_HEARD + " ORDER BY r.created_ms ASC LIMIT :n;";
    // quiet_ms travels as :before. At now 500000 with a quiet span of 60000, only rows created at
    // 440000 or earlier qualify.
    times t{now_ms, 0, quiet_ms, window_s};
    return mark_heard_of(sm, where, t, ":cand", candidate, now_ms, rows, n);
}

// Marks deferred rows handed to this very peer. They must still have status 0 and a destination
// not heard here within the window; rows with a hearing that still counts are left as they are.
int station_manager_relay_pending_carrier_heard(station_manager *sm, const char *peer, int64_t now_ms,
                                                int64_t window_s, relay_pending_row *rows, int n) {
    if (!sm || sm_blank(peer) || !rows || n <= 0) return 0;
    platform_lock g(sm->lock);
    std::string where =
        std::string(
            "WHERE r.role=0 AND r.peer_cs=:peer AND r.status=0 AND r.tx_id>0 AND "
            "COALESCE(r.dest_cs,'')<>'' AND NOT (r.heard_ms <> 0 AND heard_counts_ms(r.heard_ms - :off)) "
            "AND NOT ") +
        DEST_HEARD + " ORDER BY r.created_ms ASC LIMIT :n;";
    times t{now_ms, 0, 0, window_s};
    return mark_heard_of(sm, where, t, ":peer", peer, now_ms, rows, n);
}

// Newest id first. Here a failed read gives -1, so a caller can tell it from an empty table.
int station_manager_list_relay_pending(station_manager *sm, relay_pending_row *rows, int n) {
    if (!sm || !rows || n <= 0) return -1;
    n = std::min(n, LIST_MAX);
    platform_lock g(sm->lock);
    std::vector<relay_pending_row> found;
    if (!select_rows(
            sm, "ORDER BY r.id DESC LIMIT ?1;", [&](sm_stmt &st) { st.i64(1, n); }, &found))
        return -1;
    int count = std::min((int)found.size(), n);
    std::copy(found.begin(), found.begin() + count, rows);
    return count;
}

// Removes the deferred and seeking rows of one outbox item and returns how many went. Held rows
// belong to requesters and stay. Ids of zero or less are refused because rows without an item
// store 0. The caller holds the lock.
int sm_relay_pending_drop_own_locked(station_manager *sm, int64_t tx_id) {
    if (tx_id <= 0) return 0;
    sm_stmt st(sm, "DELETE FROM relay_pending WHERE tx_id=? AND role IN (0,2);");
    if (!st) return 0;
    st.i64(1, tx_id);
    return st.done() ? sqlite3_changes(sm->db) : 0;
}

int station_manager_relay_pending_drop_own(station_manager *sm, int64_t tx_id) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    return sm_relay_pending_drop_own_locked(sm, tx_id);
}

// Stored rows are not rewritten, so a new offset changes how their times read: raising it by 1000
// makes each appear 1000 ms earlier on the monotonic clock. It has to be right before rows are
// stored or read.
void sm_relay_clock_offset_set(station_manager *sm, int64_t offset_ms) {
    if (!sm) return;
    platform_lock g(sm->lock);
    sm->wall_offset_ms = offset_ms;
}

int64_t sm_relay_clock_offset_get(station_manager *sm) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    return sm->wall_offset_ms;
}
