// JSON without a document tree: readers that find a member by its key and read the value after
// it, and a builder that appends members to a growing text. Readers find the first member with
// the key at any depth (a nested object's member can come first) but never take a key from
// inside a string value. Any thread; no shared state. Returned heap texts are the caller's to
// free(); arena texts live with the arena. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

struct arena;

// ---- Readers ---------------------------------------------------------------------------------

// Unescaped copy of a string member (free() it); NULL when absent, not a string or unterminated.
char *json_get_string(const char *text, const char *key);
// The same, looking only at text before end (end NULL: the whole text).
char *json_get_string_in(const char *text, const char *end, const char *key);
char *json_get_string_bounded(const char *text, const char *end, const char *key);
char *json_get_string_arena(arena *a, const char *text, const char *key);
// Raw text of an object or array member, or the unescaped text of a string member, in the arena.
char *json_get_object_arena(arena *a, const char *text, const char *key);

// Like atoi on the value (a quoted number reads 0); def only when the key is absent.
int json_get_int(const char *text, const char *key, int def);
// Base-10 integer, also inside quotes; def when absent or no digit can be read.
int64_t json_get_int64(const char *text, const char *key, int64_t def);
double json_get_double(const char *text, const char *key, double def);
// 1 for true, 0 for false, def otherwise.
int json_get_bool(const char *text, const char *key, int def);

// Strict forms: only a member whose key follows "{" or "," and precedes ":".
int json_get_bool_key_strict(const char *text, const char *key, int def);
// Copies the raw string value into buf; 1, or 0 (buf emptied) when absent, not a string, holding
// a backslash or longer than size - 1.
int json_get_string_key_strict(const char *text, const char *key, char *buf, size_t size);

enum {
    JSON_KIND_ABSENT = 0,
    JSON_KIND_STRING = 1,
    JSON_KIND_NUMBER = 2,
    JSON_KIND_BOOL = 3,
    JSON_KIND_OBJECT = 4,
    JSON_KIND_ARRAY = 5,
    JSON_KIND_NULL = 6,
};
int json_field_kind(const char *text, const char *key);

// Calls fn for each string element of the array member (unescaped, at most 255 raw characters);
// stops quietly at an element of another kind. Returns the calls made, -1 when the member is not
// an array or an element is unterminated.
int json_foreach_array_string(const char *text, const char *key,
                              void (*fn)(const char *element, void *ctx), void *ctx);
// Calls fn with a terminated copy of each object element (freed after fn returns). Returns the
// calls made, or -1 when the member is missing or an element is not an object.
int json_foreach_array_object(const char *text, const char *key,
                              void (*fn)(const char *element_text, void *ctx), void *ctx);

// JSON escapes applied, no quotes: heap copy (free() it) or arena copy; NULL for NULL input.
char *json_escape_string(const char *text);
char *json_escape_string_arena(arena *a, const char *text);

// ---- Builder ---------------------------------------------------------------------------------

// Kept by the caller (usually on its stack). Every member ends in "," and the closing bracket
// drops the last one. A member is appended whole or not at all; any failure is sticky and makes
// json_builder_finish return NULL.
struct json_builder {
    char *text;  // always terminated; NULL when the first buffer was not obtained
    uint64_t capacity;
    uint64_t length;
    uint8_t on_arena;
    arena *source_arena;  // supplies bigger buffers for an arena builder
    uint8_t failed;
};

json_builder *json_builder_create(json_builder *b, size_t capacity);
json_builder *json_builder_create_arena(json_builder *b, arena *a, size_t capacity);
int json_builder_object_start(json_builder *b);
int json_builder_object_end(json_builder *b);
int json_builder_array_start(json_builder *b);
int json_builder_array_end(json_builder *b);
// The key is written as given (callers use plain identifiers); a NULL value writes null.
int json_builder_add_string(json_builder *b, const char *key, const char *value);
int json_builder_add_int(json_builder *b, const char *key, int v);
int json_builder_add_int64(json_builder *b, const char *key, int64_t v);
int json_builder_add_float(json_builder *b, const char *key, float v);    // "%.2f"
int json_builder_add_double(json_builder *b, const char *key, double v);  // "%.6f"
int json_builder_add_bool(json_builder *b, const char *key, bool v);
int json_builder_add_raw(json_builder *b, const char *key, const char *json);
int json_builder_add_key(json_builder *b, const char *key);  // "key": for a nested value
void json_builder_append_comma(json_builder *b);
int json_builder_add_element(json_builder *b, const char *json);  // array member
int json_builder_append(json_builder *b, const char *text);
// The built text (owned by the builder), or NULL when anything failed.
char *json_builder_finish(json_builder *b);
void json_builder_free(json_builder *b);  // frees a heap builder's text
