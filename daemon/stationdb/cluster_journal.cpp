/*
 * Numbers this member's own entries, stores entries pulled from other members, and turns station
 * and link entries into replicated rows in the manager's SQLite database. Local changes are
 * written as JSON and appended under the journal origin; another member compares heads, fetches
 * what follows its own, inserts it and applies the detail text. The origin, the next sequence
 * number and the table of recent keys live in the manager and are guarded by its lock. Functions
 * ending in _locked expect the caller to hold that lock, and the public ones take it themselves.
 * Nothing local is journaled until an origin is set.
 */
#include "daemon/stationdb/cluster_journal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/json.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

constexpr int64_t PRUNE_AFTER_MS = 7200000;
// Compared with <=, so the next entry for a key may come 30000 ms after the last.
constexpr int64_t RECENT_GAP_MS = 29999;
// Equal to the size of the detail field in cluster_journal_entry, so an accepted text and its
// terminator fit when the entry is fetched; raising one means raising the other.
constexpr size_t STATION_JSON_LIMIT = 768;
constexpr size_t LINK_JSON_LIMIT = 512;
// In seconds, because reported_at is in seconds, unlike the journal's millisecond times.
constexpr int64_t CLUSTER_LINK_KEEP_S = 7200;

// Prunes every entry but the member list and settings stored more than 2 hours before t_ms.
void prune_locked(station_manager *sm, int64_t t_ms) {
    sm_stmt st(sm->db,
               "DELETE FROM cluster_journal WHERE kind NOT IN ('member','setting') AND stored_ms < ?;");
    if (!st) return;
    // The cutoff uses stored_ms, which for pulled entries is the local arrival time, so another
    // member's clock doesn't decide how long its entries are kept here.
    st.i64(1, t_ms - PRUNE_AFTER_MS);
    st.done();
}

// Returns the number given, or 0 when journaling is off, the kind is blank, the detail is null or
// the insert fails. The caller holds the lock, which keeps two appends from taking the same
// number.
int64_t append_locked(station_manager *sm, const char *kind, const char *detail, int64_t ts_ms) {
    if (!sm->journal_origin[0] || sm_blank(kind) || !detail) return 0;
    // Zero means the next number is not loaded yet. It is worked out on the first append and then
    // kept in memory, until a change of origin or a clear sets it back to zero.
    if (sm->journal_next_seq == 0) {
        sm_stmt st(sm->db, "SELECT COALESCE(MAX(seq),0) FROM cluster_journal WHERE origin=?;");
        int64_t last = 0;
        if (st) {
            st.text(1, sm->journal_origin);
            if (st.row()) last = st.col_i64(0);
        }
        // A member that left and joined again continues above the highest sequence it ever
        // wrote, or members still holding its earlier entries would ignore the new ones.
        sm_stmt hi(sm->db, "SELECT value FROM settings WHERE key='cluster.journal_seq_high';");
        if (hi && hi.row()) {
            const char *v = hi.col_text(0);
            const int64_t high = v ? std::strtoll(v, nullptr, 10) : 0;
            if (high > last) last = high;
        }
        // With no rows left for this origin and 57 in the setting, numbering resumes at 58. With
        // neither it starts at 1, so 0 stays free to mean not loaded or nothing stored.
        sm->journal_next_seq = last + 1;
    }
    int64_t t = ts_ms > 0 ? ts_ms : platform_wall_ms();
    int64_t seq = 0;
    {
        sm_stmt st(
            sm->db,
            "INSERT INTO cluster_journal(origin,seq,ts_ms,stored_ms,kind,detail) VALUES(?,?,?,?,?,?);");
        if (st) {
            st.text(1, sm->journal_origin);
            st.i64(2, sm->journal_next_seq);
            st.i64(3, t);
            st.i64(4, t);
            st.text(5, kind);
            st.text(6, detail);
            // The number is used up only when the row was written; after a failed insert the next
            // append tries the same one again.
            if (st.done()) seq = sm->journal_next_seq++;
        }
    }
    if (seq > 0) {
        // The highest number is kept in the settings table because pruning and
        // station_manager_journal_clear delete journal rows but leave settings alone.
        sm_stmt hi(sm->db, "INSERT OR REPLACE INTO settings(key,value) VALUES('cluster.journal_seq_high',?);");
        if (hi) {
            hi.text(1, std::to_string(seq).c_str());
            hi.done();
        }
    }
    // Pruning runs on every append with the new entry's own time, so the entry just written is
    // never below the cutoff.
    prune_locked(sm, t);
    return seq;
}

// The recent-entry rule: true when an entry for key may be made now (and the slot is stamped).
bool recent_allows_locked(station_manager *sm, const char *key, bool force, int64_t now_ms) {
    // Stations and links share these 64 slots, each holding a key and the time of its last
    // permitted entry.
    auto &slots = sm->journal_recent;
    int found = -1, oldest = 0;
    for (int i = 0; i < 64; ++i) {
        if (slots[i].ms != 0 && std::strcmp(slots[i].key, key) == 0) {
            found = i;
            break;
        }
        // An unused slot has time 0 and so is picked before any stamped one. Once all are in use,
        // the key stamped longest ago is replaced, and its gap is forgotten with it.
        if (slots[i].ms < slots[oldest].ms) oldest = i;
    }
    if (found >= 0) {
        // A key stamped at 100000 is refused at 129999 and allowed at 130000. A forced entry skips
        // the test but still stamps the slot, so the following unforced one has to wait.
        if (!force && now_ms - slots[found].ms <= RECENT_GAP_MS) return false;
    } else {
        found = oldest;
        text_copy(slots[found].key, sizeof slots[found].key, key);
    }
    slots[found].ms = now_ms;
    return true;
}

// Ties the JSON builder to a scope so it is freed on every way out. Pass it by reference, because
// the destructor frees what it holds.
struct builder {
    json_builder b{};
    builder() { json_builder_create(&b, 256); }
    ~builder() { json_builder_free(&b); }
};

void append_built_locked(station_manager *sm, const char *kind, builder &jb, size_t limit) {
    json_builder_object_end(&jb.b);
    const char *text = json_builder_finish(&jb.b);
    // A text that is too long is dropped whole, since JSON cut in the middle could not be parsed
    // by the receiver. With the limit 768, 767 bytes pass and 768 do not. The time 0 stamps the
    // entry with the present.
    if (text && std::strlen(text) < limit) append_locked(sm, kind, text, 0);
}

// Times travel as ages so that members with different clocks agree: a station heard at 1000 and
// journaled at 1060 is sent as 60, and a receiver whose clock reads 5000 stores 4940 through
// time_of_age.
int64_t age(int64_t now_s, int64_t t) { return now_s - t; }

// Now minus an age read from the JSON (a negative age counts as 0).
int64_t time_of_age(const char *json, const char *key, int64_t now_s) {
    int64_t a = json_get_int64(json, key, 0);
    return now_s - (a < 0 ? 0 : a);
}

// The string from the JSON reader is owned here and released with free; a missing key gives an
// empty field.
void copy_json_text(const char *json, const char *key, char *out, size_t size) {
    std::unique_ptr<char, void (*)(void *)> v(json_get_string(json, key), std::free);
    text_copy(out, size, v ? v.get() : "");
}

// A missing flag reads as false, which is why the writers below can leave out several flags that
// are not set.
bool json_flag(const char *json, const char *key) { return json_get_bool(json, key, 0) == 1; }

}  // namespace

void station_manager_journal_set_origin(station_manager *sm, const char *origin) {
    if (!sm) return;
    platform_lock g(sm->lock);
    text_copy(sm->journal_origin, sizeof sm->journal_origin, origin ? origin : "");
    // Forces the next append to look up the last number for the new origin. The high mark in
    // settings is not kept per origin, so a renamed member also continues above its old numbers.
    sm->journal_next_seq = 0;
}

void station_manager_journal_origin(station_manager *sm, char *out, size_t size) {
    if (!out || size == 0) return;
    // Emptied first, so a null manager also leaves a valid empty string.
    out[0] = 0;
    if (!sm) return;
    platform_lock g(sm->lock);
    text_copy(out, size, sm->journal_origin);
}

int64_t station_manager_journal_append(station_manager *sm, const char *kind, const char *detail) {
    return station_manager_journal_append_ts(sm, kind, detail, 0);
}

int64_t station_manager_journal_append_ts(station_manager *sm, const char *kind, const char *detail,
                                          int64_t ts_ms) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    return append_locked(sm, kind, detail, ts_ms);
}

bool station_manager_journal_insert(station_manager *sm, const cluster_journal_entry *e) {
    // Sequence numbers start at 1, so an entry with 0 or less, or without an origin, can't be a
    // real one.
    if (!sm || !e || !e->origin[0] || e->seq <= 0) return false;
    platform_lock g(sm->lock);
    // Our own numbers are ours to give: a stored copy would collide with a later append.
    if (sm->journal_origin[0] && std::strcmp(e->origin, sm->journal_origin) == 0) return false;
    int64_t now = platform_wall_ms();
    bool stored = false;
    {
        sm_stmt st(sm->db,
                   "INSERT OR IGNORE INTO cluster_journal(origin,seq,ts_ms,stored_ms,kind,detail) "
                   "VALUES(?,?,?,?,?,?);");
        if (st) {
            st.text(1, e->origin);
            st.i64(2, e->seq);
            st.i64(3, e->ts_ms);
            st.i64(4, now);
            st.text(5, e->kind);
            st.text(6, e->detail);
            // An ignored duplicate also completes without an error, so only the change count tells
            // a new row from a known one. It has to be read before prune_locked, whose DELETE
            // would replace the count.
            stored = st.done() && sqlite3_changes(sm->db) > 0;
        }
    }
    prune_locked(sm, now);
    return stored;
}

// Ascending order lets a caller page by passing the last number it received. With 11, 12 and 15
// stored, a call after 10 for two entries gives 11 and 12, and a call after 12 gives 15. Gaps are
// normal, since pruning removes entries by age and kind.
int station_manager_journal_fetch(station_manager *sm, const char *origin, int64_t after_seq,
                                  cluster_journal_entry *out, int n) {
    if (!sm || sm_blank(origin) || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT origin, seq, ts_ms, kind, detail FROM cluster_journal WHERE origin=? AND seq>? "
               "ORDER BY seq ASC LIMIT ?;");
    if (!st) return 0;
    st.text(1, origin);
    st.i64(2, after_seq);
    st.i64(3, n);
    int count = 0;
    while (count < n && st.row()) {
        cluster_journal_entry &e = out[count++];
        e = cluster_journal_entry{};
        text_copy(e.origin, sizeof e.origin, st.col_text(0));
        e.seq = st.col_i64(1);
        e.ts_ms = st.col_i64(2);
        text_copy(e.kind, sizeof e.kind, st.col_text(3));
        text_copy(e.detail, sizeof e.detail, st.col_text(4));
    }
    return count;
}

// Gives the highest stored number for each origin. An origin whose entries have all been pruned
// doesn't appear, and the order by name makes a list cut at n predictable.
int station_manager_journal_heads(station_manager *sm, cluster_journal_head *out, int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT origin, MAX(seq) FROM cluster_journal GROUP BY origin ORDER BY origin LIMIT ?;");
    if (!st) return 0;
    st.i64(1, n);
    int count = 0;
    while (count < n && st.row()) {
        text_copy(out[count].origin, sizeof out[count].origin, st.col_text(0));
        out[count++].seq = st.col_i64(1);
    }
    return count;
}

// Returns 0 for an origin with no entries, which used as after_seq in a fetch asks for everything
// from the start.
int64_t station_manager_journal_head(station_manager *sm, const char *origin) {
    if (!sm || sm_blank(origin)) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT COALESCE(MAX(seq),0) FROM cluster_journal WHERE origin=?;");
    if (!st) return 0;
    st.text(1, origin);
    return st.row() ? st.col_i64(0) : 0;
}

bool station_manager_journal_clear(station_manager *sm) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    bool ok =
        sm_exec(sm, "DELETE FROM cluster_journal; DELETE FROM cluster_stations; DELETE FROM cluster_links;");
    // The next append reads the high mark from settings again and continues above it, although the
    // journal is now empty.
    sm->journal_next_seq = 0;
    return ok;
}

// Journals one station if the recent-entry rule allows it. Optional groups are written only when
// the record has them, which keeps the text under its limit and lets
// station_manager_cluster_station_apply take a missing key as not known. The caller holds the
// lock.
void sm_journal_station_locked(station_manager *sm, const station_record *r, bool forced) {
    // Tested before the recent-entry rule, so no slot is stamped while journaling is off.
    if (!sm->journal_origin[0] || !r || !r->callsign[0]) return;
    int64_t now_ms = platform_wall_ms();
    if (!recent_allows_locked(sm, r->callsign, forced, now_ms)) return;
    int64_t now_s = now_ms / 1000;
    builder jb;
    json_builder *b = &jb.b;
    json_builder_object_start(b);
    json_builder_add_string(b, "cs", r->callsign);
    if (r->grid[0]) json_builder_add_string(b, "grid", r->grid);
    // The presence of "snr" is itself the signal to the receiver that all three levels are valid.
    if (r->has_snr_last) {
        json_builder_add_float(b, "snr", r->snr_last);
        json_builder_add_float(b, "snrmin", r->snr_min);
        json_builder_add_float(b, "snrmax", r->snr_max);
    }
    json_builder_add_int64(b, "hage", age(now_s, r->last_heard));
    json_builder_add_int64(b, "fhage", age(now_s, r->first_heard));
    json_builder_add_int64(b, "frames", r->frames_heard);
    if (r->pos.pos_valid) {
        json_builder_add_bool(b, "pv", true);
        json_builder_add_double(b, "lat", r->pos.lat);
        json_builder_add_double(b, "lon", r->pos.lon);
        json_builder_add_int(b, "alt", r->pos.alt_m);
        json_builder_add_int(b, "crs", r->pos.course_deg);
        json_builder_add_int(b, "spd", r->pos.speed_kph);
        json_builder_add_int(b, "psrc", r->pos.pos_source);
        json_builder_add_int64(b, "page", age(now_s, r->pos.pos_ts));
    }
    if (r->telem_valid) {
        json_builder_add_bool(b, "tv", true);
        json_builder_add_int(b, "batt", r->batt_pct);
        json_builder_add_int(b, "temp", r->temp_c);
        json_builder_add_int(b, "bars", r->signal_bars);
        json_builder_add_int64(b, "tage", age(now_s, r->telem_ts));
    }
    if (r->status[0]) {
        json_builder_add_string(b, "status", r->status);
        json_builder_add_int64(b, "sage", age(now_s, r->status_ts));
    }
    if (r->is_emergency) json_builder_add_bool(b, "emerg", true);
    if (r->caps_inet) {
        json_builder_add_bool(b, "caps", true);
        json_builder_add_int64(b, "cage", age(now_s, r->caps_inet_ts));
    }
    if (r->fm_caps) json_builder_add_int(b, "fm", r->fm_caps);
    if (r->profile[0]) json_builder_add_string(b, "prof", r->profile);
    if (r->dial_hz > 0) json_builder_add_int64(b, "dial", r->dial_hz);
    append_built_locked(sm, "station", jb, STATION_JSON_LIMIT);
}

void sm_journal_link_locked(station_manager *sm, const link_record *l, bool forced) {
    if (!sm->journal_origin[0] || !l) return;
    char key[36];
    // The direction is part of the key, so A>B and B>A are limited separately, and the separator
    // tells links from stations in the shared slots. At most 15 + 1 + 15 characters and the
    // terminator make 32 bytes, within the 36 of the buffer.
    std::snprintf(key, sizeof key, "%.15s>%.15s", l->reporter, l->subject);
    int64_t now_ms = platform_wall_ms();
    if (!recent_allows_locked(sm, key, forced, now_ms)) return;
    builder jb;
    json_builder *b = &jb.b;
    json_builder_object_start(b);
    json_builder_add_string(b, "rep", l->reporter);
    json_builder_add_string(b, "sub", l->subject);
    json_builder_add_bool(b, "strong", l->strong);
    json_builder_add_bool(b, "inf", l->inferred);
    if (l->caps_inet) json_builder_add_bool(b, "caps", true);
    if (l->has_snr) json_builder_add_int(b, "snr", l->snr_db);
    // The subject's age is already relative and goes out unchanged; only the report time has to be
    // turned into an age.
    json_builder_add_int64(b, "age", l->subject_age_s);
    json_builder_add_int64(b, "rage", age(now_ms / 1000, l->reported_at));
    append_built_locked(sm, "link", jb, LINK_JSON_LIMIT);
}

// Parses the whole entry before taking the lock, so the lock covers just the database write. A
// detail without a callsign is refused, and out is filled only after the row was stored.
bool station_manager_cluster_station_apply(station_manager *sm, const char *detail, const char *via_member,
                                           station_record *out) {
    if (!sm || sm_blank(detail) || sm_blank(via_member)) return false;
    station_record r{};
    copy_json_text(detail, "cs", r.callsign, sizeof r.callsign);
    if (!r.callsign[0]) return false;
    copy_json_text(detail, "grid", r.grid, 8);
    int64_t now_s = sm_now_s();
    // NAN marks a missing level, because 0 dB is a valid reading and could not serve as the
    // default.
    double snr = json_get_double(detail, "snr", NAN);
    r.has_snr_last = std::isfinite(snr);
    if (r.has_snr_last) {
        r.snr_last = (float)snr;
        r.snr_min = (float)json_get_double(detail, "snrmin", 0);
        r.snr_max = (float)json_get_double(detail, "snrmax", 0);
    }
    r.last_heard = time_of_age(detail, "hage", now_s);
    r.first_heard = time_of_age(detail, "fhage", now_s);
    r.frames_heard = json_get_int64(detail, "frames", 0);
    if (json_flag(detail, "pv")) {
        r.pos.pos_valid = true;
        r.pos.lat = json_get_double(detail, "lat", 0);
        r.pos.lon = json_get_double(detail, "lon", 0);
        r.pos.alt_m = (int16_t)json_get_int(detail, "alt", 0);
        r.pos.course_deg = (uint16_t)json_get_int(detail, "crs", 0);
        r.pos.speed_kph = (uint8_t)json_get_int(detail, "spd", 0);
        r.pos.pos_source = json_get_int(detail, "psrc", 0);
        r.pos.pos_ts = time_of_age(detail, "page", now_s);
    }
    if (json_flag(detail, "tv")) {
        r.telem_valid = true;
        r.batt_pct = (uint8_t)json_get_int(detail, "batt", 255);
        r.temp_c = (int8_t)json_get_int(detail, "temp", 0);
        r.signal_bars = (uint8_t)json_get_int(detail, "bars", 255);
        r.telem_ts = time_of_age(detail, "tage", now_s);
    }
    std::unique_ptr<char, void (*)(void *)> status(json_get_string(detail, "status"), std::free);
    // A missing status is told apart from an empty one by the null pointer; without the key,
    // status_ts stays 0.
    if (status) {
        text_copy(r.status, sizeof r.status, status.get());
        r.status_ts = time_of_age(detail, "sage", now_s);
    }
    r.is_emergency = json_flag(detail, "emerg");
    if (json_flag(detail, "caps")) {
        r.caps_inet = true;
        r.caps_inet_ts = time_of_age(detail, "cage", now_s);
    }
    r.fm_caps = (uint8_t)json_get_int(detail, "fm", 0);
    copy_json_text(detail, "prof", r.profile, sizeof r.profile);
    r.dial_hz = json_get_int64(detail, "dial", 0);

    platform_lock g(sm->lock);
    // Replaces the whole row it conflicts with, so a value missing from this entry goes back to
    // its default and is not carried over from an older report.
    sm_stmt st(
        sm->db,
        "INSERT OR REPLACE INTO cluster_stations(callsign,via_member,grid,lat,lon,alt_m,course_deg,speed_kph,"
        "pos_source,pos_valid,pos_ts,batt_pct,temp_c,signal_bars,telem_valid,telem_ts,status,status_ts,"
        "snr_last,snr_min,snr_max,first_heard,last_heard,frames_heard,is_emergency,caps_inet,caps_inet_ts,"
        "fm_caps,profile,dial_hz) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
    if (!st) return false;
    // The running index must follow the column list above exactly; a new column needs its bind at
    // the same position.
    int i = 1;
    st.text(i++, r.callsign);
    st.text(i++, via_member);
    st.text(i++, r.grid);
    st.dbl(i++, r.pos.lat);
    st.dbl(i++, r.pos.lon);
    st.i64(i++, r.pos.alt_m);
    st.i64(i++, r.pos.course_deg);
    st.i64(i++, r.pos.speed_kph);
    st.i64(i++, r.pos.pos_source);
    st.i64(i++, r.pos.pos_valid ? 1 : 0);
    st.i64(i++, r.pos.pos_ts);
    st.i64(i++, r.batt_pct);
    st.i64(i++, r.temp_c);
    st.i64(i++, r.signal_bars);
    st.i64(i++, r.telem_valid ? 1 : 0);
    st.i64(i++, r.telem_ts);
    st.text(i++, r.status);
    st.i64(i++, r.status_ts);
    if (r.has_snr_last) {
        st.dbl(i++, r.snr_last);
        st.dbl(i++, r.snr_min);
        st.dbl(i++, r.snr_max);
    } else {
        // Parameters 19 to 21 stay unbound, which SQLite stores as NULL, and
        // station_manager_cluster_stations reads that NULL as no level. The index still moves on
        // so that first_heard lands on 22.
        i += 3;
    }
    st.i64(i++, r.first_heard);
    st.i64(i++, r.last_heard);
    st.i64(i++, r.frames_heard);
    st.i64(i++, r.is_emergency ? 1 : 0);
    st.i64(i++, r.caps_inet ? 1 : 0);
    st.i64(i++, r.caps_inet_ts);
    st.i64(i++, r.fm_caps);
    st.text(i++, r.profile);
    st.i64(i++, r.dial_hz);
    if (!st.done()) return false;
    if (out) *out = r;
    return true;
}

int station_manager_cluster_link_apply(station_manager *sm, const char *detail, const char *via_member,
                                       link_record *out) {
    if (!sm || sm_blank(detail) || sm_blank(via_member)) return 0;
    link_record l{};
    copy_json_text(detail, "rep", l.reporter, sizeof l.reporter);
    copy_json_text(detail, "sub", l.subject, sizeof l.subject);
    if (!l.reporter[0] || !l.subject[0]) return 0;
    l.strong = json_flag(detail, "strong");
    l.inferred = json_flag(detail, "inf");
    l.caps_inet = json_flag(detail, "caps");
    // The smallest 32-bit value stands for a missing level, so every ordinary reading, 0 included,
    // is kept as a level.
    int64_t snr = json_get_int64(detail, "snr", INT32_MIN);
    l.has_snr = snr != INT32_MIN;
    l.snr_db = l.has_snr ? (int32_t)snr : 0;
    l.subject_age_s = (uint32_t)json_get_int64(detail, "age", 0);
    int64_t now_s = sm_now_s();
    l.reported_at = time_of_age(detail, "rage", now_s);

    platform_lock g(sm->lock);
    {
        // The reporting member is part of the conflict key, so the same link reported through two
        // members keeps two rows, while a repeat through one member updates its row.
        sm_stmt st(
            sm->db,
            "INSERT INTO cluster_links(reporter,subject,via_member,strong,snr_db,subject_age_s,reported_at,"
            "inferred,caps_inet) VALUES(?,?,?,?,?,?,?,?,?) ON CONFLICT(reporter,subject,via_member) DO "
            "UPDATE "
            "SET strong=excluded.strong, snr_db=excluded.snr_db, subject_age_s=excluded.subject_age_s, "
            "reported_at=excluded.reported_at, inferred=excluded.inferred, caps_inet=excluded.caps_inet;");
        if (!st) return 0;
        st.text(1, l.reporter);
        st.text(2, l.subject);
        st.text(3, via_member);
        st.i64(4, l.strong ? 1 : 0);
        // Left unbound without a level, so the column becomes NULL and an update also clears an
        // older level.
        if (l.has_snr) st.i64(5, l.snr_db);
        st.i64(6, l.subject_age_s);
        st.i64(7, l.reported_at);
        st.i64(8, l.inferred ? 1 : 0);
        st.i64(9, l.caps_inet ? 1 : 0);
        if (!st.done()) return 0;
    }
    // Each applied link also sweeps out old ones from all members. A link reported exactly 7200
    // seconds ago stays, one of 7201 seconds goes.
    sm_stmt del(sm->db, "DELETE FROM cluster_links WHERE reported_at < ?;");
    if (del) {
        del.i64(1, now_s - CLUSTER_LINK_KEEP_S);
        del.done();
    }
    if (out) *out = l;
    return 1;
}

int station_manager_cluster_stations(station_manager *sm, int64_t max_age_s, cluster_station_record *out,
                                     int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT callsign,grid,lat,lon,alt_m,course_deg,speed_kph,pos_source,pos_valid,pos_ts,batt_pct,temp_c,"
        "signal_bars,telem_valid,telem_ts,status,status_ts,snr_last,snr_min,snr_max,first_heard,last_heard,"
        "frames_heard,is_emergency,caps_inet,caps_inet_ts,fm_caps,profile,dial_hz,via_member "
        "FROM cluster_stations WHERE last_heard >= ? ORDER BY last_heard DESC LIMIT ?;");
    if (!st) return 0;
    // At time 10000 with a maximum age of 600, stations last heard at 9400 or later are returned.
    st.i64(1, sm_now_s() - max_age_s);
    st.i64(2, n);
    int count = 0;
    while (count < n && st.row()) {
        cluster_station_record &c = out[count++];
        // Clears whatever the caller's array held before; the column numbers below follow the
        // order of the SELECT, not that of the INSERT.
        c = cluster_station_record{};
        station_record &r = c.station;
        text_copy(r.callsign, sizeof r.callsign, st.col_text(0));
        text_copy(r.grid, sizeof r.grid, st.col_text(1));
        r.pos.lat = st.col_dbl(2);
        r.pos.lon = st.col_dbl(3);
        r.pos.alt_m = (int16_t)st.col_i64(4);
        r.pos.course_deg = (uint16_t)st.col_i64(5);
        r.pos.speed_kph = (uint8_t)st.col_i64(6);
        r.pos.pos_source = (int32_t)st.col_i64(7);
        r.pos.pos_valid = st.col_i64(8) != 0;
        r.pos.pos_ts = st.col_i64(9);
        r.batt_pct = (uint8_t)st.col_i64(10);
        r.temp_c = (int8_t)st.col_i64(11);
        r.signal_bars = (uint8_t)st.col_i64(12);
        r.telem_valid = st.col_i64(13) != 0;
        r.telem_ts = st.col_i64(14);
        text_copy(r.status, sizeof r.status, st.col_text(15));
        r.status_ts = st.col_i64(16);
        // NULL is the only sign of a missing level, because reading it as a number gives 0.
        r.has_snr_last = !st.col_null(17);
        r.snr_last = (float)st.col_dbl(17);
        r.snr_min = (float)st.col_dbl(18);
        r.snr_max = (float)st.col_dbl(19);
        r.first_heard = st.col_i64(20);
        r.last_heard = st.col_i64(21);
        r.frames_heard = st.col_i64(22);
        r.is_emergency = st.col_i64(23) != 0;
        r.caps_inet = st.col_i64(24) != 0;
        r.caps_inet_ts = st.col_i64(25);
        r.fm_caps = (uint8_t)st.col_i64(26);
        text_copy(r.profile, sizeof r.profile, st.col_text(27));
        r.dial_hz = st.col_i64(28);
        text_copy(c.via_member, sizeof c.via_member, st.col_text(29));
    }
    return count;
}

// Takes no age limit: old links are removed when station_manager_cluster_link_apply runs, and
// reported_at in each record lets the caller judge the age. When there are more than n, the most
// recently reported are returned.
int station_manager_cluster_links(station_manager *sm, cluster_link_record *out, int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT reporter,subject,strong,inferred,caps_inet,snr_db,subject_age_s,reported_at,via_member "
        "FROM cluster_links ORDER BY reported_at DESC LIMIT ?;");
    if (!st) return 0;
    st.i64(1, n);
    int count = 0;
    while (count < n && st.row()) {
        cluster_link_record &c = out[count++];
        c = cluster_link_record{};
        link_record &l = c.link;
        text_copy(l.reporter, sizeof l.reporter, st.col_text(0));
        text_copy(l.subject, sizeof l.subject, st.col_text(1));
        l.strong = st.col_i64(2) != 0;
        l.inferred = st.col_i64(3) != 0;
        l.caps_inet = st.col_i64(4) != 0;
        l.has_snr = !st.col_null(5);
        l.snr_db = (int32_t)st.col_i64(5);
        l.subject_age_s = (uint32_t)st.col_i64(6);
        l.reported_at = st.col_i64(7);
        text_copy(c.via_member, sizeof c.via_member, st.col_text(8));
    }
    return count;
}
