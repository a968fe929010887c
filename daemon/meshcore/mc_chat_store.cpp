/*
 * Stores the chat's lines, their acknowledgement codes and a small key/value table through the
 * station manager's SQLite connection. Each entry point checks its arguments, takes the manager's
 * lock for its whole scope and prepares its statement after that, so the statement is finalized
 * before the lock is released. A row read or written carries a copy of its stored send state,
 * which lets a later save skip the database when nothing differs. Inserts and visible state
 * changes take the next number of one sequence shared by all boards, so a reader that remembers
 * the last number it saw can ask for what changed since.
 */
#include "daemon/meshcore/mc_chat_store.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/stationdb/station_manager.h"

namespace {

// The manager's lock for one scope.
struct held {
    station_manager *sm;
    explicit held(station_manager *m) : sm(m) { station_manager_lock(sm); }
    ~held() { station_manager_unlock(sm); }
};

// One statement on the manager's connection, finalized when the scope ends (lock held).
struct stmt {
    sqlite3_stmt *st = nullptr;
    stmt(station_manager *sm, const char *sql) {
        // After a failed prepare the object tests false, and callers check that before they bind
        // or step. Finalizing a null statement does nothing, so the destructor needs no check of
        // its own.
        if (sqlite3_prepare_v2(station_manager_db(sm), sql, -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            st = nullptr;
        }
    }
    ~stmt() { sqlite3_finalize(st); }
    explicit operator bool() const { return st != nullptr; }
    // Null and empty text both become SQL NULL here, while text_empty_ok turns null into an empty
    // string. SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer may change
    // before the step. Parameters count from 1, result columns from 0.
    void text(int i, const char *v) {
        if (v && *v) sqlite3_bind_text(st, i, v, -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(st, i);
    }
    void text_empty_ok(int i, const char *v) { sqlite3_bind_text(st, i, v ? v : "", -1, SQLITE_TRANSIENT); }
    void i64(int i, int64_t v) { sqlite3_bind_int64(st, i, v); }
    bool row() { return sqlite3_step(st) == SQLITE_ROW; }
    bool done() { return sqlite3_step(st) == SQLITE_DONE; }
    int64_t col_i64(int c) const { return sqlite3_column_int64(st, c); }
    bool col_null(int c) const { return sqlite3_column_type(st, c) == SQLITE_NULL; }
    // NULL reads as an empty string, and longer text is cut to size - 1 bytes. The copy is needed
    // because SQLite's pointer is valid only until the next step or finalize.
    void col_text(int c, char *out, size_t size) const {
        const unsigned char *t = sqlite3_column_text(st, c);
        std::snprintf(out, size, "%s", t ? reinterpret_cast<const char *>(t) : "");
    }
};

// The order is a contract with read_row, which fetches by position from 0 (id) to 27
// (remaining_ms). A new column goes at the end, or every later index there shifts.
constexpr const char *kColumns =
    "id,seq,board,kind,channel_secret,channel_name,channel_slot,contact,contact_is_prefix,sender_name,text,raw,"
    "sender_time,rx_ms,snr_q4,path_len,mine,state,attempt,attempts,error,phase,flood_attempts,flood,refused,paused,"
    "deadline_ms,remaining_ms";

// Call this only when the row and the table agree, after a read or a successful write; sm_mc_save
// trusts the copy to decide that no write is needed.
void remember(mc_chat_row *r) {
    r->copy.state = r->state;
    r->copy.attempt = r->attempt;
    r->copy.attempts = r->attempts;
    std::memcpy(r->copy.error, r->error, sizeof r->copy.error);
    r->copy.out = r->out;
}

// A field added to mc_out must be compared here too, or a change to that field alone would be
// skipped by sm_mc_save and lost on restart.
bool same_out(const mc_out &a, const mc_out &b) {
    return a.direct == b.direct && a.phase == b.phase && a.attempt == b.attempt && a.attempts == b.attempts &&
           a.flood_attempts == b.flood_attempts && a.flood == b.flood && a.refused == b.refused &&
           a.paused == b.paused && a.deadline_ms == b.deadline_ms && a.remaining_ms == b.remaining_ms;
}

void read_row(const stmt &s, mc_chat_row *r) {
    mc_chat_row_init(r);
    r->id = s.col_i64(0);
    r->seq = s.col_i64(1);
    s.col_text(2, r->board, sizeof r->board);
    char kind[16];
    s.col_text(3, kind, sizeof kind);
    r->direct = std::strcmp(kind, "direct") == 0;
    s.col_text(4, r->channel_secret, sizeof r->channel_secret);
    s.col_text(5, r->channel_name, sizeof r->channel_name);
    // Slot 0 is a valid number, so an absent slot is stored as NULL and becomes -1 in memory.
    r->channel_slot = s.col_null(6) ? -1 : int32_t(s.col_i64(6));
    s.col_text(7, r->contact, sizeof r->contact);
    r->contact_is_prefix = s.col_i64(8) != 0;
    s.col_text(9, r->sender_name, sizeof r->sender_name);
    s.col_text(10, r->text, sizeof r->text);
    s.col_text(11, r->raw, sizeof r->raw);
    r->sender_time = uint32_t(s.col_i64(12));
    r->rx_ms = s.col_i64(13);
    // The NULL test keeps a measured 0 apart from no measurement, since SQLite returns 0 for a
    // NULL read as an integer. The path length below works the same way.
    r->snr_known = !s.col_null(14);
    r->snr_q4 = int32_t(s.col_i64(14));
    r->path_unknown = s.col_null(15);
    r->path_len = int32_t(s.col_i64(15));
    r->mine = s.col_i64(16) != 0;
    char state[24];
    s.col_text(17, state, sizeof state);
    r->state = mc_msg_state_parse(state);
    r->attempt = int32_t(s.col_i64(18));
    r->attempts = int32_t(s.col_i64(19));
    s.col_text(20, r->error, sizeof r->error);
    mc_out &o = r->out;
    o.direct = r->direct;
    o.phase = int32_t(s.col_i64(21));
    o.attempt = uint8_t(r->attempt);
    o.attempts = uint8_t(r->attempts);
    o.flood_attempts = uint8_t(s.col_i64(22));
    o.flood = s.col_i64(23) != 0;
    o.refused = s.col_i64(24) != 0;
    o.paused = s.col_i64(25) != 0;
    o.deadline_ms = s.col_i64(26);
    o.remaining_ms = s.col_i64(27);
    remember(r);
}

// The lock must stay held from here until the number is written, or two writers could take the
// same one. An empty table gives 1, a failure -1. Pruning does not lower the maximum, because it
// runs right after an insert and that newest line holds it.
int64_t next_seq(station_manager *sm) {
    stmt s(sm, "SELECT COALESCE(MAX(seq),0)+1 FROM meshcore_chat;");
    return s && s.row() ? s.col_i64(0) : -1;
}

// Lines at least MC_CHAT_LINES_MAX older than the newest go when finished, with their
// acknowledgement codes; the station's own newest line of each radio stays, as the next line's
// send time is stamped after it.
void keep_bound(station_manager *sm, int64_t newest_id) {
    // The bound is a distance in ids, not a count of rows: if it were 1000, inserting id 1005
    // would make ids 1 to 5 candidates.
    const int64_t cutoff = newest_id - MC_CHAT_LINES_MAX;
    if (cutoff <= 0) return;
    // Heard lines go by age alone, but the station's own must also be in a final state, so an
    // unfinished line survives however old it is. Own lines that tie for the latest send time of
    // their board all stay.
    stmt d(
        sm,
        "DELETE FROM meshcore_chat WHERE id<=?1 AND (mine=0 OR state IN ('sent','acked','failed')) AND NOT "
        "(mine=1 AND sender_time>=(SELECT MAX(m.sender_time) FROM meshcore_chat m WHERE m.mine=1 AND "
        "m.board=meshcore_chat.board));");
    if (!d) return;
    d.i64(1, cutoff);
    // When no line was deleted there are no codes to clear. A failure here is not reported, as the
    // insert already succeeded; the next insert covers the same old ids again.
    if (!d.done() || sqlite3_changes(station_manager_db(sm)) == 0) return;
    // Codes are removed only for lines that are gone, so an old line that was kept can still be
    // matched to its acknowledgement.
    stmt a(sm,
           "DELETE FROM meshcore_chat_acks WHERE row_id<=?1 AND row_id NOT IN (SELECT id FROM meshcore_chat "
           "WHERE id<=?1);");
    if (!a) return;
    a.i64(1, cutoff);
    a.done();
}

int read_rows(stmt &s, mc_chat_row *out, int max) {
    int n = 0;
    while (n < max && s.row()) read_row(s, &out[n++]);
    return n;
}

}  // namespace

void mc_chat_row_init(mc_chat_row *row) {
    *row = mc_chat_row{};
    row->channel_slot = -1;
    row->state = MC_MSG_RECEIVED;
}

// Returns the new id, or -1 with the row's id and seq untouched. The attempt counters are taken
// from r->out, so values set only in r->attempt or r->attempts are overwritten.
int64_t sm_mc_insert(station_manager *sm, mc_chat_row *r) {
    if (!sm || !r) return -1;
    held lock(sm);
    const int64_t seq = next_seq(sm);
    if (seq < 0) return -1;
    // Parameter n is column n of kColumns, because id, at position 0, is left to SQLite. That
    // makes the binds below easy to check against read_row.
    stmt s(sm,
           "INSERT INTO meshcore_chat(seq,board,kind,channel_secret,channel_name,channel_slot,contact,contact_is_prefix,"
           "sender_name,text,raw,sender_time,rx_ms,snr_q4,path_len,mine,state,attempt,attempts,error,phase,"
           "flood_attempts,flood,refused,paused,deadline_ms,remaining_ms) "
           "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
    if (!s) return -1;
    r->attempt = r->out.attempt;
    r->attempts = r->out.attempts;
    s.i64(1, seq);
    s.text_empty_ok(2, r->board);
    s.text_empty_ok(3, r->direct ? "direct" : "channel");
    s.text(4, r->channel_secret);
    s.text(5, r->channel_name);
    // A parameter that is not bound stays NULL, which is how an unknown slot, signal value or path
    // length is stored.
    if (r->channel_slot >= 0) s.i64(6, r->channel_slot);
    s.text(7, r->contact);
    s.i64(8, r->contact_is_prefix);
    s.text_empty_ok(9, r->sender_name);
    s.text_empty_ok(10, r->text);
    s.text_empty_ok(11, r->raw);
    s.i64(12, r->sender_time);
    s.i64(13, r->rx_ms);
    if (r->snr_known) s.i64(14, r->snr_q4);
    if (!r->path_unknown) s.i64(15, r->path_len);
    s.i64(16, r->mine);
    s.text_empty_ok(17, mc_msg_state_name(r->state));
    s.i64(18, r->attempt);
    s.i64(19, r->attempts);
    s.text_empty_ok(20, r->error);
    s.i64(21, r->out.phase);
    s.i64(22, r->out.flood_attempts);
    s.i64(23, r->out.flood);
    s.i64(24, r->out.refused);
    s.i64(25, r->out.paused);
    s.i64(26, r->out.deadline_ms);
    s.i64(27, r->out.remaining_ms);
    if (!s.done()) return -1;
    // The last row id belongs to the connection, so it must be read before the lock is released
    // and another insert can replace it.
    r->id = sqlite3_last_insert_rowid(station_manager_db(sm));
    r->seq = seq;
    remember(r);
    keep_bound(sm, r->id);
    return r->id;
}

// False covers both a missing line and a database failure; out is written only on success.
bool sm_mc_get(station_manager *sm, int64_t id, mc_chat_row *out) {
    if (!sm || !out) return false;
    held lock(sm);
    const std::string sql = std::string("SELECT ") + kColumns + " FROM meshcore_chat WHERE id=?;";
    stmt s(sm, sql.c_str());
    if (!s) return false;
    s.i64(1, id);
    if (!s.row()) return false;
    read_row(s, out);
    return true;
}

// Saves the send state only: edits to other fields, such as the text or the contact, are not
// written. *changed tells whether something visible moved, so true with *changed false is a normal
// result.
bool sm_mc_save(station_manager *sm, mc_chat_row *r, bool *changed) {
    if (changed) *changed = false;
    if (!sm || !r) return false;
    r->attempt = r->out.attempt;
    r->attempts = r->out.attempts;
    // This path takes no lock and touches no table, which keeps repeated saves of an idle line
    // cheap.
    if (r->id > 0 && r->state == r->copy.state && r->attempt == r->copy.attempt && r->attempts == r->copy.attempts &&
        std::strcmp(r->error, r->copy.error) == 0 && same_out(r->out, r->copy.out))
        return true;
    held lock(sm);
    char state[24], error[200];
    int64_t attempt, attempts, seq;
    {
        // The stored values are read again because the caller's copy may be older than the table.
        // The inner scope finalizes this statement before the update runs.
        stmt s(sm, "SELECT state,attempt,attempts,error,seq FROM meshcore_chat WHERE id=?;");
        if (!s) return false;
        s.i64(1, r->id);
        if (!s.row()) return false;
        s.col_text(0, state, sizeof state);
        attempt = s.col_i64(1);
        attempts = s.col_i64(2);
        s.col_text(3, error, sizeof error);
        seq = s.col_i64(4);
    }
    const bool moved = std::strcmp(state, mc_msg_state_name(r->state)) != 0 || attempt != r->attempt || attempts != r->attempts || std::strcmp(error, r->error) != 0;
    if (moved) {
        seq = next_seq(sm);
        if (seq < 0) return false;
    }
    stmt u(sm,
           "UPDATE meshcore_chat SET seq=?,state=?,attempt=?,attempts=?,error=?,phase=?,flood_attempts=?,flood=?,"
           "refused=?,paused=?,deadline_ms=?,remaining_ms=? WHERE id=?;");
    if (!u) return false;
    u.i64(1, seq);
    u.text_empty_ok(2, mc_msg_state_name(r->state));
    u.i64(3, r->attempt);
    u.i64(4, r->attempts);
    u.text_empty_ok(5, r->error);
    u.i64(6, r->out.phase);
    u.i64(7, r->out.flood_attempts);
    u.i64(8, r->out.flood);
    u.i64(9, r->out.refused);
    u.i64(10, r->out.paused);
    u.i64(11, r->out.deadline_ms);
    u.i64(12, r->out.remaining_ms);
    u.i64(13, r->id);
    if (!u.done()) return false;
    // The row's seq and copy move only after the update succeeded, so after a failure the next
    // save still sees a difference and tries again.
    r->seq = seq;
    remember(r);
    if (changed) *changed = moved;
    return true;
}

// Returns the number of rows, or -1 for bad arguments or a failed prepare. Both after_id and
// after_seq apply when by_seq is set. Ordering by the same key lets a caller continue a page cut
// by max from the last row it got.
int sm_mc_list(station_manager *sm, const char *board, int64_t after_id, int64_t after_seq, bool by_seq,
               mc_chat_row *out, int max) {
    if (!sm || !out || max <= 0) return -1;
    const bool one_board = board && board[0];
    // Numbered parameters keep their places when an optional condition is left out, so the limit
    // is ?4 in every variant.
    std::string sql = std::string("SELECT ") + kColumns + " FROM meshcore_chat WHERE id>?1";
    if (by_seq) sql += " AND seq>?2";
    if (one_board) sql += " AND board=?3";
    sql += by_seq ? " ORDER BY seq LIMIT ?4;" : " ORDER BY id LIMIT ?4;";
    held lock(sm);
    stmt s(sm, sql.c_str());
    if (!s) return -1;
    s.i64(1, after_id);
    if (by_seq) s.i64(2, after_seq);
    if (one_board) s.text(3, board);
    s.i64(4, max);
    return read_rows(s, out, max);
}

// The open lines are few among many: the (mine, state) index finds them, whatever the board.
int sm_mc_open_lines(station_manager *sm, const char *board, bool exclude, int64_t after_id, mc_chat_row *out, int max) {
    // INDEXED BY makes the prepare fail if the index is missing, so the result is then -1 and not
    // a slow scan. With exclude the lines of all other boards are returned; without a board it has
    // no effect.
    if (!sm || !out || max <= 0) return -1;
    std::string sql = std::string("SELECT ") + kColumns +
                      " FROM meshcore_chat INDEXED BY meshcore_chat_open WHERE mine=1 AND state NOT IN ('sent','acked','failed') "
                      "AND id>?1";
    const bool one_board = board && board[0];
    if (one_board) sql += exclude ? " AND board<>?2" : " AND board=?2";
    sql += " ORDER BY id LIMIT ?3;";
    held lock(sm);
    stmt s(sm, sql.c_str());
    if (!s) return -1;
    s.i64(1, after_id);
    if (one_board) s.text(2, board);
    s.i64(3, max);
    return read_rows(s, out, max);
}

// An empty table and a failed query both give 0, as next_seq answers 1 and -1 for them.
int64_t sm_mc_last_seq(station_manager *sm) {
    if (!sm) return 0;
    held lock(sm);
    const int64_t next = next_seq(sm);
    return next > 0 ? next - 1 : 0;
}

bool sm_mc_ack_add(station_manager *sm, int64_t row_id, int32_t attempt, uint32_t code) {
    if (!sm) return false;
    held lock(sm);
    stmt s(sm, "INSERT OR REPLACE INTO meshcore_chat_acks(row_id,attempt,code) VALUES(?,?,?);");
    if (!s) return false;
    s.i64(1, row_id);
    s.i64(2, attempt);
    // The code is widened to 64 bits, so values above 2147483647 stay positive here and in the
    // lookup.
    s.i64(3, code);
    return s.done();
}

int64_t sm_mc_ack_find(station_manager *sm, uint32_t code) {
    if (!sm) return 0;
    held lock(sm);
    // If several lines share a code, the newest wins. MAX yields one row even without a match,
    // holding NULL, hence the null test before 0 is returned for "none".
    stmt s(sm, "SELECT MAX(row_id) FROM meshcore_chat_acks WHERE code=?;");
    if (!s) return 0;
    s.i64(1, code);
    return s.row() && !s.col_null(0) ? s.col_i64(0) : 0;
}

// Counts only the station's own lines on this board, since heard lines carry other senders' times.
// keep_bound spares the line holding this maximum, so pruning cannot move it back.
uint32_t sm_mc_max_sender_time(station_manager *sm, const char *board) {
    if (!sm) return 0;
    held lock(sm);
    stmt s(sm, "SELECT COALESCE(MAX(sender_time),0) FROM meshcore_chat WHERE mine=1 AND board=?;");
    if (!s) return 0;
    s.text_empty_ok(1, board);
    return s.row() ? uint32_t(s.col_i64(0)) : 0;
}

bool sm_mc_channel_name(station_manager *sm, const char *board, const char *secret_hex, char *out, size_t size) {
    if (!sm || !out || !size || !secret_hex) return false;
    const bool one_board = board && board[0];
    held lock(sm);
    // The newest line decides, so a renamed channel gets its latest stored name. Without a board,
    // lines of all radios are searched.
    stmt s(sm, one_board ? "SELECT channel_name FROM meshcore_chat WHERE channel_secret=?1 AND board=?2 ORDER BY id DESC LIMIT 1;"
                         : "SELECT channel_name FROM meshcore_chat WHERE channel_secret=?1 ORDER BY id DESC LIMIT 1;");
    if (!s) return false;
    s.text_empty_ok(1, secret_hex);
    if (one_board) s.text_empty_ok(2, board);
    if (!s.row()) return false;
    s.col_text(0, out, size);
    return true;
}

// Returns 0 for no match, 1 for a unique contact and 2 for an ambiguous prefix; out then holds the
// contact seen first. The caller provides 65 bytes, enough for 64 hex digits and the terminator.
int sm_mc_contact_lookup(station_manager *sm, const char *board, const char *prefix_hex, char *out) {
    if (!sm || !out || !prefix_hex || std::strlen(prefix_hex) < 12) return 0;
    out[0] = '\0';
    held lock(sm);
    // Only contacts stored as full keys can answer, not those known by prefix. Grouping counts a
    // contact once however many lines it has, and two results are enough to prove ambiguity.
    stmt s(sm,
           "SELECT contact FROM meshcore_chat WHERE kind='direct' AND contact_is_prefix=0 AND board=?1 AND "
           "substr(contact,1,length(?2))=lower(?2) GROUP BY contact ORDER BY MIN(id) LIMIT 2;");
    if (!s) return 0;
    s.text_empty_ok(1, board);
    s.text_empty_ok(2, prefix_hex);
    int n = 0;
    while (n < 2 && s.row()) {
        if (n == 0) s.col_text(0, out, 65);
        n++;
    }
    return n;
}

bool sm_mc_meta_get(station_manager *sm, const char *key, char *out, size_t size) {
    if (!sm || !key || !out || !size) return false;
    held lock(sm);
    stmt s(sm, "SELECT value FROM meshcore_chat_meta WHERE key=?;");
    if (!s) return false;
    s.text_empty_ok(1, key);
    if (!s.row()) return false;
    s.col_text(0, out, size);
    return true;
}

// An existing value under the key is replaced. A null value is stored as an empty string, so
// sm_mc_meta_get then succeeds with empty text, unlike for a key that was not set.
bool sm_mc_meta_set(station_manager *sm, const char *key, const char *value) {
    if (!sm || !key) return false;
    held lock(sm);
    stmt s(sm, "INSERT OR REPLACE INTO meshcore_chat_meta(key,value) VALUES(?,?);");
    if (!s) return false;
    s.text_empty_ok(1, key);
    s.text_empty_ok(2, value);
    return s.done();
}
