/*
 * Collects log events as they are published and answers questions about them by event key. The
 * sink files each JSON text under its "event" member in a list shared with the logging threads, so
 * the list is touched only under the mutex. Queries work on copies taken under the lock.
 */
#include "tests/support/test_events.h"

#include <mutex>

#include "common/json.h"
#include "common/log.h"

namespace {

std::mutex g_mutex;
std::vector<std::pair<std::string, std::string>> g_events;  // event key, JSON text

void keep(const char *json, size_t length) {
    std::string text(json, length);
    std::string event = test_event_field(text, "event");
    // A record without an event key could not be looked up, so it is dropped.
    if (event.empty()) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.emplace_back(std::move(event), std::move(text));
}

}  // namespace

void test_events_start() {
    log_init(0);
    log_set_stdout_suppressed(true);
    log_add_publish_sink(keep);
    log_sink_enable(LOG_SINK_PUBLISH, true);
    log_set_level(LOG_SINK_PUBLISH, LOG_DEBUG);
    for (int c = 0; c < LOG_CAT_COUNT; c++) log_set_category_level(c, LOG_DEBUG);
    // Comes last, so events published during the setup are forgotten too.
    test_events_clear();
}

void test_events_clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.clear();
}

std::vector<std::string> test_events_of(const char *event) {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto &e : g_events)
        if (e.first == event) out.push_back(e.second);
    return out;
}

size_t test_events_count(const char *event) { return test_events_of(event).size(); }

std::string test_event_last(const char *event) {
    std::vector<std::string> all = test_events_of(event);
    return all.empty() ? std::string() : all.back();
}

std::string test_event_field(const std::string &json, const char *key) {
    json_value v = json_member(json.c_str(), key);
    if (v.kind == JSON_KIND_ABSENT) return "";
    if (v.kind == JSON_KIND_STRING) return json_string_text(v);
    return std::string(v.begin, v.len);
}

// All fields must match within one event, not spread over several. Numbers compare as written: 12
// matches "12", not "12.0". An expected "" also matches an absent member.
bool test_event_seen(const char *event, std::initializer_list<std::pair<const char *, std::string>> fields) {
    for (const std::string &json : test_events_of(event)) {
        bool all = true;
        for (const auto &f : fields)
            if (test_event_field(json, f.first) != f.second) all = false;
        if (all) return true;
    }
    return false;
}
