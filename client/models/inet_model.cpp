/*
 * Keeps three lists in step with the station from whole answers and single stream events. Source
 * and query answers rebuild their list and find the selected row again by id, since its index may
 * have moved. Data answers are merged row by row instead, through the same inet_data_apply_row
 * that handles events. Queries share apply_query_row between answers and events in the same way,
 * so the size limits and the rules for absent members hold on both paths.
 */
#include "client/models/inet_model.h"

#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

cs_inet *inet_model_create() { return new (std::nothrow) cs_inet; }

void inet_model_destroy(cs_inet *m) {
    inet_data_free(m);
    delete m;
}

namespace {

bool present(const char *o, const char *key) { return json_field_kind(o, key) != JSON_KIND_ABSENT; }

void copy_member(char *dst, size_t size, const char *obj, const char *key) {
    text_copy(dst, size, model_text(obj, key).c_str());
}

// The member's text replaces the stored one only when the member is there.
void copy_present(char *dst, size_t size, const char *obj, const char *key) {
    if (present(obj, key)) copy_member(dst, size, obj, key);
}

// Appends without a look at size or duplicates; the limit is the one inet_sources_apply hands to
// model_each_object. A source that leaves them out counts as enabled, with refresh_s 600 and
// without a key.
void take_source(const char *o, void *user) {
    cs_inet_source s;
    copy_member(s.id, sizeof s.id, o, "id");
    copy_member(s.name, sizeof s.name, o, "name");
    copy_member(s.output_kind, sizeof s.output_kind, o, "output_kind");
    copy_member(s.origin, sizeof s.origin, o, "origin");
    copy_member(s.url_template, sizeof s.url_template, o, "url_template");
    copy_member(s.params_json, sizeof s.params_json, o, "params_json");
    s.refresh_s = json_get_int(o, "refresh_s", 600);
    s.enabled = json_get_bool(o, "enabled", 1) == 1;
    s.has_api_key = json_get_bool(o, "has_api_key", 0) == 1;
    static_cast<cs_inet *>(user)->sources.push_back(s);
}

void take_cell(const char *o, void *user) { inet_data_apply_row(static_cast<cs_inet *>(user), o); }

// Updates the query with this id or adds it. Texts absent from o keep their stored value, but the
// numbers and enabled fall back to defaults: {"id":7,"label":"A"} on a held query keeps its mode
// and sets freshness_max_s to 0 and enabled to true.
void apply_query_row(cs_inet *m, const char *o) {
    const int64_t id = json_get_int64(o, "id", 0);
    // 0 is kept for "no query", as in the selection that inet_queries_apply carries over.
    if (id <= 0) return;
    const int at = inet_query_find(m, id);
    cs_inet_query *q = nullptr;
    if (at >= 0) {
        q = &m->queries[size_t(at)];
    } else {
        if (int(m->queries.size()) >= INET_QUERIES_MAX) return;
        m->queries.emplace_back();
        // Taken after the row is added, because growing the vector can move its elements.
        q = &m->queries.back();
        q->id = id;
    }
    copy_present(q->source_id, sizeof q->source_id, o, "source_id");
    copy_present(q->params_json, sizeof q->params_json, o, "params_json");
    copy_present(q->params_hash, sizeof q->params_hash, o, "params_hash");
    copy_present(q->output_kind, sizeof q->output_kind, o, "output_kind");
    copy_present(q->label, sizeof q->label, o, "label");
    copy_present(q->mode, sizeof q->mode, o, "mode");
    copy_present(q->transport, sizeof q->transport, o, "transport");
    copy_present(q->requestor, sizeof q->requestor, o, "requestor");
    copy_present(q->last_source, sizeof q->last_source, o, "last_source");
    copy_present(q->last_error, sizeof q->last_error, o, "last_error");
    q->freshness_max_s = json_get_int(o, "freshness_max_s", 0);
    q->enabled = json_get_bool(o, "enabled", 1) == 1;
    q->last_status = json_get_int(o, "last_status", 0);
    q->last_fetched_ms = json_get_int64(o, "last_fetched_ms", 0);
}

void take_query(const char *o, void *user) { apply_query_row(static_cast<cs_inet *>(user), o); }

void on_sources(client_state *cs, const char *answer, const char *err) {
    if (cs->inet && !err && answer) inet_sources_apply(cs->inet, answer);
}

void on_data(client_state *cs, const char *answer, const char *err) {
    if (cs->inet && !err && answer) inet_data_apply(cs->inet, answer);
}

void on_queries(client_state *cs, const char *answer, const char *err) {
    if (cs->inet && !err && answer) inet_queries_apply(cs->inet, answer);
}

void on_data_event(client_state *cs, const char *, const char *event) {
    if (cs->inet && event) inet_data_apply_row(cs->inet, event);
}

void on_queries_event(client_state *cs, const char *, const char *event) {
    if (cs->inet && event) inet_queries_event(cs->inet, event);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_inet_sources_apply_list", .on_answer = on_sources},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_inet_source_data_apply", .on_answer = on_data},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_inet_queries_apply_list", .on_answer = on_queries},
    {.stream = "source_data", .type = nullptr, .on_event = on_data_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "inet_queries", .type = nullptr, .on_event = on_queries_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool inet_model_register() { return cr_register("internet data", k_rows); }

void inet_sources_apply(cs_inet *m, const char *answer) {
    if (!m) return;
    // A copy of the id, since clear() destroys the row it comes from.
    const std::string selected =
        m->source_selected >= 0 && m->source_selected < int(m->sources.size()) ? m->sources[size_t(m->source_selected)].id : "";
    m->sources.clear();
    m->source_selected = -1;
    model_each_object(answer, "sources", INET_SOURCES_MAX, take_source, m);
    if (!selected.empty()) m->source_selected = inet_source_find(m, selected.c_str());
}

int inet_source_find(const cs_inet *m, const char *id) {
    if (!m || !id || !id[0]) return -1;
    for (size_t i = 0; i < m->sources.size(); i++)
        if (std::strcmp(m->sources[i].id, id) == 0) return int(i);
    return -1;
}

std::string inet_output_kind(const cs_inet *m, const char *id) {
    const int at = inet_source_find(m, id);
    return at < 0 ? "" : m->sources[size_t(at)].output_kind;
}

// The row is looked up by source and parameters; without params_json the first row of that source
// is taken. Status, time and error are replaced with every message, while the parameters and their
// hash stay when it leaves them out.
void inet_data_apply_row(cs_inet *m, const char *o) {
    if (!m || !o) return;
    const std::string source = model_text(o, "source_id");
    if (source.empty()) return;
    const bool has_params = present(o, "params_json");
    const std::string params = model_text(o, "params_json");
    int at = inet_data_find(m, source.c_str(), has_params ? params.c_str() : nullptr);
    if (at < 0) {
        if (int(m->data.size()) < INET_DATA_MAX) {
            m->data.emplace_back();
            at = int(m->data.size()) - 1;
        } else {
            // The table is full, so the row with the smallest fetched_ms is reused, the first one
            // on a tie: times 500, 200, 200 pick index 1.
            at = 0;
            for (size_t i = 1; i < m->data.size(); i++)
                if (m->data[i].fetched_ms < m->data[size_t(at)].fetched_ms) at = int(i);
        }
        cs_inet_data &fresh = m->data[size_t(at)];
        fresh = cs_inet_data{};  // the old payload goes with it
        text_copy(fresh.source_id, sizeof fresh.source_id, source.c_str());
    }
    cs_inet_data &d = m->data[size_t(at)];
    copy_present(d.params_hash, sizeof d.params_hash, o, "params_hash");
    copy_present(d.params_json, sizeof d.params_json, o, "params_json");
    d.last_status = json_get_int(o, "last_status", 0);
    // Anything but a number counts as 0, which puts the row ahead of those with a later time when
    // one must be replaced.
    d.fetched_ms = json_field_kind(o, "fetched_ms") == JSON_KIND_NUMBER ? json_get_int64(o, "fetched_ms", 0) : 0;
    copy_member(d.last_error, sizeof d.last_error, o, "last_error");
    const json_value payload = json_member(o, "payload");
    // Only an object replaces the payload; otherwise the held one stays beside the new status and
    // error. assign copies the text, so the row does not depend on the message's buffer.
    if (payload.kind == JSON_KIND_OBJECT) d.payload.assign(payload.begin, payload.len);
}

void inet_data_apply(cs_inet *m, const char *answer) {
    // No limit is needed here, as inet_data_apply_row keeps the table to its size. Held rows that
    // the answer does not name stay, unless they give way to new ones.
    if (m) model_each_object(answer, "cells", 1 << 30, take_cell, m);
}

int inet_data_find(const cs_inet *m, const char *source_id, const char *params) {
    if (!m || !source_id) return -1;
    // Parameters are compared as text, not as JSON, so {"a":1} does not find {"a": 1}. Null or
    // empty ones match the first row of the source.
    for (size_t i = 0; i < m->data.size(); i++)
        if (std::strcmp(m->data[i].source_id, source_id) == 0 &&
            (!params || !params[0] || std::strcmp(m->data[i].params_json, params) == 0))
            return int(i);
    return -1;
}

void inet_data_free(cs_inet *m) {
    if (m) std::vector<cs_inet_data>().swap(m->data);
}

void inet_queries_apply(cs_inet *m, const char *answer) {
    if (!m) return;
    const int64_t selected =
        m->query_selected >= 0 && m->query_selected < int(m->queries.size()) ? m->queries[size_t(m->query_selected)].id : 0;
    m->queries.clear();
    m->query_selected = -1;
    // The limit is left to apply_query_row, so an id listed twice updates one row and does not use
    // up a second place.
    model_each_object(answer, "queries", 1 << 30, take_query, m);
    m->query_selected = inet_query_find(m, selected);
}

void inet_queries_event(cs_inet *m, const char *body) {
    if (!m || !body) return;
    if (json_get_bool(body, "removed", 0) != 1) {
        apply_query_row(m, body);
        return;
    }
    const int at = inet_query_find(m, json_get_int64(body, "id", 0));
    if (at < 0) return;
    m->queries.erase(m->queries.begin() + at);
    // The rows after the removed one move down by one: with index 4 selected, removing index 2
    // makes it 3, and removing index 4 clears the selection.
    if (m->query_selected == at) m->query_selected = -1;
    else if (m->query_selected > at) m->query_selected--;
}

int inet_query_find(const cs_inet *m, int64_t id) {
    if (!m || id <= 0) return -1;
    for (size_t i = 0; i < m->queries.size(); i++)
        if (m->queries[i].id == id) return int(i);
    return -1;
}
