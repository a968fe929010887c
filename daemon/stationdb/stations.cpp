/*
 * Keeps one row per station in the station database: it records hearings, applies position,
 * telemetry, status and capability updates, and answers who was heard and how well. A hearing
 * reads the old row, works out the new signal estimate, position and heard group, writes the row
 * back, bounds the table if a row was added, and hands the result to the journal. The narrower
 * updates change existing rows only, so a station normally has to be heard first; an emergency
 * mark and the station's own row can create one. Functions ending in _locked expect the caller to
 * hold the manager's lock. Queries that fill a station_record share one column list and one
 * reader, and the heard-here queries share one condition and one binder, so each pair must change
 * together.
 */
#include "daemon/stationdb/stations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/maidenhead.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_address.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

// Every reader takes the columns in this order.
#define STATION_COLUMNS                                                                             \
    "callsign,grid,lat,lon,alt_m,course_deg,speed_kph,pos_source,pos_valid,pos_ts,batt_pct,temp_c," \
    "signal_bars,telem_valid,telem_ts,status,status_ts,snr_last,snr_min,snr_max,first_heard,"       \
    "last_heard,frames_heard,track_count,is_emergency,is_poi,poi_label,caps_inet,caps_inet_ts,"     \
    "profile,dial_hz,fm_caps,snr_est,heard_group,heard_group_prev,heard_counts(heard_group,dial_hz)"

// The heard condition of the heard-here queries, parameters ?1 to ?8.
#define HEARD_CONDITION                                                                             \
    "last_heard>=?1 AND last_heard>0 AND (?2<>0 OR heard_counts(heard_group,dial_hz)) AND "         \
    "(?3=0 OR COALESCE(snr_est,snr_last)>=?4) AND (?5=0 OR caps_inet=1) AND (fm_caps & ?6)=?6 AND " \
    "(fm_caps & ?7)=0 AND callsign<>?8"

// Continues the numbering of HEARD_CONDITION, which ends at ?8. A CASE that does not apply gives
// NULL for every row and so decides nothing: with ?9=0 a 12 dB station precedes one at -3 dB, and
// otherwise the latest heard comes first, then the latest caps_inet_ts. Descending order puts
// stations without any SNR last, since SQLite ranks NULL lowest.
#define HEARD_ORDER                                                      \
    " ORDER BY CASE WHEN ?9=0 THEN COALESCE(snr_est,snr_last) END DESC," \
    "CASE WHEN ?9<>0 THEN last_heard END DESC,CASE WHEN ?9<>0 THEN caps_inet_ts END DESC LIMIT ?10"

// Backs the pointers returned by station_manager_update and station_manager_get. Each thread has
// its own, so they stay usable after the lock is released, but the next such call on the same
// thread may overwrite the record. A caller comparing two stations has to copy the first.
thread_local station_record tl_record;

// The numbers are positions in STATION_COLUMNS. A column inserted in the middle shifts every later
// one, so new columns are easiest to add at the end, together with a line here.
void read_record(const sm_stmt &st, station_record *r) {
    std::memset(r, 0, sizeof *r);
    text_copy(r->callsign, sizeof r->callsign, st.col_text(0));
    text_copy(r->grid, sizeof r->grid, st.col_text(1));
    r->pos.lat = st.col_dbl(2);
    r->pos.lon = st.col_dbl(3);
    r->pos.alt_m = (int16_t)st.col_i64(4);
    r->pos.course_deg = (uint16_t)st.col_i64(5);
    r->pos.speed_kph = (uint8_t)st.col_i64(6);
    r->pos.pos_source = (int32_t)st.col_i64(7);
    r->pos.pos_valid = st.col_i64(8) != 0;
    r->pos.pos_ts = st.col_i64(9);
    r->batt_pct = (uint8_t)st.col_i64(10);
    r->temp_c = (int8_t)st.col_i64(11);
    r->signal_bars = (uint8_t)st.col_i64(12);
    r->telem_valid = st.col_i64(13) != 0;
    r->telem_ts = st.col_i64(14);
    // Derived, not stored: 20 percent counts as low and 21 does not, and without valid telemetry
    // the flag stays off whatever the percentage says.
    r->low_battery = r->telem_valid && r->batt_pct <= 20;
    text_copy(r->status, sizeof r->status, st.col_text(15));
    r->status_ts = st.col_i64(16);
    // NULL means that no SNR was ever measured. The flag keeps this apart from a real 0 dB
    // reading, which the number alone could not show.
    r->has_snr_last = !st.col_null(17);
    r->snr_last = (float)st.col_dbl(17);
    r->snr_min = (float)st.col_dbl(18);
    r->snr_max = (float)st.col_dbl(19);
    r->first_heard = st.col_i64(20);
    r->last_heard = st.col_i64(21);
    r->frames_heard = st.col_i64(22);
    r->track_count = (int32_t)st.col_i64(23);
    r->is_emergency = st.col_i64(24) != 0;
    r->is_poi = st.col_i64(25) != 0;
    text_copy(r->poi_label, sizeof r->poi_label, st.col_text(26));
    r->caps_inet = st.col_i64(27) != 0;
    r->caps_inet_ts = st.col_i64(28);
    text_copy(r->profile, sizeof r->profile, st.col_text(29));
    r->dial_hz = st.col_i64(30);
    r->fm_caps = (uint8_t)st.col_i64(31);
    r->has_snr_est = !st.col_null(32);
    r->snr_est = (float)st.col_dbl(32);
    r->heard_group = (uint32_t)st.col_i64(33);
    r->heard_group_prev = (uint32_t)st.col_i64(34);
    // This column is computed by the SQL function heard_counts while the row is read, so it
    // reflects the heard groups at that moment and not a stored flag.
    r->heard_here = st.col_i64(35) != 0;
}

// Reads one station's row into r under the held lock; false when it has none.
bool read_station_locked(station_manager *sm, const char *callsign, station_record *r) {
    sm_stmt st(sm->db, "SELECT " STATION_COLUMNS " FROM stations WHERE callsign=?;");
    if (!st) return false;
    st.text(1, callsign);
    if (!st.row()) return false;
    read_record(st, r);
    return true;
}

// Reads the row again so the journal gets the stored state after the write. The local record
// matters: using tl_record would overwrite a station the calling thread may still be reading.
void journal_locked(station_manager *sm, const char *callsign, bool forced) {
    if (!sm->journal_origin[0]) return;
    station_record rec;
    if (read_station_locked(sm, callsign, &rec)) sm_journal_station_locked(sm, &rec, forced);
}

// Runs a query that selects STATION_COLUMNS and has at most one parameter, a number bound as ?1
// when has_param is set. Returns how many records were filled; bad arguments or a failed prepare
// give 0.
int read_list(station_manager *sm, const char *sql, int64_t param, bool has_param, station_record *out,
              int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, sql);
    if (!st) return 0;
    if (has_param) st.i64(1, param);
    int count = 0;
    while (count < n && st.row()) read_record(st, &out[count++]);
    return count;
}

// The five single-row updates share their ending: warn about an unknown station, or hand the
// changed row to the journal.
bool finish_update(station_manager *sm, bool ran, const char *what, const char *callsign) {
    // Read before the journal runs further statements. After a failed update the count would still
    // belong to an earlier write, hence the check on ran. SQLite counts matched rows, so writing
    // the same values again is still a change of 1.
    int changed = ran ? sqlite3_changes(sm->db) : 0;
    if (!ran) return false;
    if (changed == 0) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "%s for unknown station: %s", what, callsign);
        return false;
    }
    journal_locked(sm, callsign, true);
    return true;
}

// Binds ?1 to ?8 of HEARD_CONDITION; a null filter stands for a default heard_filter. Switches and
// their values are bound separately, so a minimum of 0 dB can be told from no minimum. The
// capability masks work bit by bit: a station with fm_caps 5 passes a required mask of 4 but fails
// an excluded mask of 1. Callers with an order or a limit bind ?9 and ?10 themselves.
void bind_filter(sm_stmt &st, int64_t since, const heard_filter *f) {
    static const heard_filter none{};
    if (!f) f = &none;
    st.i64(1, since);
    st.i64(2, f->any_group ? 1 : 0);
    st.i64(3, f->min_snr_on ? 1 : 0);
    st.dbl(4, f->min_snr_db);
    st.i64(5, f->gateway_only ? 1 : 0);
    st.i64(6, f->fm_caps_required);
    st.i64(7, f->fm_caps_excluded);
    st.text(8, f->exclude_cs ? f->exclude_cs : "");
}

struct poi_name {
    int type;
    const char *name;
};

// Numbers and names each occur once, so a listed type survives conversion to text and back. The
// numbers have gaps, so both lookups search the pairs instead of indexing the table.
const poi_name kPoiNames[] = {
    {1, "waypoint"},         {2, "rally_point"},      {3, "destination"},
    {4, "route_marker"},     {10, "hazard"},          {11, "hazard_cliff"},
    {12, "hazard_water"},    {13, "hazard_unstable"}, {20, "water"},
    {21, "shelter"},         {22, "cache_food"},      {23, "cache_medical"},
    {24, "cache_equipment"}, {30, "base_station"},    {31, "repeater"},
    {32, "vehicle"},         {33, "landing_zone"},    {40, "last_known_position"},
    {41, "found_item"},      {42, "search_area"},     {43, "found_person"},
    {255, "custom"},
};

// The station's own callsign as the settings hold it (either case).
bool is_own_locked(station_manager *sm, const char *callsign) {
    // With no callsign setting there is no row, and no station is taken for our own. NOCASE folds
    // ASCII letters only.
    sm_stmt st(sm->db, "SELECT 1 FROM settings WHERE key='callsign' AND value=?1 COLLATE NOCASE;");
    if (!st) return false;
    st.text(1, callsign);
    return st.row();
}

// Whether the station has something the operator would miss it for: operator marks (point of
// interest, friend, note, logged contact) or an emergency; traffic (messages from or to it, our
// own sends to it, relay routes through it); or links showing a real exchange (it answered us, or
// a link we worked out ourselves). Lock held.
bool kept_locked(station_manager *sm, const char *callsign, const char *own) {
    // ?1 is the station in question and ?2 our own callsign, which is how a link report about us
    // is recognised. The query gives one row holding 0 or 1. It runs once per candidate while
    // keep_bound_locked is still stepping its own query, so it must not change any table.
    sm_stmt st(sm,
               "SELECT EXISTS(SELECT 1 FROM stations WHERE callsign=?1 AND (is_emergency=1 OR is_poi=1)) "
               "OR EXISTS(SELECT 1 FROM friends WHERE callsign=?1 COLLATE NOCASE) "
               "OR EXISTS(SELECT 1 FROM notes WHERE target_kind=1 AND target_key=?1) "
               "OR EXISTS(SELECT 1 FROM links WHERE reporter=?1 AND (subject=?2 OR inferred=1)) "
               "OR EXISTS(SELECT 1 FROM links WHERE subject=?1 AND inferred=1) "
               "OR EXISTS(SELECT 1 FROM relay_routes WHERE dest_cs=?1 OR via_cs=?1) "
               "OR EXISTS(SELECT 1 FROM outbox WHERE dst=?1) "
               "OR EXISTS(SELECT 1 FROM qso_log WHERE callsign=?1 COLLATE NOCASE) "
               "OR EXISTS(SELECT 1 FROM messages WHERE sender=?1 OR receiver=?1);");
    if (!st) return false;
    st.text(1, callsign);
    st.text(2, own);
    return st.row() && st.col_i64(0) != 0;
}

// Rows the bound looks at, beyond those it must remove, for ones that nothing keeps.
constexpr int kKeepWalkMax = 64;

// Past the bound, rows go in this order: stations heard once that have nothing to keep them, then
// the others with nothing to keep them, each heard longest ago first (first stored first among
// equals), among the first kKeepWalkMax of that order; then the station just heard, when nothing
// keeps it; and only then kept stations, heard longest ago first. So a flood of forged callsigns
// mostly replaces itself and never pushes out a station with traffic, links or operator marks
// while another row can go. Never the station's own row, which is not counted either.
void keep_bound_locked(station_manager *sm, const char *just_heard) {
    std::string own;
    {
        sm_stmt st(sm, "SELECT value FROM settings WHERE key='callsign';");
        if (st && st.row()) own = st.col_text(0);
    }
    // The number of rows that have to go. With max_stations at 500 and 503 rows besides our own,
    // it is 3; zero or less means there is nothing to do.
    int64_t excess = 0;
    {
        sm_stmt st(sm, "SELECT COUNT(*) FROM stations WHERE callsign<>?1;");
        if (!st) return;
        st.text(1, own.c_str());
        if (!st.row()) return;
        excess = st.col_i64(0) - sm->max_stations;
    }
    if (excess <= 0) return;

    // Row ids are collected first and deleted afterwards, because changing a table while a SELECT
    // is stepping through it leaves open which rows that SELECT still returns.
    std::vector<int64_t> victims;
    {
        // A first hearing stores frames_heard 0 and each later one adds 1, so frames_heard>0 is 0
        // for stations heard once and sorts them first. With an excess of 3, at most 67 rows are
        // looked at. The station just heard is left out here because its turn comes next.
        sm_stmt st(sm,
                   "SELECT rowid,callsign FROM stations WHERE callsign<>?1 AND callsign<>?2 ORDER BY "
                   "frames_heard>0, last_heard, rowid LIMIT ?3;");
        if (!st) return;
        st.text(1, own.c_str());
        st.text(2, just_heard);
        st.i64(3, excess + kKeepWalkMax);
        // The walk is bounded: a table whose first rows are all kept costs a few checks, not one
        // per row, on every new station.
        while (int64_t(victims.size()) < excess && st.row())
            if (!kept_locked(sm, st.col_text(1), own.c_str())) victims.push_back(st.col_i64(0));
    }
    if (int64_t(victims.size()) < excess && !kept_locked(sm, just_heard, own.c_str())) {
        sm_stmt st(sm, "SELECT rowid FROM stations WHERE callsign=?1;");
        if (st) {
            st.text(1, just_heard);
            if (st.row()) victims.push_back(st.col_i64(0));
        }
    }
    if (int64_t(victims.size()) < excess) {
        // Everything walked is kept: the ones heard longest ago go, so the bound holds.
        sm_stmt st(sm, "SELECT rowid FROM stations WHERE callsign<>?1 ORDER BY last_heard, rowid;");
        if (st) {
            st.text(1, own.c_str());
            // This pass goes over the whole table again and can meet rows already chosen. The
            // search skips them; a duplicate would fill a place in the list without removing a
            // second row.
            while (int64_t(victims.size()) < excess && st.row())
                if (std::find(victims.begin(), victims.end(), st.col_i64(0)) == victims.end())
                    victims.push_back(st.col_i64(0));
        }
    }
    int n = 0;
    for (int64_t rowid : victims) {
        sm_stmt st(sm, "DELETE FROM stations WHERE rowid=?1;");
        if (!st) break;
        st.i64(1, rowid);
        if (st.done()) n += sqlite3_changes(sm->db);
    }
    if (n > 0)
        log_write(
            LOG_INFO, LOG_CAT_GENERAL,
            "Stations heard: %d row%s removed to keep at most %d (first those heard once with no traffic, "
            "links or marks)",
            n, n == 1 ? "" : "s", sm->max_stations);
}

}  // namespace

// Recording.

const station_record *station_manager_update(station_manager *sm, const char *callsign, const char *grid,
                                             float snr_db, bool has_snr) {
    if (!sm || !callsign || !callsign[0]) return nullptr;
    platform_lock g(sm->lock);
    // Comes before anything is stored, so hearing our own transmission, for instance through a
    // repeater, cannot make us look like a heard station.
    if (is_own_locked(sm, callsign)) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "Not recorded as heard: %s is this station's own callsign", callsign);
        return nullptr;
    }
    const int64_t now = sm_now_s();
    if (!grid) grid = "";
    // A value that is not a number would be stored as NULL and wipe the minimum, maximum and
    // estimate: such a hearing counts as one without an SNR.
    if (has_snr && !std::isfinite(snr_db)) has_snr = false;
    // Placed after the finite check, so the recent readings receive only real numbers.
    if (has_snr) link_readings_note(&sm->readings, callsign, snr_db, platform_time_ms());

    // The old row is needed before the write: its estimate is blended, the source of its position
    // decides whether a grid may move it, and its heard groups are carried forward.
    bool known = false, row_pos_valid = false, row_has_est = false;
    float row_est = 0.0f;
    int row_pos_source = 0;
    std::string row_grid;
    uint32_t stored_g = 0, stored_p = 0;
    {
        sm_stmt st(sm->db,
                   "SELECT pos_valid, snr_est, pos_source, grid, heard_group, heard_group_prev FROM stations "
                   "WHERE callsign=?;");
        if (st) {
            st.text(1, callsign);
            if (st.row()) {
                known = true;
                row_pos_valid = st.col_i64(0) != 0;
                row_has_est = !st.col_null(1);
                row_est = (float)st.col_dbl(1);
                row_pos_source = (int)st.col_i64(2);
                row_grid = st.col_text(3);
                stored_g = (uint32_t)st.col_i64(4);
                stored_p = (uint32_t)st.col_i64(5);
            }
        }
    }

    const uint32_t G = sm->heard.current;
    uint32_t new_g = G, new_p = G;
    if (known) {
        // The previous group moves only when the current one differs. A row at 4 with previous 2,
        // heard in group 7, becomes 7 with previous 4. Heard again in 7 it keeps 4; copying the
        // stored group each time would lose it on the second hearing.
        new_p = stored_g == G ? stored_p : stored_g;
        int joined = heard_rule_heard(&sm->heard, stored_g, stored_p);
        if (joined > 0) {
            // Joined groups change which stations count as heard without writing their rows, so
            // this counter tells station_manager_heard_here_count_every to drop its remembered
            // result.
            sm->heard_changes++;
            const log_kv kv[] = {log_kv_str("cs", callsign), log_kv_u32("group", stored_g),
                                 log_kv_i32("groups", joined)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "heard_group_restored", kv, 3);
        }
    }

    // Smoothed so that one odd frame cannot swing it: an estimate of 10 dB followed by a 0 dB
    // reading gives 6, and another 0 dB gives 3.6. The first reading is taken as it is. Without an
    // SNR this value is unused, since both statements below then skip it.
    float est = snr_db;
    if (has_snr && row_has_est) est = 0.6f * row_est + 0.4f * snr_db;

    // A grid places the station only when nothing better placed it already.
    bool grid_pos = false;
    double lat = 0.0, lon = 0.0;
    // A grid may place a new station, one without a valid position, or one placed by a different
    // grid. A better fix is never replaced by a grid, and hearing the same grid again leaves
    // pos_ts alone. The grid text itself is stored in any case, even when it cannot be turned into
    // coordinates.
    if (grid[0] && (!known || !row_pos_valid || (row_pos_source == POS_SOURCE_GRID && row_grid != grid)))
        grid_pos = grid_is_valid(grid) && grid_to_latlon(grid, &lat, &lon) == 0;

    if (!known) {
        // Plain question marks take the numbers 1 to 12 in order and the rest are numbered
        // explicitly, so adding a column early on shifts the bindings below. frames_heard starts
        // at 0 and therefore counts the hearings after the first: three hearings give 2.
        sm_stmt st(
            sm->db,
            "INSERT INTO stations(callsign,grid,lat,lon,pos_source,pos_valid,pos_ts,batt_pct,signal_bars,"
            "first_heard,last_heard,frames_heard,track_count,snr_last,snr_min,snr_max,profile,dial_hz,snr_"
            "est,"
            "heard_group,heard_group_prev) VALUES(?,?,?,?,?,?,?,255,255,?,?,0,0,?,?,?,"
            "CASE WHEN ?13<>'' THEN ?13 ELSE NULL END,CASE WHEN ?14>0 THEN ?14 ELSE NULL END,?15,?16,?17);");
        if (st) {
            st.text(1, callsign);
            st.text(2, grid);
            st.dbl(3, lat);
            // Without a usable grid these stay 0 and pos_valid is stored as 0, so readers must
            // check the flag before using the coordinates.
            st.dbl(4, lon);
            st.i64(5, POS_SOURCE_GRID);
            st.i64(6, grid_pos ? 1 : 0);
            st.i64(7, now);
            st.i64(8, now);
            st.i64(9, now);
            // The first reading is at once the last, the lowest and the highest. Without an SNR
            // all three become NULL, not 0 dB.
            for (int i = 10; i <= 12; ++i) {
                if (has_snr)
                    st.dbl(i, snr_db);
                else
                    st.null(i);
            }
            st.text(13, sm->link_profile);
            st.i64(14, sm->link_dial_hz);
            if (has_snr)
                st.dbl(15, est);
            else
                st.null(15);
            st.i64(16, G);
            st.i64(17, G);
            st.done();
        }
        log_write(LOG_INFO, LOG_CAT_GENERAL, "New station: %s @ %s, SNR=%.1f dB%s", callsign,
                  grid[0] ? grid : "unknown", has_snr ? (double)snr_db : 0.0, grid_pos ? " (grid pos)" : "");
        // Only an insert can grow the table, so the bound is enforced here and not on each
        // hearing. The row just written may itself be removed.
        keep_bound_locked(sm, callsign);
    } else {
        // Each CASE keeps the stored value when this hearing brings nothing new for it. SQLite's
        // two-argument min and max return NULL if either side is NULL, so coalesce supplies the
        // first reading: NULL and 4 give 4, while a stored minimum of 2 and a reading of 4 give 2.
        sm_stmt st(sm->db,
                   "UPDATE stations SET grid=CASE WHEN ?2<>'' THEN ?2 ELSE grid END,"
                   "lat=CASE WHEN ?3=1 THEN ?4 ELSE lat END,lon=CASE WHEN ?3=1 THEN ?5 ELSE lon END,"
                   "pos_source=CASE WHEN ?3=1 THEN ?6 ELSE pos_source END,"
                   "pos_valid=CASE WHEN ?3=1 THEN 1 ELSE pos_valid END,"
                   "pos_ts=CASE WHEN ?3=1 THEN ?7 ELSE pos_ts END,last_heard=?7, frames_heard=frames_heard+1,"
                   "snr_last=CASE WHEN ?9=1 THEN ?8 ELSE snr_last END,"
                   "snr_min =CASE WHEN ?9=1 THEN coalesce(min(snr_min,?8),?8) ELSE snr_min END,"
                   "snr_max =CASE WHEN ?9=1 THEN coalesce(max(snr_max,?8),?8) ELSE snr_max END,"
                   "snr_est =CASE WHEN ?9=1 THEN ?12 ELSE snr_est END,"
                   "profile =CASE WHEN ?10<>'' THEN ?10 ELSE profile END,"
                   "dial_hz =CASE WHEN ?11>0 THEN ?11 ELSE dial_hz END,"
                   "heard_group=?13, heard_group_prev=?14 WHERE callsign=?1;");
        if (st) {
            st.text(1, callsign);
            st.text(2, grid);
            st.i64(3, grid_pos ? 1 : 0);
            st.dbl(4, lat);
            st.dbl(5, lon);
            st.i64(6, POS_SOURCE_GRID);
            st.i64(7, now);
            st.dbl(8, snr_db);
            st.i64(9, has_snr ? 1 : 0);
            st.text(10, sm->link_profile);
            st.i64(11, sm->link_dial_hz);
            st.dbl(12, est);
            st.i64(13, new_g);
            st.i64(14, new_p);
            st.done();
        }
        log_write(LOG_DEBUG, LOG_CAT_GENERAL, "Updated station: %s, SNR=%.1f dB", callsign,
                  has_snr ? (double)snr_db : 0.0);
    }

    // No row is found when the insert failed or the bound removed the new station again, so
    // callers have to expect null even for valid arguments.
    if (!read_station_locked(sm, callsign, &tl_record)) return nullptr;
    // The record is already in hand, so it goes to the journal directly without the second read in
    // journal_locked. Forced is set for a new station or a hearing that carried a grid.
    if (sm->journal_origin[0]) sm_journal_station_locked(sm, &tl_record, !known || grid[0] != '\0');
    return &tl_record;
}

// Stores a sample only when the station has none less than 15 seconds away on either side, so late
// or out-of-order samples are thinned too. With one at 100000 ms, 114999 is dropped and 115000 is
// stored. False covers both a thinned sample and a failure.
bool station_manager_snr_note(station_manager *sm, const char *callsign, float snr_db, int64_t t_ms) {
    if (!sm || !callsign || !callsign[0]) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "INSERT INTO snr_history(callsign,ts_ms,snr) SELECT ?1,?2,?3 WHERE NOT EXISTS "
               "(SELECT 1 FROM snr_history WHERE callsign=?1 AND ts_ms>?4 AND ts_ms<?5);");
    if (!st) return false;
    st.text(1, callsign);
    st.i64(2, t_ms);
    st.dbl(3, snr_db);
    st.i64(4, t_ms - 15000);
    st.i64(5, t_ms + 15000);
    if (!st.done() || sqlite3_changes(sm->db) == 0) return false;
    // The value before the increment is tested, so pruning runs when it is 511, 1023 and so on,
    // which is after the 512th and the 1024th sample. The other inserts avoid the cost of the
    // delete.
    int32_t before = sm->snr_inserts++;
    if ((before & 0x1FF) == 0x1FF) {
        // Every 512 samples: keep 7 days and at most the newest 200000 rows.
        sm_stmt prune(sm->db,
                      "DELETE FROM snr_history WHERE ts_ms<?1 OR id<=(SELECT COALESCE(MAX(id),0) FROM "
                      "snr_history)-?2;");
        if (prune) {
            prune.i64(1, t_ms - 604800000LL);
            prune.i64(2, 200000);
            prune.done();
        }
    }
    return true;
}

bool station_manager_ensure_own(station_manager *sm, const char *callsign, const char *grid) {
    if (!sm || !callsign) return false;
    if (!grid) grid = "";
    platform_lock g(sm->lock);
    // The insert covers a missing row. The update that follows is still needed for a row that
    // already exists, for example from when this callsign was heard as another station: its heard
    // times return to 0, and the heard-here queries demand last_heard>0. An empty grid keeps the
    // stored one.
    sm_stmt ins(
        sm->db,
        "INSERT OR IGNORE INTO stations(callsign,grid,pos_source,pos_valid,batt_pct,signal_bars,first_heard,"
        "last_heard,frames_heard,track_count) VALUES(?1,?2,?3,0,255,255,0,0,0,0);");
    if (!ins) return false;
    ins.text(1, callsign);
    ins.text(2, grid);
    ins.i64(3, POS_SOURCE_GRID);
    if (!ins.done()) return false;
    sm_stmt up(sm->db,
               "UPDATE stations SET first_heard=0,last_heard=0,frames_heard=0,"
               "grid=CASE WHEN ?2<>'' THEN ?2 ELSE grid END WHERE callsign=?1;");
    if (!up) return false;
    up.text(1, callsign);
    up.text(2, grid);
    return up.done();
}

bool station_manager_update_position(station_manager *sm, const char *callsign, const station_position *p) {
    if (!sm || !callsign || !p) return false;
    platform_lock g(sm->lock);
    // Replaces the whole position, valid or not. Once a valid one from another source than a grid
    // is stored, station_manager_update stops placing the station by grid; storing an invalid one
    // opens that way again.
    sm_stmt st(
        sm->db,
        "UPDATE stations SET lat=?,lon=?,alt_m=?,course_deg=?,speed_kph=?,pos_source=?,pos_valid=?,pos_ts=?,"
        "track_count=track_count+1 WHERE callsign=?;");
    if (!st) return false;
    st.dbl(1, p->lat);
    st.dbl(2, p->lon);
    st.i64(3, p->alt_m);
    st.i64(4, p->course_deg);
    st.i64(5, p->speed_kph);
    st.i64(6, p->pos_source);
    st.i64(7, p->pos_valid ? 1 : 0);
    st.i64(8, p->pos_ts);
    st.text(9, callsign);
    return finish_update(sm, st.done(), "Position update", callsign);
}

bool station_manager_update_telemetry(station_manager *sm, const char *callsign, const station_telemetry *t) {
    if (!sm || !callsign || !t) return false;
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "UPDATE stations SET batt_pct=?,temp_c=?,signal_bars=?,telem_valid=?,telem_ts=? WHERE callsign=?;");
    if (!st) return false;
    st.i64(1, t->batt_pct);
    st.i64(2, t->temp_c);
    st.i64(3, t->signal_bars);
    st.i64(4, t->telem_valid ? 1 : 0);
    st.i64(5, t->telem_ts);
    st.text(6, callsign);
    bool changed = finish_update(sm, st.done(), "Telemetry update", callsign);
    // Follows the flag in the caller's telemetry, not the 20 percent rule of read_record, and is
    // logged even when the station has no row and the update returned false.
    if (t->low_battery)
        log_write(LOG_WARN, LOG_CAT_GENERAL, "Low battery: %s (%d%%)", callsign, (int)t->batt_pct);
    return changed;
}

bool station_manager_update_status(station_manager *sm, const char *callsign, const char *status) {
    if (!sm || !callsign) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE stations SET status=?,status_ts=? WHERE callsign=?;");
    if (!st) return false;
    st.text(1, status);
    st.i64(2, sm_now_s());
    st.text(3, callsign);
    return finish_update(sm, st.done(), "Status update", callsign);
}

bool station_manager_set_caps_inet(station_manager *sm, const char *callsign, bool on, int64_t ts_s) {
    if (!sm || !callsign) return false;
    platform_lock g(sm->lock);
    if (on) {
        sm_stmt st(sm->db, "UPDATE stations SET caps_inet=1,caps_inet_ts=? WHERE callsign=?;");
        if (!st) return false;
        st.i64(1, ts_s);
        st.text(2, callsign);
        return finish_update(sm, st.done(), "caps_inet update", callsign);
    }
    // Switching off leaves caps_inet_ts alone, so it still tells when the capability was last
    // reported on.
    sm_stmt st(sm->db, "UPDATE stations SET caps_inet=0 WHERE callsign=?;");
    if (!st) return false;
    st.text(1, callsign);
    return finish_update(sm, st.done(), "caps_inet update", callsign);
}

bool station_manager_set_fm_caps(station_manager *sm, const char *callsign, uint8_t bits) {
    if (!sm || !callsign) return false;
    platform_lock g(sm->lock);
    // Replaces the stored bits and does not add to them: 3 followed by 4 leaves 4, not 7.
    sm_stmt st(sm->db, "UPDATE stations SET fm_caps=? WHERE callsign=?;");
    if (!st) return false;
    st.i64(1, bits);
    st.text(2, callsign);
    return finish_update(sm, st.done(), "fm_caps update", callsign);
}

bool station_manager_set_emergency(station_manager *sm, const char *callsign, bool on) {
    if (!sm || !callsign) return false;
    platform_lock g(sm->lock);
    // Only switching on may create a row; clearing the mark of an unknown station adds nothing and
    // returns false. An existing row passes the insert untouched and is marked by the update
    // below.
    if (on) {
        // A station heard only by its distress call has no row yet: it gets one, heard now.
        sm_stmt ins(sm->db,
                    "INSERT OR IGNORE INTO stations(callsign,grid,pos_source,pos_valid,batt_pct,signal_bars,"
                    "first_heard,last_heard,frames_heard,track_count) VALUES(?1,'',?2,0,255,255,?3,?3,0,0);");
        if (!ins) return false;
        ins.text(1, callsign);
        ins.i64(2, POS_SOURCE_GRID);
        ins.i64(3, sm_now_s());
        if (!ins.done()) return false;
    }
    sm_stmt st(sm->db, "UPDATE stations SET is_emergency=? WHERE callsign=?;");
    if (!st) return false;
    st.i64(1, on ? 1 : 0);
    st.text(2, callsign);
    bool ok = st.done();
    // Taken before journal_locked, whose own statements could replace the connection's change
    // count.
    bool changed = ok && sqlite3_changes(sm->db) > 0;
    if (on) log_write(LOG_WARN, LOG_CAT_GENERAL, "EMERGENCY: %s marked as emergency", callsign);
    journal_locked(sm, callsign, true);
    return changed;
}

bool station_manager_set_poi(station_manager *sm, const char *callsign, bool on, const char *label) {
    if (!sm || !callsign) return false;
    platform_lock g(sm->lock);
    // A null label keeps the stored one, while an empty label overwrites it. The two statements
    // have a different number of parameters, which is why the index i runs along: the callsign is
    // parameter 3 with a label and 2 without.
    sm_stmt st(sm->db, label ? "UPDATE stations SET is_poi=?, poi_label=? WHERE callsign=?;"
                             : "UPDATE stations SET is_poi=? WHERE callsign=?;");
    if (!st) return false;
    int i = 1;
    st.i64(i++, on ? 1 : 0);
    if (label) st.text(i++, label);
    st.text(i, callsign);
    return st.done() && sqlite3_changes(sm->db) > 0;
}

// Reading.

const station_record *station_manager_get(station_manager *sm, const char *callsign) {
    if (!sm || !callsign) return nullptr;
    platform_lock g(sm->lock);
    return read_station_locked(sm, callsign, &tl_record) ? &tl_record : nullptr;
}

int station_manager_get_all(station_manager *sm, station_record *out, int n) {
    return read_list(sm, "SELECT " STATION_COLUMNS " FROM stations;", 0, false, out, n);
}

int station_manager_get_emergency(station_manager *sm, station_record *out, int n) {
    return read_list(sm, "SELECT " STATION_COLUMNS " FROM stations WHERE is_emergency=1;", 0, false, out, n);
}

int station_manager_get_recent(station_manager *sm, int64_t seconds, station_record *out, int n) {
    // A window given from outside may be any number: the start saturates instead of overflowing.
    int64_t since = 0;
    // Only a negative window can overflow against the present time. Its start then becomes the
    // largest possible time, and no station matches.
    if (__builtin_sub_overflow(sm_now_s(), seconds, &since)) since = seconds < 0 ? INT64_MAX : INT64_MIN;
    return read_list(sm, "SELECT " STATION_COLUMNS " FROM stations WHERE last_heard>=?1;", since, true, out,
                     n);
}

int station_manager_get_since(station_manager *sm, int64_t since_s, station_record *out, int n) {
    // A start of 0 or below also returns rows with last_heard 0, such as our own. The heard-here
    // queries leave those out.
    return read_list(sm, "SELECT " STATION_COLUMNS " FROM stations WHERE last_heard>=?1;", since_s, true, out,
                     n);
}

int station_manager_get_pois(station_manager *sm, station_record *out, int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    // The limit is part of the query, so the n places go to the points of interest heard most
    // recently.
    sm_stmt st(sm->db,
               "SELECT " STATION_COLUMNS " FROM stations WHERE is_poi=1 ORDER BY last_heard DESC LIMIT ?;");
    if (!st) return 0;
    st.i64(1, n);
    int count = 0;
    while (count < n && st.row()) read_record(st, &out[count++]);
    return count;
}

int station_manager_get_callsigns(station_manager *sm, char (*out)[16], int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT callsign FROM stations;");
    if (!st) return 0;
    int count = 0;
    while (count < n && st.row()) text_copy(out[count++], 16, st.col_text(0));
    return count;
}

int station_manager_count(station_manager *sm) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    // Counts every row, our own included, unlike the count that keep_bound_locked compares with
    // max_stations.
    return (int)sm_scalar_int(sm, "SELECT COUNT(*) FROM stations;");
}

bool station_manager_is_caps_inet(station_manager *sm, const char *callsign) {
    if (!sm || !callsign || !callsign[0]) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT caps_inet FROM stations WHERE callsign=?;");
    if (!st) return false;
    st.text(1, callsign);
    return st.row() && st.col_i64(0) != 0;
}

// Prefers the smoothed estimate and falls back to the last reading, the same choice as
// COALESCE(snr_est,snr_last) in the heard-here queries; the two should stay in step. A null out
// just asks whether there is a value, and on false out is not written.
bool station_link_snr_db(const station_record *rec, float *out) {
    if (!rec) return false;
    if (rec->has_snr_est) {
        if (out) *out = rec->snr_est;
        return true;
    }
    if (rec->has_snr_last) {
        if (out) *out = rec->snr_last;
        return true;
    }
    return false;
}

// Returns the samples of a time range, or averages over equal time slices when there are more than
// max_points. A bucket width of 0 tells the caller that the points are single samples. Slices
// without samples yield no point, so neighbouring points may lie further apart than one width.
// Counting and reading happen under one lock, so the choice between the two forms fits the data
// read.
int station_manager_snr_series(station_manager *sm, const char *callsign, int64_t from_ms, int64_t to_ms,
                               snr_point *out, int max_points, int *total_out, int64_t *bucket_ms_out) {
    // Cleared before any check, so an early return leaves zeros and no stale numbers.
    if (total_out) *total_out = 0;
    if (bucket_ms_out) *bucket_ms_out = 0;
    if (!sm || !callsign || !out || to_ms < from_ms || max_points <= 0) return 0;
    if (max_points > 1000) max_points = 1000;
    // Samples carry wall-clock times, never negative; a negative start would make the grouping's
    // ts_ms minus start overflow into inexact real numbers.
    if (from_ms < 0) from_ms = 0;
    // Checked again because raising the start can pass the end: a range of -50 to -10 becomes 0 to
    // -10 and is empty.
    if (to_ms < from_ms) return 0;
    platform_lock g(sm->lock);
    int64_t total = 0;
    {
        sm_stmt st(sm->db, "SELECT COUNT(*) FROM snr_history WHERE callsign=?1 AND ts_ms>=?2 AND ts_ms<=?3;");
        if (!st) return 0;
        st.text(1, callsign);
        st.i64(2, from_ms);
        st.i64(3, to_ms);
        if (st.row()) total = st.col_i64(0);
    }
    int64_t bucket = 0;
    const char *sql =
        "SELECT ts_ms,snr,snr,snr,1 FROM snr_history WHERE callsign=?1 AND ts_ms>=?2 AND ts_ms<=?3 "
        "ORDER BY ts_ms;";
    if (total > max_points) {
        // A client may ask for the widest range there is: the span is taken unsigned and the width
        // held within int64.
        const uint64_t width = ((uint64_t)to_ms - (uint64_t)from_ms) / (uint64_t)max_points;
        // The extra 1 keeps the last sample inside the allowed number of slices. For 0 to 9999 ms
        // and 1000 points, 9999/1000 is 9, so the width is 10 and the slices run from 0 to 999; a
        // width of 9 would give 1112.
        bucket = width >= (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)width + 1;
        sql =
            "SELECT CAST(AVG(ts_ms) AS INTEGER),AVG(snr),MIN(snr),MAX(snr),COUNT(*) FROM snr_history "
            "WHERE callsign=?1 AND ts_ms>=?2 AND ts_ms<=?3 GROUP BY (ts_ms-?2)/?4 ORDER BY 1;";
    }
    sm_stmt st(sm->db, sql);
    if (!st) return 0;
    st.text(1, callsign);
    st.i64(2, from_ms);
    st.i64(3, to_ms);
    // Only the grouped query has a fourth parameter.
    if (bucket) st.i64(4, bucket);
    int count = 0;
    while (count < max_points && st.row()) {
        snr_point &p = out[count++];
        // For a slice this is the mean time of its samples, not the slice's start, so a point lies
        // where its data is.
        p.ts_ms = st.col_i64(0);
        p.avg = (float)st.col_dbl(1);
        p.min = (float)st.col_dbl(2);
        p.max = (float)st.col_dbl(3);
        p.count = (int32_t)st.col_i64(4);
    }
    if (total_out) *total_out = (int)total;
    if (bucket_ms_out) *bucket_ms_out = bucket;
    return count;
}

// Heard here.

int64_t station_manager_heard_here(station_manager *sm, const char *callsign, int64_t since_s) {
    if (!sm || !callsign || !callsign[0]) return 0;
    platform_lock g(sm->lock);
    // Rows with last_heard 0 are excluded, so a result of 0 can only mean "not heard here" or a
    // failure, never a time.
    sm_stmt st(sm,
               "SELECT last_heard FROM stations WHERE callsign=?1 AND last_heard>=?2 AND last_heard>0 AND "
               "heard_counts(heard_group,dial_hz);");
    if (!st) return 0;
    st.text(1, callsign);
    st.i64(2, since_s);
    return st.row() ? st.col_i64(0) : 0;
}

int station_manager_heard_here_count(station_manager *sm, int64_t since_s, const heard_filter *f) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm, "SELECT COUNT(*) FROM stations WHERE " HEARD_CONDITION ";");
    if (!st) return 0;
    bind_filter(st, since_s, f);
    return st.row() ? (int)st.col_i64(0) : 0;
}

// Gives the unfiltered count for a sliding window and remembers it, so frequent callers avoid the
// scan. The remembered state lives in the manager under its lock and holds one window length;
// callers alternating between two lengths would recount each time.
int station_manager_heard_here_count_every(station_manager *sm, int64_t now_s, int64_t window_s) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    const uint64_t mark = write_mark_locked(sm);
    // The old count stands only if the write mark, the heard groups and the window are unchanged,
    // the clock has not gone back, which could let older hearings in again, and the oldest counted
    // hearing is still inside. Example: oldest 1000 and window 600 hold until 1600, and at 1601
    // the rows are counted anew.
    const bool fresh = sm->peers_known && mark == sm->peers_mark && sm->heard_changes == sm->peers_changes &&
                       window_s == sm->peers_window_s && now_s >= sm->peers_asked_s &&
                       (sm->peers_expire_s == 0 || now_s < sm->peers_expire_s);
    if (fresh) return sm->peers_count;
    sm_stmt st(sm, "SELECT COUNT(*),COALESCE(MIN(last_heard),0) FROM stations WHERE " HEARD_CONDITION ";");
    if (!st) return 0;
    bind_filter(st, now_s - window_s, nullptr);
    // A failure returns before any peers_ field is touched, so an error is never remembered as a
    // count of 0.
    if (!st.row()) return 0;
    sm->peers_count = (int)st.col_i64(0);
    // The earliest counted hearing is the first to leave the window, so it alone sets the expiry.
    // With a count of 0 nothing can leave, and 0 marks that there is no expiry.
    const int64_t oldest = st.col_i64(1);
    // A hearing at t counts while t >= now - window: it leaves the window at t + window + 1.
    sm->peers_expire_s = sm->peers_count > 0 ? oldest + window_s + 1 : 0;
    sm->peers_mark = mark;
    sm->peers_changes = sm->heard_changes;
    sm->peers_window_s = window_s;
    sm->peers_asked_s = now_s;
    sm->peers_known = true;
    return sm->peers_count;
}

// With 12 matching stations and a limit of 5 the answer is 5, so a result equal to the limit means
// "at least that many".
int station_manager_heard_here_count_upto(station_manager *sm, int64_t since_s, const heard_filter *f, int limit) {
    if (!sm || limit <= 0) return 0;
    platform_lock g(sm->lock);
    // The scan stops at the limit's row instead of counting the whole table.
    sm_stmt st(sm, "SELECT COUNT(*) FROM (SELECT 1 FROM stations WHERE " HEARD_CONDITION " LIMIT ?10);");
    if (!st) return 0;
    bind_filter(st, since_s, f);
    st.i64(10, limit);
    return st.row() ? (int)st.col_i64(0) : 0;
}

int station_manager_heard_here_list(station_manager *sm, int64_t since_s, const heard_filter *f,
                                    station_record *out, int n) {
    // A null array turns the call into a count of the matches, whatever n is, so a caller can size
    // its array first. The table may change between the two calls.
    if (!out) return station_manager_heard_here_count(sm, since_s, f);
    if (!sm || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT " STATION_COLUMNS " FROM stations WHERE " HEARD_CONDITION HEARD_ORDER ";");
    if (!st) return 0;
    bind_filter(st, since_s, f);
    // Only order 1 sorts by time; other values sort by signal.
    st.i64(9, f && f->order == 1 ? 1 : 0);
    st.i64(10, n);
    int count = 0;
    while (count < n && st.row()) read_record(st, &out[count++]);
    return count;
}

bool station_manager_heard_here_best(station_manager *sm, int64_t since_s, const heard_filter *f, char *buf,
                                     size_t size) {
    // Cleared first, so a caller that ignores the result reads an empty callsign and not an old
    // one.
    if (buf && size) buf[0] = '\0';
    if (!sm || !buf || size == 0) return false;
    platform_lock g(sm->lock);
    // Same condition and order as station_manager_heard_here_list with a limit of one, so both
    // agree on which station ranks first.
    sm_stmt st(sm, "SELECT callsign FROM stations WHERE " HEARD_CONDITION HEARD_ORDER ";");
    if (!st) return false;
    bind_filter(st, since_s, f);
    st.i64(9, f && f->order == 1 ? 1 : 0);
    st.i64(10, 1);
    if (!st.row()) return false;
    text_copy(buf, size, st.col_text(0));
    return true;
}

// Helpers without a manager.

const char *poi_type_to_string(int type) {
    for (const poi_name &p : kPoiNames)
        if (p.type == type) return p.name;
    return "unknown";
}

// Names must match exactly, including case. A null or unlisted name becomes 1, a waypoint, so the
// "unknown" that poi_type_to_string gives for an unlisted number does not convert back to that
// number.
int poi_type_from_string(const char *name) {
    if (!name) return 1;
    for (const poi_name &p : kPoiNames)
        if (std::strcmp(p.name, name) == 0) return p.type;
    return 1;
}

bool position_is_valid(const station_position *p) {
    // A position of exactly 0,0 is refused although it is in range. A coordinate that is not a
    // number fails the comparisons and is refused as well.
    return p && p->pos_valid && p->lat >= -90.0 && p->lat <= 90.0 && p->lon >= -180.0 && p->lon <= 180.0 &&
           !(p->lat == 0.0 && p->lon == 0.0);
}

double position_distance_km(const station_position *a, const station_position *b) {
    // -1 cannot be a distance, so callers can tell a missing position from two stations at the
    // same place. Only the flags are checked here, not the ranges that position_is_valid tests.
    if (!a || !b || !a->pos_valid || !b->pos_valid) return -1.0;
    return latlon_distance_km(a->lat, a->lon, b->lat, b->lon);
}

int position_format(const station_position *p, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    int n = position_is_valid(p) ? std::snprintf(buf, size, "%.4f,%.4f alt=%dm course=%d speed=%dkph", p->lat,
                                                 p->lon, (int)p->alt_m, (int)p->course_deg, (int)p->speed_kph)
                                 : std::snprintf(buf, size, "invalid");
    if (n < 0) return 0;
    // snprintf returns the length the full text would need. When the text was cut, the result is
    // what fits before the terminator: "invalid" has 7 characters, so a buffer of 7 gives 6.
    return (size_t)n >= size ? (int)size - 1 : n;
}

bool geo_address_matches_station(const geo_address *a, const station_record *st) {
    if (!a || !st) return false;
    const float radius = float(a->radius_km);
    switch (a->type) {
        case GEO_ADDR_CALLSIGN: {
            // A broadcast address matches every station and has to be tested before the callsign
            // is unpacked and compared.
            if (geo_address_is_broadcast(a)) return true;
            char text[CALLSIGN_TEXT_CAP];
            return callsign_decompress(a->callsign, text, sizeof text) &&
                   std::strcmp(text, st->callsign) == 0;
        }
        case GEO_ADDR_LATLON: {
            if (!st->pos.pos_valid) {
                log_write(LOG_DEBUG, LOG_CAT_GENERAL,
                          "Station has no valid position, cannot match lat/lon address");
                return false;
            }
            double clat, clon;
            geo_address_centre(a, &clat, &clon);
            const float d = geo_address_distance_km(st->pos.lat, st->pos.lon, clat, clon);
            log_write(LOG_DEBUG, LOG_CAT_GENERAL, "Lat/lon address: distance=%.1f km, radius=%.1f km",
                      double(d), double(radius));
            // The edge belongs to the area: a station exactly at the radius matches.
            return d <= radius;
        }
        case GEO_ADDR_GRID: {
            // The station needs both a grid and a valid position, but the two grids are not
            // compared as text. What decides is the distance from the centre of the addressed
            // grid, so a station in a neighbouring square can match if the radius reaches it.
            if (!st->grid[0]) {
                log_write(LOG_DEBUG, LOG_CAT_GENERAL,
                          "Station has no grid square, cannot match grid address");
                return false;
            }
            if (!st->pos.pos_valid) {
                log_write(LOG_DEBUG, LOG_CAT_GENERAL,
                          "Station has no valid position, cannot calculate distance");
                return false;
            }
            double clat, clon;
            if (!geo_address_centre(a, &clat, &clon)) return false;
            const float d = geo_address_distance_km(st->pos.lat, st->pos.lon, clat, clon);
            log_write(LOG_DEBUG, LOG_CAT_GENERAL, "Grid address: distance=%.1f km to %s, radius=%.1f km",
                      double(d), a->grid, double(radius));
            return d <= radius;
        }
        default:
            // An address of an unknown type matches no station.
            log_write(LOG_WARN, LOG_CAT_GENERAL, "Unknown address type: %d", int(a->type));
            return false;
    }
}
