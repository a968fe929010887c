/*
 * Writes reports of which station hears which into the links table and reads them back as
 * link_record values. Three of the public recorders go through record_heard, which picks an upsert
 * by heard_kind; inferred reports have an upsert of their own. Both paths end alike under one hold
 * of the manager's lock: old rows are deleted, then, if the upsert worked, the row is read back,
 * journalled and copied to the caller. Readers that return whole records share LINK_COLUMNS and
 * fill; the others select just the columns they test.
 */
#include "daemon/stationdb/links.h"

#include <string>

#include "common/json.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

// Seconds a row is kept, measured back from the time given with the report being stored, not from
// the clock.
constexpr int64_t LINK_KEEP_S = 7200;

// fill reads these columns by position, so the order here and the indexes there must change
// together. heard_counts_s is not an SQLite built-in and has to be registered on the connection
// before this text can be prepared.
const char *const LINK_COLUMNS =
    "SELECT reporter,subject,strong,snr_db,subject_age_s,reported_at,inferred,caps_inet,other_radio,"
    "heard_counts_s(reported_at),said_heard_at,said_at,heard_counts_s(said_at) FROM links";

// Decides what record_heard may overwrite: plain and hello take over an existing row whatever its
// origin, hello also stamps advert_at, and other_radio gives way to a row that is not itself
// marked other_radio.
enum class heard_kind { plain, hello, other_radio };

void fill(const sm_stmt &st, link_record *r) {
    *r = link_record{};
    text_copy(r->reporter, sizeof r->reporter, st.col_text(0));
    text_copy(r->subject, sizeof r->subject, st.col_text(1));
    r->strong = st.col_i64(2) != 0;
    // A NULL SNR reads as the number 0, which is also a possible reading, so has_snr is what tells
    // the two apart.
    r->has_snr = !st.col_null(3);
    r->snr_db = (int32_t)st.col_i64(3);
    r->subject_age_s = (uint32_t)st.col_i64(4);
    r->reported_at = st.col_i64(5);
    r->inferred = st.col_i64(6) != 0;
    r->caps_inet = st.col_i64(7) != 0;
    r->other_radio = st.col_i64(8) != 0;
    // Worked out by the database at the moment of reading, so a record kept for long can fall
    // behind the rule.
    r->heard_here = st.col_i64(9) != 0;
    r->said_heard_at = st.col_i64(10);
    r->said_at = st.col_i64(11);
    // A row without a said_at reads as 0 here, and that must not count whatever heard_counts_s
    // makes of it.
    r->said_counts = r->said_at != 0 && st.col_i64(12) != 0;
}

// The caller must hold sm->lock. False means no such pair or a failed statement, and out is
// untouched in both cases.
bool read_link_locked(station_manager *sm, const char *reporter, const char *subject, link_record *out) {
    sm_stmt st(sm->db, (std::string(LINK_COLUMNS) + " WHERE reporter=? AND subject=?;").c_str());
    if (!st) return false;
    st.text(1, reporter);
    st.text(2, subject);
    if (!st.row()) return false;
    fill(st, out);
    return true;
}

// With t_s 10000 the limit is 2800: a row reported at 2799 goes, one at 2800 stays. A failure is
// ignored, as the next stored report tries again.
void delete_old_locked(station_manager *sm, int64_t t_s) {
    sm_stmt st(sm->db, "DELETE FROM links WHERE reported_at < ?;");
    if (!st) return;
    st.i64(1, t_s - LINK_KEEP_S);
    st.done();
}

// After a stored report: read the row back, journal it and copy it out.
int finish_locked(station_manager *sm, const char *reporter, const char *subject, bool force,
                  link_record *out) {
    // Read into a local record first, because the journal needs it even when the caller passed no
    // out. If the row cannot be read back, the result is still success, with nothing journalled
    // and out left as it was.
    link_record rec;
    if (!read_link_locked(sm, reporter, subject, &rec)) return 0;
    sm_journal_link_locked(sm, &rec, force);
    if (out) *out = rec;
    return 0;
}

// Returns 0 also when an other_radio report gave way to the stored row. Out then shows that stored
// row, so a caller must not take it for an echo of its own arguments.
int record_heard(station_manager *sm, heard_kind kind, const char *reporter, const char *subject, bool strong,
                 int32_t snr_db, uint32_t age_s, bool gateway, int64_t t_s, link_record *out) {
    if (!sm || sm_blank(reporter) || sm_blank(subject)) return -1;
    platform_lock g(sm->lock);
    // Both statements number their first seven parameters alike, so those binds are shared. The
    // WHERE that ends the first turns the conflict update into a no-op when the stored row is not
    // an other_radio one. In the second, COALESCE is needed because SQLite's two-argument MAX is
    // NULL if either side is NULL.
    const char *sql =
        kind == heard_kind::other_radio
            ? "INSERT INTO links(reporter,subject,strong,snr_db,subject_age_s,reported_at,inferred,caps_inet,"
              "other_radio) VALUES(?1,?2,?3,?4,?5,?6,0,?7,1) ON CONFLICT(reporter,subject) DO UPDATE SET "
              "strong=excluded.strong, snr_db=excluded.snr_db,subject_age_s=excluded.subject_age_s,"
              "reported_at=excluded.reported_at, inferred=0,caps_inet=excluded.caps_inet WHERE "
              "links.other_radio=1;"
            : "INSERT INTO links(reporter,subject,strong,snr_db,subject_age_s,reported_at,inferred,caps_inet,"
              "other_radio,said_heard_at,said_at,advert_at) VALUES(?1,?2,?3,?4,?5,?6,0,?7,0,?8,?9,?10) "
              "ON CONFLICT(reporter,subject) DO UPDATE SET strong=excluded.strong, snr_db=excluded.snr_db,"
              "subject_age_s=excluded.subject_age_s,reported_at=excluded.reported_at, inferred=0,"
              "caps_inet=excluded.caps_inet, other_radio=0,"
              "said_heard_at=MAX(COALESCE(links.said_heard_at,0),excluded.said_heard_at),said_at=excluded."
              "said_at,"
              "advert_at=COALESCE(excluded.advert_at,links.advert_at);";
    bool ok;
    {
        // The statement has its own block so that it is gone before the table is cleaned up and
        // read again.
        sm_stmt st(sm->db, sql);
        ok = (bool)st;
        if (ok) {
            st.text(1, reporter);
            st.text(2, subject);
            st.i64(3, strong ? 1 : 0);
            st.i64(4, snr_db);
            st.i64(5, age_s);
            st.i64(6, t_s);
            st.i64(7, gateway ? 1 : 0);
            if (kind != heard_kind::other_radio) {
                // The time the subject was heard, not the time of the report: a report at 1000
                // with age 30 gives 970. The upsert keeps the larger value, so a stored 980 would
                // stay.
                st.i64(8, t_s - (int64_t)age_s);
                st.i64(9, t_s);
                // For a plain report this stays unbound, hence NULL, and the upsert keeps the
                // advert_at already stored.
                if (kind == heard_kind::hello) st.i64(10, t_s);
            }
            ok = st.done();
        }
    }
    delete_old_locked(sm, t_s);
    if (!ok) return -1;
    return finish_locked(sm, reporter, subject, true, out);
}

// where_col is pasted into the SQL text and must be a fixed column name; the value itself is
// bound. Bad arguments and a failed prepare give 0, the same as an empty result.
int read_list(station_manager *sm, const char *where_col, const char *value, link_record *out, int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    std::string sql = LINK_COLUMNS;
    if (value) sql += std::string(" WHERE ") + where_col + "=?1";
    // The limit is numbered explicitly so that its bind stays the same when the WHERE with ?1 is
    // left out.
    sql += " ORDER BY reported_at DESC LIMIT ?2;";
    sm_stmt st(sm->db, sql.c_str());
    if (!st) return 0;
    if (value) st.text(1, value);
    st.i64(2, n);
    int count = 0;
    while (count < n && st.row()) fill(st, &out[count++]);
    return count;
}

}  // namespace

int station_manager_record_link(station_manager *sm, const char *reporter, const char *subject, bool strong,
                                int32_t snr_db, uint32_t subject_age_s, bool gateway, int64_t t_s,
                                link_record *out) {
    return record_heard(sm, heard_kind::plain, reporter, subject, strong, snr_db, subject_age_s, gateway, t_s,
                        out);
}

int station_manager_record_link_hello(station_manager *sm, const char *reporter, const char *subject,
                                      bool strong, int32_t snr_db, uint32_t subject_age_s, bool gateway,
                                      int64_t t_s, link_record *out) {
    return record_heard(sm, heard_kind::hello, reporter, subject, strong, snr_db, subject_age_s, gateway, t_s,
                        out);
}

int station_manager_record_link_other_radio(station_manager *sm, const char *reporter, const char *subject,
                                            bool strong, int32_t snr_db, uint32_t subject_age_s, bool gateway,
                                            int64_t t_s, link_record *out) {
    return record_heard(sm, heard_kind::other_radio, reporter, subject, strong, snr_db, subject_age_s,
                        gateway, t_s, out);
}

int station_manager_record_link_inferred(station_manager *sm, const char *reporter, const char *subject,
                                         bool strong, int64_t t_s, link_record *out) {
    if (!sm || sm_blank(reporter) || sm_blank(subject)) return -1;
    platform_lock g(sm->lock);
    bool ok;
    {
        // On conflict just strong, the age and the time change: a row that was heard keeps its SNR
        // and its inferred=0, and strong can rise from 0 to 1 but not fall back. A new row starts
        // with inferred=1 and no SNR.
        sm_stmt st(
            sm->db,
            "INSERT INTO links(reporter,subject,strong,snr_db,subject_age_s,reported_at,inferred) "
            "VALUES(?,?,?,NULL,0,?,1) ON CONFLICT(reporter,subject) DO UPDATE SET "
            "strong=MAX(links.strong,excluded.strong),subject_age_s=0, reported_at=excluded.reported_at;");
        ok = (bool)st;
        if (ok) {
            st.text(1, reporter);
            st.text(2, subject);
            st.i64(3, strong ? 1 : 0);
            st.i64(4, t_s);
            ok = st.done();
        }
    }
    delete_old_locked(sm, t_s);
    if (!ok) return -1;
    return finish_locked(sm, reporter, subject, false, out);
}

int station_manager_get_links(station_manager *sm, const char *reporter, link_record *out, int n) {
    return read_list(sm, "reporter", reporter, out, n);
}

int station_manager_get_links_about(station_manager *sm, const char *subject, link_record *out, int n) {
    // A null value would make read_list drop its WHERE and return rows about all subjects.
    if (!subject) return 0;
    return read_list(sm, "subject", subject, out, n);
}

bool station_manager_link_get(station_manager *sm, const char *reporter, const char *subject,
                              link_record *out) {
    if (!sm || sm_blank(reporter) || sm_blank(subject) || !out) return false;
    platform_lock g(sm->lock);
    return read_link_locked(sm, reporter, subject, out);
}

bool station_manager_link_forward_snr(station_manager *sm, const char *reporter, const char *subject,
                                      int64_t max_age_s, float *out) {
    if (!sm || sm_blank(reporter) || sm_blank(subject) || !out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT snr_db, subject_age_s, reported_at FROM links WHERE reporter=? AND subject=? AND inferred=0 "
        "AND other_radio=0 AND snr_db IS NOT NULL AND heard_counts_s(reported_at);");
    if (!st) return false;
    st.text(1, reporter);
    st.text(2, subject);
    if (!st.row()) return false;
    // The subject's age grows after the report: 30 s old in a report made 60 s ago is 90 now,
    // which passes a limit of 90 and fails one of 89.
    if (st.col_i64(1) + (sm_now_s() - st.col_i64(2)) > max_age_s) return false;
    *out = (float)st.col_i64(0);
    return true;
}

int64_t station_manager_link_newest_advert(station_manager *sm, const char *reporter) {
    if (!sm || sm_blank(reporter)) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT MAX(advert_at) FROM links WHERE reporter=? AND other_radio=0 AND advert_at IS NOT NULL AND "
        "heard_counts_s(advert_at);");
    if (!st) return 0;
    st.text(1, reporter);
    // MAX over no matching rows still yields one row holding NULL, which reads as 0.
    return st.row() ? st.col_i64(0) : 0;
}

bool station_manager_link_other_radio_by(station_manager *sm, const char *subject,
                                         const char *const *candidates, int count, int64_t max_age_s,
                                         char *out_cs, size_t out_size) {
    if (!sm || sm_blank(subject) || !candidates || count <= 0) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT reporter, subject_age_s, reported_at FROM links WHERE subject=? AND other_radio=1 AND "
               "inferred=0 AND heard_counts_s(reported_at) ORDER BY reported_at DESC;");
    if (!st) return false;
    st.text(1, subject);
    int64_t now = sm_now_s();
    // Reports are walked newest first, so the newest fitting report decides, not the order of the
    // candidates.
    while (st.row()) {
        if (st.col_i64(1) + (now - st.col_i64(2)) > max_age_s) continue;
        // This text belongs to the statement and lasts until its next step, so it has to be
        // compared and copied before then.
        const char *reporter = st.col_text(0);
        for (int i = 0; i < count; ++i) {
            if (candidates[i] && std::strcmp(candidates[i], reporter) == 0) {
                // The copy is capped at 16 bytes, the size of the callsign fields in link_record,
                // even if the caller's buffer is larger.
                if (out_cs && out_size) text_copy(out_cs, std::min(out_size, (size_t)16), reporter);
                return true;
            }
        }
    }
    return false;
}

// Adds members only and neither opens nor closes an object. heard_here and the said_ members are
// left out.
void link_record_json_fields(json_builder *b, const link_record *r) {
    if (!b || !r) return;
    json_builder_add_string(b, "reporter", r->reporter);
    json_builder_add_string(b, "subject", r->subject);
    json_builder_add_string(b, "class", r->strong ? "strong" : "weak");
    if (r->has_snr) json_builder_add_int(b, "snr_db", r->snr_db);
    json_builder_add_bool(b, "inferred", r->inferred);
    json_builder_add_bool(b, "caps_inet", r->caps_inet);
    json_builder_add_bool(b, "other_radio", r->other_radio);
    json_builder_add_int64(b, "subject_age_s", r->subject_age_s);
    json_builder_add_int64(b, "reported_at", r->reported_at);
}
