/*
 * Keeps received mail, its attachments, heard notices of waiting mail and the rows of mail held
 * for other stations in the station database. A mail enters through one insert that drops exact
 * repeats and writes the mail and its attachments in one savepoint; lists, single reads, payload
 * lookups and the queue of mail still to be copied to the server then read those rows. Results go
 * into the caller's arena, a malloc copy or a caller's buffer, because SQLite's own pointers end
 * with the statement. Held rows live in a separate table, are addressed by recipient, sender and
 * crc16, and move on through small keyed updates.
 */
#include "common/zevra_constants.h"
#include "daemon/stationdb/mail_store.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/frames/callsign.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

// Sizes of the buffers for the JSON lists in the insert. A list that does not fit makes the whole
// insert fail; it is not cut short.
constexpr size_t TO_LIST_CAP = 1024;
constexpr size_t CC_LIST_CAP = 256;
constexpr int LIST_DEFAULT = 50;
// station_manager_mail_payload_from looks at this many of a callsign's newest payloads and no
// further, so an older match is reported as not found.
constexpr int PAYLOAD_FROM_WINDOW = 64;

// Read by position: fill_summary takes columns 0 to 13, and the scope filter takes 4 and 14 to 16.
// New columns belong at the end, or those indexes must move too.
const char *const SUMMARY_COLUMNS =
    "SELECT id, received_ms, written_ms, sender_cs, addressee_cs, subject, body_len, attachment_count, read, "
    "crc16, "
    "in_reply_to_crc16, folder, author, position, rx_via_inet, to_list_json, cc_list_json FROM mail";

std::string text_of(const char *data, size_t len) { return data ? std::string(data, len) : std::string(); }

// What the address lists of one mail say about callsign C.
struct list_facts {
    // Stays false when C is empty, since an empty callsign is never matched against the entries.
    bool names_c = false;
    bool has_broadcast = false;
    bool has_other_valid = false;  // a valid callsign that is not C
};

// Reads both lists into one set of facts, so to and cc weigh the same. One mail can set several
// flags: a list with C and another station sets names_c and has_other_valid. An entry that is
// neither C, nor broadcast, nor a valid callsign sets nothing.
list_facts read_lists(const char *to_json, const char *cc_json, const char *c) {
    list_facts f;
    for (const char *json : {to_json, cc_json}) {
        for (const std::string &e : sm_list_entries(json)) {
            // With no callsign given, no entry is C, so a valid callsign then counts as another
            // station.
            bool names = *c && sm_callsign_names(e.c_str(), c);
            if (names) f.names_c = true;
            if (e == CALLSIGN_BROADCAST)
                f.has_broadcast = true;
            else if (!names && callsign_is_valid(e.c_str()))
                f.has_other_valid = true;
        }
    }
    return f;
}

bool addressee_names(const char *addressee, const char *c) {
    return addressee && *addressee && sm_callsign_names(addressee, c);
}

// Whether a stored mail belongs in the station's own mailbox view.
bool mail_is_ours(bool via_inet, const char *to_json, const char *cc_json, const char *addressee,
                  const char *c) {
    // Mail that came over the internet is ours without looking at its addresses, and so is
    // everything while the station's callsign is unknown.
    if (via_inet || !*c) return true;
    list_facts f = read_lists(to_json, cc_json, c);
    // The order of these tests is the rule: our own name or a broadcast in the lists wins over
    // another station's name beside it, and the addressee is asked only when the lists settle
    // nothing. A mail to us and to another station is therefore ours.
    if (f.names_c) return true;
    if (f.has_broadcast) return true;
    if (f.has_other_valid) return false;
    if (!addressee || !*addressee || std::strcmp(addressee, CALLSIGN_BROADCAST) == 0) return true;
    return addressee_names(addressee, c);
}

// Whether a received mail is to be copied to the mail server for the station.
bool mail_is_copied(const char *to_json, const char *cc_json, const char *addressee, const char *c) {
    if (!*c) return true;
    // Stricter than mail_is_ours on broadcasts. With broadcast in the lists, a mail whose
    // addressee is also broadcast is not copied, while the same lists with one station as
    // addressee are, whichever station that is.
    list_facts f = read_lists(to_json, cc_json, c);
    if (f.names_c) return true;
    bool to_everyone = addressee && std::strcmp(addressee, CALLSIGN_BROADCAST) == 0;
    if (f.has_broadcast) return !to_everyone;
    // Reached only when neither C nor a broadcast was listed, so a valid callsign here means the
    // mail is for somebody else.
    if (f.has_other_valid) return false;
    return !addressee || !*addressee || addressee_names(addressee, c);
}

// Must be called while the statement stands on a row. Texts are copied into the arena, so the
// summary outlives the next step.
void fill_summary(sqlite3_stmt *st, arena *a, mail_summary *s) {
    *s = mail_summary{};
    auto i64 = [&](int c) { return (int64_t)sqlite3_column_int64(st, c); };
    auto null = [&](int c) { return sqlite3_column_type(st, c) == SQLITE_NULL; };
    s->id = i64(0);
    s->received_ms = i64(1);
    s->written_ms = i64(2);
    s->sender_cs = sm_dup_text(a, st, 3);
    s->addressee_cs = sm_dup_text(a, st, 4);
    s->subject = sm_dup_text(a, st, 5);
    s->body_len = (int32_t)i64(6);
    s->attachment_count = (int32_t)i64(7);
    s->read = i64(8) != 0;
    // Zero is a possible checksum, so a missing one is given as -1.
    s->crc16 = null(9) ? -1 : (int32_t)i64(9);
    s->in_reply_to_crc16 = null(10) ? -1 : (int32_t)i64(10);
    s->folder = sm_dup_text(a, st, 11);
    s->author = sm_dup_text(a, st, 12);
    s->position = sm_dup_text(a, st, 13);
}

// Runs the list statement and keeps rows that pass keep (null keeps all), after skipping offset
// kept rows, at most limit.
int list_rows(station_manager *sm, int limit, int64_t since_ms, int offset, arena *a, mail_summary **rows_out,
              int *count_out, const std::function<bool(sm_stmt &)> &keep) {
    // The outputs are cleared before the arguments are checked, so every failure leaves the caller
    // with an empty list.
    if (rows_out) *rows_out = nullptr;
    if (count_out) *count_out = 0;
    if (!sm || !a || !rows_out || !count_out) return -1;
    if (limit <= 0) limit = LIST_DEFAULT;
    if (since_ms < 0) since_ms = 0;
    if (offset < 0) offset = 0;
    platform_lock g(sm->lock);
    // The id breaks ties between mails received in the same millisecond; without it, pages could
    // repeat or miss rows.
    std::string sql =
        std::string(SUMMARY_COLUMNS) + " WHERE received_ms >= ?1 ORDER BY received_ms DESC, id DESC";
    // With a filter the paging cannot be left to SQL, because limit and offset count kept rows and
    // the database does not know which those are.
    if (!keep) sql += " LIMIT ?2 OFFSET ?3";
    sm_stmt st(sm->db, (sql + ";").c_str());
    if (!st) return -1;
    st.i64(1, since_ms);
    if (!keep) {
        st.i64(2, limit);
        st.i64(3, offset);
    }
    // Room grows with the rows read, never with the limit asked for.
    std::vector<mail_summary> read;
    int skipped = 0, rc;
    // The size is tested before the step, so no further row is fetched once the limit is reached.
    while (static_cast<int>(read.size()) < limit && (rc = st.step()) == SQLITE_ROW) {
        if (keep) {
            if (!keep(st)) continue;
            // Only rows that passed keep use up the offset. For kept, dropped, kept, kept with
            // offset 1 and limit 2, the first is skipped and the third and fourth are returned.
            if (skipped < offset) {
                ++skipped;
                continue;
            }
        }
        read.emplace_back();
        fill_summary(st.get(), a, &read.back());
    }
    const int n = static_cast<int>(read.size());
    if (n > 0) {
        // The vector dies with this call, so the rows move to one arena block that lives as long
        // as the texts they point to.
        auto *rows = (mail_summary *)arena_calloc(a, read.size(), sizeof(mail_summary));
        if (!rows) return -1;
        std::copy(read.begin(), read.end(), rows);
        *rows_out = rows;
    }
    *count_out = n;
    return 0;
}

// Gives 1 for a changed row, 0 when nothing matched and -1 on error. sqlite3_changes speaks of the
// connection's last write, so it must be read at once, with the lock still held. SQLite counts
// matched rows, so writing the same value again also gives 1.
int changed_or_error(station_manager *sm, sm_stmt &st) {
    if (!st.done()) return -1;
    return sqlite3_changes(sm->db) > 0 ? 1 : 0;
}

}  // namespace

// Turns count packed callsigns of 6 bytes each into a JSON array and returns its length without
// the final zero. A count of 0 gives [] and 2, and packed may then be null.
int sm_format_cs_list_json(const uint8_t *packed, uint8_t count, char *out, size_t cap) {
    if (!out || (count && !packed)) return -1;
    std::string s = "[";
    for (int i = 0; i < count; ++i) {
        char cs[16];
        // A callsign that cannot be unpacked becomes an empty string instead of being left out, so
        // entries keep their positions.
        if (!callsign_decompress(packed + 6 * i, cs, sizeof cs)) cs[0] = '\0';
        if (i) s += ',';
        s += '"';
        s += cs;
        s += '"';
    }
    s += ']';
    // The extra byte is for the final zero. Nothing is written to out when the text does not fit.
    if (s.size() + 1 > cap) return -1;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return (int)s.size();
}

// Returns the new row's id, the id of an identical mail already stored, or -1. existed_out tells
// the first two apart.
int64_t station_manager_mail_insert(station_manager *sm, const payload_mail_record *mail, const char *sender,
                                    const char *addressee, uint16_t crc16, const uint8_t *payload,
                                    size_t payload_len, int64_t received_ms, int32_t zevra_channel,
                                    const char *orig_cs, int32_t orig_crc16, int *existed_out) {
    if (existed_out) *existed_out = 0;
    if (!sm || !mail || !sender || !addressee) return -1;
    platform_lock g(sm->lock);
    bool has_payload = payload && payload_len > 0;
    // A repeat is the same sender with the same payload bytes; crc16 is not compared, since
    // different mails can share one. Without a payload there is no such check and each call adds a
    // row.
    if (has_payload) {
        sm_stmt st(sm->db, "SELECT id FROM mail WHERE sender_cs=?1 AND payload=?2 LIMIT 1;");
        if (!st) return -1;
        st.text(1, sender);
        st.blob(2, payload, payload_len);
        if (st.row()) {
            if (existed_out) *existed_out = 1;
            return st.col_i64(0);
        }
    }
    char to_json[TO_LIST_CAP], cc_json[CC_LIST_CAP];
    // The counts come from the mail record and are clamped to 16 here, so a larger value does not
    // read on past that many entries.
    int to_len = sm_format_cs_list_json(&mail->to[0][0], std::min<uint8_t>(mail->to_count, 16), to_json,
                                        sizeof to_json);
    if (to_len < 0 || sm_format_cs_list_json(&mail->cc[0][0], std::min<uint8_t>(mail->cc_count, 16), cc_json,
                                             sizeof cc_json) < 0)
        return -1;
    if (mail->flags & MAIL_F_EXT_TO) {
        // The array is reopened so that the external addresses follow the callsigns in the same
        // list.
        std::string to(to_json, (size_t)to_len - 1);  // without the closing bracket
        for (int i = 0; i < std::min<int>(mail->ext_count, 8); ++i) {
            // Quotes, backslashes and control bytes would break the JSON text: they are dropped.
            std::string addr;
            for (char ch : text_of(mail->ext_to[i], mail->ext_to_len[i]))
                if (ch != '"' && ch != '\\' && (unsigned char)ch >= 0x20) addr += ch;
            // The 5 covers a comma, two quotes, the closing bracket and the final zero. With 1000
            // characters so far and an address of 18 the sum is 1023, which just passes; an
            // address of 19 fails the insert.
            if (to.size() + addr.size() + 5 > TO_LIST_CAP - 1) return -1;
            // A length of 1 means only the opening bracket is there, and a comma after it would
            // break the JSON.
            if (to.size() > 1) to += ',';
            to += '"' + addr + '"';
        }
        to += ']';
        std::memcpy(to_json, to.c_str(), to.size() + 1);
    }

    // The mail row and its attachment rows become lasting together, at the commit below. Returning
    // earlier leaves the savepoint uncommitted.
    sm_savepoint txn(sm->db, "mail_insert");
    if (!txn) return -1;
    auto fail = []() -> int64_t { return -1; };
    rx_origin_mark mark = sm_rx_origin();
    int64_t id;
    {
        sm_stmt st(
            sm->db,
            "INSERT INTO "
            "mail(received_ms,sender_cs,addressee_cs,crc16,version,flags,to_list_json,cc_list_json,"
            "in_reply_to_crc16,from_display,subject,body,body_len,payload,attachment_count,zevra_channel,"
            "orig_cs,orig_crc16,profile,dial_hz,author,position,rx_via_inet,cms_synced,written_ms) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
        if (!st) return fail();
        const uint8_t f = mail->flags;
        st.i64(1, received_ms);
        st.text(2, sender);
        st.text(3, addressee);
        st.i64(4, crc16);
        st.i64(5, mail->version);
        st.i64(6, f);
        st.text(7, to_json);
        st.text(8, cc_json);
        // Parameters that are not bound are NULL in SQLite. The optional fields rely on this: a
        // missing flag leaves NULL, which readers can tell from an empty or zero value.
        if (f & MAIL_F_REPLY_TO) st.i64(9, mail->in_reply_to_crc16);
        if (f & MAIL_F_FROM_DISPLAY) st.text(10, text_of(mail->from_display, mail->from_display_len).c_str());
        if (f & MAIL_F_SUBJECT) st.text(11, text_of(mail->subject, mail->subject_len).c_str());
        if (mail->body_len > 0 && mail->body) st.blob(12, mail->body, mail->body_len);
        // A length without a body is stored as 0, so body_len does not promise bytes that were not
        // saved.
        st.i64(13, mail->body ? mail->body_len : 0);
        if (has_payload) st.blob(14, payload, payload_len);
        // Uses the same clamp as the attachment loop below, so the stored count agrees with the
        // rows written.
        st.i64(15, (f & MAIL_F_ATTACHMENTS) ? std::min<uint8_t>(mail->attachment_count, 16) : 0);
        st.i64(16, zevra_channel);
        // The original callsign and checksum go in as a pair or not at all; a negative checksum
        // means there is none.
        if (!sm_blank(orig_cs) && orig_crc16 >= 0) {
            st.text(17, orig_cs);
            st.i64(18, orig_crc16);
        }
        st.text_or_null(19, sm->link_profile);
        if (sm->link_dial_hz > 0) st.i64(20, sm->link_dial_hz);
        if ((f & MAIL_F_AUTHOR) && mail->author_len > 0)
            st.text(21, text_of(mail->author, mail->author_len).c_str());
        if ((f & MAIL_F_AUTHOR) && mail->position_len > 0)
            st.text(22, text_of(mail->position, mail->position_len).c_str());
        st.i64(23, mark.rx_via_inet);
        // A mark of 1 is stored as 2 and a mark of 0 as 0. Only 0 makes
        // station_manager_mail_unsynced pick the mail up.
        st.i64(24, 2 * mark.cms_synced);
        // date_s counts seconds from the Zevra epoch, so 5 becomes ZEVRA_EPOCH_UNIX_MS + 5000.
        // Zero means no date and stays 0, or it would show as the epoch itself. Widening before
        // the multiplication prevents a 32-bit overflow.
        st.i64(25, mail->date_s ? (int64_t)mail->date_s * 1000 + ZEVRA_EPOCH_UNIX_MS : 0);
        if (!st.done()) return fail();
        // Must be read before the attachments are inserted, as each of those inserts replaces the
        // connection's last row id.
        id = sqlite3_last_insert_rowid(sm->db);
    }
    int attachments = (mail->flags & MAIL_F_ATTACHMENTS) ? std::min<uint8_t>(mail->attachment_count, 16) : 0;
    for (int i = 0; i < attachments; ++i) {
        const payload_mail_attachment &at = mail->attachments[i];
        sm_stmt st(
            sm->db,
            "INSERT INTO mail_attachment(mail_id,idx,name,mime_code,data,data_len) VALUES(?,?,?,?,?,?);");
        if (!st) return fail();
        st.i64(1, id);
        st.i64(2, i);
        st.text(3, text_of(at.name, at.name_len).c_str());
        st.i64(4, at.mime_code);
        // SQLite binds a null pointer as NULL, so an attachment without data gets a pointer to an
        // empty string and is stored as an empty blob of length 0.
        st.blob(5, at.data ? at.data : (const uint8_t *)"", at.data ? at.data_len : 0);
        st.i64(6, at.data ? at.data_len : 0);
        if (!st.done()) return fail();
    }
    return txn.commit() ? id : -1;
}

// Returns 1 when found, 0 when there is no such mail and -1 on error. The record is built in a
// local and copied out at the end, so out is unchanged unless the result is 1.
int station_manager_mail_get(station_manager *sm, int64_t id, arena *a, mail_record *out) {
    if (!sm || !a || !out) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT id, received_ms, written_ms, crc16, sender_cs, addressee_cs, version, flags, to_list_json, "
        "cc_list_json, in_reply_to_crc16, from_display, author, position, subject, body, body_len, "
        "attachment_count, zevra_channel, read, folder, profile, dial_hz FROM mail WHERE id=?;");
    if (!st) return -1;
    st.i64(1, id);
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    sqlite3_stmt *s = st.get();
    mail_record r{};
    r.id = st.col_i64(0);
    r.received_ms = st.col_i64(1);
    r.written_ms = st.col_i64(2);
    r.crc16 = (int32_t)st.col_i64(3);
    r.sender_cs = sm_dup_text(a, s, 4);
    r.addressee_cs = sm_dup_text(a, s, 5);
    r.version = (int32_t)st.col_i64(6);
    r.flags = (int32_t)st.col_i64(7);
    r.to_list_json = sm_dup_text(a, s, 8);
    r.cc_list_json = sm_dup_text(a, s, 9);
    // The number alone cannot say that there is no reply, because NULL reads as 0.
    r.has_in_reply_to = !st.col_null(10);
    r.in_reply_to_crc16 = (int32_t)st.col_i64(10);
    r.from_display = sm_dup_text(a, s, 11);
    r.author = sm_dup_text(a, s, 12);
    r.position = sm_dup_text(a, s, 13);
    r.subject = sm_dup_text(a, s, 14);
    int32_t stored_len = 0;
    r.body = sm_dup_blob(a, s, 15, &stored_len);
    r.body_len = (int32_t)st.col_i64(16);
    r.attachment_count = (int32_t)st.col_i64(17);
    r.zevra_channel = (int32_t)st.col_i64(18);
    r.read = st.col_i64(19) != 0;
    r.folder = sm_dup_text(a, s, 20);
    r.profile = sm_dup_text(a, s, 21);
    r.dial_hz = st.col_i64(22);
    // The array is sized by the count in the mail row and the query is limited to the same number,
    // so the rows cannot run past it.
    if (r.attachment_count > 0) {
        auto *infos =
            (mail_attachment_info *)arena_calloc(a, (size_t)r.attachment_count, sizeof(mail_attachment_info));
        if (!infos) return -1;
        sm_stmt at(sm->db,
                   "SELECT idx, name, mime_code, data_len FROM mail_attachment WHERE mail_id=? ORDER BY idx "
                   "LIMIT ?;");
        if (!at) return -1;
        at.i64(1, id);
        at.i64(2, r.attachment_count);
        int n = 0;
        while (n < r.attachment_count && (rc = at.step()) == SQLITE_ROW) {
            infos[n].idx = (int32_t)at.col_i64(0);
            infos[n].name = sm_dup_text(a, at.get(), 1);
            if (!infos[n].name) return -1;
            infos[n].mime_code = (int32_t)at.col_i64(2);
            infos[n].data_len = (int32_t)at.col_i64(3);
            ++n;
        }
        // rc tells something only when the loop ended short. With the array full, it still holds
        // SQLITE_ROW from the last step.
        if (n < r.attachment_count && rc != SQLITE_DONE) return -1;
        // The rows found replace the stored count: a mail that claims 3 attachments but has 2 rows
        // is returned with 2.
        r.attachment_count = n;
        r.attachments = n ? infos : nullptr;
    }
    *out = r;
    return 1;
}

// Returns 1 when found, 0 when the mail has no attachment with that idx and -1 on error. Name and
// data live in the caller's arena.
int station_manager_mail_get_attachment(station_manager *sm, int64_t mail_id, int32_t idx, arena *a,
                                        const char **name_out, int32_t *mime_out, const uint8_t **data_out,
                                        int32_t *len_out) {
    if (name_out) *name_out = nullptr;
    if (mime_out) *mime_out = 0;
    if (data_out) *data_out = nullptr;
    if (len_out) *len_out = 0;
    if (!sm || !a || !name_out || !mime_out || !data_out || !len_out) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT name, mime_code, data FROM mail_attachment WHERE mail_id=? AND idx=?;");
    if (!st) return -1;
    st.i64(1, mail_id);
    st.i64(2, idx);
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    const char *name = sm_dup_text(a, st.get(), 0);
    if (!name) return -1;
    int32_t len = 0;
    const uint8_t *data = sm_dup_blob(a, st.get(), 2, &len);
    // A null copy of a blob that has bytes is a failed copy. A null copy of an empty one is a
    // valid empty attachment and goes on with length 0.
    if (!data && st.col_bytes(2) > 0) return -1;
    *name_out = name;
    *mime_out = (int32_t)st.col_i64(1);
    *data_out = data;
    *len_out = len;
    return 1;
}

// The copy comes from malloc and the caller must free it. Null covers an unknown id, an empty
// payload and a failure alike, with size_out at 0.
uint8_t *station_manager_mail_payload_copy(station_manager *sm, int64_t id, size_t *size_out) {
    if (!size_out) return nullptr;
    *size_out = 0;
    if (!sm || id <= 0) return nullptr;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT payload FROM mail WHERE id=?;");
    if (!st) return nullptr;
    st.i64(1, id);
    if (!st.row() || st.col_bytes(0) <= 0) return nullptr;
    size_t n = (size_t)st.col_bytes(0);
    // The blob belongs to the statement, which ends on return, so its bytes must be copied first.
    auto *copy = (uint8_t *)std::malloc(n);
    if (!copy) return nullptr;
    std::memcpy(copy, st.col_blob(0), n);
    *size_out = n;
    return copy;
}

// Offers the payloads that callsign sent or originated to fn, newest first, and returns the length
// of the first one accepted, 0 for none or -1 on error. fn runs with the manager's lock held and
// may use its bytes only during the call. The caller frees the copy in out.
int64_t station_manager_mail_payload_from(station_manager *sm, const char *callsign, mail_payload_match_fn fn,
                                          void *user, uint8_t **out) {
    if (out) *out = nullptr;
    if (!sm || sm_blank(callsign) || !fn || !out) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT payload FROM mail WHERE (sender_cs=?1 OR orig_cs=?1) AND payload IS NOT NULL "
               "ORDER BY id DESC LIMIT ?2;");
    if (!st) return -1;
    st.text(1, callsign);
    st.i64(2, PAYLOAD_FROM_WINDOW);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        auto *p = (const uint8_t *)st.col_blob(0);
        size_t n = (size_t)st.col_bytes(0);
        if (!p || n == 0 || !fn(p, n, user)) continue;
        auto *copy = (uint8_t *)std::malloc(n);
        if (!copy) return -1;
        std::memcpy(copy, p, n);
        *out = copy;
        return (int64_t)n;
    }
    // The loop ends here either because the rows ran out or because a step failed, and only the
    // first means that nothing matched.
    return rc == SQLITE_DONE ? 0 : -1;
}

// Finds the newest payload with this checksum, from the given sender or, if that is null, from
// whichever sender. Returns its length, 0 for none or -1 on error. The origin is the original
// callsign where the mail carries one, else its sender.
int64_t station_manager_mail_for_custody_by_crc16(station_manager *sm, uint16_t crc16, const char *sender,
                                                  uint8_t *buf, size_t cap, char *origin_out,
                                                  size_t origin_cap, uint16_t *crc_out) {
    if (origin_out && origin_cap) origin_out[0] = '\0';
    if (crc_out) *crc_out = crc16;
    if (!sm) return -1;
    platform_lock g(sm->lock);
    // Kept prepared: the courier reads its copy here on every hand-off.
    sm_stmt st(
        sm,
        "SELECT payload, COALESCE(NULLIF(orig_cs,''), sender_cs) FROM mail WHERE crc16=?1 AND payload IS NOT "
        "NULL AND (?2 IS NULL OR sender_cs=?2) ORDER BY id DESC LIMIT 1;");
    if (!st) return -1;
    st.i64(1, crc16);
    st.text_or_null(2, sender);
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    int64_t n = st.col_bytes(0);
    // Without a buffer the call just reports the length, so a caller can ask for the size first. A
    // buffer that is too small is an error and nothing is copied into it.
    if (buf) {
        if ((size_t)n > cap) return -1;
        std::memcpy(buf, st.col_blob(0), (size_t)n);
    }
    if (origin_out && origin_cap) text_copy(origin_out, origin_cap, st.col_text(1));
    return n;
}

int station_manager_mail_list(station_manager *sm, int limit, int64_t since_ms, int offset, arena *a,
                              mail_summary **rows_out, int *count_out) {
    // The null filter makes list_rows leave limit and offset to SQL.
    return list_rows(sm, limit, since_ms, offset, a, rows_out, count_out, nullptr);
}

int station_manager_mail_list_scoped(station_manager *sm, int limit, int64_t since_ms, int offset,
                                     int32_t scope, const char *callsign, arena *a, mail_summary **rows_out,
                                     int *count_out) {
    // Seeing everything needs no filter, so it takes the cheaper path with paging in the database.
    if (scope == MAIL_SCOPE_ALL)
        return station_manager_mail_list(sm, limit, since_ms, offset, a, rows_out, count_out);
    const char *c = callsign ? callsign : "";
    // A scope other than ALL or OURS yields the mails that are not ours, as the filter just
    // compares with this flag.
    bool want_ours = scope == MAIL_SCOPE_OURS;
    return list_rows(sm, limit, since_ms, offset, a, rows_out, count_out, [&](sm_stmt &st) {
        // These indexes belong to SUMMARY_COLUMNS: 14 is rx_via_inet, 15 and 16 are the address
        // lists, 4 is the addressee.
        bool ours = mail_is_ours(st.col_i64(14) != 0, st.col_text(15), st.col_text(16),
                                 st.col_null(4) ? nullptr : st.col_text(4), c);
        return ours == want_ours;
    });
}

// Gives 1 when the mail exists, even if it already had this state, 0 when it does not and -1 on
// error.
int station_manager_mail_set_read(station_manager *sm, int64_t id, bool read) {
    if (!sm || id <= 0) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE mail SET read=? WHERE id=?;");
    if (!st) return -1;
    st.i64(1, read ? 1 : 0);
    st.i64(2, id);
    return changed_or_error(sm, st);
}

int station_manager_mail_set_folder(station_manager *sm, int64_t id, const char *folder) {
    if (!sm || id <= 0 || sm_blank(folder)) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE mail SET folder=? WHERE id=?;");
    if (!st) return -1;
    st.text(1, folder);
    st.i64(2, id);
    return changed_or_error(sm, st);
}

int station_manager_mail_delete(station_manager *sm, int64_t id) {
    if (!sm || id <= 0) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "DELETE FROM mail WHERE id=?;");
    if (!st) return -1;
    st.i64(1, id);
    return changed_or_error(sm, st);
}

// Returns how many mails were deleted. The comparison is strict, so one received exactly at
// before_ms stays.
int station_manager_mail_prune(station_manager *sm, int64_t before_ms) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "DELETE FROM mail WHERE received_ms < ?;");
    if (!st) return -1;
    st.i64(1, before_ms);
    return st.done() ? sqlite3_changes(sm->db) : -1;
}

bool station_manager_mail_set_synced(station_manager *sm, int64_t id, int32_t value) {
    if (!sm || id <= 0) return false;
    // True means a row was updated; an unknown id and a failed statement both give false.
    return sm_update_i64_id(sm, "UPDATE mail SET cms_synced=?2 WHERE id=?1;", id, value) > 0;
}

// Collects up to n mails waiting to be copied to the server, oldest first. Nothing is marked here:
// until station_manager_mail_set_synced gives a mail a value other than 0, later calls return it
// again.
int station_manager_mail_unsynced(station_manager *sm, const char *callsign, int n, arena *a,
                                  mail_unsynced_row *rows) {
    if (!sm || !a || !rows || n <= 0) return -1;
    const char *c = callsign ? callsign : "";
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT id, COALESCE(NULLIF(orig_cs,''), sender_cs), payload, to_list_json, cc_list_json, "
        "addressee_cs FROM mail WHERE cms_synced=0 AND rx_via_inet=0 AND payload IS NOT NULL ORDER BY id;");
    if (!st) return -1;
    int count = 0;
    while (count < n && st.row()) {
        // Skipped rows do not count towards n, which is why the limit is kept by the loop and not
        // by the SQL.
        if (st.col_bytes(2) <= 0) continue;
        if (!mail_is_copied(st.col_text(3), st.col_text(4), st.col_null(5) ? nullptr : st.col_text(5), c))
            continue;
        mail_unsynced_row r{};
        r.id = st.col_i64(0);
        r.originator = sm_dup_text(a, st.get(), 1);
        int32_t len = 0;
        r.payload = sm_dup_blob(a, st.get(), 2, &len);
        // When the payload cannot be copied, the rows gathered so far are still returned. The rest
        // keep cms_synced=0 and come up again on a later call.
        if (!r.payload) break;
        r.payload_len = len;
        rows[count++] = r;
    }
    return count;
}

// Keeps one row per gateway, where the latest notice replaces the one before. A notice with unread
// 0 thus takes the gateway out of station_manager_mail_avail_best.
int station_manager_mail_avail_note(station_manager *sm, const char *gateway, int32_t unread, int32_t units) {
    if (!sm || sm_blank(gateway)) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "INSERT INTO mail_avail_heard(gateway_cs,unread,units,heard_ms) VALUES(?,?,?,?) ON "
               "CONFLICT(gateway_cs) "
               "DO UPDATE SET unread=excluded.unread, units=excluded.units, heard_ms=excluded.heard_ms;");
    if (!st) return -1;
    st.text(1, gateway);
    st.i64(2, unread);
    st.i64(3, units);
    st.i64(4, platform_wall_ms());
    return st.done() ? 0 : -1;
}

bool station_manager_mail_avail_best(station_manager *sm, int64_t max_age_ms, char *buf, size_t cap) {
    if (buf && cap) buf[0] = '\0';
    if (!sm || !buf || !cap) return false;
    platform_lock g(sm->lock);
    // The latest notice wins, not the largest count: one unread heard 10 s ago beats nine heard a
    // minute ago. heard_ms is divided by 1000 because heard_counts_s is given seconds elsewhere
    // too.
    sm_stmt st(sm->db,
               "SELECT gateway_cs FROM mail_avail_heard WHERE unread > 0 AND heard_ms >= ? AND "
               "heard_counts_s(heard_ms / 1000) ORDER BY heard_ms DESC LIMIT 1;");
    if (!st) return false;
    st.i64(1, platform_wall_ms() - max_age_ms);
    if (!st.row()) return false;
    text_copy(buf, cap, st.col_text(0));
    return true;
}

namespace {
// Binds the (recipient, sender, crc16) triple of a held row as parameters 1 to 3.
bool bind_triple(sm_stmt &st, const char *recipient, const char *sender, uint16_t crc16) {
    // Also catches a statement that failed to prepare, so callers need no check of their own
    // before binding.
    if (!st || !recipient || !sender) return false;
    st.text(1, recipient);
    st.text(2, sender);
    st.i64(3, crc16);
    return true;
}
// Takes parameters 1 to 3 to match bind_triple, so a statement that uses it must number its own
// values from ?4. The leading space separates it from the text in front.
const char *const HELD_KEY = " WHERE recipient_cs=?1 AND sender_cs=?2 AND crc16=?3";
}  // namespace

// Returns 1 for a new row, 0 when the insert was ignored and -1 on error. An ignored insert leaves
// an existing row as it is, including its state, how and tx_id. New rows start in state 0.
int station_manager_mail_held_put(station_manager *sm, const char *recipient, const char *sender,
                                  uint16_t crc16, const char *net_name, const char *how, int64_t tx_id) {
    if (!sm || sm_blank(recipient) || sm_blank(sender)) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "INSERT OR IGNORE INTO mail_held(recipient_cs,sender_cs,crc16,net_name,how,state,held_ms,updated_ms,"
        "tx_id) VALUES(?1,?2,?3,?4,?5,0,?6,?6,?7);");
    if (!bind_triple(st, recipient, sender, crc16)) return -1;
    st.text(4, net_name ? net_name : "");
    st.text(5, how ? how : "");
    // Bound once but used twice, so held_ms and updated_ms start out equal.
    st.i64(6, platform_wall_ms());
    st.i64(7, tx_id);
    return changed_or_error(sm, st);
}

// Returns 1 when the row exists, 0 when it does not and -1 on error. state_out is written only
// with 1.
int station_manager_mail_held_find(station_manager *sm, const char *recipient, const char *sender,
                                   uint16_t crc16, int32_t *state_out) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, (std::string("SELECT state FROM mail_held") + HELD_KEY + ";").c_str());
    if (!bind_triple(st, recipient, sender, crc16)) return -1;
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    if (state_out) *state_out = (int32_t)st.col_i64(0);
    return 1;
}

int station_manager_mail_held_count(station_manager *sm, int32_t state) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    // A negative state switches the condition off and counts all held rows.
    sm_stmt st(sm->db, "SELECT COUNT(*) FROM mail_held WHERE ?1 < 0 OR state=?1;");
    if (!st) return 0;
    st.i64(1, state);
    return st.row() ? (int)st.col_i64(0) : 0;
}

namespace {

// Reads held-mail rows chosen by where (binding ?1 to arg) in row id order, at most n.
int held_rows(station_manager *sm, const char *where, int64_t arg, mail_held_row *rows, int n) {
    if (!sm || !rows || n <= 0) return 0;
    platform_lock g(sm->lock);
    // where becomes part of the SQL text, so it must be fixed text that uses ?1; the caller's
    // value goes in through arg.
    sm_stmt st(sm->db, (std::string("SELECT id, recipient_cs, sender_cs, crc16, state, tx_id, deposit_gw, "
                                    "close_owed, how, aired, net_name FROM mail_held WHERE ") +
                        where + " ORDER BY id LIMIT ?2;")
                           .c_str());
    if (!st) return 0;
    st.i64(1, arg);
    st.i64(2, n);
    int count = 0;
    while (count < n && st.row()) {
        mail_held_row &r = rows[count++];
        // The caller's array may hold old data, so each row is reset before it is filled.
        r = mail_held_row{};
        r.id = st.col_i64(0);
        text_copy(r.recipient_cs, sizeof r.recipient_cs, st.col_text(1));
        text_copy(r.sender_cs, sizeof r.sender_cs, st.col_text(2));
        r.crc16 = (uint16_t)st.col_i64(3);
        r.state = (int32_t)st.col_i64(4);
        r.tx_id = st.col_i64(5);
        text_copy(r.deposit_gw, sizeof r.deposit_gw, st.col_text(6));
        r.close_owed = (int32_t)st.col_i64(7);
        text_copy(r.how, sizeof r.how, st.col_text(8));
        r.aired = (int32_t)st.col_i64(9);
        text_copy(r.net_name, sizeof r.net_name, st.col_text(10));
    }
    return count;
}

}  // namespace

int station_manager_mail_held_list(station_manager *sm, int32_t max_state, mail_held_row *rows, int n) {
    return held_rows(sm, "state <= ?1", max_state, rows, n);
}

int station_manager_mail_held_close_owed(station_manager *sm, mail_held_row *rows, int n) {
    // Rows past MAIL_HELD_CLEARED are left out even if a close is still marked as owed.
    return held_rows(sm, "close_owed != 0 AND state <= ?1", MAIL_HELD_CLEARED, rows, n);
}

// Removes the mail for all its recipients, but only rows still in state 0. If it is held for three
// and one has moved on, two are deleted and the result is 2.
int station_manager_mail_held_withdraw(station_manager *sm, const char *sender, uint16_t crc16) {
    if (!sm || sm_blank(sender)) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "DELETE FROM mail_held WHERE sender_cs=? AND crc16=? AND state=0;");
    if (!st) return 0;
    st.text(1, sender);
    st.i64(2, crc16);
    return st.done() ? sqlite3_changes(sm->db) : 0;
}

bool station_manager_mail_held_note_aired(station_manager *sm, const char *recipient, const char *sender,
                                          uint16_t crc16) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, (std::string("UPDATE mail_held SET aired=1, updated_ms=?4") + HELD_KEY + ";").c_str());
    if (!bind_triple(st, recipient, sender, crc16)) return false;
    st.i64(4, platform_wall_ms());
    // Noting the same mail again is also true, because the row still matches; false means no such
    // row or a failure.
    return changed_or_error(sm, st) == 1;
}

bool station_manager_mail_held_set_how(station_manager *sm, const char *recipient, const char *sender,
                                       uint16_t crc16, const char *how) {
    if (!sm || !how) return false;
    platform_lock g(sm->lock);
    // The how<>?4 test makes a repeat change nothing, so updated_ms keeps the time of the last
    // real change and the result is false.
    sm_stmt st(
        sm->db,
        (std::string("UPDATE mail_held SET how=?4, updated_ms=?5") + HELD_KEY + " AND how<>?4;").c_str());
    if (!bind_triple(st, recipient, sender, crc16)) return false;
    st.text(4, how);
    st.i64(5, platform_wall_ms());
    return changed_or_error(sm, st) == 1;
}

bool station_manager_mail_held_set_own(station_manager *sm, const char *recipient, const char *sender,
                                       uint16_t crc16, int64_t tx_id) {
    if (!sm || tx_id <= 0) return false;
    platform_lock g(sm->lock);
    // The row is left alone only if it is already 'own' with the same tx_id. A new tx_id on an
    // 'own' row is stored and gives true.
    sm_stmt st(sm->db, (std::string("UPDATE mail_held SET how='own', tx_id=?4, updated_ms=?5") + HELD_KEY +
                        " AND NOT (how='own' AND tx_id=?4);")
                           .c_str());
    if (!bind_triple(st, recipient, sender, crc16)) return false;
    st.i64(4, tx_id);
    st.i64(5, platform_wall_ms());
    return changed_or_error(sm, st) == 1;
}

bool station_manager_mail_held_set(station_manager *sm, const char *recipient, const char *sender,
                                   uint16_t crc16, int32_t state, const char *deposit_gw,
                                   int32_t close_owed) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    // A negative state or close_owed and a null deposit_gw mean keep what is stored. Calling with
    // -1, null and 0 clears close_owed and updates updated_ms, and leaves the rest.
    sm_stmt st(sm->db, (std::string("UPDATE mail_held SET state=CASE WHEN ?4<0 THEN state ELSE ?4 END, "
                                    "deposit_gw=COALESCE(?5,deposit_gw), "
                                    "close_owed=CASE WHEN ?6<0 THEN close_owed ELSE ?6 END, updated_ms=?7") +
                        HELD_KEY + ";")
                           .c_str());
    if (!bind_triple(st, recipient, sender, crc16)) return false;
    st.i64(4, state);
    // Left unbound for null, so COALESCE falls back to the stored gateway. An empty string is
    // bound and does replace it.
    if (deposit_gw) st.text(5, deposit_gw);
    st.i64(6, close_owed);
    st.i64(7, platform_wall_ms());
    return changed_or_error(sm, st) == 1;
}
