/*
 * Tracks outbox items that cross between cluster members, plus the uplink queue, with short SQL
 * statements that work on one row or one group of rows. A local item leaves through hand_over into
 * state 8 and comes out of it by a mirrored result or by a reclaim to state 5. An adopted item
 * runs the other way: it is inserted with its origin pair and, once finished, found by the
 * unmirrored selector. The selectors change nothing, so after the unmirrored, escrow and mail-copy
 * ones the caller must set the matching mark, or the next call returns the same row.
 */
#include "common/zevra_constants.h"
#include "daemon/stationdb/outbox_handoff.h"

#include <cstdio>
#include <string>

#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_internal.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

// The reclaim functions paste both texts between single quotes into their SET clause, so an
// apostrophe in either would break the SQL.
const char *const ERR_TARGET_DEPARTED = "transfer target departed; requeued";
const char *const ERR_RESULT_LAPSED =
    "transferred; result never arrived within the message lifetime - reclaimed for local retry";

// Hands an item in one of the allowed states to member; one event when it moved.
bool hand_over(station_manager *sm, int64_t id, const char *member, const char *reason, const char *allowed) {
    // The state test sits in the UPDATE itself, so an item that has moved on in the meantime is
    // left alone and the call returns false. allowed becomes part of the SQL text and must stay a
    // literal list of state numbers such as "0,1,2,5".
    if (!sm || id <= 0 || sm_blank(member)) return false;
    // Held to the end of the function, because sm_outbox_emit_state expects its caller to hold the
    // lock.
    platform_lock g(sm->lock);
    // A blank reason is stored as NULL, which also clears an error left by an earlier state.
    const char *err = sm_blank(reason) ? nullptr : reason;
    {
        // mirrored=0 matters for an adopted item that is handed on: its later result has to be
        // selectable by station_manager_outbox_next_unmirrored again.
        sm_stmt st(sm->db, (std::string("UPDATE outbox SET state=8, xfer_member=?2, error=?3, updated_ms=?4, "
                                        "mirrored=0 WHERE id=?1 AND state IN (") +
                            allowed + ");")
                               .c_str());
        if (!st) return false;
        st.i64(1, id);
        st.text(2, member);
        st.text_or_null(3, err);
        st.i64(4, platform_wall_ms());
        // No changed row means an unknown id or a state outside the list; no event is written
        // then.
        if (!st.done() || sqlite3_changes(sm->db) == 0) return false;
    }
    sm_outbox_emit_state(sm, id, OUTBOX_TRANSFERRED, err);
    return true;
}

// Fills the first item of "WHERE ..." into item; 1, 0 or -1.
int next_item(station_manager *sm, const char *where, arena *a, outbox_item *item) {
    if (!sm || !a || !item) return -1;
    platform_lock g(sm->lock);
    // Kept prepared: the pickup sweep asks this on every tick (where is one of a few fixed texts).
    sm_stmt st(sm, (std::string(OUTBOX_ITEM_COLUMNS) + " WHERE " + where + " ORDER BY id ASC LIMIT 1;").c_str());
    if (!st) return -1;
    // step is used here because its code separates an empty result (0) from a database error (-1).
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    outbox_hydrate(st.get(), a, item);
    return 1;
}

// Sets one column by an id-and-value statement, then writes its flag event.
bool set_flag(station_manager *sm, int64_t id, const char *sql, int64_t value, const char *flag,
              const char *text) {
    // sql takes the id as ?1 and the value as ?2. The event follows only when a row was updated,
    // so an unknown id leaves no trace in the log.
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    if (sm_update_i64_id(sm, sql, id, value) <= 0) return false;
    sm_outbox_emit_flag_locked(sm, id, flag, text);
    return true;
}

}  // namespace

// Repeating the call is harmless: the pair (origin_member, origin_id) identifies the item, and a
// second call returns the row already here with *inserted_out at 0, ignoring the new body and
// destination.
int64_t station_manager_outbox_adopt_insert(station_manager *sm, const char *client_msg_id, const char *dst,
                                            int32_t cap_rate, const uint8_t *body, size_t body_len,
                                            int32_t kind, int64_t created_ms, const char *origin_member,
                                            int64_t origin_id, int *inserted_out) {
    if (inserted_out) *inserted_out = 0;
    if (!sm || !body || body_len == 0 || sm_blank(origin_member) || origin_id <= 0) return -1;
    // One lock spans lookup and insert; otherwise two threads could both miss the pair and insert
    // it twice. It also keeps sqlite3_last_insert_rowid, which is per connection, tied to this
    // insert.
    platform_lock g(sm->lock);
    {
        sm_stmt st(sm->db, "SELECT id FROM outbox WHERE origin_member=? AND origin_id=? LIMIT 1;");
        if (!st) return -1;
        st.text(1, origin_member);
        st.i64(2, origin_id);
        if (st.row()) return st.col_i64(0);
    }
    int64_t now = platform_wall_ms();
    sm_stmt st(sm->db,
               "INSERT INTO outbox(client_msg_id,dst,cap_rate,body,state,created_ms,updated_ms,kind,is_relay,"
               "origin_member,origin_id) VALUES(?1,?2,?3,?4,1,?5,?6,?7,0,?8,?9);");
    if (!st) return -1;
    st.text_or_null(1, client_msg_id);
    st.text(2, dst ? dst : "");
    st.i64(3, cap_rate);
    st.blob(4, body, body_len);
    // The origin's creation time is kept, so the item does not become younger by changing members;
    // 0 or less falls back to the local clock. updated_ms is local time in both cases.
    st.i64(5, created_ms > 0 ? created_ms : now);
    st.i64(6, now);
    st.i64(7, kind);
    st.text(8, origin_member);
    st.i64(9, origin_id);
    if (!st.done()) return -1;
    if (inserted_out) *inserted_out = 1;
    return sqlite3_last_insert_rowid(sm->db);
}

// Accepts state 5 alone: an item that is pending or airing here is refused with false.
bool station_manager_outbox_mark_transferred(station_manager *sm, int64_t id, const char *member,
                                             const char *reason) {
    return hand_over(sm, id, member, reason, "5");
}

// Besides deferred items this takes drafts, pending and airing ones. An item already sent (state
// 3) matches nothing, so it stays sent and the call returns false.
bool station_manager_outbox_cede(station_manager *sm, int64_t id, const char *member, const char *reason) {
    return hand_over(sm, id, member, reason, "0,1,2,5");
}

// The first result wins. If state 3 arrives the row goes from 8 to 3, and a later 4 finds no row
// in state 8 and returns false. state is stored as given, so the caller must pass a final one;
// xfer_member stays on the row.
bool station_manager_outbox_mirror_result(station_manager *sm, int64_t id, int32_t state, const char *error) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    const char *err = sm_blank(error) ? nullptr : error;
    {
        sm_stmt st(sm->db, "UPDATE outbox SET state=?2, error=?3, updated_ms=?4 WHERE id=?1 AND state=8;");
        if (!st) return false;
        st.i64(1, id);
        st.i64(2, state);
        st.text_or_null(3, err);
        st.i64(4, platform_wall_ms());
        if (!st.done() || sqlite3_changes(sm->db) == 0) return false;
    }
    sm_outbox_emit_state(sm, id, state, err);
    return true;
}

// Puts all items still waiting on this member back to deferred and clears xfer_member, so they can
// be handed over again. The member name is bound by name because the same bind callback serves
// both the id query and the update.
int station_manager_outbox_reclaim_transferred(station_manager *sm, const char *member) {
    if (sm_blank(member)) return 0;
    std::string set = std::string("state=5, xfer_member='', error='") + ERR_TARGET_DEPARTED + "'";
    return sm_outbox_move_rows(sm, "state=8 AND xfer_member=:member", set.c_str(),
                               [&](sm_stmt &st) { st.named_text(":member", member); });
}

// The cutoff is exclusive: with created_before_ms at 5000, an item created at 4999 is reclaimed
// and one created at 5000 stays. Age counts from created_ms, not from the time of the handover,
// and xfer_member is kept here.
int station_manager_outbox_reclaim_transferred_lapsed(station_manager *sm, int64_t created_before_ms) {
    std::string set = std::string("state=5, error='") + ERR_RESULT_LAPSED + "'";
    return sm_outbox_move_rows(sm, "state=8 AND created_ms < :before", set.c_str(),
                               [&](sm_stmt &st) { st.named_i64(":before", created_before_ms); });
}

// Looks for adopted items that ended as sent, failed, expired or deposited. Transferred and held
// ones are passed over.
int station_manager_outbox_next_unmirrored(station_manager *sm, arena *a, outbox_item *item) {
    return next_item(sm, "origin_member<>'' AND mirrored=0 AND state IN (3,4,6,7)", a, item);
}

bool station_manager_outbox_set_mirrored(station_manager *sm, int64_t id) {
    return set_flag(sm, id, "UPDATE outbox SET mirrored=?2 WHERE id=?1;", 1, "mirrored", "1");
}

// Selects this member's own mail that is pending, airing or deferred and has no holder yet. Drafts
// and relayed items are left out.
int station_manager_outbox_next_unescrowed_mail(station_manager *sm, arena *a, outbox_item *item) {
    return next_item(
        sm, "origin_member='' AND escrow_member='' AND kind=4 AND state IN (1,2,5) AND is_relay=0", a, item);
}

// Naming a holder resets escrow_released, so the new copy gets its own release later. With an
// empty member the release selector skips the row, while the unescrowed selector can pick it up
// again.
bool station_manager_outbox_set_escrow(station_manager *sm, int64_t id, const char *member) {
    if (!sm || id <= 0 || !member) return false;
    platform_lock g(sm->lock);
    {
        sm_stmt st(sm->db, "UPDATE outbox SET escrow_member=?2, escrow_released=0 WHERE id=?1;");
        if (!st) return false;
        st.i64(1, id);
        st.text(2, member);
        if (!st.done() || sqlite3_changes(sm->db) == 0) return false;
    }
    sm_outbox_emit_flag_locked(sm, id, "escrow", member);
    return true;
}

// The listed states are those in which this daemon no longer has to send the item: all but draft,
// pending, airing and deferred. The holder's copy can then be let go.
int station_manager_outbox_next_escrow_release(station_manager *sm, int64_t *id_out, char *member_out) {
    if (!sm || !id_out || !member_out) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT id, escrow_member FROM outbox WHERE escrow_member<>'' AND escrow_released=0 AND "
               "state IN (3,4,6,7,8,9) ORDER BY id ASC LIMIT 1;");
    if (!st) return -1;
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    *id_out = st.col_i64(0);
    // 17 is the size the caller must provide: up to 16 characters and the terminator.
    text_copy(member_out, 17, st.col_text(1));
    return 1;
}

// escrow_member stays filled, which keeps the row out of the unescrowed selector.
bool station_manager_outbox_set_escrow_released(station_manager *sm, int64_t id) {
    return set_flag(sm, id, "UPDATE outbox SET escrow_released=?2 WHERE id=?1;", 1, "escrow_released", "1");
}

bool station_manager_outbox_set_cms_copy(station_manager *sm, int64_t id, int32_t value) {
    // The longest value, -2147483648, needs 11 characters and a terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", (int)value);
    return set_flag(sm, id, "UPDATE outbox SET cms_copy=?2 WHERE id=?1;", value, "cms_copy", text);
}

// A missing item and a database error both read as 0, the same as CMS_COPY_NONE.
int32_t station_manager_outbox_get_cms_copy(station_manager *sm, int64_t id) {
    if (!sm || id <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT cms_copy FROM outbox WHERE id=?;");
    if (!st) return 0;
    st.i64(1, id);
    return st.row() ? (int32_t)st.col_i64(0) : 0;
}

// Matches CMS_COPY_LEFT (2) on an item that is sent (3). The row stops matching once the caller
// moves cms_copy on, for instance to CMS_COPY_CLOSED.
bool station_manager_outbox_next_cms_copy_close(station_manager *sm, int64_t *id_out, char *dst_out) {
    if (!sm || !id_out || !dst_out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT id, dst FROM outbox WHERE cms_copy=2 AND state=3 ORDER BY id ASC LIMIT 1;");
    if (!st || !st.row()) return false;
    *id_out = st.col_i64(0);
    text_copy(dst_out, 16, st.col_text(1));
    return true;
}

// The mark also takes the item out of what station_manager_outbox_find_payload regards as local.
bool station_manager_outbox_mark_pickup_delivery(station_manager *sm, int64_t id) {
    return set_flag(sm, id, "UPDATE outbox SET pickup_delivery=?2 WHERE id=?1;", 1, "pickup_delivery", "1");
}

// Starts a walk over deferred items with no particular addressee: dst is empty or the broadcast
// call. The lower bound is exclusive. The returned id and *created_out are the cursor for
// station_manager_outbox_deferred_pickup_next.
int64_t station_manager_outbox_deferred_pickup_oldest(station_manager *sm, int32_t kind,
                                                      int64_t created_after_ms, int64_t *created_out) {
    if (created_out) *created_out = 0;
    if (!sm) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm,
        "SELECT id, created_ms FROM outbox WHERE state=5 AND kind=?1 AND (dst='' OR dst='" CALLSIGN_BROADCAST
        "') AND "
        "created_ms>?2 ORDER BY created_ms ASC, id ASC LIMIT 1;");
    if (!st) return 0;
    st.i64(1, kind);
    st.i64(2, created_after_ms);
    if (!st.row()) return 0;
    if (created_out) *created_out = st.col_i64(1);
    return st.col_i64(0);
}

// Comparing the id on equal times keeps items of the same millisecond from being skipped or
// repeated. With rows (1000, 7), (1000, 9) and (2000, 3), the cursor (1000, 7) gives id 9, and
// (1000, 9) gives id 3.
int64_t station_manager_outbox_deferred_pickup_next(station_manager *sm, int32_t kind, int64_t created_ms,
                                                    int64_t id, int64_t *created_out) {
    if (created_out) *created_out = 0;
    if (!sm) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm,
               "SELECT id, created_ms FROM outbox WHERE state=5 AND kind=?1 AND (dst='' OR dst='" CALLSIGN_BROADCAST
               "') AND (created_ms>?2 OR (created_ms=?2 AND id>?3)) ORDER BY created_ms ASC, id ASC LIMIT 1;");
    if (!st) return 0;
    st.i64(1, kind);
    st.i64(2, created_ms);
    st.i64(3, id);
    if (!st.row()) return 0;
    if (created_out) *created_out = st.col_i64(1);
    return st.col_i64(0);
}

int64_t station_manager_uplink_enqueue(station_manager *sm, int32_t kind, int64_t ref_id,
                                       const uint8_t *payload, size_t len) {
    if (!sm || (!payload && len != 0)) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "INSERT INTO uplink_outbox(kind,ref_id,payload,state,created_ms,updated_ms,attempts) "
               "VALUES(?1,?2,?3,0,?4,?4,0);");
    if (!st) return -1;
    st.i64(1, kind);
    st.i64(2, ref_id);
    // SQLite binds a null blob pointer as NULL, so an empty payload is given a non-null pointer
    // with length 0.
    st.blob(3, payload ? payload : (const uint8_t *)"", len);
    st.i64(4, platform_wall_ms());
    if (!st.done()) return -1;
    return sqlite3_last_insert_rowid(sm->db);
}

// The comparison ?2=1 yields 1 or 0, so entering state 1 counts an attempt: attempts 2 becomes 3
// with state 1 and stays 2 with any other state.
bool station_manager_uplink_set_state(station_manager *sm, int64_t id, int32_t state) {
    if (!sm || id <= 0) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "UPDATE uplink_outbox SET state=?2, updated_ms=?3, attempts=attempts+(?2=1) WHERE id=?1;");
    if (!st) return false;
    st.i64(1, id);
    st.i64(2, state);
    st.i64(3, platform_wall_ms());
    return st.done() && sqlite3_changes(sm->db) > 0;
}

// Reading does not claim the row: it stays in state 0 and is returned again until
// station_manager_uplink_set_state moves it.
int64_t station_manager_uplink_next_pending(station_manager *sm, uplink_pending *out, uint8_t *buffer,
                                            size_t capacity) {
    if (!sm || !out) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT id, kind, ref_id, payload FROM uplink_outbox WHERE state=0 ORDER BY id ASC LIMIT 1;");
    if (!st) return -1;
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    size_t n = (size_t)st.col_bytes(3);
    // Tested before anything is copied, so on -1 neither buffer nor out has been touched.
    if (n > capacity || (n && !buffer)) return -1;
    if (n) std::memcpy(buffer, st.col_blob(3), n);
    out->id = st.col_i64(0);
    out->kind = (int32_t)st.col_i64(1);
    out->ref_id = st.col_i64(2);
    return (int64_t)n;
}
