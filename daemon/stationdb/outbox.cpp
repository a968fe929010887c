/*
 * Reads and changes the rows of the outbox table: items are inserted, listed, moved between
 * states, edited, deleted and marked with who took them. State changes made through set_state or
 * sm_outbox_move_rows end in sm_outbox_emit_state, which logs the row and then lets its own line
 * follow, so that call comes after the row is written. Items can form a bundle, in which members
 * carry the head's id in bundle_of and follow the head through some state changes. Work on the
 * shared database handle runs under the manager's lock, and code already holding that lock calls
 * other locking functions here, so the lock must be re-enterable. Rows caught midway by a restart
 * go back to draft, and the last part keeps the send tick both per row and in settings.
 */
#include "common/zevra_constants.h"
#include "daemon/stationdb/outbox.h"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/frames/msg_time.h"
#include "daemon/stationdb/outbox_internal.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

// Indexed by the state number, so the order is fixed by what the table stores: 0 is draft, 2
// airing, 3 sent, 5 deferred. The SQL below uses these same numbers as literals, so a new state
// can only go at the end.
const char *const STATE_NAMES[] = {"draft",    "pending", "airing",    "sent",        "failed",
                                   "deferred", "expired", "deposited", "transferred", "held"};

// Caps the members read for one reached report; with the head that makes at most 65 items.
constexpr int REACHED_MAX_MEMBERS = 64;
constexpr size_t REACHED_ARENA_BLOCK = 512 * 1024;

// These texts are pasted between single quotes into SQL further down, so they must not contain a
// quote character.
const char *const ERR_AIRING_RECOVERED = "crashed-during-airing-recovered-to-draft";
const char *const ERR_PENDING_RECOVERED = "unaired-on-restart-recovered-to-draft";
const char *const ERR_DEPOSIT_RECOVERED = "mailserver-deposit-interrupted-recovered-to-draft";

// The states a bundle head passes on to its members, tested as one unbroken range of the enum.
// Inserting or reordering states inside that range changes what cascades.
bool cascades(int32_t state) { return state >= OUTBOX_AIRING && state <= OUTBOX_EXPIRED; }

// The item's kind, dst (cut to 23 characters), state and attempts for an event; defaults when
// the row cannot be read.
struct event_facts {
    // The -1 values mark a row that could not be read; emitters below turn a negative state into
    // an empty or "unknown" name.
    int32_t kind = -1;
    int32_t state = -1;
    int32_t attempts = -1;
    char dst[24] = "";
};

// Call with the lock held. The values are those of the row at this moment, so a caller that
// deletes the row must read first, and one that wants the new attempts count must read after its
// update.
event_facts read_facts(station_manager *sm, int64_t id) {
    event_facts f;
    sm_stmt st(sm->db, "SELECT kind, state, attempts, dst FROM outbox WHERE id=?;");
    if (!st) return f;
    st.i64(1, id);
    if (!st.row()) return f;
    f.kind = (int32_t)st.col_i64(0);
    f.state = (int32_t)st.col_i64(1);
    f.attempts = (int32_t)st.col_i64(2);
    text_copy(f.dst, sizeof f.dst, st.col_text(3));
    return f;
}

// Who a sent item was for: the first To address of a mail once the mail codec can read it, else
// dst cut to 10 characters (empty for a reserved address).
void item_addressee(const outbox_item &it, char *out, size_t cap) {
    out[0] = '\0';
    // An empty result can never match a callsign, so such an item is later treated as taken by a
    // custodian and not as delivered.
    if (!it.dst || it.dst[0] == '0') return;
    char cut[11];
    text_copy(cut, sizeof cut, it.dst);
    text_copy(out, cap, cut);
}

// Overwrites all three custody columns together, so an old via never stays beside a new delivered
// flag. Null texts are stored as empty strings. SQLite counts a matched row as changed even when
// the values are the same, so repeating a call still returns true; false means no such row or a
// database error.
bool write_custody(station_manager *sm, int64_t id, int32_t delivered, const char *via,
                   const char *via_role) {
    sm_stmt st(sm->db, "UPDATE outbox SET delivered=?2, via=?3, via_role=?4 WHERE id=?1;");
    if (!st) return false;
    st.i64(1, id);
    st.i64(2, delivered ? 1 : 0);
    st.text(3, via ? via : "");
    st.text(4, via_role ? via_role : "");
    return st.done() && sqlite3_changes(sm->db) > 0;
}

}  // namespace

// The bounds check matters because the number comes from the database or from a caller: -1 or 10
// gives "unknown" instead of reading outside the table.
const char *sm_outbox_state_name(int32_t state) {
    if (state < 0 || state >= (int32_t)(sizeof STATE_NAMES / sizeof STATE_NAMES[0])) return "unknown";
    return STATE_NAMES[state];
}

// The column order is a contract with outbox_hydrate, which reads by position 0 to 22; add new
// columns at the end and in both places. The text ends without a space, so what callers append has
// to start with one.
const char *const OUTBOX_ITEM_COLUMNS =
    "SELECT id, client_msg_id, dst, cap_rate, body, state, created_ms, updated_ms, attempts, error, kind, "
    "is_relay, origin_member, origin_id, xfer_member, pickup_delivery, via, via_role, delivered, cms_copy, "
    "tick, author, transport "
    "FROM outbox";

// Needs a statement standing on a row of OUTBOX_ITEM_COLUMNS. Texts and body are copied into the
// arena, so the item stays usable after the statement moves on but only until the arena is reset
// or destroyed.
void outbox_hydrate(sqlite3_stmt *st, arena *a, outbox_item *it) {
    *it = outbox_item{};
    // Columns read through this are never null in the item. client_msg_id and error bypass it, so
    // readers of those two must be ready for null.
    auto text_or_empty = [&](int c) {
        const char *t = sm_dup_text(a, st, c);
        return t ? t : "";
    };
    it->id = sqlite3_column_int64(st, 0);
    it->client_msg_id = sm_dup_text(a, st, 1);
    it->dst = text_or_empty(2);
    it->cap_rate = (int32_t)sqlite3_column_int64(st, 3);
    it->body = sm_dup_blob(a, st, 4, &it->body_len);
    it->state = (int32_t)sqlite3_column_int64(st, 5);
    it->created_ms = sqlite3_column_int64(st, 6);
    it->updated_ms = sqlite3_column_int64(st, 7);
    it->attempts = (int32_t)sqlite3_column_int64(st, 8);
    it->error = sm_dup_text(a, st, 9);
    it->kind = (int32_t)sqlite3_column_int64(st, 10);
    it->is_relay = (int32_t)sqlite3_column_int64(st, 11);
    it->origin_member = text_or_empty(12);
    it->origin_id = sqlite3_column_int64(st, 13);
    it->xfer_member = text_or_empty(14);
    it->pickup_delivery = (int32_t)sqlite3_column_int64(st, 15);
    it->via = text_or_empty(16);
    it->via_role = text_or_empty(17);
    it->delivered = (int32_t)sqlite3_column_int64(st, 18);
    it->cms_copy = (int32_t)sqlite3_column_int64(st, 19);
    it->tick = (int32_t)sqlite3_column_int64(st, 20);
    it->author = text_or_empty(21);
    it->transport = text_or_empty(22);
}

// Call with the lock held and after the change is stored. The state and error logged are the
// caller's, while the kind is read from the row.
void sm_outbox_emit_state(station_manager *sm, int64_t id, int32_t state, const char *error) {
    event_facts f = read_facts(sm, id);
    const log_kv kv[] = {
        log_kv_i64("id", id),
        log_kv_i32("state", state),
        log_kv_str("name", sm_outbox_state_name(state)),
        log_kv_str("error", error ? error : ""),
        log_kv_i32("pkind", f.kind),
    };
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "outbox_state", kv, 5);
    sm_own_line_follow_locked(sm, id);
}

// Logs a change that is not a state change. Unlike sm_outbox_emit_state it does not make the own
// line follow, so a caller that needs this does it separately, as bump_attempts does.
void sm_outbox_emit_flag_locked(station_manager *sm, int64_t id, const char *flag, const char *value) {
    event_facts f = read_facts(sm, id);
    const log_kv kv[] = {
        log_kv_i64("id", id),
        log_kv_str("flag", flag),
        log_kv_str("value", value ? value : ""),
        log_kv_str("dst", f.dst),
        log_kv_i32("pkind", f.kind),
        log_kv_str("name", f.state < 0 ? "" : sm_outbox_state_name(f.state)),
        log_kv_i32("attempts", f.attempts),
    };
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "outbox_flag", kv, 7);
}

// Applies one UPDATE to all rows matching a condition, then reports each of them; returns the
// number of rows changed, 0 also on failure. The where and set texts go into the SQL unescaped, so
// they must be fixed text, with values supplied through bind.
int sm_outbox_move_rows(station_manager *sm, const char *where, const char *set,
                        const std::function<void(sm_stmt &)> &bind) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    // The ids are collected before the update because the set text may change the very column the
    // condition tests. After moving state 1 to 0, for example, "state IN (1,2)" would no longer
    // find the rows to report.
    std::vector<int64_t> ids;
    {
        sm_stmt st(sm->db, (std::string("SELECT id FROM outbox WHERE ") + where + " ORDER BY id;").c_str());
        if (!st) return 0;
        bind(st);
        while (st.row()) ids.push_back(st.col_i64(0));
    }
    if (ids.empty()) return 0;
    sm_stmt st(sm->db,
               (std::string("UPDATE outbox SET ") + set + ", updated_ms=:now WHERE " + where + ";").c_str());
    if (!st) return 0;
    // The same binder runs on both statements, so it may only bind parameters that occur in both,
    // which means those of the where text.
    bind(st);
    // Bound by name so that it does not depend on how many parameters the caller's texts use.
    st.named_i64(":now", platform_wall_ms());
    if (!st.done()) return 0;
    int moved = sqlite3_changes(sm->db);
    for (int64_t id : ids) {
        // State and error are read back per row because the set text can compute a different value
        // for each one, as the restart recovery does with its CASE.
        sm_stmt e(sm->db, "SELECT state, error FROM outbox WHERE id=?;");
        if (!e) continue;
        e.i64(1, id);
        if (!e.row()) continue;
        std::string err = e.col_text(1);
        sm_outbox_emit_state(sm, id, (int32_t)e.col_i64(0), err.c_str());
    }
    return moved;
}

int64_t station_manager_outbox_add(station_manager *sm, const char *client_msg_id, const char *dst,
                                   int32_t cap_rate, const uint8_t *body, size_t body_len, int32_t state,
                                   int32_t kind) {
    return station_manager_outbox_add_by(sm, client_msg_id, dst, cap_rate, body, body_len, state, kind, nullptr);
}

// Sums the bytes an author holds in drafts and notes, leaving out one row of each by id. With
// drafts of 100 and 50 bytes and a note of 30, excluding the 50-byte draft gives 130. Returns -1
// on failure, which callers must not take for a size.
int64_t station_manager_author_kept_bytes(station_manager *sm, const char *author, int64_t except_draft,
                                          int64_t except_note) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    // The note body is cast to BLOB because length() on text counts characters: a two-byte UTF-8
    // letter would otherwise count as 1.
    sm_stmt st(sm->db,
               "SELECT (SELECT coalesce(sum(length(body)),0) FROM outbox WHERE state=0 AND author=?1 AND id<>?2)"
               " + (SELECT coalesce(sum(length(CAST(body AS BLOB))),0) FROM notes WHERE author=?1 AND id<>?3);");
    if (!st) return -1;
    st.text(1, author ? author : "");
    st.i64(2, except_draft);
    st.i64(3, except_note);
    return st.row() ? st.col_i64(0) : -1;
}

// Returns the new row id, or -1 for an empty body or a database failure. A null author or dst is
// stored as an empty string. No state event is emitted here.
int64_t station_manager_outbox_add_by(station_manager *sm, const char *client_msg_id, const char *dst,
                                      int32_t cap_rate, const uint8_t *body, size_t body_len, int32_t state,
                                      int32_t kind, const char *author) {
    if (!sm || !body || body_len == 0) return -1;
    platform_lock g(sm->lock);
    int64_t now = platform_wall_ms();
    // A text item takes the time that sm_arrival_place_locked gives back for now; this one value
    // fills both created_ms and updated_ms.
    if (kind == OUTBOX_KIND_TEXT) now = sm_arrival_place_locked(sm, now);
    // Kept prepared: every send handed in writes its row here.
    sm_stmt st(sm,
               "INSERT INTO outbox(client_msg_id,dst,cap_rate,body,state,created_ms,updated_ms,kind,author) "
               "VALUES(?1,?2,?3,?4,?5,?6,?6,?7,?8);");
    if (!st) return -1;
    st.text_or_null(1, client_msg_id);
    st.text(2, dst ? dst : "");
    st.i64(3, cap_rate);
    st.blob(4, body, body_len);
    st.i64(5, state);
    st.i64(6, now);
    st.i64(7, kind);
    st.text(8, author ? author : "");
    if (!st.done()) return -1;
    // Must be read before the lock is released, since another insert on the same connection would
    // replace the value.
    return sqlite3_last_insert_rowid(sm->db);
}

// The output is cleared first, so it holds an empty string whenever false comes back. False means
// the row could not be read; an existing row with no author gives true and an empty string.
bool station_manager_outbox_author(station_manager *sm, int64_t id, char *out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT author FROM outbox WHERE id=?1;");
    if (!st) return false;
    st.i64(1, id);
    if (!st.row()) return false;
    if (out && size) text_copy(out, size, st.col_text(0));
    return true;
}

bool station_manager_outbox_set_author(station_manager *sm, int64_t id, const char *author) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE outbox SET author=?2 WHERE id=?1;");
    if (!st) return false;
    st.i64(1, id);
    st.text(2, author ? author : "");
    return st.done() && sqlite3_changes(sm->db) > 0;
}

bool station_manager_outbox_set_transport(station_manager *sm, int64_t id, const char *transport) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE outbox SET transport=?2 WHERE id=?1;");
    if (!st) return false;
    st.i64(1, id);
    st.text(2, transport ? transport : "");
    return st.done() && sqlite3_changes(sm->db) > 0;
}

// Three results: 1 with the item filled, 0 when no row has the id, -1 for bad arguments or a
// database error. That is why the raw step code is checked instead of using row().
int station_manager_outbox_get(station_manager *sm, int64_t id, arena *a, outbox_item *item) {
    if (!sm || !a || !item) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm, (std::string(OUTBOX_ITEM_COLUMNS) + " WHERE id=?;").c_str());
    if (!st) return -1;
    st.i64(1, id);
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    outbox_hydrate(st.get(), a, item);
    return 1;
}

// Lists newest first by id; a negative state selects all states. A limit of 0 or less, or one
// above capacity, becomes capacity, so the array is never overrun: limit 50 with capacity 20 reads
// at most 20.
int station_manager_outbox_list(station_manager *sm, int32_t state, int limit, arena *a, outbox_item *items,
                                int capacity) {
    if (!sm || !a || !items || capacity <= 0) return -1;
    if (limit <= 0 || limit > capacity) limit = capacity;
    platform_lock g(sm->lock);
    // The "?1 < 0" condition is true for every row when state is negative, and it keeps parameter
    // 1 in use so that the same two bindings fit both forms.
    sm_stmt st(sm->db, (std::string(OUTBOX_ITEM_COLUMNS) + (state < 0 ? " WHERE ?1 < 0" : " WHERE state=?1") +
                        " ORDER BY id DESC LIMIT ?2;")
                           .c_str());
    if (!st) return -1;
    st.i64(1, state);
    st.i64(2, limit);
    int n = 0, rc;
    while (n < limit && (rc = st.step()) == SQLITE_ROW) outbox_hydrate(st.get(), a, &items[n++]);
    return n;
}

int station_manager_outbox_count(station_manager *sm, int32_t state) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               state < 0 ? "SELECT COUNT(*) FROM outbox;" : "SELECT COUNT(*) FROM outbox WHERE state=?;");
    if (!st) return 0;
    // The statement without a state filter has no parameter to bind.
    if (state >= 0) st.i64(1, state);
    return st.row() ? (int)st.col_i64(0) : 0;
}

bool station_manager_outbox_exists(station_manager *sm, int64_t id) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT 1 FROM outbox WHERE id=?;");
    if (!st) return false;
    st.i64(1, id);
    return st.row();
}

// Finds the newest of the station's own rows with a byte-identical body, skipping relays, rows
// with an origin_member and pickup deliveries. Returns 0 for no match as well as for failure.
int64_t station_manager_outbox_find_payload(station_manager *sm, const uint8_t *body, size_t body_len) {
    if (!sm || !body || body_len == 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT id FROM outbox WHERE body=?1 AND is_relay=0 AND origin_member='' AND pickup_delivery=0 "
        "ORDER BY id DESC LIMIT 1;");
    if (!st) return 0;
    st.blob(1, body, body_len);
    return st.row() ? st.col_i64(0) : 0;
}

// Walks, oldest first, the non-relay items to dst that are airing, sent or have been attempted at
// least once, so a draft with attempts of 1 is included. Callsign case is ignored. On a read error
// the result is -1 although fn may already have seen some rows.
int station_manager_outbox_sent_to(station_manager *sm, const char *dst, int64_t since_ms, outbox_sent_fn fn,
                                   void *user) {
    if (!sm || !dst || !fn) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT id, kind, body, updated_ms FROM outbox WHERE dst=?1 COLLATE NOCASE AND is_relay=0 AND "
               "updated_ms>=?2 AND (state IN (2,3) OR attempts>0) ORDER BY id ASC;");
    if (!st) return -1;
    st.text(1, dst);
    st.i64(2, since_ms);
    int n = 0, rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        // The callback runs under the lock and should stay short. The body pointer belongs to the
        // statement and dies at the next step, so fn has to copy what it wants to keep.
        fn(user, st.col_i64(0), (int32_t)st.col_i64(1), (const uint8_t *)st.col_blob(2), st.col_bytes(2),
           st.col_i64(3));
        ++n;
    }
    return rc == SQLITE_DONE ? n : -1;
}

// Bundle members are left out, so a head airing with three members counts as 1. A failed query
// gives -1, which keeps it apart from "nothing airing"; a null manager gives 0.
int station_manager_outbox_airing_count(station_manager *sm) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT COUNT(*) FROM outbox WHERE state=2 AND dst<>'' AND is_relay=0 AND bundle_of=0;");
    return st && st.row() ? int(st.col_i64(0)) : -1;
}

// Airing items last updated at or before before_ms, longest waiting first. A row that
// relay_pending still refers to through tx_id is left out, however old it is.
int station_manager_outbox_list_airing_stale(station_manager *sm, int64_t before_ms, outbox_stale_entry *out,
                                             int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm,
        "SELECT o.id, o.dst FROM outbox o WHERE o.state=2 AND o.updated_ms<=?1 AND o.dst<>'' AND "
        "o.is_relay=0 AND o.bundle_of=0 AND NOT EXISTS(SELECT 1 FROM relay_pending r WHERE r.tx_id=o.id) "
        "ORDER BY o.updated_ms ASC LIMIT ?2;");
    if (!st) return 0;
    st.i64(1, before_ms);
    st.i64(2, n);
    int count = 0;
    while (count < n && st.row()) {
        out[count].id = st.col_i64(0);
        text_copy(out[count].dst, sizeof out[count].dst, st.col_text(1));
        ++count;
    }
    return count;
}

// Changes one item and, for the cascading states, its unfinished bundle members in the same
// savepoint: either all rows change or the call returns false. An unknown id also returns false.
bool station_manager_outbox_set_state(station_manager *sm, int64_t id, int32_t state, const char *error) {
    if (!sm) return false;
    int64_t now = platform_wall_ms();
    platform_lock g(sm->lock);
    // A blank error becomes null, so the stored column and the comparison below treat empty and
    // missing alike.
    const char *err = sm_blank(error) ? nullptr : error;
    const bool cascade = cascades(state);
    // Without its savepoint a cascade could not be undone as one piece: the change is refused.
    std::optional<sm_savepoint> txn;
    if (cascade) {
        txn.emplace(sm->db, "obx_cascade");
        if (!*txn) return false;
    }
    {
        // The CASE tests see the old row, because SQLite evaluates all right-hand sides before
        // assigning. Custody therefore survives only a repeat of the same state and error; any
        // real change clears it. IS is used since = would not match two null errors. Attempts goes
        // up by one when the new state is airing.
        sm_stmt st(sm->db,
                   "UPDATE outbox SET "
                   "via=CASE WHEN state=?2 AND error IS ?4 THEN via ELSE '' END, "
                   "via_role=CASE WHEN state=?2 AND error IS ?4 THEN via_role ELSE '' END, "
                   "delivered=CASE WHEN state=?2 AND error IS ?4 THEN delivered ELSE 0 END, "
                   "state=?2, updated_ms=?3, error=?4, attempts=attempts+?5 WHERE id=?1;");
        if (!st) return false;
        st.i64(1, id);
        st.i64(2, state);
        st.i64(3, now);
        st.text_or_null(4, err);
        st.i64(5, state == OUTBOX_AIRING ? 1 : 0);
        if (!st.done() || sqlite3_changes(sm->db) == 0) return false;
    }
    std::vector<int64_t> members;
    if (cascade) {
        {
            // Only members that are pending, airing or deferred follow the head; one already sent
            // or failed keeps its own outcome.
            sm_stmt st(sm->db, "SELECT id FROM outbox WHERE bundle_of=?1 AND state IN (1,2,5);");
            if (!st) return false;
            st.i64(1, id);
            members.reserve(16);
            while (st.row()) members.push_back(st.col_i64(0));
        }
        if (!members.empty()) {
            // By id: an update that selects on the state it changes would take a second pass.
            sm_stmt st(
                sm->db,
                "UPDATE outbox SET state=?2, updated_ms=?3, error=?4, via='', via_role='', delivered=0 "
                "WHERE id=?1;");
            if (!st) return false;
            // Bindings survive sqlite3_reset, so these three are set once and only the id changes
            // in the loop. Members do not get an attempt counted here.
            st.i64(2, state);
            st.i64(3, now);
            st.text_or_null(4, err);
            for (int64_t m : members) {
                st.i64(1, m);
                if (!st.done()) return false;
                sqlite3_reset(st.get());
            }
        }
        if (!txn->commit()) return false;
    }
    // Reported only after the commit, so the log does not announce a change that was rolled back.
    // The head comes first, then its members.
    sm_outbox_emit_state(sm, id, state, err);
    for (int64_t m : members) sm_outbox_emit_state(sm, m, state, err);
    return true;
}

// Only drafts and pending items can be edited; for others no row matches and the result is false.
// A null dst or an empty body leaves that column as it is, while an empty dst string does replace
// the old one.
bool station_manager_outbox_edit(station_manager *sm, int64_t id, const char *dst, const uint8_t *body,
                                 size_t body_len) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    // Has to run before the update, while the row still holds the old body.
    if (body && body_len > 0) sm_own_line_keep_body_locked(sm, id);
    sm_stmt st(sm->db,
               "UPDATE outbox SET dst=COALESCE(?2,dst), body=COALESCE(?3,body), updated_ms=?4 "
               "WHERE id=?1 AND state IN (0,1);");
    if (!st) return false;
    st.i64(1, id);
    // A parameter left unbound is NULL in SQLite, which makes COALESCE fall back to the stored
    // column.
    if (dst) st.text(2, dst);
    if (body && body_len > 0) st.blob(3, body, body_len);
    st.i64(4, platform_wall_ms());
    return st.done() && sqlite3_changes(sm->db) > 0;
}

// An airing item is refused by the condition in the DELETE itself. Facts and body are taken
// beforehand because the row is gone afterwards; detaching, logging and dropping pending relays
// happen only once the delete has succeeded.
bool station_manager_outbox_delete(station_manager *sm, int64_t id) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    event_facts f = read_facts(sm, id);
    sm_own_line_keep_body_locked(sm, id);
    {
        sm_stmt st(sm->db, "DELETE FROM outbox WHERE id=? AND state != 2;");
        if (!st) return false;
        st.i64(1, id);
        if (!st.done() || sqlite3_changes(sm->db) == 0) return false;
    }
    sm_own_line_detach_locked(sm, id);
    const log_kv kv[] = {
        log_kv_i64("id", id),
        log_kv_str("dst", f.dst),
        log_kv_i32("pkind", f.kind),
        log_kv_str("name", sm_outbox_state_name(f.state)),
    };
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "outbox_deleted", kv, 4);
    sm_relay_pending_drop_own_locked(sm, id);
    return true;
}

// Counts an attempt without touching the state, next to the one set_state adds on entering airing.
// The logged count is read back after the update, so it is the new value.
bool station_manager_outbox_bump_attempts(station_manager *sm, int64_t id) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    {
        sm_stmt st(sm->db, "UPDATE outbox SET attempts=attempts+1, updated_ms=?2 WHERE id=?1;");
        if (!st) return false;
        st.i64(1, id);
        st.i64(2, platform_wall_ms());
        if (!st.done() || sqlite3_changes(sm->db) == 0) return false;
    }
    char count[24];
    std::snprintf(count, sizeof count, "%d", (int)read_facts(sm, id).attempts);
    sm_outbox_emit_flag_locked(sm, id, "attempt", count);
    sm_own_line_follow_locked(sm, id);
    return true;
}

bool station_manager_outbox_set_relay(station_manager *sm, int64_t id) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    if (sm_update_id(sm, "UPDATE outbox SET is_relay=1 WHERE id=?;", id) <= 0) return false;
    sm_outbox_emit_flag_locked(sm, id, "relay", "1");
    return true;
}

// A head_id of 0 takes the item out of its bundle, as the airing queries read bundle_of=0 as not
// being a member.
bool station_manager_outbox_set_bundle_of(station_manager *sm, int64_t id, int64_t head_id) {
    if (!sm || id <= 0 || head_id < 0) return false;
    return sm_update_i64_id(sm, "UPDATE outbox SET bundle_of=?2 WHERE id=?1;", id, head_id) > 0;
}

// Accepts -1 or a 16-bit value. The getter also returns -1 when it cannot read the row, so -1 must
// not be compared as a real checksum.
bool station_manager_outbox_note_aired(station_manager *sm, int64_t id, int32_t crc16) {
    if (!sm || id < 1 || crc16 < -1 || crc16 > 65535) return false;
    return sm_update_i64_id(sm, "UPDATE outbox SET aired_crc16=?2 WHERE id=?1;", id, crc16) > 0;
}

int32_t station_manager_outbox_aired_crc16(station_manager *sm, int64_t id) {
    if (!sm || id <= 0) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT aired_crc16 FROM outbox WHERE id=?;");
    if (!st) return -1;
    st.i64(1, id);
    return st.row() ? (int32_t)st.col_i64(0) : -1;
}

bool station_manager_outbox_set_custody(station_manager *sm, int64_t id, int32_t delivered, const char *via,
                                        const char *via_role) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    return write_custody(sm, id, delivered, via, via_role);
}

// Records how far an item got and returns how many rows were marked. With a blank reached_cs only
// the item itself is marked delivered, and only if sent. Otherwise the head and its members are
// judged one by one: those addressed to reached_cs become delivered, the rest are noted as held by
// that station.
int station_manager_outbox_note_reached(station_manager *sm, int64_t id, const char *reached_cs,
                                        const char *custodian_role, const char *via, const char *via_role) {
    if (!sm || id <= 0) return 0;
    if (sm_blank(reached_cs)) {
        platform_lock g(sm->lock);
        sm_stmt st(sm->db, "SELECT 1 FROM outbox WHERE id=? AND state=3;");
        if (!st) return 0;
        st.i64(1, id);
        if (!st.row()) return 0;
        return write_custody(sm, id, 1, via, via_role) ? 1 : 0;
    }
    std::vector<int64_t> set{id};
    {
        // The lock is dropped after collecting the ids and taken again per item, so rows may
        // change in between; the loop therefore reads each item afresh and skips those gone or no
        // longer sent.
        platform_lock g(sm->lock);
        sm_stmt st(sm->db, "SELECT id FROM outbox WHERE bundle_of=?1 ORDER BY id ASC LIMIT ?2;");
        if (!st) return 0;
        st.i64(1, id);
        st.i64(2, REACHED_MAX_MEMBERS);
        while (st.row()) set.push_back(st.col_i64(0));
    }
    std::unique_ptr<arena, void (*)(arena *)> scratch(arena_create(REACHED_ARENA_BLOCK), arena_destroy);
    if (!scratch) return 0;
    int count = 0;
    for (int64_t item_id : set) {
        platform_lock g(sm->lock);
        // Reusing the arena for each item keeps up to 65 bodies from piling up in memory.
        arena_reset(scratch.get());
        outbox_item it;
        if (station_manager_outbox_get(sm, item_id, scratch.get(), &it) != 1 || it.state != OUTBOX_SENT)
            continue;
        char addressee[32];
        item_addressee(it, addressee, sizeof addressee);
        bool reached = addressee[0] && strcasecmp(addressee, reached_cs) == 0;
        // If reached_cs is STN1, an item to "stn1" gets delivered=1 with the given via, while one
        // to STN2 gets delivered=0 with via STN1 and the custodian's role.
        bool wrote = reached ? write_custody(sm, item_id, 1, via, via_role)
                             : write_custody(sm, item_id, 0, reached_cs, custodian_role);
        if (wrote) ++count;
    }
    return count;
}

// Takes every pending or airing row, including live ones, so it belongs before sending starts. The
// error CASE still sees the old state although the same update sets state to 0.
int station_manager_outbox_recover_airing_to_draft(station_manager *sm) {
    std::string set = std::string("error=CASE WHEN state=2 THEN '") + ERR_AIRING_RECOVERED + "' ELSE '" +
                      ERR_PENDING_RECOVERED + "' END, state=0";
    return sm_outbox_move_rows(sm, "state IN (1,2)", set.c_str(), [](sm_stmt &) {});
}

// A deferred row qualifies only if its error text starts with the in-flight wording, so that
// prefix must stay the same wherever it is written. Rows without an addressee or addressed to
// broadcast are left alone.
int station_manager_outbox_recover_deposit_in_flight_to_draft(station_manager *sm) {
    std::string set = std::string("state=0, error='") + ERR_DEPOSIT_RECOVERED + "'";
    return sm_outbox_move_rows(
        sm, "state=5 AND dst<>'' AND dst<>'" CALLSIGN_BROADCAST "' AND error LIKE 'cms deposit in flight%'",
        set.c_str(), [](sm_stmt &) {});
}

// The two recoveries select different states, 1 and 2 against 5, so neither picks up rows the
// other has moved.
void station_manager_outbox_recover_at_start(station_manager *sm) {
    int airing = station_manager_outbox_recover_airing_to_draft(sm);
    if (airing > 0)
        log_write(LOG_INFO, LOG_CAT_GENERAL, "Outbox recovery: %d AIRING row(s) moved to DRAFT", airing);
    int deposits = station_manager_outbox_recover_deposit_in_flight_to_draft(sm);
    if (deposits > 0)
        log_write(LOG_INFO, LOG_CAT_GENERAL,
                  "Outbox recovery: %d row(s) with an interrupted mailserver deposit moved to DRAFT",
                  deposits);
}

// A stored value outside 0 to OUTBOX_TICK_NONE is reported as -1, the same as a missing row;
// OUTBOX_TICK_NONE itself is returned as it is.
int station_manager_outbox_tick_get(station_manager *sm, int64_t id) {
    if (!sm || id <= 0) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT tick FROM outbox WHERE id=?;");
    if (!st) return -1;
    st.i64(1, id);
    if (!st.row()) return -1;
    int64_t t = st.col_i64(0);
    return (t >= 0 && t <= OUTBOX_TICK_NONE) ? (int)t : -1;
}

bool station_manager_outbox_tick_put(station_manager *sm, int64_t id, int tick) {
    if (!sm || id <= 0 || tick < 0 || tick > OUTBOX_TICK_NONE) return false;
    return sm_update_i64_id(sm, "UPDATE outbox SET tick=?2 WHERE id=?1;", id, tick) > 0;
}

// False covers a missing setting, an empty value and one that does not start with a number; in
// these cases out is left untouched.
bool station_manager_tick_last_get(station_manager *sm, uint64_t *out) {
    if (!sm || !out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT value FROM settings WHERE key='msg_tick_last';");
    if (!st || !st.row()) return false;
    const char *v = st.col_text(0);
    if (!*v) return false;
    char *end = nullptr;
    unsigned long long x = std::strtoull(v, &end, 10);
    // strtoull leaves end at the start when it found no digits, which separates bad text from a
    // stored 0.
    if (end == v) return false;
    *out = x;
    return true;
}

// Stores the last tick and the row's tick in one savepoint, so settings cannot move ahead without
// the row. An id of 0 or less stores only the setting.
bool station_manager_tick_set(station_manager *sm, int64_t id, uint32_t tick) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_savepoint txn(sm->db, "tick_set");
    if (!txn) return false;
    bool ok = false;
    {
        sm_stmt st(sm->db,
                   "INSERT INTO settings(key,value) VALUES('msg_tick_last',?1) "
                   "ON CONFLICT(key) DO UPDATE SET value=excluded.value;");
        // Enough room: the largest 32-bit value has 10 digits plus the terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%" PRIu32, tick);
        if (st) {
            st.text(1, text);
            ok = st.done();
        }
    }
    if (ok && id > 0) {
        sm_stmt st(sm->db, "UPDATE outbox SET tick=?2 WHERE id=?1;");
        // The row keeps just the low 8 bits while settings holds the full number: tick 300 is
        // stored as 44 here. The comma chain binds only if the statement was prepared.
        ok = st && (st.i64(1, id), st.i64(2, tick & 0xFF), st.done());
    }
    return ok && txn.commit();
}

// Hands out the four tick functions as a table of callbacks. The lambdas capture nothing and get
// the manager back through ctx, so the manager must outlive each copy of the table.
send_tick_store station_manager_send_tick_store(station_manager *sm) {
    send_tick_store s{};
    s.ctx = sm;
    s.outbox_tick_get = [](void *ctx, int64_t row) {
        return station_manager_outbox_tick_get((station_manager *)ctx, row);
    };
    s.outbox_tick_put = [](void *ctx, int64_t row, int tick) {
        return station_manager_outbox_tick_put((station_manager *)ctx, row, tick);
    };
    s.tick_last_get = [](void *ctx, uint64_t *out) {
        return station_manager_tick_last_get((station_manager *)ctx, out);
    };
    s.tick_set = [](void *ctx, int64_t row, uint32_t tick) {
        return station_manager_tick_set((station_manager *)ctx, row, tick);
    };
    return s;
}
