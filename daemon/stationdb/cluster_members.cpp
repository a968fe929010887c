/*
 * Keeps the cluster's members and the shadow copies of their waiting messages in two tables of the
 * station database, and picks a member from the first by gateway flag or by reception. A member
 * row starts with station_manager_cluster_upsert; the gateway flag and the last-seen time have
 * their own setters, so refreshing a member's details disturbs neither. The gateway and hearing
 * choices trust only rows whose last-seen time is recent enough, so a member is not chosen until
 * station_manager_cluster_seen has moved that time into the window. Shadow rows go in by put, come
 * back by origin member and leave by delete, independently of the member rows.
 */
#include "daemon/stationdb/cluster_members.h"

#include <cmath>

#include "daemon/stationdb/station_manager_internal.h"

// Members ping one another on real time, so when a member was last seen is kept on the real clock,
// also in a daemon whose own clock runs on samples.
int64_t station_manager_cluster_now_ms() { return platform_real_wall_ms(); }

// Returns 0 for a failed prepare as well as for an empty table, so the caller cannot tell the two
// apart. Ties on last_seen_ms fall back to member_id, which keeps the order stable between calls.
int station_manager_cluster_members(station_manager *sm, cluster_member_record *out, int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm,
               "SELECT member_id,label,host,port,pubkey,added_ms,last_seen_ms,profile,dial_hz,gw FROM "
               "cluster_members "
               "ORDER BY last_seen_ms DESC, member_id ASC LIMIT ?;");
    if (!st) return 0;
    st.i64(1, n);
    int count = 0;
    while (count < n && st.row()) {
        cluster_member_record &r = out[count++];
        r = cluster_member_record{};
        text_copy(r.member_id, sizeof r.member_id, st.col_text(0));
        text_copy(r.label, sizeof r.label, st.col_text(1));
        text_copy(r.host, sizeof r.host, st.col_text(2));
        r.port = (int32_t)st.col_i64(3);
        text_copy(r.pubkey, sizeof r.pubkey, st.col_text(4));
        r.added_ms = st.col_i64(5);
        r.last_seen_ms = st.col_i64(6);
        text_copy(r.profile, sizeof r.profile, st.col_text(7));
        r.dial_hz = st.col_i64(8);
        r.gw = (int32_t)st.col_i64(9);
    }
    return count;
}

// The update list leaves out added_ms and last_seen_ms, so a known member keeps its first added
// time whatever added_ms the caller passes. A new row starts with last_seen_ms 0. The merge works
// per column: with port 4000 stored, a record with port 0 leaves 4000 and one with 5000 writes
// 5000, which also means a stored value cannot be blanked through this call.
bool station_manager_cluster_upsert(station_manager *sm, const cluster_member_record *rec, int64_t added_ms) {
    if (!sm || !rec || !rec->member_id[0]) return false;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "INSERT INTO cluster_members(member_id,label,host,port,pubkey,added_ms,last_seen_ms,profile,dial_hz) "
        "VALUES(?1,?2,?3,?4,?5,?6,0,?7,?8) ON CONFLICT(member_id) DO UPDATE SET "
        "label=CASE WHEN excluded.label<>'' THEN excluded.label ELSE label END, "
        "host=CASE WHEN excluded.host<>'' THEN excluded.host ELSE host END, "
        "port=CASE WHEN excluded.port<>0 THEN excluded.port ELSE port END, "
        "pubkey=CASE WHEN excluded.pubkey<>'' THEN excluded.pubkey ELSE pubkey END, "
        "profile=CASE WHEN excluded.profile<>'' THEN excluded.profile ELSE profile END, "
        "dial_hz=CASE WHEN excluded.dial_hz<>0 THEN excluded.dial_hz ELSE dial_hz END;");
    if (!st) return false;
    st.text(1, rec->member_id);
    st.text(2, rec->label);
    st.text(3, rec->host);
    st.i64(4, rec->port);
    st.text(5, rec->pubkey);
    st.i64(6, added_ms);
    st.text(7, rec->profile);
    st.i64(8, rec->dial_hz);
    return st.done();
}

bool station_manager_cluster_set_gw(station_manager *sm, const char *member_id, int32_t flag) {
    if (!sm || sm_blank(member_id)) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE cluster_members SET gw=? WHERE member_id=?;");
    if (!st) return false;
    // Folded to exactly 0 or 1, because station_manager_cluster_best_gateway matches gw=1; a raw
    // flag of 2 would never be found.
    st.i64(1, flag ? 1 : 0);
    st.text(2, member_id);
    // The change count belongs to the connection's last write, so it has to be read while the lock
    // is still held. It is 0 when no member has this id, and 1 even if the flag already had the
    // value.
    return st.done() && sqlite3_changes(sm->db) > 0;
}

// The comparison sits in the WHERE clause, so a late report is dropped in one step: with 5000
// stored, 4000 changes nothing. The result is still true then, and also for an unknown id; false
// means the arguments or the statement failed.
bool station_manager_cluster_seen(station_manager *sm, const char *member_id, int64_t seen_ms) {
    if (!sm || sm_blank(member_id)) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE cluster_members SET last_seen_ms=?1 WHERE member_id=?2 AND last_seen_ms<?1;");
    if (!st) return false;
    st.i64(1, seen_ms);
    st.text(2, member_id);
    return st.done();
}

// Picking by lowest id rather than by latest contact keeps the choice steady while several
// gateways stay in the window. The output is emptied first, so it holds an empty string after any
// failure.
bool station_manager_cluster_best_gateway(station_manager *sm, int64_t max_age_ms, const char *exclude_id,
                                          char *out) {
    if (out) out[0] = '\0';
    if (!sm || !out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT member_id FROM cluster_members WHERE gw=1 AND last_seen_ms>=?1 AND (?2 IS NULL OR "
               "member_id<>?2) "
               "ORDER BY member_id ASC LIMIT 1;");
    if (!st) return false;
    // The cutoff must come from the same real clock that stamps last_seen_ms. At 100000 with a
    // maximum age of 30000, a member seen at 70000 still qualifies and one seen at 69999 does not.
    st.i64(1, station_manager_cluster_now_ms() - max_age_ms);
    // A parameter left unbound reads as NULL in SQLite, which makes the ?2 IS NULL branch true and
    // excludes nobody.
    if (exclude_id) st.text(2, exclude_id);
    if (!st.row()) return false;
    text_copy(out, 17, st.col_text(0));
    return true;
}

// Both ages must hold: the member heard the station recently, and the member itself was seen
// recently. Rows without an SNR sort last, so reports of -12, none and -5 yield -5, and a row
// without one wins only if there is no other. snr_out and inet_out are optional and are written
// only on success.
bool station_manager_cluster_hears(station_manager *sm, const char *callsign, int64_t max_heard_age_s,
                                   int64_t max_seen_age_ms, char *member_out, float *snr_out,
                                   bool *inet_out) {
    if (member_out) member_out[0] = '\0';
    if (!sm || sm_blank(callsign) || !member_out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT s.via_member, s.snr_last, s.caps_inet FROM cluster_stations s JOIN cluster_members m "
        "ON m.member_id = s.via_member WHERE s.callsign=?1 AND s.last_heard>=?2 AND m.last_seen_ms>=?3 "
        "ORDER BY (s.snr_last IS NULL) ASC, s.snr_last DESC LIMIT 1;");
    if (!st) return false;
    st.text(1, callsign);
    // Two clocks and two units meet here: last_heard is compared in seconds against sm_now_s,
    // last_seen_ms in milliseconds against the cluster clock. Swapping the ages would shift a
    // window by a factor of 1000.
    st.i64(2, sm_now_s() - max_heard_age_s);
    st.i64(3, station_manager_cluster_now_ms() - max_seen_age_ms);
    if (!st.row()) return false;
    text_copy(member_out, 17, st.col_text(0));
    // NAN marks a missing SNR, since 0 is a valid reading; callers have to test with isnan, not by
    // comparison.
    if (snr_out) *snr_out = st.col_null(1) ? NAN : (float)st.col_dbl(1);
    if (inet_out) *inet_out = st.col_i64(2) != 0;
    return true;
}

// Removes the member rows only; shadow copies stay in cluster_shadow.
bool station_manager_cluster_clear(station_manager *sm) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    return sm_exec(sm, "DELETE FROM cluster_members;");
}

// Unlike the member upsert this replaces a conflicting row whole, so no column of the older copy
// survives. An item without an origin, a positive origin id or a non-empty body is refused before
// the database is touched.
bool station_manager_cluster_shadow_put(station_manager *sm, const cluster_shadow_item *it) {
    if (!sm || !it || !it->origin_member[0] || it->origin_id <= 0 || !it->body || it->body_len <= 0)
        return false;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "INSERT OR REPLACE INTO cluster_shadow(origin_member,origin_id,client_msg_id,dst,cap_rate,kind,"
        "created_ms,body) VALUES(?,?,?,?,?,?,?,?);");
    if (!st) return false;
    st.text(1, it->origin_member);
    st.i64(2, it->origin_id);
    st.text_or_null(3, it->client_msg_id);
    st.text(4, it->dst ? it->dst : "");
    st.i64(5, it->cap_rate);
    st.i64(6, it->kind);
    st.i64(7, it->created_ms);
    st.blob(8, it->body, (size_t)it->body_len);
    return st.done();
}

// Returns the oldest origin ids first. The query has no LIMIT; the loop stops after n filled
// items, and the caller gets the same first rows again until they are deleted.
int station_manager_cluster_shadow_fetch(station_manager *sm, const char *member_id, arena *a,
                                         cluster_shadow_item *out, int n) {
    if (!sm || sm_blank(member_id) || !a || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT origin_member,origin_id,client_msg_id,dst,cap_rate,kind,created_ms,body FROM cluster_shadow "
        "WHERE origin_member=? ORDER BY origin_id;");
    if (!st) return 0;
    st.text(1, member_id);
    int count = 0;
    while (count < n && st.row()) {
        cluster_shadow_item it{};
        it.body = sm_dup_blob(a, st.get(), 7, &it.body_len);
        // A row whose body could not be copied takes no output slot, so each returned item has a
        // body and the filled entries stay contiguous.
        if (!it.body) continue;
        text_copy(it.origin_member, sizeof it.origin_member, st.col_text(0));
        it.origin_id = st.col_i64(1);
        it.client_msg_id = sm_dup_text(a, st.get(), 2);
        const char *dst = sm_dup_text(a, st.get(), 3);
        it.dst = dst ? dst : "";
        it.cap_rate = (int32_t)st.col_i64(4);
        it.kind = (int32_t)st.col_i64(5);
        it.created_ms = st.col_i64(6);
        out[count++] = it;
    }
    return count;
}

// True only if a row was really removed, so deleting the same copy a second time returns false.
bool station_manager_cluster_shadow_delete(station_manager *sm, const char *member_id, int64_t origin_id) {
    if (!sm || sm_blank(member_id)) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "DELETE FROM cluster_shadow WHERE origin_member=? AND origin_id=?;");
    if (!st) return false;
    st.text(1, member_id);
    st.i64(2, origin_id);
    return st.done() && sqlite3_changes(sm->db) > 0;
}

int station_manager_cluster_shadow_count(station_manager *sm) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    return (int)sm_scalar_int(sm, "SELECT COUNT(*) FROM cluster_shadow;");
}
