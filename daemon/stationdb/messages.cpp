#include "daemon/stationdb/messages.h"

#include <algorithm>
#include <string>
#include <vector>
#include <strings.h>

#include "common/arena.h"
#include "common/md5.h"
#include "common/zevra_constants.h"
#include "daemon/frames/callsign.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

constexpr int64_t ARRIVAL_REWIND_LIMIT_MS = 3600000;
constexpr int MAIL_KIND = 4;
constexpr int PAGE_DEFAULT = 50;
constexpr int PAGE_MAX = 500;

thread_local rx_origin_mark tl_origin{};

const char *const MESSAGE_COLUMNS =
    "SELECT id,content_id,crc16,sender,receiver,kind,is_emergency,length,"
    "COALESCE(body,(SELECT o.body FROM outbox o WHERE o.id=messages.outbox_id)),complete,first_heard_ms,"
    "last_heard_ms,band,dial_hz,zevra_channel,emerg_seq,emerg_lat,emerg_lon,emerg_nature,emerg_severity,"
    "emerg_pob,emerg_identity,emerg_detail,emerg_env,emerg_via,emerg_ack_by,emerg_ack_contact,emerg_ack_ms,"
    "emerg_pos_source,emerg_pos_uncertainty,emerg_mobility,emerg_incident_age,emerg_call_kind,"
    "emerg_clear_ms,emerg_reopen_ms,mine,outbox_id,own_state,own_tries,author,snr_db,own_end,tick,"
    "written_ms FROM messages";

void fill_preview(message_record *r, const uint8_t *body, int n) {
    int k = std::min(n, 96);
    for (int i = 0; i < k; ++i) r->preview[i] = (body[i] >= 32 && body[i] <= 126) ? (char)body[i] : '.';
    r->preview[k] = '\0';
}

void read_record(sqlite3_stmt *st, arena *a, bool with_body, message_record *r) {
    *r = message_record{};
    auto i32 = [&](int c) { return (int32_t)sqlite3_column_int64(st, c); };
    auto i64 = [&](int c) { return (int64_t)sqlite3_column_int64(st, c); };
    auto null = [&](int c) { return sqlite3_column_type(st, c) == SQLITE_NULL; };
    r->id = i64(0);
    if (sqlite3_column_bytes(st, 1) == 16) std::memcpy(r->content_id, sqlite3_column_blob(st, 1), 16);
    r->crc16 = (uint16_t)i64(2);
    r->sender = sm_dup_text(a, st, 3);
    r->receiver = sm_dup_text(a, st, 4);
    r->kind = i32(5);
    r->is_emergency = i64(6) != 0;
    r->length = i32(7);
    const uint8_t *raw = (const uint8_t *)sqlite3_column_blob(st, 8);
    int raw_len = sqlite3_column_bytes(st, 8);
    if (raw && raw_len > 0) fill_preview(r, raw, raw_len);
    if (with_body) r->body = sm_dup_blob(a, st, 8, &r->body_len);
    r->complete = i64(9) != 0;
    r->first_heard_ms = i64(10);
    r->last_heard_ms = i64(11);
    r->band = sm_dup_text(a, st, 12);
    r->dial_hz = i64(13);
    r->channel = null(14) ? -1 : i32(14);
    r->emerg_seq = i32(15);
    r->emerg_lat = sqlite3_column_double(st, 16);
    r->emerg_lon = sqlite3_column_double(st, 17);
    r->emerg_nature = i32(18);
    r->emerg_severity = i32(19);
    r->emerg_pob = i32(20);
    r->emerg_identity = sm_dup_text(a, st, 21);
    r->emerg_detail = sm_dup_text(a, st, 22);
    r->emerg_env = i32(23);
    r->emerg_via = sm_dup_text(a, st, 24);
    r->emerg_ack_by = sm_dup_text(a, st, 25);
    r->emerg_ack_contact = sm_dup_text(a, st, 26);
    r->emerg_ack_ms = i64(27);
    r->emerg_pos_source = i32(28);
    r->emerg_pos_uncertainty = i32(29);
    r->emerg_mobility = i32(30);
    r->emerg_incident_age = i32(31);
    int64_t ck = i64(32);
    r->emerg_call_kind = (ck >= 1 && ck <= 3) ? (uint8_t)ck : 0;
    r->emerg_clear_ms = i64(33);
    r->emerg_reopen_ms = i64(34);
    r->mine = i64(35) != 0;
    r->outbox_id = i64(36);
    r->own_state = null(37) ? -1 : i32(37);
    r->own_tries = i32(38);
    r->author = sm_dup_text(a, st, 39);
    r->has_snr = !null(40);
    r->snr_db = sqlite3_column_double(st, 40);
    r->own_end = i32(41);
    r->tick = null(42) ? -1 : i32(42);
    r->written_ms = i64(43);
}

// Binds the CRC and the optional callsigns as parameters 1 to 3 (empty reads as any).
void bind_crc_pair(sm_stmt &st, uint16_t crc, const char *from, const char *to) {
    st.i64(1, crc);
    st.text_or_null(2, from);
    st.text_or_null(3, to);
}

const char *const COMPLETE_MSG_WHERE =
    " FROM messages WHERE mine=0 AND crc16=?1 AND complete=1 AND (?2 IS NULL OR sender=?2) AND "
    "(?3 IS NULL OR receiver=?3)";
const char *const MAIL_PAYLOAD_WHERE =
    " FROM mail WHERE crc16=?1 AND payload IS NOT NULL AND (?2 IS NULL OR sender_cs=?2) AND "
    "(?3 IS NULL OR addressee_cs=?3)";

std::string sql_of(const char *head, const char *where, const char *tail) {
    return std::string(head) + where + tail;
}

int emergency_update(station_manager *sm, const char *set_sql, int32_t seq, uint16_t crc,
                     void (*bind)(sm_stmt &, const void *), const void *ctx) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    std::string sql = std::string("UPDATE messages SET ") + set_sql +
                      " WHERE is_emergency=1 AND emerg_seq=?1 AND crc16=?2;";
    sm_stmt st(sm->db, sql.c_str());
    if (!st) return -1;
    st.i64(1, seq);
    st.i64(2, crc);
    bind(st, ctx);
    if (!st.done()) return -1;
    return sqlite3_changes(sm->db);
}

}  // namespace

bool sm_callsign_names(const char *entry, const char *cs) {
    char a[32], b[32];
    if (callsign_mailbox(entry, a, sizeof a) && callsign_mailbox(cs, b, sizeof b) && a[0] && b[0])
        return strcasecmp(a, b) == 0;
    return strcasecmp(entry, cs) == 0;
}

std::vector<std::string> sm_list_entries(const char *json) {
    std::vector<std::string> out;
    if (!json) return out;
    const char *p = json;
    while ((p = std::strchr(p, '"')) != nullptr) {
        const char *start = ++p;
        const char *end = std::strchr(start, '"');
        if (!end) break;
        size_t n = (size_t)(end - start);
        if (n >= 1 && n <= 39) out.emplace_back(start, n);
        p = end + 1;
    }
    return out;
}

bool sm_list_names(const char *json, const char *cs) {
    for (const std::string &e : sm_list_entries(json))
        if (sm_callsign_names(e.c_str(), cs)) return true;
    return false;
}

void arrival_seed_locked(station_manager *sm) {
    if (sm->arrival_seeded) return;
    sm->arrival_seeded = true;
    sm_stmt st(sm->db, "SELECT MAX(first_heard_ms) FROM messages WHERE written_ms IS NULL OR written_ms<=0;");
    if (st && st.row() && !st.col_null(0)) {
        sm->arrival_known = true;
        sm->arrival_last_ms = st.col_i64(0);
    }
}

int64_t sm_arrival_place_locked(station_manager *sm, int64_t t_ms) {
    arrival_seed_locked(sm);
    int64_t stamp = t_ms;
    if (sm->arrival_known && sm->arrival_last_ms >= t_ms &&
        sm->arrival_last_ms - t_ms <= ARRIVAL_REWIND_LIMIT_MS)
        stamp = sm->arrival_last_ms + 1;
    sm->arrival_known = true;
    sm->arrival_last_ms = stamp;
    return stamp;
}

int64_t station_manager_arrival_place(station_manager *sm, int64_t t_ms) {
    if (!sm) return t_ms;
    platform_lock g(sm->lock);
    return sm_arrival_place_locked(sm, t_ms);
}

void station_manager_rx_origin_set(const rx_origin_mark *mark) {
    tl_origin = mark ? *mark : rx_origin_mark{};
}
void station_manager_rx_origin_clear() { tl_origin = rx_origin_mark{}; }
uint16_t station_manager_rx_origin_get() {
    return (uint16_t)(tl_origin.rx_via_inet | (uint16_t)(tl_origin.cms_synced << 8));
}
rx_origin_mark sm_rx_origin() { return tl_origin; }

int64_t station_manager_record_message(station_manager *sm, const received_message *m) {
    if (!sm || !m) return -1;
    if (!m->body && m->length != 0) return -1;
    uint8_t cid[16];
    md5_digest(m->body, m->body ? (size_t)m->length : 0, cid);

    platform_lock g(sm->lock);
    int64_t arrival;
    if (m->first_heard_ms > 0) {
        arrival = m->first_heard_ms;
        if (m->written_ms <= 0) {
            arrival_seed_locked(sm);
            if (!sm->arrival_known || sm->arrival_last_ms < arrival) {
                sm->arrival_known = true;
                sm->arrival_last_ms = arrival;
            }
        }
    } else {
        arrival = sm_arrival_place_locked(sm, platform_wall_ms());
    }

    sm_stmt st(
        sm->db,
        "INSERT INTO messages(content_id,crc16,sender,receiver,kind,is_emergency,length,body,complete,"
        "first_heard_ms,last_heard_ms,band,dial_hz,zevra_channel,emerg_seq,emerg_lat,emerg_lon,emerg_nature,"
        "emerg_severity,emerg_pob,emerg_identity,emerg_detail,emerg_env,emerg_via,emerg_pos_source,"
        "emerg_pos_uncertainty,emerg_mobility,emerg_incident_age,orig_cs,orig_crc16,profile,emerg_call_kind,"
        "tick,written_ms,snr_db) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
        "CASE WHEN ?31<>'' THEN ?31 ELSE NULL END,?32,?33,?34,"
        "(SELECT snr_last FROM stations WHERE callsign=?3));");
    if (!st) return -1;
    st.blob(1, cid, 16);
    st.i64(2, m->crc16);
    st.text(3, m->sender);
    st.text(4, m->receiver);
    st.i64(5, m->kind);
    st.i64(6, m->is_emergency ? 1 : 0);
    st.i64(7, m->length);
    st.blob(8, m->body, m->body ? (size_t)m->length : 0);
    st.i64(9, m->complete ? 1 : 0);
    st.i64(10, arrival);
    st.i64(11, arrival);
    st.text(12, m->band);
    int64_t dial = m->dial_hz > 0 ? m->dial_hz : (sm->link_dial_hz > 0 ? sm->link_dial_hz : 0);
    if (dial > 0) st.i64(13, dial);
    if (m->channel >= 0) st.i64(14, m->channel);
    if (m->is_emergency) {
        st.i64(15, m->emerg_seq);
        st.dbl(16, m->emerg_lat);
        st.dbl(17, m->emerg_lon);
        st.i64(18, m->emerg_nature);
        st.i64(19, m->emerg_severity);
        st.i64(20, m->emerg_pob);
        st.text(21, m->emerg_identity);
        st.text(22, m->emerg_detail);
        st.i64(23, m->emerg_env);
        st.text(24, m->emerg_via);
        st.i64(25, m->emerg_pos_source);
        st.i64(26, m->emerg_pos_uncertainty);
        st.i64(27, m->emerg_mobility);
        st.i64(28, m->emerg_incident_age);
    }
    if (!sm_blank(m->orig_cs) && m->orig_crc16 >= 0) {
        st.text(29, m->orig_cs);
        st.i64(30, m->orig_crc16);
    }
    st.text(31, sm->link_profile);
    st.i64(32, m->is_emergency ? m->emerg_call_kind : 0);
    if (m->has_tick) st.i64(33, m->tick);
    if (m->written_ms > 0) st.i64(34, m->written_ms);
    if (!st.done()) return -1;
    return sqlite3_last_insert_rowid(sm->db);
}

int64_t station_manager_message_total(station_manager *sm) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    return sm_scalar_int(sm, "SELECT COUNT(*) FROM messages WHERE mine=0;");
}

int64_t station_manager_message_count(station_manager *sm, const uint8_t *body, int64_t length) {
    if (!sm || (!body && length != 0)) return 0;
    uint8_t cid[16];
    md5_digest(body, body ? (size_t)length : 0, cid);
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT COUNT(*) FROM messages WHERE content_id=? AND mine=0;");
    if (!st) return 0;
    st.blob(1, cid, 16);
    return st.row() ? st.col_i64(0) : 0;
}

int station_manager_get_message_by_crc16(station_manager *sm, uint16_t crc, const char *from, const char *to,
                                         uint8_t *buf, size_t cap, int32_t *kind_out) {
    if (kind_out) *kind_out = 0;
    if (!sm) return -1;
    platform_lock g(sm->lock);
    auto copy_out = [&](sm_stmt &st, int32_t kind) -> int {
        int n = st.col_bytes(0);
        if (n <= 0) return 0;
        if (!buf || (size_t)n > cap) return -1;
        std::memcpy(buf, st.col_blob(0), (size_t)n);
        if (kind_out) *kind_out = kind;
        return n;
    };
    {
        sm_stmt st(sm->db,
                   sql_of("SELECT body, kind", COMPLETE_MSG_WHERE, " ORDER BY id DESC LIMIT 1;").c_str());
        if (!st) return -1;
        bind_crc_pair(st, crc, from, to);
        int rc = st.step();
        if (rc == SQLITE_ROW) return copy_out(st, (int32_t)st.col_i64(1));
        if (rc != SQLITE_DONE) return -1;
    }
    sm_stmt st(sm->db, sql_of("SELECT payload", MAIL_PAYLOAD_WHERE, " ORDER BY id DESC LIMIT 1;").c_str());
    if (!st) return 0;
    bind_crc_pair(st, crc, from, to);
    return st.row() ? copy_out(st, MAIL_KIND) : 0;
}

int64_t station_manager_message_len_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                             const char *to) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    {
        sm_stmt st(sm->db,
                   sql_of("SELECT length(body)", COMPLETE_MSG_WHERE, " ORDER BY id DESC LIMIT 1;").c_str());
        if (!st) return -1;
        bind_crc_pair(st, crc, from, to);
        int rc = st.step();
        if (rc == SQLITE_ROW && st.col_i64(0) != 0) return st.col_i64(0);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return -1;
    }
    sm_stmt st(sm->db,
               sql_of("SELECT length(payload)", MAIL_PAYLOAD_WHERE, " ORDER BY id DESC LIMIT 1;").c_str());
    if (!st) return 0;
    bind_crc_pair(st, crc, from, to);
    return st.row() ? st.col_i64(0) : 0;
}

int station_manager_message_tick_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                          const char *to) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, sql_of("SELECT tick", COMPLETE_MSG_WHERE, " ORDER BY id DESC LIMIT 1;").c_str());
    if (!st) return -1;
    bind_crc_pair(st, crc, from, to);
    if (!st.row() || st.col_null(0)) return -1;
    int64_t t = st.col_i64(0);
    return (t >= 0 && t <= 255) ? (int)t : -1;
}

bool station_manager_message_orig_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                           const char *to, char *buf, size_t size, int32_t *orig_crc_out) {
    if (!sm || !buf || !size || !orig_crc_out) return false;
    platform_lock g(sm->lock);
    std::string sql = "SELECT orig_cs, orig_crc16 FROM (SELECT orig_cs, orig_crc16, 0 AS src, id" +
                      std::string(COMPLETE_MSG_WHERE) +
                      " UNION ALL SELECT orig_cs, orig_crc16, 1 AS src, id" + MAIL_PAYLOAD_WHERE +
                      ") ORDER BY src ASC, id DESC LIMIT 1;";
    sm_stmt st(sm->db, sql.c_str());
    if (!st) return false;
    bind_crc_pair(st, crc, from, to);
    if (!st.row() || st.col_null(0) || st.col_null(1)) return false;
    text_copy(buf, size, st.col_text(0));
    *orig_crc_out = (int32_t)st.col_i64(1);
    return buf[0] != '\0';
}

namespace {
// Whether either store has a row for one "SELECT 1" tail after each where-clause.
bool any_held(station_manager *sm, uint16_t crc, const char *from, const char *to, const char *msg_tail,
              const char *mail_tail, bool with_messages, int64_t since) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    std::string sql = "SELECT EXISTS(SELECT 1" + std::string(MAIL_PAYLOAD_WHERE) + mail_tail + ")";
    if (with_messages) sql += " OR EXISTS(SELECT 1" + std::string(COMPLETE_MSG_WHERE) + msg_tail + ")";
    sql += ";";
    sm_stmt st(sm->db, sql.c_str());
    if (!st) return false;
    bind_crc_pair(st, crc, from, to);
    if (sqlite3_bind_parameter_count(st.get()) >= 4) st.i64(4, since);
    return st.row() && st.col_i64(0) != 0;
}
}  // namespace

bool station_manager_has_message_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                          const char *to) {
    return any_held(sm, crc, from, to, "", "", true, 0);
}

bool station_manager_received_since_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                             const char *to, int64_t since_ms) {
    return any_held(sm, crc, from, to, " AND last_heard_ms>=?4", " AND received_ms>=?4", true, since_ms);
}

bool station_manager_held_is_mail_by_crc16(station_manager *sm, uint16_t crc, const char *from,
                                           const char *to) {
    return any_held(sm, crc, from, to, "", "", false, 0);
}

bool station_manager_qsl_store_hit(station_manager *sm, uint16_t crc, const char *from, const char *to,
                                   int64_t now_ms, qsl_hit *out) {
    if (out) *out = qsl_hit{};
    if (!sm || !out || !from || !to) return false;
    platform_lock g(sm->lock);
    {
        sm_stmt st(sm->db, sql_of("SELECT MAX(received_ms)", MAIL_PAYLOAD_WHERE, ";").c_str());
        if (st) {
            bind_crc_pair(st, crc, from, to);
            if (st.row() && !st.col_null(0)) {
                out->mail_hit = true;
                out->mail_age_ms = now_ms - st.col_i64(0);
            }
        }
    }
    sm_stmt st(sm->db, sql_of("SELECT MAX(last_heard_ms)", COMPLETE_MSG_WHERE, ";").c_str());
    if (st) {
        bind_crc_pair(st, crc, from, to);
        if (st.row() && !st.col_null(0)) {
            out->msg_hit = true;
            out->msg_age_ms = now_ms - st.col_i64(0);
        }
    }
    return out->mail_hit || out->msg_hit;
}

bool station_manager_qsl_store_hit_listed(station_manager *sm, uint16_t crc, const char *from,
                                          const char *addressee, int64_t now_ms, qsl_hit *out) {
    if (out) *out = qsl_hit{};
    if (!sm || !out || sm_blank(addressee)) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, sql_of("SELECT received_ms, to_list_json, cc_list_json", MAIL_PAYLOAD_WHERE,
                              " ORDER BY received_ms DESC;")
                           .c_str());
    if (!st) return false;
    bind_crc_pair(st, crc, from, CALLSIGN_BROADCAST);
    while (st.row()) {
        if (sm_list_names(st.col_text(1), addressee) || sm_list_names(st.col_text(2), addressee)) {
            out->mail_hit = true;
            out->mail_age_ms = now_ms - st.col_i64(0);
            break;
        }
    }
    return out->mail_hit;
}

int station_manager_mark_emergency_cleared(station_manager *sm, int32_t seq, uint16_t crc, int64_t clear_ms,
                                           int64_t reopen_ms) {
    int64_t v[2] = {clear_ms, reopen_ms};
    return emergency_update(
        sm, "emerg_clear_ms=?3, emerg_reopen_ms=?4", seq, crc,
        [](sm_stmt &st, const void *p) {
            st.i64(3, ((const int64_t *)p)[0]);
            st.i64(4, ((const int64_t *)p)[1]);
        },
        v);
}

int station_manager_set_emergency_call_kind(station_manager *sm, int32_t seq, uint16_t crc, int32_t kind) {
    return emergency_update(
        sm, "emerg_call_kind=?3", seq, crc,
        [](sm_stmt &st, const void *p) { st.i64(3, *(const int32_t *)p); }, &kind);
}

int station_manager_mark_emergency_acked(station_manager *sm, int32_t seq, uint16_t crc, const char *by,
                                         const char *contact, int64_t ack_ms) {
    struct ack {
        const char *by, *contact;
        int64_t ms;
    } a{by ? by : "", contact ? contact : "", ack_ms};
    return emergency_update(
        sm, "emerg_ack_by=?3, emerg_ack_contact=?4, emerg_ack_ms=?5", seq, crc,
        [](sm_stmt &st, const void *p) {
            auto *x = (const ack *)p;
            st.text(3, x->by);
            st.text(4, x->contact);
            st.i64(5, x->ms);
        },
        &a);
}

int station_manager_get_messages(station_manager *sm, const message_filter *filter, arena *a,
                                 message_record *out, int n) {
    if (!sm || !a || !out || n <= 0) return -1;
    message_filter f = filter ? *filter : message_filter{};
    std::string sql = std::string(MESSAGE_COLUMNS) + " WHERE 1=1";
    if (f.since_ms > 0) sql += " AND first_heard_ms >= ?";
    if (f.until_ms > 0) sql += " AND first_heard_ms <= ?";
    if (f.sender) sql += " AND sender = ?";
    if (f.receiver) sql += " AND receiver = ?";
    if (f.emergency_only) sql += " AND is_emergency = 1";
    if (f.complete_only) sql += " AND complete = 1";
    if (f.mine == MESSAGES_OWN) sql += " AND mine = 1";
    if (f.mine == MESSAGES_RECEIVED) sql += " AND mine = 0";
    sql += f.after_id > 0 ? " AND id > ? ORDER BY id ASC LIMIT ?;" : " ORDER BY id DESC LIMIT ?;";
    int limit = std::min({f.limit > 0 ? f.limit : PAGE_DEFAULT, n, PAGE_MAX});

    platform_lock g(sm->lock);
    sm_stmt st(sm->db, sql.c_str());
    if (!st) return -1;
    int p = 1;
    if (f.since_ms > 0) st.i64(p++, f.since_ms);
    if (f.until_ms > 0) st.i64(p++, f.until_ms);
    if (f.sender) st.text(p++, f.sender);
    if (f.receiver) st.text(p++, f.receiver);
    if (f.after_id > 0) st.i64(p++, f.after_id);
    st.i64(p, limit);
    int count = 0, rc;
    while (count < limit && (rc = st.step()) == SQLITE_ROW)
        read_record(st.get(), a, f.with_body, &out[count++]);
    return count;
}

int station_manager_get_message_by_id(station_manager *sm, int64_t id, arena *a, message_record *out) {
    if (!sm || !a || !out) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, (std::string(MESSAGE_COLUMNS) + " WHERE id=?;").c_str());
    if (!st) return -1;
    st.i64(1, id);
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    read_record(st.get(), a, true, out);
    return 1;
}

int station_manager_get_message_thread(station_manager *sm, const uint8_t content_id[16], arena *a,
                                       message_record *out, int n) {
    if (!sm || !content_id || !a || !out || n <= 0) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        (std::string(MESSAGE_COLUMNS) + " WHERE content_id=? AND mine=0 ORDER BY id DESC LIMIT ?;").c_str());
    if (!st) return -1;
    st.blob(1, content_id, 16);
    st.i64(2, n);
    int count = 0;
    while (count < n && st.row()) read_record(st.get(), a, true, &out[count++]);
    return count;
}

int station_manager_ticked_since(station_manager *sm, int64_t since_ms, message_tick_fn fn, void *user) {
    if (!sm || !fn) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT sender,crc16,tick,first_heard_ms FROM messages WHERE mine=0 AND tick IS NOT NULL AND tick "
        "BETWEEN 0 AND 255 AND first_heard_ms>=?1 ORDER BY first_heard_ms ASC, id ASC;");
    if (!st) return -1;
    st.i64(1, since_ms);
    int calls = 0, rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        if (st.col_null(0) || !*st.col_text(0)) continue;
        fn(user, st.col_text(0), (uint16_t)st.col_i64(1), (uint8_t)st.col_i64(2), st.col_i64(3));
        ++calls;
    }
    return rc == SQLITE_DONE ? calls : -1;
}
