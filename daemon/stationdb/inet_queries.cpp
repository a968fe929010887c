#include "daemon/stationdb/inet_queries.h"

#include "daemon/stationdb/station_manager_internal.h"

bool station_inet_query_get(station_manager *sm, int64_t id, inet_query_row *out) {
    if (!sm || !out) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT source_id, params_json, params_hash, output_kind, coalesce(label,''), mode, "
               "coalesce(requestor,''), coalesce(freshness_max_s,0), enabled, coalesce(last_source,''), "
               "last_status, last_fetched_ms, coalesce(last_error,''), coalesce(transport,'inet') "
               "FROM inet_query WHERE id = ?");
    if (!st) return false;
    st.i64(1, id);
    if (!st.row()) return false;
    out->source_id = st.col_text(0);
    out->params_json = st.col_text(1);
    out->params_hash = st.col_text(2);
    out->output_kind = st.col_text(3);
    out->label = st.col_text(4);
    out->mode = st.col_text(5);
    out->requestor = st.col_text(6);
    out->freshness_max_s = static_cast<int>(st.col_i64(7));
    out->enabled = st.col_i64(8) != 0;
    out->last_source = st.col_text(9);
    out->last_status = static_cast<int>(st.col_i64(10));
    out->last_fetched_ms = st.col_i64(11);
    out->last_error = st.col_text(12);
    out->transport = st.col_text(13);
    return true;
}

namespace {

std::string cut(const char *text, size_t max) {
    std::string s(text);
    if (s.size() > max) s.resize(max);
    return s;
}

}  // namespace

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
    if (out->http_method.empty()) out->http_method = "GET";
    out->headers_json = cut(st.col_text(2), 1023);
    out->extractor_json = cut(st.col_text(3), 2047);
    out->params_json = cut(st.col_text(4), 511);
    out->api_key = cut(st.col_text(5), 1023);
    out->output_kind = cut(st.col_text(6), 31);
    out->refresh_s = st.col_i64(7);
    out->enabled = st.col_i64(8) != 0;
    return true;
}

bool station_inet_source_api_key_set(station_manager *sm, const char *id, const char *stored) {
    if (!sm || !id) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "UPDATE source_def SET api_key = ? WHERE id = ?");
    if (!st) return false;
    st.text_or_null(1, stored);
    st.text(2, id);
    return st.done() && sqlite3_changes(sm->db) > 0;
}

std::string station_inet_cell_etag(station_manager *sm, const char *source_id, const char *params_hash) {
    if (!sm || !source_id || !params_hash) return "";
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT coalesce(etag,'') FROM source_data WHERE source_id = ? AND params_hash = ?");
    if (!st) return "";
    st.text(1, source_id);
    st.text(2, params_hash);
    return st.row() ? cut(st.col_text(0), 255) : "";
}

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
    st.i64(9, u.last_error ? 0 : 1);
    return st.done();
}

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

int station_inet_query_insert(station_manager *sm, const inet_query_new &q, int64_t *id_out) {
    if (!sm || !q.source_id || !q.mode) return INET_QUERY_INSERT_FAILED;
    platform_lock g(sm->lock);
    std::string kind;
    {
        sm_stmt src(sm->db, "SELECT output_kind FROM source_def WHERE id = ? AND enabled != 0");
        if (!src) return INET_QUERY_INSERT_FAILED;
        src.text(1, q.source_id);
        if (!src.row()) return INET_QUERY_NO_SOURCE;
        kind = cut(src.col_text(0), 31);
    }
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
    if (q.freshness_max_s > 0) st.i64(8, q.freshness_max_s); else st.null(8);
    if (q.expires_at_ms > 0) st.i64(9, q.expires_at_ms); else st.null(9);
    if (q.ota_session != 0) st.i64(10, q.ota_session); else st.null(10);
    st.text(11, q.transport && q.transport[0] ? q.transport : "inet");
    st.i64(12, q.now_ms);
    st.i64(13, q.now_ms);
    if (!st.done()) return INET_QUERY_INSERT_FAILED;
    if (id_out) *id_out = sqlite3_last_insert_rowid(sm->db);
    return INET_QUERY_INSERTED;
}

bool station_inet_query_delete(station_manager *sm, int64_t id) {
    if (!sm) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "DELETE FROM inet_query WHERE id = ?");
    if (!st) return false;
    st.i64(1, id);
    return st.done() && sqlite3_changes(sm->db) > 0;
}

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

int64_t station_inet_query_interval_s(station_manager *sm, int64_t id) {
    if (!sm) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "SELECT q.enabled, coalesce(q.freshness_max_s,0), coalesce(s.refresh_s,0) FROM inet_query q "
               "LEFT JOIN source_def s ON s.id = q.source_id AND s.enabled != 0 WHERE q.id = ?");
    if (!st) return 0;
    st.i64(1, id);
    if (!st.row() || st.col_i64(0) == 0) return 0;
    if (st.col_i64(1) > 0) return st.col_i64(1);
    return st.col_i64(2) > 0 ? st.col_i64(2) : 0;
}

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
        rows.push_back({st.col_i64(0), st.col_i64(1), fresh > 0 ? fresh : refresh > 0 ? refresh : 0});
    }
    return rows;
}
