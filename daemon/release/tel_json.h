// JSON pieces every telemetry writer shares, appended to a json_builder: strings escaped once,
// with each invalid UTF-8 sequence replaced by U+FFFD so every document stays valid JSON, and the
// member forms the documents use. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct json_builder;

// Appends n bytes as a JSON string (quotes included): quote and backslash escaped, line feed,
// carriage return and tab as \n \r \t, other bytes below 32 as \u00xx, valid UTF-8 unchanged,
// each invalid sequence as U+FFFD.
void tel_json_bytes(json_builder *b, const char *bytes, size_t n);
// The same for a terminated text; NULL is written as "".
void tel_json_str(json_builder *b, const char *text);
// "key":"value",
void tel_kv_str(json_builder *b, const char *key, const char *value);
// "key":n,
void tel_kv_i64(json_builder *b, const char *key, int64_t n);
// "key":true, or "key":false,
void tel_kv_bool(json_builder *b, const char *key, bool v);
// "key":x.xxx, or "key":null, when x is not finite
void tel_kv_f3(json_builder *b, const char *key, double x);
// "key": (for a nested value)
void tel_key(json_builder *b, const char *key);
// Closes the open object or array (dropping a trailing comma) and appends a comma.
void tel_close(json_builder *b, char c);
