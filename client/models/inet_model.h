// The internet data model: the station's internet sources (at most 32), its cached data rows (at
// most 64, one per source and parameter set, each holding its payload object as JSON text; the
// row fetched longest ago gives way to a new one) and its standing queries (at most 64), rebuilt
// from the list answers and kept current by the "source_data" and "inet_queries" streams. UI
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cs_inet_source {
    char id[64] = {}, name[64] = {}, output_kind[32] = {}, origin[16] = {};
    char url_template[256] = {}, params_json[256] = {};
    int refresh_s = 600;
    bool enabled = true, has_api_key = false;
};

struct cs_inet_data {
    char source_id[64] = {}, params_hash[36] = {}, params_json[256] = {};
    int64_t fetched_ms = 0;
    int last_status = 0;
    char last_error[128] = {};
    std::string payload;
};

struct cs_inet_query {
    int64_t id = 0;
    char source_id[64] = {}, params_json[256] = {}, params_hash[36] = {}, output_kind[32] = {}, label[64] = {};
    char mode[16] = {}, transport[8] = {}, requestor[32] = {};
    int freshness_max_s = 0;
    bool enabled = true;
    char last_source[16] = {};
    int last_status = 0;
    int64_t last_fetched_ms = 0;
    char last_error[128] = {};
};

constexpr int INET_SOURCES_MAX = 32;
constexpr int INET_DATA_MAX = 64;
constexpr int INET_QUERIES_MAX = 64;

struct cs_inet {
    std::vector<cs_inet_source> sources;
    int source_selected = -1;
    std::vector<cs_inet_data> data;
    std::vector<cs_inet_query> queries;
    int query_selected = -1;
};

cs_inet *inet_model_create();
void inet_model_destroy(cs_inet *m);
bool inet_model_register();
// A list_inet_sources answer in place of the held sources; the selected one stays by its id.
void inet_sources_apply(cs_inet *m, const char *answer);
int inet_source_find(const cs_inet *m, const char *id);
// The output kind of a source, "" when it is unknown.
std::string inet_output_kind(const cs_inet *m, const char *id);
// One data row (a stream event or a cell of get_inet_source_data).
void inet_data_apply_row(cs_inet *m, const char *row);
// Each element of a get_inet_source_data answer's "cells".
void inet_data_apply(cs_inet *m, const char *answer);
// The row of that source and, when params is given and not empty, exactly those parameters.
int inet_data_find(const cs_inet *m, const char *source_id, const char *params);
// Empties the cached data and its payloads.
void inet_data_free(cs_inet *m);
// A list_inet_queries answer in place of the held queries; the selected one stays by its id.
void inet_queries_apply(cs_inet *m, const char *answer);
// An "inet_queries" event: one query added, changed or ("removed":true) removed.
void inet_queries_event(cs_inet *m, const char *body);
int inet_query_find(const cs_inet *m, int64_t id);
