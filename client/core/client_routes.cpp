/*
 * Keeps two sorted tables, one of stream events and one of named answers, and dispatches arrivals
 * to the functions found there by binary search. Registering checks a whole batch in local vectors
 * and merges it into the shared tables only when every row passed, then sorts again, because the
 * lookups depend on that order. The entries hold views and pointers into the caller's rows, so
 * those rows and their strings must outlive the registration. A handler must not register, listen
 * or reset while it runs, since event dispatch is still walking the table.
 */
#include "client/core/client_routes.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace {

struct event_entry {
    std::string_view stream, type;  // type empty: every event of the stream
    const cr_row *row;
    const char *model;
    bool listener = false;  // hears the stream beside its owner, owns nothing
};

struct answer_entry {
    std::string_view name;
    const cr_row *row;
    const char *model;
};

struct route_tables {
    std::vector<event_entry> events;    // sorted by stream, then type
    std::vector<answer_entry> answers;  // sorted by name
    std::set<std::string> logged;       // names and streams already logged as unheard
};

route_tables &tables() {
    static route_tables t;
    return t;
}

// An empty type sorts before any other, so a stream's catch-all rows come first in its run and are
// called before the typed ones.
bool event_less(const event_entry &a, const event_entry &b) {
    return a.stream != b.stream ? a.stream < b.stream : a.type < b.type;
}

bool answer_less(const answer_entry &a, const answer_entry &b) { return a.name < b.name; }

const char *model_name(const char *model) { return model ? model : "?"; }

// The model that already holds the event name (a listener holds none), or null.
const char *event_owner(const std::vector<event_entry> &v, const event_entry &e) {
    // Equal keys stand side by side, so the scan can step over listeners added before the owner; a
    // part may listen before the model registers.
    for (auto it = std::lower_bound(v.begin(), v.end(), e, event_less);
         it != v.end() && it->stream == e.stream && it->type == e.type; ++it)
        if (!it->listener) return model_name(it->model);
    return nullptr;
}

// A row that also fills in an answer field is refused even when its stream half is complete, so
// one row never serves both tables.
bool is_event_row(const cr_row &r) { return r.stream && r.stream[0] && r.on_event && !r.answer && !r.on_answer; }

const char *answer_owner(const std::vector<answer_entry> &v, std::string_view name) {
    auto it = std::lower_bound(v.begin(), v.end(), answer_entry{name, nullptr, nullptr}, answer_less);
    return it != v.end() && it->name == name ? model_name(it->model) : nullptr;
}

// Logs text once per key for the life of the registrations.
void log_once(const std::string &key, const char *what, std::string_view name) {
    // Callers prefix the key with "stream:" or "answer:", so a word unheard in both roles is
    // logged once for each.
    if (!tables().logged.insert(key).second) return;
    std::fprintf(stderr, "[client] %s \"%.*s\": no model registered it, dropped\n", what, int(name.size()), name.data());
}

}  // namespace

bool cr_register(const char *model, const cr_row *rows, size_t count) {
    route_tables &t = tables();
    std::vector<event_entry> events;
    std::vector<answer_entry> answers;
    bool ok = rows != nullptr || count == 0;
    // The loop goes on after a bad row, so one run logs the other faults of the table too.
    for (size_t i = 0; rows && i < count; i++) {
        const cr_row &r = rows[i];
        const bool is_event = is_event_row(r);
        const bool is_answer = r.answer && r.answer[0] && r.on_answer && !r.stream && !r.on_event;
        if (!is_event && !is_answer) {
            std::fprintf(stderr, "[client] routes: %s row %zu names neither one stream and its function nor one answer "
                         "and its function; table refused\n", model_name(model), i);
            ok = false;
            continue;
        }
        if (is_event) {
            // A null type and an empty one become the same key. Only equal keys clash: {"mail",
            // null} and {"mail", "new"} may belong to two models, and a "new" event then reaches
            // both.
            const event_entry e{r.stream, r.type ? r.type : "", &r, model};
            const char *owner = event_owner(t.events, e);
            // The batch is not sorted yet, so a duplicate within the same table is looked for row
            // by row.
            if (!owner)
                for (const event_entry &x : events)
                    if (x.stream == e.stream && x.type == e.type) owner = model_name(model);
            if (owner) {
                std::fprintf(stderr, "[client] routes: %s registers stream \"%s\" type \"%s\" that %s holds; table refused\n",
                             model_name(model), r.stream, r.type ? r.type : "", owner);
                ok = false;
            }
            events.push_back(e);
        } else {
            const char *owner = answer_owner(t.answers, r.answer);
            if (!owner)
                for (const answer_entry &x : answers)
                    if (x.name == r.answer) owner = model_name(model);
            if (owner) {
                std::fprintf(stderr, "[client] routes: %s registers answer \"%s\" that %s holds; table refused\n",
                             model_name(model), r.answer, owner);
                ok = false;
            }
            answers.push_back({r.answer, &r, model});
        }
    }
    if (!ok) return false;
    t.events.insert(t.events.end(), events.begin(), events.end());
    // Stable, so rows sharing a key keep the order in which they were added and are called in it.
    // Answer names are unique, so a plain sort does for them.
    std::stable_sort(t.events.begin(), t.events.end(), event_less);
    t.answers.insert(t.answers.end(), answers.begin(), answers.end());
    std::sort(t.answers.begin(), t.answers.end(), answer_less);
    return true;
}

// A table is recognised by the address of its first row; a copy of the rows elsewhere counts as
// new and would be called as well.
bool cr_listen(const char *part, const cr_row *rows, size_t count) {
    if (!rows) return count == 0;
    route_tables &t = tables();
    // The same table again changes nothing.
    if (std::any_of(t.events.begin(), t.events.end(), [&](const event_entry &e) { return count > 0 && e.row == rows; }))
        return true;
    std::vector<event_entry> events;
    for (size_t i = 0; i < count; i++) {
        const cr_row &r = rows[i];
        if (!is_event_row(r)) {
            std::fprintf(stderr, "[client] routes: %s row %zu names no stream and its function; table refused\n",
                         model_name(part), i);
            return false;
        }
        events.push_back({r.stream, r.type ? r.type : "", &r, part, true});
    }
    t.events.insert(t.events.end(), events.begin(), events.end());
    std::stable_sort(t.events.begin(), t.events.end(), event_less);
    return true;
}

void cr_reset() {
    route_tables &t = tables();
    t.events.clear();
    t.answers.clear();
    t.logged.clear();
}

int cr_event(client_state *cs, const char *stream, const char *event) {
    if (!stream) return 0;
    const route_tables &t = tables();
    const std::string_view s = stream;
    // The empty type is the lowest key a stream can have, so the search lands on the stream's
    // first row.
    auto it = std::lower_bound(t.events.begin(), t.events.end(), event_entry{s, {}, nullptr, nullptr, false}, event_less);
    auto end = it;
    while (end != t.events.end() && end->stream == s) end++;
    // Only a stream without rows is logged; one whose rows all want other types returns 0
    // silently.
    if (it == end) {
        log_once("stream:" + std::string(s), "stream", s);
        return 0;
    }
    // The event's type is read only when a row asks for one.
    std::string_view type;
    bool type_read = false;
    int called = 0;
    for (; it != end; ++it) {
        if (!it->type.empty()) {
            if (!type_read) {
                // A null event, or a "type" that is not a string, leaves the view empty, which
                // matches no typed row.
                const json_value v = event ? json_member(event, "type") : json_value{};
                if (v.kind == JSON_KIND_STRING) type = std::string_view(v.begin, v.len);
                type_read = true;
            }
            if (type != it->type) continue;
        }
        it->row->on_event(cs, stream, event);
        called++;
    }
    return called;
}

bool cr_answer(client_state *cs, const char *handler, const char *answer, const char *err) {
    if (!handler) return false;
    const route_tables &t = tables();
    const std::string_view name = handler;
    auto it = std::lower_bound(t.answers.begin(), t.answers.end(), answer_entry{name, nullptr, nullptr}, answer_less);
    if (it == t.answers.end() || it->name != name) {
        log_once("answer:" + std::string(name), "answer", name);
        return false;
    }
    it->row->on_answer(cs, answer, err);
    return true;
}

size_t cr_count() { return tables().events.size() + tables().answers.size(); }
