// Reads members of the top-level object of a control command. Only members of the outermost
// object count: a key inside a nested object, an array or a string value is never taken.
// Pure functions, any thread; returned std::strings belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum ctrl_json_kind {
  CTRL_JSON_ABSENT = 0,
  CTRL_JSON_STRING,
  CTRL_JSON_NUMBER,
  CTRL_JSON_BOOL,
  CTRL_JSON_OBJECT,
  CTRL_JSON_ARRAY,
  CTRL_JSON_NULL,
};

struct ctrl_json_value {
  ctrl_json_kind kind = CTRL_JSON_ABSENT;
  const char* begin = nullptr;  // raw value text (strings: without the quotes, escapes kept)
  size_t len = 0;
};

// The first top-level member named key; ABSENT when missing or the text is not a JSON object.
ctrl_json_value ctrl_json_member(const char* text, const char* key);
// Unescaped string member; false when absent or not a string.
bool ctrl_json_string(const char* text, const char* key, std::string* out);
// Integer member (a number, read as base-10 int64); def when absent or not a number.
int64_t ctrl_json_int64(const char* text, const char* key, int64_t def);
// true/false member; def otherwise.
bool ctrl_json_bool(const char* text, const char* key, bool def);
// Unescapes a raw JSON string body (\uXXXX to UTF-8, surrogate pairs joined).
std::string ctrl_json_unescape(const char* raw, size_t len);
