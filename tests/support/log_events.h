// Collecting the structured events the code under test logs (through a publish sink), for tests
// and benchmarks. log_events_start clears and installs; the readers may run while other threads
// still log. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Starts the logger (stdout silenced), empties the collection and installs the sink.
void log_events_start();
void log_events_clear();
// The JSON of every collected event with this event word, oldest first.
std::vector<std::string> log_events_named(const std::string &event);
// How many collected lines (plain or structured) contain text (no JSON escapes in it).
size_t log_events_saying(const std::string &text);
// A member of one event's JSON: its text, or its number (def when absent).
std::string log_event_text(const std::string &json, const char *key);
// A member of one event's JSON as text: a string unescaped, any other value as written ("" when
// absent).
std::string log_event_field(const std::string &json, const char *key);
int64_t log_event_int(const std::string &json, const char *key, int64_t def = -1);
