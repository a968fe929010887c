/*
 * Stores position reports, shared map objects and operator notes in the station database. A
 * received map object is turned into a record by overlay_from_record, merged by overlay_apply,
 * read back by overlay_list and written out by overlay_json_fields. Objects are identified by
 * origin call and object id, and the later placing time wins; a deletion stays for a while as a
 * row marked deleted, so that late copies do not bring the object back. Position reports are only
 * appended, and note texts are read into the caller's arena.
 */
#include "daemon/stationdb/overlays.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "daemon/stationdb/station_manager_internal.h"

namespace {

// 1024 seconds, about 17 minutes. It is both the time a deletion holds off older copies and the
// distance from now, in either direction, beyond which overlay_apply purges deletions.
constexpr int64_t TOMBSTONE_LIFE_MS = 1024000;
// A point within normal coordinate ranges takes at most 25 characters with its comma, as in
// ",[-90.000000,-180.000000]", so 40 such points (1001 characters) fit and 41 may not.
constexpr size_t GEOMETRY_MAX = 1023;

// The points as "[[lat,lon],...]"; empty when there are none or the text would not fit.
std::string geometry_text(const overlay_record &o) {
    // Two points (1.5, 2) and (3, 4) give "[[1.500000,2.000000],[3.000000,4.000000]]", the form
    // parse_geometry reads.
    if (o.point_count <= 0) return {};
    std::string s = "[";
    char pt[64];
    for (int i = 0; i < o.point_count && i < OVERLAY_MAX_PTS; ++i) {
        std::snprintf(pt, sizeof pt, "%s[%.6f,%.6f]", i ? "," : "", o.points[i][0], o.points[i][1]);
        s += pt;
    }
    s += "]";
    // Too long a text is dropped whole; a cut one would read back as a different shape with fewer
    // points.
    return s.size() <= GEOMETRY_MAX ? s : std::string();
}

// Takes any run of separators, including none, so "1,2", "1 2" and "1, 2" all read as the same
// pair.
const char *skip_sep(const char *p) {
    while (*p == ',' || *p == ' ' || *p == '\t') ++p;
    return p;
}

// Reads the points back; stops at the first thing that does not fit, keeping what was read.
int parse_geometry(const char *text, double (*pts)[2]) {
    // The first bracket opens the outer list; text without one gives 0 points.
    const char *p = text ? std::strchr(text, '[') : nullptr;
    if (!p) return 0;
    ++p;
    int n = 0;
    while (n < OVERLAY_MAX_PTS) {
        p = skip_sep(p);
        if (*p != '[') break;
        char *end;
        double lat = std::strtod(p + 1, &end);
        // strtod leaves end at its start when it finds no number, which is how a missing
        // coordinate is noticed.
        if (end == p + 1) break;
        p = skip_sep(end);
        double lon = std::strtod(p, &end);
        if (end == p) break;
        p = end;
        while (*p == ' ' || *p == '\t') ++p;
        // The pair must close right after its second number, so a point with three numbers ends
        // the reading.
        if (*p != ']') break;
        ++p;
        // Stored only once the whole pair has been read, so the first n entries of pts are
        // complete. "[[1.5,2],[3,x]]" gives 1: the second pair fails at x and leaves its slot
        // untouched.
        pts[n][0] = lat;
        pts[n][1] = lon;
        ++n;
    }
    return n;
}

// JSON escaping of one text into a fixed field; stops before a character that would leave less
// than 8 bytes of room.
void ov_jesc(const char *src, char *out, size_t cap) {
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)(src ? src : ""); *p; ++p) {
        if (cap - n < 8) break;
        // Read as unsigned so that bytes from 128 up, as in UTF-8 text, are copied as they are; as
        // negative values they would fall under the test for control characters.
        unsigned char c = *p;
        switch (c) {
            case '\t':
                n += (size_t)std::snprintf(out + n, cap - n, "\\t");
                break;
            case '\n':
                n += (size_t)std::snprintf(out + n, cap - n, "\\n");
                break;
            case '\r':
                n += (size_t)std::snprintf(out + n, cap - n, "\\r");
                break;
            case '"':
                n += (size_t)std::snprintf(out + n, cap - n, "\\\"");
                break;
            case '\\':
                n += (size_t)std::snprintf(out + n, cap - n, "\\\\");
                break;
            default:
                if (c < 32)
                    n += (size_t)std::snprintf(out + n, cap - n, "\\u%04x", c);
                else
                    out[n++] = (char)c;
        }
    }
    out[n] = '\0';
}

// Appends printf text to a fixed buffer; false once it no longer fits.
struct fixed_writer {
    char *buf;
    size_t size;
    size_t len = 0;
    // Once false it stays false and later add calls do nothing, so a short piece cannot slip in
    // behind one that was left out. Callers can chain calls and test ok once at the end.
    bool ok = true;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok) return;
        va_list ap;
        va_start(ap, fmt);
        int w = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, and the terminator needs a byte too: with 4
        // bytes left, 3 characters fit and 4 fail. len therefore stays below size, though the
        // buffer may hold part of the failed piece.
        if (w < 0 || (size_t)w >= size - len) {
            ok = false;
            return;
        }
        len += (size_t)w;
    }
};

void fill_note(const sm_stmt &st, arena *a, note_record *r) {
    *r = note_record{};
    // The column numbers follow the SELECT lists in station_manager_note_get and
    // station_manager_notes_for_target; all three have to change together. target_key and body
    // live in the arena and not in the statement.
    r->id = st.col_i64(0);
    r->target_kind = (int32_t)st.col_i64(1);
    r->target_key = sm_dup_text(a, st.get(), 2);
    r->body = sm_dup_text(a, st.get(), 3);
    r->created_ms = st.col_i64(4);
    r->updated_ms = st.col_i64(5);
}

}  // namespace

// Each call adds a row, even when the station reports the same position again. ts_s is in seconds,
// unlike the millisecond times of overlays and notes.
int64_t station_manager_aprs_record(station_manager *sm, const char *station, double lat, double lon,
                                    const char *symbol, int32_t course, int32_t speed, const char *comment,
                                    const char *band, int64_t dial_hz, int64_t ts_s) {
    if (!sm || !station) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "INSERT INTO aprs(station,lat,lon,symbol,course_deg,speed_kph,comment,band,dial_hz,ts) "
               "VALUES(?,?,?,?,?,?,?,?,?,?);");
    if (!st) return -1;
    st.text(1, station);
    st.dbl(2, lat);
    st.dbl(3, lon);
    st.text(4, symbol);
    st.i64(5, course);
    st.i64(6, speed);
    st.text(7, comment);
    st.text(8, band);
    // A parameter left unbound is NULL in SQLite, so an unknown dial frequency (0 or less) is
    // stored as NULL and not as a number.
    if (dial_hz > 0) st.i64(9, dial_hz);
    st.i64(10, ts_s);
    return st.done() ? sqlite3_last_insert_rowid(sm->db) : -1;
}

// Newest first by row id, that is by order of recording; the report's own time ts plays no part in
// the order. A failure to prepare gives 0, as does a station with no reports.
int station_manager_aprs_track(station_manager *sm, const char *station, aprs_report *out, int n) {
    if (!sm || !station || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT station,lat,lon,symbol,course_deg,speed_kph,comment,ts FROM aprs WHERE station=? "
               "ORDER BY id DESC LIMIT ?;");
    if (!st) return 0;
    st.text(1, station);
    st.i64(2, n);
    int count = 0;
    while (count < n && st.row()) {
        aprs_report &r = out[count++];
        r = aprs_report{};
        text_copy(r.station, sizeof r.station, st.col_text(0));
        r.lat = st.col_dbl(1);
        r.lon = st.col_dbl(2);
        text_copy(r.symbol, sizeof r.symbol, st.col_text(3));
        r.course_deg = (int32_t)st.col_i64(4);
        r.speed_kph = (int32_t)st.col_i64(5);
        text_copy(r.comment, sizeof r.comment, st.col_text(6));
        r.ts = st.col_i64(7);
    }
    return count;
}

// out is cleared even when obj is null, so the caller never keeps values of an earlier object. The
// placing time and the tick are not filled in here; while placed_ms is 0, overlay_apply takes
// heard_ms as the placing time.
void station_manager_overlay_from_record(const overlay_object *obj, const char *origin, const char *via,
                                         int64_t heard_ms, overlay_record *out) {
    if (!out) return;
    *out = overlay_record{};
    if (!obj) return;
    text_copy(out->origin_cs, sizeof out->origin_cs, origin);
    out->obj_id = obj->obj_id;
    out->shape = obj->shape;
    out->lat = obj->lat;
    out->lon = obj->lon;
    text_copy(out->label, sizeof out->label, obj->label);
    text_copy(out->comment, sizeof out->comment, obj->comment);
    text_copy(out->grp, sizeof out->grp, obj->group);
    // Codes outside 32 to 126 become '*'. The rest of the symbol field is zero from the clearing
    // above, which terminates the one-character text.
    bool printable = obj->symbol >= 32 && obj->symbol <= 126;
    out->symbol[0] = printable ? obj->symbol : '*';
    out->color = obj->color;
    out->radius_m = obj->radius_m;
    out->bearing_deg = obj->brg;
    out->range_km = obj->rng;
    out->filled = obj->fill != 0;
    out->has_motion = obj->motion != 0;
    out->course_deg = obj->crs;
    out->speed_kph = obj->spd;
    out->rings = obj->rings;
    // The count comes from the decoded object, so it is held to 0..OVERLAY_MAX_PTS before it
    // bounds the loop over the fixed point array.
    int n = obj->npts < 0 ? 0 : (obj->npts > OVERLAY_MAX_PTS ? OVERLAY_MAX_PTS : obj->npts);
    out->point_count = n;
    for (int i = 0; i < n; ++i) {
        out->points[i][0] = obj->pts[i].lat;
        out->points[i][1] = obj->pts[i].lon;
    }
    out->heard_ms = heard_ms;
    if (via) text_copy(out->via, sizeof out->via, via);
}

// Returns 1 when a row was written, 0 when the record brings nothing new and -1 on failure or an
// empty origin. Objects and deletions go through the same time test, so a deletion placed no later
// than the live object is ignored as well.
int station_manager_overlay_apply(station_manager *sm, const overlay_record *o, bool is_deletion,
                                  int64_t now_ms) {
    if (!sm || !o || !o->origin_cs[0]) return -1;
    // The sender's placing time decides which copy is newer; the time of hearing stands in when it
    // is not known.
    int64_t c = o->placed_ms > 0 ? o->placed_ms : o->heard_ms;
    // Held from the lookup to the write, so that two copies arriving on different threads cannot
    // both pass the time test against the same old row.
    platform_lock g(sm->lock);
    {
        sm_stmt st(sm->db,
                   "SELECT COALESCE(placed_ms,heard_ms,0),deleted FROM overlay_objects WHERE origin_cs=? AND "
                   "obj_id=?;");
        if (!st) return -1;
        st.text(1, o->origin_cs);
        st.i64(2, o->obj_id);
        if (st.row()) {
            // A kept time in the future blocks nothing, so one wrong clock cannot freeze an
            // object. With now at 2000000, a deletion kept from 1500000 refuses copies placed up
            // to 1500000. One from 900000 lies before 2000000 - 1024000 = 976000 and no longer
            // refuses any, while a live object from 900000 still refuses copies placed up to
            // 900000.
            int64_t f = st.col_i64(0);
            bool live = st.col_i64(1) == 0;
            // A copy placed no later than the one kept is nothing new (the same batch again).
            if (f <= now_ms && c <= f && (live || f >= now_ms - TOMBSTONE_LIFE_MS)) return 0;
        }
    }
    if (is_deletion) {
        {
            // OR REPLACE drops the earlier row of the same key, so the columns not listed here
            // lose the object's former shape and texts.
            sm_stmt st(sm->db,
                       "INSERT OR REPLACE INTO overlay_objects(origin_cs,obj_id,heard_ms,placed_ms,deleted) "
                       "VALUES(?,?,?,?,1);");
            if (!st) return -1;
            st.text(1, o->origin_cs);
            st.i64(2, o->obj_id);
            st.i64(3, now_ms);
            st.i64(4, c);
            if (!st.done()) return -1;
        }
        // Runs on each stored deletion, and its outcome does not change the result. A deletion
        // whose own placing time lies outside the window is purged at once; the object is gone all
        // the same.
        sm_stmt purge(sm->db,
                      "DELETE FROM overlay_objects WHERE deleted=1 AND (placed_ms < ? OR placed_ms > ?);");
        if (purge) {
            purge.i64(1, now_ms - TOMBSTONE_LIFE_MS);
            purge.i64(2, now_ms + TOMBSTONE_LIFE_MS);
            purge.done();
        }
        return 1;
    }
    sm_stmt st(
        sm->db,
        "INSERT OR REPLACE INTO overlay_objects(origin_cs,obj_id,shape,lat,lon,label,comment,symbol,color,"
        "radius_m,bearing_deg,range_km,filled,has_motion,course_deg,speed_kph,rings,grp,geometry,heard_ms,"
        "via,"
        "tick,placed_ms,deleted) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0);");
    if (!st) return -1;
    std::string geometry = geometry_text(*o);
    st.text(1, o->origin_cs);
    st.i64(2, o->obj_id);
    st.i64(3, o->shape);
    st.dbl(4, o->lat);
    st.dbl(5, o->lon);
    st.text(6, o->label);
    st.text(7, o->comment);
    st.text(8, o->symbol[0] ? o->symbol : "*");
    st.i64(9, o->color);
    st.dbl(10, o->radius_m);
    st.dbl(11, o->bearing_deg);
    st.dbl(12, o->range_km);
    st.i64(13, o->filled ? 1 : 0);
    st.i64(14, o->has_motion ? 1 : 0);
    st.i64(15, o->course_deg);
    st.i64(16, o->speed_kph);
    st.i64(17, o->rings);
    st.text(18, o->grp);
    // An empty geometry, whether from no points or from too long a list, reads back as zero
    // points.
    st.text_or_null(19, geometry.c_str());
    st.i64(20, o->heard_ms);
    st.text(21, o->via);
    // Left unbound, the column is NULL, which lets overlay_list tell "no tick" from tick 0.
    if (o->has_tick) st.i64(22, o->tick);
    // Stores the time used in the test above, even when it came from heard_ms, so the next copy is
    // compared with the same value.
    st.i64(23, c);
    return st.done() ? 1 : -1;
}

// Gives the time overlay_apply compares against, with the same fallback to heard_ms. Deleted
// objects are found too, so a caller that cares must pass deleted_out. On false, which covers both
// no row and an error, *placed_out is unchanged.
bool station_manager_overlay_placed(station_manager *sm, const char *origin, uint32_t obj_id,
                                    int64_t *placed_out, bool *deleted_out) {
    if (!sm || sm_blank(origin) || !placed_out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT COALESCE(placed_ms,heard_ms,0),deleted FROM overlay_objects WHERE origin_cs=? AND obj_id=?;");
    if (!st) return false;
    st.text(1, origin);
    st.i64(2, obj_id);
    if (!st.row()) return false;
    *placed_out = st.col_i64(0);
    if (deleted_out) *deleted_out = st.col_i64(1) != 0;
    return true;
}

// Most recently heard first, without deletions. If more than n objects are stored, those heard
// longest ago are left out.
int station_manager_overlay_list(station_manager *sm, overlay_record *out, int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT "
        "origin_cs,obj_id,shape,lat,lon,label,comment,symbol,color,radius_m,bearing_deg,range_km,filled,"
        "has_motion,course_deg,speed_kph,rings,grp,geometry,heard_ms,via,tick FROM overlay_objects "
        "WHERE deleted=0 ORDER BY heard_ms DESC LIMIT ?;");
    if (!st) return 0;
    st.i64(1, n);
    int count = 0;
    while (count < n && st.row()) {
        overlay_record &o = out[count++];
        o = overlay_record{};
        text_copy(o.origin_cs, sizeof o.origin_cs, st.col_text(0));
        o.obj_id = (uint32_t)st.col_i64(1);
        o.shape = (int32_t)st.col_i64(2);
        o.lat = st.col_dbl(3);
        o.lon = st.col_dbl(4);
        text_copy(o.label, sizeof o.label, st.col_text(5));
        text_copy(o.comment, sizeof o.comment, st.col_text(6));
        text_copy(o.symbol, sizeof o.symbol, st.col_null(7) ? "*" : st.col_text(7));
        o.color = (int32_t)st.col_i64(8);
        o.radius_m = st.col_dbl(9);
        o.bearing_deg = st.col_dbl(10);
        o.range_km = st.col_dbl(11);
        o.filled = st.col_i64(12) != 0;
        o.has_motion = st.col_i64(13) != 0;
        o.course_deg = (int32_t)st.col_i64(14);
        o.speed_kph = (int32_t)st.col_i64(15);
        o.rings = (int32_t)st.col_i64(16);
        text_copy(o.grp, sizeof o.grp, st.col_text(17));
        o.point_count = st.col_null(18) ? 0 : parse_geometry(st.col_text(18), o.points);
        o.heard_ms = st.col_i64(19);
        text_copy(o.via, sizeof o.via, st.col_text(20));
        o.has_tick = !st.col_null(21);
        // SQLite reads NULL as 0, so tick means something only while has_tick is true.
        o.tick = (uint8_t)st.col_i64(21);
    }
    return count;
}

// Writes the members of a JSON object without the enclosing braces, so the caller can add its own
// fields around them. Returns the length without the terminator, or -1 when the text does not fit;
// buf may then hold a cut piece and must not be used.
int station_manager_overlay_json_fields(const overlay_record *o, bool tombstone, char *buf, size_t size) {
    if (!o || !buf || size == 0) return -1;
    char origin[36], label[96], comment[256], group[56], symbol[12];
    // Texts are escaped into fixed fields first. One with many control characters is shortened by
    // ov_jesc at a whole character or escape instead of failing the call.
    ov_jesc(o->origin_cs, origin, sizeof origin);
    ov_jesc(o->label, label, sizeof label);
    ov_jesc(o->comment, comment, sizeof comment);
    ov_jesc(o->grp, group, sizeof group);
    ov_jesc(o->symbol, symbol, sizeof symbol);
    fixed_writer w{buf, size};
    w.add("\"origin\":\"%s\",\"obj_id\":%u,\"shape\":%d,\"lat\":%.6f,\"lon\":%.6f,", origin,
          (unsigned)o->obj_id, (int)o->shape, o->lat, o->lon);
    w.add("\"label\":\"%s\",\"comment\":\"%s\",\"group\":\"%s\",\"symbol\":\"%s\",", label, comment, group,
          symbol);
    // color & 7 and, below, rings & 3 keep the output within 0..7 and 0..3: a stored color of 9 is
    // written as 1, and 5 rings as 1.
    w.add("\"color\":%d,\"radius_m\":%.1f,\"brg\":%.1f,\"rng\":%.2f,\"fill\":%d,\"motion\":%d,",
          (int)(o->color & 7), o->radius_m, o->bearing_deg, o->range_km, o->filled ? 1 : 0,
          o->has_motion ? 1 : 0);
    w.add("\"crs\":%d,\"spd\":%d,\"rings\":%d,\"tombstone\":%d,\"heard_ms\":%" PRId64, (int)o->course_deg,
          (int)o->speed_kph, (int)(o->rings & 3), tombstone ? 1 : 0, o->heard_ms);
    // The field is absent when there is no tick, so a reader does not take it for tick 0.
    if (o->has_tick) w.add(",\"tick\":%u", (unsigned)o->tick);
    // A tombstone is written without its points even if the record still has some.
    if (!tombstone && o->point_count > 0) {
        w.add(",\"pts\":[");
        for (int i = 0; i < o->point_count && i < OVERLAY_MAX_PTS; ++i)
            w.add("%s[%.6f,%.6f]", i ? "," : "", o->points[i][0], o->points[i][1]);
        w.add("]");
    }
    return w.ok ? (int)w.len : -1;
}

int64_t station_manager_note_add(station_manager *sm, int32_t target_kind, const char *target_key,
                                 const char *body) {
    return station_manager_note_add_by(sm, target_kind, target_key, body, nullptr);
}

// A null author is stored as empty text, which stands for no account.
int64_t station_manager_note_add_by(station_manager *sm, int32_t target_kind, const char *target_key,
                                    const char *body, const char *author) {
    if (!sm || !target_key || !body) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "INSERT INTO notes(target_kind,target_key,body,created_ms,updated_ms,author) VALUES(?,?,?,?,?,?);");
    if (!st) return -1;
    // Read once, so created_ms and updated_ms are equal on a new note and differ only after a
    // later update.
    int64_t now = platform_wall_ms();
    st.i64(1, target_kind);
    st.text(2, target_key);
    st.text(3, body);
    st.i64(4, now);
    st.i64(5, now);
    st.text(6, author ? author : "");
    return st.done() ? sqlite3_last_insert_rowid(sm->db) : -1;
}

// created_ms and the author stay as they are. False covers an unknown id as well as a failure;
// writing the same body again still counts as a change in SQLite and returns true.
bool station_manager_note_update(station_manager *sm, int64_t id, const char *body) {
    if (!sm || !body) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE notes SET body=?, updated_ms=? WHERE id=?;");
    if (!st) return false;
    st.text(1, body);
    st.i64(2, platform_wall_ms());
    st.i64(3, id);
    return st.done() && sqlite3_changes(sm->db) > 0;
}

bool station_manager_note_delete(station_manager *sm, int64_t id) {
    return sm_update_id(sm, "DELETE FROM notes WHERE id=?;", id) > 0;
}

// 1 found, 0 no such note, -1 on failure. out is written only when the note was found.
int station_manager_note_get(station_manager *sm, int64_t id, arena *a, note_record *out) {
    if (!sm || !a || !out) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT id,target_kind,target_key,body,created_ms,updated_ms FROM notes WHERE id=? LIMIT 1;");
    if (!st) return -1;
    st.i64(1, id);
    int rc = st.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    fill_note(st, a, out);
    return 1;
}

// Newest note first by id, so an update does not move a note. At most n are read, and 0 means the
// target has no notes, while bad arguments or a failed prepare give -1.
int station_manager_notes_for_target(station_manager *sm, int32_t kind, const char *key, arena *a,
                                     note_record *out, int n) {
    if (!sm || !key || !a || !out || n <= 0) return -1;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "SELECT id,target_kind,target_key,body,created_ms,updated_ms FROM notes WHERE target_kind=? AND "
        "target_key=? ORDER BY id DESC LIMIT ?;");
    if (!st) return -1;
    st.i64(1, kind);
    st.text(2, key);
    st.i64(3, n);
    int count = 0;
    while (count < n && st.row()) fill_note(st, a, &out[count++]);
    return count;
}
