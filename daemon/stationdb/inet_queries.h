// The internet sources and tracked queries as stored: source definitions (source_def), cached
// data cells (source_data) and queries (inet_query). The internet worker's source refresh and
// query runs, and the daemon's "inet_queries" stream, read and write them here. Any thread;
// each call takes the manager's lock for its own duration only (never across a fetch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct station_manager;

// One stored query; texts that are null in the row read as empty, a null freshness as 0 and a
// null transport as "inet".
struct inet_query_row {
    std::string source_id, params_json, params_hash, output_kind, label, mode, requestor;
    int freshness_max_s = 0;
    bool enabled = false;
    std::string last_source;
    int last_status = 0;
    int64_t last_fetched_ms = 0;
    std::string last_error, transport;
};

// Fills out with the query of this id; false when there is no such row, the statement cannot be
// prepared, or without a manager.
bool station_inet_query_get(station_manager *sm, int64_t id, inet_query_row *out);

// ---- sources and cells ----

// A source definition as the refresh reads it (texts cut to the refresh's limits; method "GET"
// when empty; api_key as stored, possibly sealed).
struct inet_source_def {
    std::string url_template, http_method, headers_json, extractor_json, params_json, api_key, output_kind;
    int64_t refresh_s = 0;
    bool enabled = false;
};

bool station_inet_source_get(station_manager *sm, const char *id, inet_source_def *out);
// Replaces a source's stored api_key (null or empty clears it); false when no such source.
bool station_inet_source_api_key_set(station_manager *sm, const char *id, const char *stored);
// The stored entity tag of a cell (at most 255 characters); empty when none or no such cell.
std::string station_inet_cell_etag(station_manager *sm, const char *source_id, const char *params_hash);

// One refresh outcome for a cell. Null etag or payload keeps the stored one; a null last_error
// keeps the old text, an empty one clears it.
struct inet_cell_update {
    const char *source_id, *params_hash, *params_json;
    int64_t fetched_ms;
    int last_status;
    const char *etag, *payload_json, *last_error;
};
bool station_inet_cell_upsert(station_manager *sm, const inet_cell_update &u);

// ---- queries ----

// What a run reads of its query.
struct inet_query_snapshot {
    std::string source_id, params_json, mode, transport;
    int freshness_max_s = 0;
    bool enabled = false;
    int64_t expires_at_ms = 0, last_fetched_ms = 0;
};
bool station_inet_query_snapshot(station_manager *sm, int64_t id, inet_query_snapshot *out);

struct inet_query_new {
    const char *source_id, *params_json, *params_hash, *mode, *label, *requestor, *transport;
    int freshness_max_s;
    int64_t expires_at_ms, ota_session, now_ms;
};
enum { INET_QUERY_INSERTED = 0, INET_QUERY_NO_SOURCE = 1, INET_QUERY_INSERT_FAILED = 2 };
// Inserts the query when its source exists and is enabled (taking the source's output_kind);
// the new id in *id_out.
int station_inet_query_insert(station_manager *sm, const inet_query_new &q, int64_t *id_out);
// True when a row was deleted.
bool station_inet_query_delete(station_manager *sm, int64_t id);
// Label when non-empty, freshness when above 0, enabled when 0 or more; updated_ms always.
// False only when the statement fails.
bool station_inet_query_update(station_manager *sm, int64_t id, const char *label, int freshness_s, int enabled,
                               int64_t now_ms);
// A run's outcome: error and source stored as null when empty; enabled only when 0 or more.
bool station_inet_query_record(station_manager *sm, int64_t id, int status, int64_t fetched_ms, const char *error,
                               const char *source, int enabled, int64_t now_ms);
// The interval in seconds a tracked query runs again at: its freshness when above 0, else its
// source's refresh_s (an enabled source only); 0 when the query is gone, disabled or has none.
int64_t station_inet_query_interval_s(station_manager *sm, int64_t id);

// At start: with no query stored, every cell of an enabled source becomes a tracked query by
// "migration"; the count made (-1 on failure).
int station_inet_query_migrate(station_manager *sm, int64_t now_ms);
// Deletes cells fetched before older_than_ms that no enabled query refers to; the count.
int station_inet_cells_evict(station_manager *sm, int64_t older_than_ms);
struct inet_query_due {
    int64_t id, last_fetched_ms, interval_s;
};
// Enabled tracked queries (at most limit) with their freshness, else their source's refresh_s
// whether or not the source is enabled (interval 0 when neither).
std::vector<inet_query_due> station_inet_query_tracked(station_manager *sm, int limit);
