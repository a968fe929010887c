// Structured log events captured in process: a publish sink keeps the JSON form of every event
// logged (at debug level and up) after test_events_start, so a test can check an event by its key
// and fields. Any thread may log; a test reads from its own thread. Texts returned are copies.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Installs the sink (once per process), lets debug events through to it and forgets what was kept.
void test_events_start();
void test_events_clear();
// The JSON texts of the events with that key, oldest first.
std::vector<std::string> test_events_of(const char *event);
size_t test_events_count(const char *event);
// The newest event with that key, "" when none.
std::string test_event_last(const char *event);
// A member's text: a string unescaped, any other value as written ("true", "12"); "" when absent.
std::string test_event_field(const std::string &json, const char *key);
// Whether some event with that key has every field equal to the given text.
bool test_event_seen(const char *event, std::initializer_list<std::pair<const char *, std::string>> fields);
