/*
 * Keeps the messages rows of the station's own chat lines in step with their outbox items and
 * tells one listener about changes. A line starts with its item's state and attempts; later follow
 * calls compare the newest attached line with the item and write only differences, and a detach
 * ends the link. A body is stored as null while the outbox holds the same bytes, so
 * sm_own_line_keep_body_locked has to run before that outbox body changes or goes. Functions
 * ending in _locked expect the caller to hold sm->lock.
 */
#include "daemon/stationdb/own_lines.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "common/md5.h"
#include "common/zevra_constants.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

// Joins the item to its deferred (role 0) or seeking (role 2) relay row and reads the one with the
// latest deadline. A held row (role 1) is a request from another station and never counts as a
// wait of ours.
bool wait_locked(station_manager *sm, int64_t outbox_id, own_line_wait *out) {
    *out = own_line_wait{};
    if (outbox_id <= 0) return false;
    sm_stmt st(sm->db,
               "SELECT r.deadline_ms, r.role, r.peer_cs, o.error FROM relay_pending r JOIN outbox o ON o.id "
               "= r.tx_id "
               "WHERE r.tx_id=?1 AND r.role IN (?2,?3) AND o.kind=?4 AND o.state=?5 "
               "ORDER BY r.deadline_ms DESC LIMIT 1;");
    if (!st) return false;
    st.i64(1, outbox_id);
    st.i64(2, 0);
    st.i64(3, 2);
    st.i64(4, OUTBOX_KIND_TEXT);
    st.i64(5, OUTBOX_DEFERRED);
    if (!st.row()) return false;
    int64_t deadline = st.col_i64(0);
    int role = (int)st.col_i64(1);
    const char *peer = st.col_text(2);
    // The role is tested first because a deferred row also has a peer: the relaying station. For a
    // seek the peer is filled only when a carrier is already named.
    if (role == 0)
        out->wait_kind = OWN_WAIT_DEFERRED;
    else
        out->wait_kind = *peer ? OWN_WAIT_CARRIER_NAMED : OWN_WAIT_CARRIER_ANY;
    text_copy(out->peer, sizeof out->peer, peer);
    text_copy(out->error, sizeof out->error, st.col_text(3));
    // The stored deadline carries wall_offset_ms. Removing it gives monotonic time, and adding the
    // present gap between the clocks gives today's wall time. Stored 10000 with offset 4000 is
    // monotonic 6000; if the clocks now differ by 4500, the result is 10500.
    if (deadline > 0)
        out->deadline_ms = deadline - sm->wall_offset_ms + (platform_wall_ms() - (int64_t)platform_time_ms());
    return true;
}

// Writes the line's state, attempts and ending and reports the change.
void write_locked(station_manager *sm, int64_t message_id, int64_t outbox_id, int32_t state, int32_t tries,
                  int32_t end, const char *receiver) {
    {
        // A negative state leaves parameter 1 unbound, which SQLite treats as null, so -1 goes
        // back to the column as "no state". The inner block destroys this statement before the
        // callback runs.
        sm_stmt st(sm->db, "UPDATE messages SET own_state=?, own_tries=?, own_end=? WHERE id=?;");
        if (!st) return;
        if (state >= 0) st.i64(1, state);
        st.i64(2, tries);
        st.i64(3, end);
        st.i64(4, message_id);
        // A failed write returns before the callback, so the listener is not told of a change that
        // was not stored.
        if (!st.done()) return;
    }
    if (!sm->own_line_notify) return;
    own_line_change c{};
    c.message_id = message_id;
    c.outbox_id = outbox_id;
    c.own_state = state;
    c.own_tries = tries;
    c.own_end = end;
    c.receiver = receiver;
    own_line_wait w;
    // The wait is looked up only for a deferred item; otherwise the wait fields stay zero from the
    // initializer above.
    if (state == OUTBOX_DEFERRED && wait_locked(sm, outbox_id, &w)) {
        c.wait_deadline_ms = w.deadline_ms;
        c.wait_kind = w.wait_kind;
        text_copy(c.wait_peer, sizeof c.wait_peer, w.peer);
        text_copy(c.outbox_error, sizeof c.outbox_error, w.error);
    }
    sm->own_line_notify(sm->own_line_user, &c);
}

// The values a line has before it is read; state -1 stands for a null own_state.
struct newest_line {
    int64_t id = 0;
    int32_t state = -1;
    int32_t tries = 0;
    int32_t end = 0;
    std::string receiver;
};

bool newest_line_locked(station_manager *sm, int64_t outbox_id, newest_line *out) {
    sm_stmt st(
        sm->db,
        "SELECT id, own_state, own_tries, receiver, own_end FROM messages WHERE mine=1 AND own_gone=0 AND "
        "outbox_id=?1 ORDER BY id DESC LIMIT 1;");
    if (!st) return false;
    st.i64(1, outbox_id);
    if (!st.row()) return false;
    out->id = st.col_i64(0);
    out->state = st.col_null(1) ? -1 : (int32_t)st.col_i64(1);
    out->tries = (int32_t)st.col_i64(2);
    out->receiver = st.col_text(3);
    out->end = (int32_t)st.col_i64(4);
    return true;
}

// An empty or missing callsign stands for everyone.
const char *or_broadcast(const char *cs) { return sm_blank(cs) ? CALLSIGN_BROADCAST : cs; }

}  // namespace

// Function and user pointer change together under the lock, so a callback never runs with a
// mismatched pair. A null function turns reporting off.
void station_manager_set_own_line_notify(station_manager *sm, own_line_notify_fn fn, void *user) {
    if (!sm) return;
    platform_lock g(sm->lock);
    sm->own_line_notify = fn;
    sm->own_line_user = user;
}

int64_t station_manager_record_own_line(station_manager *sm, const char *sender, const char *receiver,
                                        const uint8_t *body, int64_t length, int32_t kind, int64_t outbox_id,
                                        const char *author) {
    if (!sm || !sender || !receiver || !body || length <= 0) return -1;
    uint8_t cid[16];
    md5_digest(body, (size_t)length, cid);
    platform_lock g(sm->lock);
    // One stamp serves as first and last heard time and is also what the callback reports.
    int64_t stamp = sm_arrival_place_locked(sm, platform_wall_ms());
    int64_t id;
    {
        // State and attempts are copied from the outbox inside the insert; without an outbox row
        // they become null and 0. The body is null only if the outbox row has identical bytes. A
        // missing row makes that comparison null, so the ELSE branch stores the body itself.
        sm_stmt st(
            sm->db,
            "INSERT INTO messages(content_id,crc16,sender,receiver,kind,is_emergency,length,body,complete,"
            "first_heard_ms,last_heard_ms,dial_hz,profile,emerg_call_kind,mine,outbox_id,own_state,own_tries,"
            "author) VALUES(?1,0,?2,?3,?4,0,?5,CASE WHEN (SELECT body FROM outbox WHERE id=?10)=?6 THEN NULL ELSE "
            "?6 END,1,?7,?7,?8,CASE WHEN ?9<>'' THEN ?9 ELSE NULL END,0,1,?10,"
            "(SELECT state FROM outbox WHERE id=?10),COALESCE((SELECT attempts FROM outbox WHERE id=?10),0),"
            "CASE WHEN ?11<>'' THEN ?11 ELSE NULL END);");
        if (!st) return -1;
        st.blob(1, cid, 16);
        st.text(2, sender);
        st.text(3, receiver);
        st.i64(4, kind);
        st.i64(5, length);
        st.blob(6, body, (size_t)length);
        st.i64(7, stamp);
        // Without a dial frequency the parameter stays unbound and dial_hz is null.
        if (sm->link_dial_hz >= 1) st.i64(8, sm->link_dial_hz);
        st.text(9, sm->link_profile);
        st.i64(10, outbox_id);
        st.text(11, author);
        if (!st.done()) return -1;
        // Read while the lock is still held, before another insert on this connection can replace
        // the value.
        id = sqlite3_last_insert_rowid(sm->db);
    }
    if (!sm->own_line_notify) return id;
    own_line_change c{};
    c.is_new = true;
    c.message_id = id;
    c.outbox_id = outbox_id;
    c.own_state = -1;
    // The insert chose the state and attempts itself, so they are read back for the report. If
    // that fails the line is still reported, with state -1 and 0 attempts.
    sm_stmt st(sm->db, "SELECT own_state, own_tries FROM messages WHERE id=?;");
    if (st) {
        st.i64(1, id);
        if (st.row()) {
            c.own_state = st.col_null(0) ? -1 : (int32_t)st.col_i64(0);
            c.own_tries = (int32_t)st.col_i64(1);
        }
    }
    c.sender = sender;
    c.receiver = receiver;
    c.author = author;
    c.kind = kind;
    c.body = body;
    c.length = length;
    c.first_heard_ms = stamp;
    sm->own_line_notify(sm->own_line_user, &c);
    return id;
}

// Does nothing when the item has no attached line or its outbox row is gone.
void sm_own_line_follow_locked(station_manager *sm, int64_t outbox_id) {
    newest_line line;
    if (!newest_line_locked(sm, outbox_id, &line)) return;
    sm_stmt st(sm->db, "SELECT state, attempts, error FROM outbox WHERE id=?;");
    if (!st) return;
    st.i64(1, outbox_id);
    if (!st.row()) return;
    int32_t state = (int32_t)st.col_i64(0);
    int32_t tries = (int32_t)st.col_i64(1);
    const char *error = st.col_text(2);
    // The ending is derived from state and error text together. Both texts are compared exactly,
    // so rewording either one where it is set would leave the ending at OWN_LINE_OPEN.
    int32_t end = OWN_LINE_OPEN;
    if (state == OUTBOX_FAILED && std::strcmp(error, "operator-canceled") == 0) end = OWN_LINE_STOPPED;
    if (state == OUTBOX_DRAFT && std::strcmp(error, "crashed-during-airing-recovered-to-draft") == 0)
        end = OWN_LINE_INTERRUPTED;
    // Repeated calls without a change in state, attempts or ending neither write nor notify.
    if (state == line.state && end == line.end && tries == line.tries) return;
    write_locked(sm, line.id, outbox_id, state, tries, end, line.receiver.c_str());
}

// Copies the outbox body into lines that relied on it. Lines with a body of their own are left
// alone, and once the outbox row is gone there is nothing left to copy.
void sm_own_line_keep_body_locked(station_manager *sm, int64_t outbox_id) {
    sm_stmt st(sm->db,
               "UPDATE messages SET body=(SELECT body FROM outbox WHERE id=?1) WHERE mine=1 AND outbox_id=?1 AND "
               "body IS NULL;");
    if (!st) return;
    st.i64(1, outbox_id);
    st.done();
}

// A line still open and not yet sent, failed, expired or deposited is reported as stopped; a
// finished one keeps its ending. The lookup has to come before own_gone is set, because
// newest_line_locked skips detached lines. Afterwards follow calls no longer find them.
void sm_own_line_detach_locked(station_manager *sm, int64_t outbox_id) {
    newest_line line;
    if (newest_line_locked(sm, outbox_id, &line) && line.end == OWN_LINE_OPEN && line.state != OUTBOX_SENT &&
        line.state != OUTBOX_FAILED && line.state != OUTBOX_EXPIRED && line.state != OUTBOX_DEPOSITED)
        write_locked(sm, line.id, outbox_id, line.state, line.tries, OWN_LINE_STOPPED, line.receiver.c_str());
    sm_stmt st(sm->db, "UPDATE messages SET own_gone=1 WHERE mine=1 AND outbox_id=?;");
    if (!st) return;
    st.i64(1, outbox_id);
    st.done();
}

bool station_manager_own_line_wait(station_manager *sm, int64_t outbox_id, own_line_wait *out) {
    if (!out) return false;
    *out = own_line_wait{};
    if (!sm) return false;
    platform_lock g(sm->lock);
    return wait_locked(sm, outbox_id, out);
}

// The 0 covers both no wait and a wait without a deadline; station_manager_own_line_wait tells
// them apart.
int64_t station_manager_own_line_kept_until(station_manager *sm, int64_t outbox_id) {
    own_line_wait w;
    return station_manager_own_line_wait(sm, outbox_id, &w) ? w.deadline_ms : 0;
}

// Only reads and judges; it stops nothing. The reasons are string literals, so the caller must not
// free them.
const char *station_manager_own_line_stop_check(station_manager *sm, int64_t message_id,
                                                const char *dest_asked, const char *account,
                                                int64_t *outbox_id_out, bool any_author) {
    if (outbox_id_out) *outbox_id_out = 0;
    if (!sm || message_id <= 0) return "no such line of ours";
    platform_lock g(sm->lock);
    // The left join keeps a line whose outbox row is gone, so it gets the "no longer being sent"
    // answer instead of "no such line".
    sm_stmt st(
        sm->db,
        "SELECT m.receiver, m.kind, m.is_emergency, m.own_gone, m.author, m.outbox_id, o.id, o.kind, "
        "o.state, "
        "o.is_relay, o.origin_member, o.dst, o.body = COALESCE(m.body, o.body), (SELECT MAX(id) FROM messages "
        "WHERE mine=1 AND "
        "own_gone=0 AND outbox_id=m.outbox_id) FROM messages m LEFT JOIN outbox o ON o.id = m.outbox_id "
        "WHERE m.id=?1 AND m.mine=1;");
    if (!st) return "the station could not read its messages";
    st.i64(1, message_id);
    int rc = st.step();
    if (rc == SQLITE_DONE) return "no such line of ours";
    if (rc != SQLITE_ROW) return "the station could not read its messages";
    if (st.col_i64(1) != OUTBOX_KIND_TEXT || st.col_i64(2) != 0)
        return "only a chat line can be stopped this way";
    // Refuses when the outbox row is gone, the line is detached, the line's own body differs from
    // what the outbox now holds, or a newer line follows the same item.
    if (st.col_null(6) || st.col_i64(3) != 0 || st.col_i64(12) == 0 || st.col_i64(13) != message_id)
        return "it is no longer being sent";
    if (st.col_i64(7) != OUTBOX_KIND_TEXT || st.col_i64(9) != 0 || *st.col_text(10))
        return "only a chat line of this station can be stopped this way";
    // Empty or null means broadcast on all three sides, so a blank request matches a line with a
    // null receiver. Both the line and the outbox item must agree with the destination asked for,
    // ignoring case.
    const char *asked = or_broadcast(dest_asked);
    const char *line_to = st.col_null(0) ? CALLSIGN_BROADCAST : or_broadcast(st.col_text(0));
    const char *item_to = st.col_null(11) ? CALLSIGN_BROADCAST : or_broadcast(st.col_text(11));
    if (strcasecmp(line_to, asked) != 0 || strcasecmp(item_to, asked) != 0)
        return "that line is to another station";
    int64_t state = st.col_i64(8);
    if (state != OUTBOX_PENDING && state != OUTBOX_AIRING && state != OUTBOX_DEFERRED)
        return "it is no longer being sent";
    // A line without an author may be stopped from any account, while a blank account cannot stop
    // a line that has one.
    if (!any_author && !st.col_null(4) && *st.col_text(4) &&
        (sm_blank(account) || strcasecmp(account, st.col_text(4)) != 0))
        return "another operator sent that line";
    if (outbox_id_out) *outbox_id_out = st.col_i64(6);
    return nullptr;
}
