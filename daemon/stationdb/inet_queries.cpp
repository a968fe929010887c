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
