// The tracked internet queries as stored (table inet_query): one row read back for the daemon's
// "inet_queries" stream. Any thread; each call takes the manager's lock for its own duration.
#pragma once

#include <cstdint>
#include <string>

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
