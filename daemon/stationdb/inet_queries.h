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
    int64_t id = 0;
    std::string source_id, params_json, params_hash, output_kind, label, mode, requestor;
    int freshness_max_s = 0;
    bool enabled = false;
    std::string last_source;
    int last_status = 0;
    int64_t last_fetched_ms = 0;
    std::string last_error, transport;
    int64_t expires_at_ms = 0, created_ms = 0;
    int64_t ota_session = 0;  // 0: none
};

// Fills out with the query of this id; false when there is no such row, the statement cannot be
// prepared, or without a manager.
bool station_inet_query_get(station_manager *sm, int64_t id, inet_query_row *out);
// Every query of one output_kind ordered by id (kind non-empty), else all ordered by kind, then id.
std::vector<inet_query_row> station_inet_queries_list(station_manager *sm, const char *kind);

// ---- sources and cells ----

// A source definition as the refresh reads it (texts cut to the refresh's limits; method "GET"
// when empty; api_key as stored, possibly sealed).
struct inet_source_def {
    std::string url_template, http_method, headers_json, extractor_json, params_json, api_key, output_kind;
    int64_t refresh_s = 0;
    bool enabled = false;
};

bool station_inet_source_get(station_manager *sm, const char *id, inet_source_def *out);
// A source as the source commands list it (api_key only as whether one is set).
struct inet_source_row {
    std::string id, name, output_kind, url_template, http_method, headers_json, params_json, extractor_json, origin;
    int64_t refresh_s = 0;
    bool enabled = false, has_api_key = false;
};
// Every source, "local" before "bundled", then by id.
std::vector<inet_source_row> station_inet_sources_list(station_manager *sm);

// A new operator source (origin "local", enabled, method "GET"); null texts store null, the
// api_key is left unset (the caller seals it). False when the id exists or the insert fails.
struct inet_source_new {
    const char *id, *name, *output_kind, *url_template, *extractor_json, *headers_json, *params_json;
    int64_t refresh_s, now_ms;
};
bool station_inet_source_insert(station_manager *sm, const inet_source_new &s);

// What an edit changes: null texts and negative numbers are left as they are; a "bundled" row
// becomes "local".
struct inet_source_edit {
    const char *id, *name, *url_template, *headers_json, *params_json, *extractor_json;
    int64_t refresh_s, enabled, now_ms;
};
bool station_inet_source_update(station_manager *sm, const inet_source_edit &e);
// The stored origin and url_template of a source; false when there is no such source.
bool station_inet_source_origin(station_manager *sm, const char *id, std::string *origin, std::string *url_template);
// Deletes the source and every cached cell of it; false when no source row was deleted.
bool station_inet_source_delete(station_manager *sm, const char *id);
// Runs the built-in seed again (existing rows kept); the number of rows added, -1 with the
// database's message in err on failure.
int station_inet_sources_restore(station_manager *sm, std::string *err);
// In one transaction: every cell and source deleted, the seed run; the rows then, -1 on failure.
int station_inet_sources_factory_reset(station_manager *sm, std::string *err);

// One cached cell as the commands read it (payload the stored JSON text, empty when none).
struct inet_cell_row {
    std::string source_id, params_hash, params_json, payload_json;
    int64_t fetched_ms = 0;
    int last_status = 0;
    bool has_etag = false, has_error = false;
    std::string etag, last_error;
};
// The one cell whose parameter text equals params exactly (params non-empty), else every cell of
// the source, newest fetch first.
std::vector<inet_cell_row> station_inet_cells_of(station_manager *sm, const char *source_id, const char *params);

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

// ---- the on-air road ----

// Stores a query's on-air session (with updated_ms); false when there is no such query.
bool station_inet_query_set_session(station_manager *sm, int64_t id, int64_t session, int64_t now_ms);
// The most recently updated query of an on-air session; 0 when none.
int64_t station_inet_query_by_session(station_manager *sm, int64_t session);
// In one transaction: the cell written from a peer's answer (payload, status, fetched_ms; the
// entity tag kept, the error cleared) and the query marked answered by a peer and enabled.
bool station_inet_query_peer_answered(station_manager *sm, int64_t id, const inet_cell_update &cell);
// Deletes disabled queries served for other stations not touched since older_than_ms; the count.
int station_inet_query_drop_peer_served(station_manager *sm, int64_t older_than_ms);
