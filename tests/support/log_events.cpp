// Structured log events collected for tests.
#include "tests/support/log_events.h"

#include <cstdlib>
#include <mutex>

#include "common/json.h"
#include "common/log.h"

namespace {

// Guards g_events: the sink appends from whichever thread logs while a test reads.
std::mutex g_lock;
std::vector<std::string> g_events;

// The text comes as a pointer and a length, so it is copied by length and does not rely on a
// terminator.
void keep(const char *json, size_t length) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_events.emplace_back(json, length);
}

}  // namespace

void log_events_start() {
    log_init(4096);
    log_set_stdout_suppressed(true);
    log_sink_enable(LOG_SINK_PUBLISH, true);
    log_add_publish_sink(keep);
    // Comes after the sink is installed, so lines that reached it during the setup are dropped
    // too.
    log_events_clear();
}

void log_events_clear() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_events.clear();
}

std::vector<std::string> log_events_named(const std::string &event) {
    // A plain text match: event "tx" looks for "event":"tx" with its closing quote, so "tx_done"
    // does not match. It relies on the logger writing no space after the colon.
    const std::string needle = "\"event\":\"" + event + "\"";
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::string> out;
    for (const std::string &e : g_events)
        if (e.find(needle) != std::string::npos) out.push_back(e);
    return out;
}

size_t log_events_saying(const std::string &text) {
    std::lock_guard<std::mutex> hold(g_lock);
    size_t n = 0;
    // Adds 1 for each line that holds the text, however often it occurs there.
    for (const std::string &e : g_events) n += e.find(text) != std::string::npos;
    return n;
}

std::string log_event_text(const std::string &json, const char *key) {
    char *s = json_get_string(json.c_str(), key);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

std::string log_event_field(const std::string &json, const char *key) {
    json_value v = json_member(json.c_str(), key);
    // An absent member and an empty string both come back as "".
    if (v.kind == JSON_KIND_ABSENT) return "";
    if (v.kind == JSON_KIND_STRING) return json_string_text(v);
    return std::string(v.begin, v.len);
}

int64_t log_event_int(const std::string &json, const char *key, int64_t def) {
    return json_get_int64(json.c_str(), key, def);
}
