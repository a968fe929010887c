/*
 * Builds the digest in one call that runs separate SQLite queries for mail, texts and distress
 * calls, all under one hold of the manager's lock so the parts agree with each other. Each query
 * copies its newest rows into the fixed arrays of the caller's record, and text columns go through
 * the cleaning copy on the way. A query that can't be prepared leaves its part empty and the call
 * still returns 1, so 0 means only a missing manager or digest.
 */
#include "common/zevra_constants.h"
#include "daemon/stationdb/attention_digest.h"

#include <strings.h>

#include <cstddef>

#include "daemon/stationdb/station_manager_internal.h"

namespace {

constexpr int MAIL_ITEMS = 3;
constexpr int TEXT_ITEMS = 5;
constexpr int EMERGENCY_ITEMS = 4;
constexpr int KIND_TEXT = 1;
constexpr int CALL_KIND_REAL = 1;
constexpr int CALL_KIND_DRILL = 2;

void copy_column(char *dst, size_t size, const sm_stmt &st, int col) {
    attention_copy_text(dst, size, st.col_text(col), (size_t)st.col_bytes(col));
}

// A stored kind other than 1 or 2, a NULL read as 0 included, is reported as unconfirmed.
const char *call_kind_name(int64_t kind) {
    if (kind == CALL_KIND_DRILL) return "drill";
    if (kind == CALL_KIND_REAL) return "real";
    return "unconfirmed";
}

}  // namespace

void attention_copy_text(char *dst, size_t size, const char *src, size_t src_len) {
    if (!dst || size == 0) return;
    size_t n = src ? src_len : 0;
    if (n > size - 1) {
        // With size 4 and the bytes 61 62 C3 A9, n starts at 3; src[3] is the continuation byte
        // A9, so n drops to 2, where C3 starts a character, and "ab" is kept. Reading src[n] stays
        // in bounds because n is below src_len here.
        n = size - 1;
        // A cut inside a multi-byte character drops the part of it that fits.
        while (n > 0 && ((unsigned char)src[n] & 0xC0) == 0x80) --n;
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)src[i];
        dst[i] = (c < 32 || c == 127) ? ' ' : (char)c;
    }
    dst[n] = '\0';
}

int station_manager_attention_collect(station_manager *sm, const char *own_callsign, attention_digest *out) {
    if (!sm || !out) return 0;
    const char *me = own_callsign ? own_callsign : "";
    platform_lock g(sm->lock);
    *out = attention_digest{};
    text_copy(out->callsign, sizeof out->callsign, me);

    // The count covers the whole inbox, while the query below fills at most three entries, so
    // unread_mail can exceed mail_count.
    out->unread_mail =
        (int32_t)sm_scalar_int(sm, "SELECT COUNT(*) FROM mail WHERE read = 0 AND folder = 'inbox';");
    if (out->unread_mail > 0) {
        sm_stmt st(sm->db,
                   "SELECT id, received_ms, sender_cs, COALESCE(subject,'') FROM mail WHERE read = 0 AND "
                   "folder = 'inbox' ORDER BY received_ms DESC, id DESC LIMIT ?;");
        if (st) {
            st.i64(1, MAIL_ITEMS);
            while (out->mail_count < MAIL_ITEMS && st.row()) {
                attention_mail &m = out->mail[out->mail_count++];
                m.id = st.col_i64(0);
                m.received_ms = st.col_i64(1);
                copy_column(m.sender, sizeof m.sender, st, 2);
                copy_column(m.subject, sizeof m.subject, st, 3);
            }
        }
    }

    {
        // Distress messages are left to the last query. The unary plus keeps SQLite from using an
        // index on is_emergency.
        sm_stmt st(
            sm->db,
            "SELECT id, last_heard_ms, sender, receiver, body FROM messages WHERE mine = 0 AND kind = ? AND "
            "+is_emergency = 0 AND complete = 1 AND sender <> ? COLLATE NOCASE AND (receiver = ? COLLATE "
            "NOCASE OR receiver = '" CALLSIGN_BROADCAST "') ORDER BY last_heard_ms DESC, id DESC LIMIT ?;");
        if (st) {
            st.i64(1, KIND_TEXT);
            st.text(2, me);
            st.text(3, me);
            st.i64(4, TEXT_ITEMS);
            while (out->text_count < TEXT_ITEMS && st.row()) {
                attention_text &t = out->texts[out->text_count++];
                t.id = st.col_i64(0);
                t.last_heard_ms = st.col_i64(1);
                copy_column(t.sender, sizeof t.sender, st, 2);
                // An empty own callsign never counts as addressed.
                t.to_me = *me && strcasecmp(st.col_text(3), me) == 0;
                attention_copy_text(t.body, sizeof t.body, (const char *)st.col_blob(4),
                                    (size_t)st.col_bytes(4));
            }
        }
    }

    // Rows sharing emerg_seq and crc16 are one call, shown by its highest id. One acknowledged row
    // removes the call; a clear at 500 with a reopen at 700 keeps it, a clear at 900 does not.
    // Drills sort last.
    sm_stmt st(
        sm->db,
        "SELECT m.emerg_seq, m.crc16, m.first_heard_ms, m.emerg_call_kind, COALESCE(m.emerg_identity,'') "
        "FROM messages m JOIN (SELECT MAX(id) AS mid FROM messages WHERE is_emergency = 1 AND sender <> ? "
        "COLLATE NOCASE GROUP BY emerg_seq, crc16 HAVING COALESCE(MAX(emerg_ack_ms), 0) = 0 AND "
        "MAX(emerg_clear_ms) <= "
        "MAX(emerg_reopen_ms)) g ON m.id = g.mid ORDER BY (m.emerg_call_kind = 2), m.first_heard_ms DESC, "
        "m.id DESC;");
    if (st) {
        st.text(1, me);
        while (st.row()) {
            int64_t kind = st.col_i64(3);
            if (kind != CALL_KIND_DRILL) ++out->emergency_open;
            // The loop goes on when the array is full, because emergency_open must still count the
            // remaining calls; that is also why the query has no LIMIT.
            if (out->emergency_count >= EMERGENCY_ITEMS) continue;
            attention_emergency &e = out->emergencies[out->emergency_count++];
            e.seq = (int32_t)st.col_i64(0);
            e.crc16 = (int32_t)st.col_i64(1);
            e.first_heard_ms = st.col_i64(2);
            text_copy(e.kind, sizeof e.kind, call_kind_name(kind));
            copy_column(e.identity, sizeof e.identity, st, 4);
        }
    }
    return 1;
}
