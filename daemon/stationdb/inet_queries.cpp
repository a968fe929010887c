/*
 * Stores internet data sources, the queries set up against them and the cached results, in the
 * tables source_def, inet_query and source_data. A query insert takes its output kind from an
 * enabled source; a fetched result then goes into the cell for its source and parameter hash, and
 * the outcome onto the query row, either by two separate calls or together when a peer answered.
 * Schedulers read the tracked queries with their intervals, and eviction removes old cells that no
 * enabled query refers to. Public calls hold the manager's lock throughout, while the count and
 * error helpers rely on their caller holding it.
 */
#include "daemon/stationdb/inet_queries.h"

#include "daemon/stationdb/station_manager_internal.h"
#include "daemon/stationdb/station_schema.h"

namespace {

// query_row_read picks these columns by position, so both must change together. The trailing space
// matters too, because callers append their WHERE or ORDER BY directly.
constexpr const char *kQueryColumns =
    "SELECT id, source_id, params_json, params_hash, output_kind, coalesce(label,''), mode, "
    "coalesce(requestor,''), coalesce(freshness_max_s,0), enabled, coalesce(last_source,''), "
    "last_status, last_fetched_ms, coalesce(last_error,''), coalesce(transport,'inet'), "
    "coalesce(expires_at_ms,0), created_ms, coalesce(ota_session,0) FROM inet_query ";

// Needs a statement built on kQueryColumns that is standing on a row, that is, after row() has
// returned true.
void query_row_read(const sm_stmt &st, inet_query_row *out) {
    out->id = st.col_i64(0);
    out->source_id = st.col_text(1);
    out->params_json = st.col_text(2);
    out->params_hash = st.col_text(3);
    out->output_kind = st.col_text(4);
    out->label = st.col_text(5);
    out->mode = st.col_text(6);
    out->requestor = st.col_text(7);
    out->freshness_max_s = static_cast<int>(st.col_i64(8));
    out->enabled = st.col_i64(9) != 0;
    out->last_source = st.col_text(10);
    out->last_status = static_cast<int>(st.col_i64(11));
    out->last_fetched_ms = st.col_i64(12);
    out->last_error = st.col_text(13);
    out->transport = st.col_text(14);
    out->expires_at_ms = st.col_i64(15);
    out->created_ms = st.col_i64(16);
    out->ota_session = st.col_i64(17);
}

}  // namespace

// False covers a missing id as well as a failed statement; out is left untouched in both cases.
bool station_inet_query_get(station_manager *sm, int64_t id, inet_query_row *out) {
    if (!sm || !out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, (std::string(kQueryColumns) + "WHERE id = ?").c_str());
    if (!st) return false;
    st.i64(1, id);
    if (!st.row()) return false;
    query_row_read(st, out);
    return true;
}

std::vector<inet_query_row> station_inet_queries_list(station_manager *sm, const char *kind) {
    std::vector<inet_query_row> rows;
    if (!sm) return rows;
    // A null and an empty kind both mean all kinds. The flag also decides whether the SQL has a
    // placeholder, so the bind further down must follow the same test.
    const bool one_kind = kind && kind[0];
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, (std::string(kQueryColumns) +
                        (one_kind ? "WHERE output_kind = ? ORDER BY id" : "ORDER BY output_kind, id"))
                           .c_str());
    if (!st) return rows;
    if (one_kind) st.text(1, kind);
    while (st.row()) {
        rows.emplace_back();
        query_row_read(st, &rows.back());
    }
    return rows;
}

// Reports only whether a key is set, never the key itself, so the rows can be listed without
// carrying it. Descending origin puts 'local' sources ahead of 'bundled' ones.
std::vector<inet_source_row> station_inet_sources_list(station_manager *sm) {
    std::vector<inet_source_row> rows;
    if (!sm) return rows;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT id, name, output_kind, url_template, http_method, coalesce(headers_json,''), "
               "coalesce(params_json,''), extractor_json, refresh_s, origin, enabled, "
               "coalesce(api_key,'') != '' FROM source_def ORDER BY origin DESC, id");
    if (!st) return rows;
    while (st.row()) {
        inet_source_row r;
        r.id = st.col_text(0);
        r.name = st.col_text(1);
        r.output_kind = st.col_text(2);
        r.url_template = st.col_text(3);
        r.http_method = st.col_text(4);
        r.headers_json = st.col_text(5);
        r.params_json = st.col_text(6);
        r.extractor_json = st.col_text(7);
        r.refresh_s = st.col_i64(8);
        r.origin = st.col_text(9);
        r.enabled = st.col_i64(10) != 0;
        r.has_api_key = st.col_i64(11) != 0;
        rows.push_back(std::move(r));
    }
    return rows;
}

// A source added here is enabled at once, is marked 'local' and uses GET, all fixed in the SQL.
// Headers and parameters are the only texts that may be null.
bool station_inet_source_insert(station_manager *sm, const inet_source_new &s) {
    if (!sm || !s.id || !s.name || !s.output_kind || !s.url_template || !s.extractor_json) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "INSERT INTO source_def(id, name, output_kind, url_template, http_method, headers_json, params_json, "
               "extractor_json, refresh_s, origin, enabled, updated_ms) "
               "VALUES(?,?,?,?,'GET',?,?,?,?,'local',1,?)");
    if (!st) return false;
    st.text(1, s.id);
    st.text(2, s.name);
    st.text(3, s.output_kind);
    st.text(4, s.url_template);
    st.text(5, s.headers_json);
    st.text(6, s.params_json);
    st.text(7, s.extractor_json);
    st.i64(8, s.refresh_s);
    st.i64(9, s.now_ms);
    return st.done();
}

// Columns are edited selectively: a NULL text keeps the stored value, and so does a negative
// refresh_s or enabled. Zero is a real value, so enabled 0 switches the source off while -1 leaves
// it as it was. Any edit turns a 'bundled' source into a 'local' one, even if no other column
// changes.
bool station_inet_source_update(station_manager *sm, const inet_source_edit &e) {
    if (!sm || !e.id) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "UPDATE source_def SET name = coalesce(?1, name), url_template = coalesce(?2, url_template), "
               "headers_json = coalesce(?3, headers_json), params_json = coalesce(?4, params_json), "
               "extractor_json = coalesce(?5, extractor_json), "
               "refresh_s = CASE WHEN ?6 >= 0 THEN ?6 ELSE refresh_s END, "
               "enabled = CASE WHEN ?7 >= 0 THEN ?7 ELSE enabled END, "
               "origin = CASE WHEN origin = 'bundled' THEN 'local' ELSE origin END, updated_ms = ?8 WHERE id = ?9");
    if (!st) return false;
    st.text(1, e.name);
    st.text(2, e.url_template);
    st.text(3, e.headers_json);
    st.text(4, e.params_json);
    st.text(5, e.extractor_json);
    st.i64(6, e.refresh_s);
    st.i64(7, e.enabled);
    st.i64(8, e.now_ms);
    st.text(9, e.id);
    // SQLite counts rows matched by the WHERE clause, so false here means an unknown id or a
    // failed statement, not an edit that happened to change nothing.
    return st.done() && sqlite3_changes(sm->db) > 0;
}

// Either output may be null when the caller needs just the other one.
bool station_inet_source_origin(station_manager *sm, const char *id, std::string *origin, std::string *url_template) {
    if (!sm || !id) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT origin, url_template FROM source_def WHERE id = ?");
    if (!st) return false;
    st.text(1, id);
    if (!st.row()) return false;
    if (origin) *origin = st.col_text(0);
    if (url_template) *url_template = st.col_text(1);
    return true;
}

// Removes the definition first and its cached cells second, so an unknown id returns false without
// touching any cells. Queries that name the source are kept; they no longer find a refresh
// interval there and depend on their own freshness.
bool station_inet_source_delete(station_manager *sm, const char *id) {
    if (!sm || !id) return false;
    platform_lock g(sm->lock);
    {
        sm_stmt st(sm->db, "DELETE FROM source_def WHERE id = ?");
        if (!st) return false;
        st.text(1, id);
        // The count must be read before the cell delete below, which would overwrite it with its
        // own.
        if (!st.done() || sqlite3_changes(sm->db) == 0) return false;
    }
    // The result tells of the definition alone; the outcome of removing the cells is not reported
    // to the caller.
    sm_stmt cells(sm->db, "DELETE FROM source_data WHERE source_id = ?");
    if (cells) {
        cells.text(1, id);
        cells.done();
    }
    return true;
}

namespace {

// Returns -1 when the count cannot be read, which keeps a failure distinct from an empty table.
// The caller must hold the lock.
int64_t source_count_locked(station_manager *sm) {
    sm_stmt st(sm->db, "SELECT COUNT(*) FROM source_def");
    return st && st.row() ? st.col_i64(0) : -1;
}

// SQLite owns the message and may replace it on the next call, so it is copied at once. Call it
// under the lock and before any other statement, or it may describe a different failure.
std::string db_message(station_manager *sm) {
    const char *m = sqlite3_errmsg(sm->db);
    return m && m[0] ? m : "(unknown sqlite error)";
}

}  // namespace

// Runs the source seed over the existing table and reports growth in rows: 12 before and 15 after
// gives 3. An unchanged count gives 0, and -1 is kept for failure, with the reason in err if the
// caller supplied one.
int station_inet_sources_restore(station_manager *sm, std::string *err) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    const int64_t before = source_count_locked(sm);
    std::string why;
    if (before < 0 || !station_schema_exec(sm->db, INET_SOURCES_SEED, platform_wall_ms(), &why)) {
        // why stays empty when the first count failed, since the seed never ran; the connection's
        // own message is used then.
        if (err) *err = why.empty() ? db_message(sm) : why;
        return -1;
    }
    const int64_t after = source_count_locked(sm);
    return static_cast<int>(after > before ? after - before : 0);
}

// Unlike the restore, this empties the table first, so local sources, edits and stored keys are
// lost along with all cached cells. Query rows are not touched. The savepoint ties the deletes and
// the seed together, so a seed that fails does not leave the station with an emptied table.
// Returns the number of sources after seeding.
int station_inet_sources_factory_reset(station_manager *sm, std::string *err) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    sm_savepoint sp(sm->db, "inet_sources_reset");
    std::string why;
    bool ok = sp && sqlite3_exec(sm->db, "DELETE FROM source_data; DELETE FROM source_def;", nullptr, nullptr,
                                 nullptr) == SQLITE_OK;
    ok = ok && station_schema_exec(sm->db, INET_SOURCES_SEED, platform_wall_ms(), &why);
    const int64_t rows = ok ? source_count_locked(sm) : -1;
    // The order of the test matters: a failed step sets rows to -1, and commit is then not called.
    if (rows < 0 || !sp.commit()) {
        if (err) *err = why.empty() ? db_message(sm) : why;
        return -1;
    }
    return static_cast<int>(rows);
}

// With parameters given, the match is on the exact params_json text and not on the hash, so the
// same object with other spacing finds nothing. A null or empty params lists every cell of the
// source, newest fetch first.
std::vector<inet_cell_row> station_inet_cells_of(station_manager *sm, const char *source_id, const char *params) {
    std::vector<inet_cell_row> rows;
    if (!sm || !source_id) return rows;
    const bool one = params && params[0];
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, one ? "SELECT source_id, params_hash, params_json, fetched_ms, etag, last_status, "
                             "coalesce(payload_json,''), last_error FROM source_data "
                             "WHERE source_id = ? AND params_json = ?"
                           : "SELECT source_id, params_hash, params_json, fetched_ms, etag, last_status, "
                             "coalesce(payload_json,''), last_error FROM source_data "
                             "WHERE source_id = ? ORDER BY fetched_ms DESC");
    if (!st) return rows;
    st.text(1, source_id);
    if (one) st.text(2, params);
    while (st.row()) {
        inet_cell_row c;
        c.source_id = st.col_text(0);
        c.params_hash = st.col_text(1);
        c.params_json = st.col_text(2);
        c.fetched_ms = st.col_i64(3);
        // The flags keep a NULL column apart from an empty text, which the copied string alone
        // could not show.
        c.has_etag = !st.col_null(4);
        c.etag = st.col_text(4);
        c.last_status = static_cast<int>(st.col_i64(5));
        c.payload_json = st.col_text(6);
        c.has_error = !st.col_null(7);
        c.last_error = st.col_text(7);
        rows.push_back(std::move(c));
    }
    return rows;
}

namespace {

// The limit counts bytes, and text that fits passes unchanged: with a limit of 7, 'OPTIONS' stays
// whole. The text must not be null, as std::string is built straight from it.
std::string cut(const char *text, size_t max) {
    std::string s(text);
    if (s.size() > max) s.resize(max);
    return s;
}

}  // namespace

// Gives the full definition for a fetch, including the key as stored, which the listing withholds.
// Disabled sources are returned too, so the caller has to look at enabled. Texts longer than their
// limits are cut without notice, though the row still counts as found.
bool station_inet_source_get(station_manager *sm, const char *id, inet_source_def *out) {
    if (!sm || !id || !out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT url_template, coalesce(http_method,''), coalesce(headers_json,''), extractor_json, "
               "coalesce(params_json,''), coalesce(api_key,''), output_kind, refresh_s, enabled "
               "FROM source_def WHERE id = ?");
    if (!st) return false;
    st.text(1, id);
    if (!st.row()) return false;
    out->url_template = cut(st.col_text(0), 1023);
    out->http_method = cut(st.col_text(1), 7);
    // Covers both a NULL and an empty method, since the query has already turned NULL into an
    // empty text.
    if (out->http_method.empty()) out->http_method = "GET";
    out->headers_json = cut(st.col_text(2), 2047);  // sealed: the 1023 bytes of the object, grown
    out->extractor_json = cut(st.col_text(3), 2047);
    out->params_json = cut(st.col_text(4), 511);
    out->api_key = cut(st.col_text(5), 1023);
    out->output_kind = cut(st.col_text(6), 31);
    out->refresh_s = st.col_i64(7);
    out->enabled = st.col_i64(8) != 0;
    return true;
}

// A null value clears the key. The text is written as received, so any sealing has to happen
// before the call. updated_ms stays as it was.
bool station_inet_source_api_key_set(station_manager *sm, const char *id, const char *stored) {
    if (!sm || !id) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE source_def SET api_key = ? WHERE id = ?");
    if (!st) return false;
    st.text_or_null(1, stored);
    st.text(2, id);
    return st.done() && sqlite3_changes(sm->db) > 0;
}

// An empty result can mean no cell, no stored etag or a failed statement; in each case there is
// nothing to send for a conditional request.
std::string station_inet_cell_etag(station_manager *sm, const char *source_id, const char *params_hash) {
    if (!sm || !source_id || !params_hash) return "";
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT coalesce(etag,'') FROM source_data WHERE source_id = ? AND params_hash = ?");
    if (!st) return "";
    st.text(1, source_id);
    st.text(2, params_hash);
    return st.row() ? cut(st.col_text(0), 255) : "";
}

// Merges a fetch result into its cell. Time, status and parameters are always overwritten, while a
// NULL etag or payload keeps the stored one, so an unsuccessful fetch can record its status and
// error without losing the last good payload.
bool station_inet_cell_upsert(station_manager *sm, const inet_cell_update &u) {
    if (!sm || !u.source_id || !u.params_hash) return false;
    platform_lock g(sm->lock);
    // ?9 tells a null last_error (keep) from an empty one (clear).
    sm_stmt st(sm->db,
               "INSERT INTO source_data(source_id, params_hash, params_json, fetched_ms, etag, last_status, "
               "payload_json, last_error) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, nullif(?8, '')) "
               "ON CONFLICT(source_id, params_hash) DO UPDATE SET params_json = excluded.params_json, "
               "fetched_ms = excluded.fetched_ms, last_status = excluded.last_status, "
               "etag = coalesce(excluded.etag, etag), payload_json = coalesce(excluded.payload_json, payload_json), "
               "last_error = CASE WHEN ?9 THEN last_error ELSE excluded.last_error END");
    if (!st) return false;
    st.text(1, u.source_id);
    st.text(2, u.params_hash);
    st.text(3, u.params_json ? u.params_json : "");
    st.i64(4, u.fetched_ms);
    st.text(5, u.etag);
    st.i64(6, u.last_status);
    st.text(7, u.payload_json);
    st.text(8, u.last_error);
    // With 'timeout' stored, a null last_error binds 1 here and keeps it; an empty one binds 0 and
    // becomes NULL through nullif, which clears it; any other text replaces it. On a first insert,
    // null and empty both store NULL.
    st.i64(9, u.last_error ? 0 : 1);
    return st.done();
}

// Takes a bounded copy of what a fetch needs from the query row, so the caller can go on without
// holding the lock. The copy does not follow later edits, so a long fetch may finish against a
// query that has since changed or gone.
bool station_inet_query_snapshot(station_manager *sm, int64_t id, inet_query_snapshot *out) {
    if (!sm || !out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT source_id, params_json, coalesce(mode,'tracked'), coalesce(transport,'inet'), "
               "coalesce(freshness_max_s,0), enabled, coalesce(expires_at_ms,0), last_fetched_ms "
               "FROM inet_query WHERE id = ?");
    if (!st) return false;
    st.i64(1, id);
    if (!st.row()) return false;
    out->source_id = cut(st.col_text(0), 63);
    out->params_json = cut(st.col_text(1), 511);
    out->mode = cut(st.col_text(2), 15);
    out->transport = cut(st.col_text(3), 7);
    out->freshness_max_s = static_cast<int>(st.col_i64(4));
    out->enabled = st.col_i64(5) != 0;
    out->expires_at_ms = st.col_i64(6);
    out->last_fetched_ms = st.col_i64(7);
    return true;
}

// Looks up the source and inserts the query under one hold of the lock, so no other thread using
// the manager can disable or delete the source in between. The output kind is copied into the
// query and does not follow later changes to the source.
int station_inet_query_insert(station_manager *sm, const inet_query_new &q, int64_t *id_out) {
    if (!sm || !q.source_id || !q.mode) return INET_QUERY_INSERT_FAILED;
    platform_lock g(sm->lock);
    std::string kind;
    {
        sm_stmt src(sm->db, "SELECT output_kind FROM source_def WHERE id = ? AND enabled != 0");
        if (!src) return INET_QUERY_INSERT_FAILED;
        src.text(1, q.source_id);
        // A disabled source gives the same answer as a missing one, kept apart from a database
        // failure so the caller can report it properly.
        if (!src.row()) return INET_QUERY_NO_SOURCE;
        kind = cut(src.col_text(0), 31);
    }
    // A new query starts enabled, with status 0 and fetch time 0, which marks it as never fetched.
    sm_stmt st(sm->db,
               "INSERT INTO inet_query(source_id, params_json, params_hash, output_kind, label, mode, requestor, "
               "freshness_max_s, expires_at_ms, enabled, last_status, last_fetched_ms, ota_session, transport, "
               "created_ms, updated_ms) VALUES(?,?,?,?,?,?,?,?,?,1,0,0,?,?,?,?)");
    if (!st) return INET_QUERY_INSERT_FAILED;
    st.text(1, q.source_id);
    st.text(2, q.params_json ? q.params_json : "");
    st.text(3, q.params_hash ? q.params_hash : "");
    st.text(4, kind.c_str());
    st.text_or_null(5, q.label);
    st.text(6, q.mode);
    st.text_or_null(7, q.requestor);
    // Zero and negative limits are stored as NULL, which the readers turn back into 0 for none.
    if (q.freshness_max_s > 0) st.i64(8, q.freshness_max_s); else st.null(8);
    if (q.expires_at_ms > 0) st.i64(9, q.expires_at_ms); else st.null(9);
    // Without a session the column stays NULL, and NULL never equals a bound number, so such a row
    // cannot be matched by station_inet_query_by_session, not even for session 0.
    if (q.ota_session != 0) st.i64(10, q.ota_session); else st.null(10);
    st.text(11, q.transport && q.transport[0] ? q.transport : "inet");
    st.i64(12, q.now_ms);
    st.i64(13, q.now_ms);
    if (!st.done()) return INET_QUERY_INSERT_FAILED;
    // The last row id belongs to the connection, so it has to be read before the lock is released
    // and another insert can replace it.
    if (id_out) *id_out = sqlite3_last_insert_rowid(sm->db);
    return INET_QUERY_INSERTED;
}

// The cached cell stays behind, as other queries may share it; station_inet_cells_evict removes it
// once it is old and no enabled query refers to it.
bool station_inet_query_delete(station_manager *sm, int64_t id) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "DELETE FROM inet_query WHERE id = ?");
    if (!st) return false;
    st.i64(1, id);
    return st.done() && sqlite3_changes(sm->db) > 0;
}

// An empty label, a freshness of 0 or less and a negative enabled each keep the stored value: with
// 300 seconds stored, passing 0 leaves 300. A label or limit can therefore be changed here but not
// removed. True means the statement ran, also when no query has this id.
bool station_inet_query_update(station_manager *sm, int64_t id, const char *label, int freshness_s, int enabled,
                               int64_t now_ms) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "UPDATE inet_query SET label = coalesce(nullif(?1,''), label), "
               "freshness_max_s = CASE WHEN ?2 > 0 THEN ?2 ELSE freshness_max_s END, "
               "enabled = CASE WHEN ?3 >= 0 THEN ?3 ELSE enabled END, updated_ms = ?4 WHERE id = ?5");
    if (!st) return false;
    st.text(1, label);
    st.i64(2, freshness_s);
    st.i64(3, enabled);
    st.i64(4, now_ms);
    st.i64(5, id);
    return st.done();
}

// Records the outcome of a fetch on the query row. Error and source are overwritten even when
// null, so a success reported with a null error wipes the previous message. enabled follows the
// edit convention: -1 keeps it, and 0 switches the query off in the same write as its result.
bool station_inet_query_record(station_manager *sm, int64_t id, int status, int64_t fetched_ms, const char *error,
                               const char *source, int enabled, int64_t now_ms) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "UPDATE inet_query SET last_status = ?1, last_fetched_ms = ?2, last_error = ?3, last_source = ?4, "
               "enabled = CASE WHEN ?5 >= 0 THEN ?5 ELSE enabled END, updated_ms = ?6 WHERE id = ?7");
    if (!st) return false;
    st.i64(1, status);
    st.i64(2, fetched_ms);
    st.text_or_null(3, error);
    st.text_or_null(4, source);
    st.i64(5, enabled);
    st.i64(6, now_ms);
    st.i64(7, id);
    return st.done();
}

// The query's own freshness wins over the source's refresh time: 60 and 900 give 60, while 0 and
// 900 give 900. The result is 0 for a disabled or unknown query, for a failure, or when neither is
// set, so the caller must treat 0 as no interval and not as fetch at once.
int64_t station_inet_query_interval_s(station_manager *sm, int64_t id) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    // The enabled test belongs in the join condition. In the WHERE clause it would drop the
    // query's row when its source is disabled, and the query's own freshness would be lost with
    // it.
    sm_stmt st(sm->db,
               "SELECT q.enabled, coalesce(q.freshness_max_s,0), coalesce(s.refresh_s,0) FROM inet_query q "
               "LEFT JOIN source_def s ON s.id = q.source_id AND s.enabled != 0 WHERE q.id = ?");
    if (!st) return 0;
    st.i64(1, id);
    if (!st.row() || st.col_i64(0) == 0) return 0;
    if (st.col_i64(1) > 0) return st.col_i64(1);
    return st.col_i64(2) > 0 ? st.col_i64(2) : 0;
}

// Creates one tracked query for each cached cell whose source is enabled. It acts on an empty
// query table, so once queries exist a repeated call returns 0 and makes no duplicates. Following
// the cells' rowid order gives the new queries ids in the order the cells were stored.
int station_inet_query_migrate(station_manager *sm, int64_t now_ms) {
    if (!sm) return -1;
    platform_lock g(sm->lock);
    sm_stmt count(sm->db, "SELECT COUNT(*) FROM inet_query");
    if (count && count.row() && count.col_i64(0) > 0) return 0;
    sm_stmt st(sm->db,
               "INSERT INTO inet_query(source_id, params_json, params_hash, output_kind, mode, requestor, enabled, "
               "last_status, last_fetched_ms, transport, created_ms, updated_ms) "
               "SELECT d.source_id, d.params_json, d.params_hash, s.output_kind, 'tracked', 'migration', 1, 0, 0, "
               "'inet', ?1, ?1 FROM source_data d JOIN source_def s ON s.id = d.source_id WHERE s.enabled != 0 "
               "ORDER BY d.rowid");
    if (!st) return -1;
    st.i64(1, now_ms);
    return st.done() ? sqlite3_changes(sm->db) : -1;
}

// Age alone is not enough to lose a cell: one that an enabled query with the same source and
// parameter hash points to stays, however old. Disabled queries protect nothing. A cell fetched
// exactly at older_than_ms is kept.
int station_inet_cells_evict(station_manager *sm, int64_t older_than_ms) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "DELETE FROM source_data WHERE fetched_ms < ?1 AND NOT EXISTS (SELECT 1 FROM inet_query q "
               "WHERE q.enabled != 0 AND q.source_id = source_data.source_id "
               "AND q.params_hash = source_data.params_hash)");
    if (!st) return 0;
    st.i64(1, older_than_ms);
    return st.done() ? sqlite3_changes(sm->db) : 0;
}

// Returns every enabled tracked query up to the limit, not just those due; the caller compares
// last fetch plus interval with its clock. Rows come in id order, so a limit below the number of
// queries gives the same lowest ids each time.
std::vector<inet_query_due> station_inet_query_tracked(station_manager *sm, int limit) {
    std::vector<inet_query_due> rows;
    if (!sm) return rows;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT q.id, q.last_fetched_ms, coalesce(q.freshness_max_s,0), coalesce(s.refresh_s,0) "
               "FROM inet_query q LEFT JOIN source_def s ON s.id = q.source_id "
               "WHERE q.enabled != 0 AND q.mode = 'tracked' ORDER BY q.id LIMIT ?");
    if (!st) return rows;
    st.i64(1, limit);
    while (st.row()) {
        int64_t fresh = st.col_i64(2), refresh = st.col_i64(3);
        // Own freshness first, then the source's refresh time, then 0 for none: 0 and 600 give
        // 600, 120 and 600 give 120. The left join keeps queries whose source is gone, with
        // refresh read as 0.
        rows.push_back({st.col_i64(0), st.col_i64(1), fresh > 0 ? fresh : refresh > 0 ? refresh : 0});
    }
    return rows;
}

// Also moves updated_ms, which matters because station_inet_query_by_session prefers the latest
// updated row when several carry the same session.
bool station_inet_query_set_session(station_manager *sm, int64_t id, int64_t session, int64_t now_ms) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE inet_query SET ota_session = ?1, updated_ms = ?2 WHERE id = ?3");
    if (!st) return false;
    st.i64(1, session);
    st.i64(2, now_ms);
    st.i64(3, id);
    return st.done() && sqlite3_changes(sm->db) > 0;
}

// A session number may appear on more than one row, so the most recently updated wins and the
// higher id breaks a tie. 0 means not found.
int64_t station_inet_query_by_session(station_manager *sm, int64_t session) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT id FROM inet_query WHERE ota_session = ? ORDER BY updated_ms DESC, id DESC LIMIT 1");
    if (!st) return 0;
    st.i64(1, session);
    return st.row() ? st.col_i64(0) : 0;
}

// Stores a peer's answer in the cell and marks the query answered in one transaction, so neither
// is kept without the other when a statement fails. The payload is replaced outright, where
// station_inet_cell_upsert would keep the old one for NULL, and any earlier error is cleared. The
// query is enabled again. An id that matches no query is not an error, and the cell is still
// stored.
bool station_inet_query_peer_answered(station_manager *sm, int64_t id, const inet_cell_update &cell) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sqlite3_exec(sm->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    bool ok = false;
    {
        sm_stmt up(sm->db,
                   "INSERT INTO source_data(source_id, params_hash, params_json, fetched_ms, last_status, "
                   "payload_json, last_error) VALUES(?1, ?2, ?3, ?4, ?5, ?6, NULL) "
                   "ON CONFLICT(source_id, params_hash) DO UPDATE SET params_json = excluded.params_json, "
                   "fetched_ms = excluded.fetched_ms, last_status = excluded.last_status, "
                   "payload_json = excluded.payload_json, last_error = NULL");
        sm_stmt q(sm->db,
                  "UPDATE inet_query SET last_status = ?1, last_fetched_ms = ?2, updated_ms = ?2, "
                  "last_source = 'peer', last_error = NULL, enabled = 1 WHERE id = ?3");
        if (up && q) {
            up.text(1, cell.source_id);
            up.text(2, cell.params_hash);
            up.text(3, cell.params_json);
            up.i64(4, cell.fetched_ms);
            up.i64(5, cell.last_status);
            up.text(6, cell.payload_json);
            q.i64(1, cell.last_status);
            q.i64(2, cell.fetched_ms);
            q.i64(3, id);
            // The query is updated only after the cell write has succeeded; a failure in either
            // leaves ok false and leads to the rollback.
            ok = up.done() && q.done();
        }
    }
    sqlite3_exec(sm->db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

// Removes peer-served queries that are switched off and have not been updated since the cutoff;
// enabled ones stay whatever their age. Their cells are left for station_inet_cells_evict. Returns
// the number removed, with 0 also standing for a failure.
int station_inet_query_drop_peer_served(station_manager *sm, int64_t older_than_ms) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "DELETE FROM inet_query WHERE mode = 'peer_served' AND enabled = 0 AND updated_ms < ?1");
    if (!st) return 0;
    st.i64(1, older_than_ms);
    return st.done() ? sqlite3_changes(sm->db) : 0;
}
