// JSON without a document tree: a reader that finds a member of the outermost object by its key
// and reads the value after it, and a builder that appends members to a growing text. Only
// members of the outermost object count: a key inside a nested object, an array element or a
// string value is never taken, which is the rule input from the network needs. Any thread; no
// shared state. Returned heap texts are the caller's to free(); arena texts live with the arena.
// Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct arena;

// ---- Reader -----------------------------------------------------------------------------------
// Blanks are space, tab, line feed and carriage return wherever they appear. A value is a string,
// an object or array (brackets balanced, strings skipped), or a bare word up to a comma, a closing
// bracket or a blank: true, false, null, or a number (it starts with a digit or a minus sign).

enum {
    JSON_KIND_ABSENT = 0,
    JSON_KIND_STRING = 1,
    JSON_KIND_NUMBER = 2,
    JSON_KIND_BOOL = 3,
    JSON_KIND_OBJECT = 4,
    JSON_KIND_ARRAY = 5,
    JSON_KIND_NULL = 6,
};

// A value where it stands in the text. A string's raw text lies between its quotes with its
// escapes kept; any other value's raw text is the value whole.
struct json_value {
    int kind = JSON_KIND_ABSENT;
    const char *begin = nullptr;
    size_t len = 0;
};

// Walks the members of an object, or the elements of an array, one by one.
struct json_walk {
    const char *p = nullptr;
    const char *end = nullptr;
    char close = 0;        // '}' or ']'; 0 once the walk ended
    bool started = false;  // a member or element was read (the next one follows a comma)
    bool failed = false;   // the walk ended on malformed text, not on its closing bracket
};

// Starts a walk over the object at text (end NULL: up to the terminator); false when the text
// does not start with "{" (blanks aside).
bool json_object_open(json_walk *w, const char *text, const char *end);
// The next member (key holds the raw key text as a string value); false at the end of the
// object and at the first malformed member.
bool json_object_next(json_walk *w, json_value *key, json_value *value);
// Starts a walk over an array value; false when it is not an array.
bool json_array_open(json_walk *w, const json_value &array);
// The next element; false at the end of the array and at the first malformed element.
bool json_array_next(json_walk *w, json_value *element);
// True when a raw key equals name exactly.
bool json_key_is(const json_value &key, const char *name);

// True when the text (end NULL: up to the terminator) is exactly one well-formed JSON value,
// blanks aside: brackets matched by kind, members and elements separated by single commas, keys
// quoted, strings terminated with valid escapes, numbers and words as JSON writes them, and
// nesting at most max_depth deep. It keeps no stack beyond max_depth brackets, so a text of
// nothing but opening brackets costs one pass.
bool json_text_whole(const char *text, const char *end, int max_depth);
constexpr int JSON_DEPTH_MAX = 64;

// The first member named key of the outermost object; ABSENT when missing, after malformed text
// or when the text is not an object. The bounded form reads only the text before end.
json_value json_member(const char *text, const char *key);
json_value json_member_in(const char *text, const char *end, const char *key);

// Unescapes n raw characters of a string into out (room for n + 1 always suffices); \uXXXX
// becomes UTF-8, surrogate pairs are joined, a lone surrogate becomes U+FFFD, \u0000 ends the
// text. Returns out.
char *json_unescape(const char *raw, size_t n, char *out);
// The unescaped text of a string value (empty for any other kind).
std::string json_string_text(const json_value &v);
// A number value, or a string holding a number, read as a base-10 integer (its leading digits)
// or as a decimal floating-point number; false when no digit can be read.
bool json_value_int64(const json_value &v, int64_t *out);
bool json_value_double(const json_value &v, double *out);

// ---- Readers by key ----------------------------------------------------------------------------
// Conveniences over json_member with the conversions their callers rely on.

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

// Strict forms (the same top-level rule as every reader here).
int json_get_bool_key_strict(const char *text, const char *key, int def);
// Copies the raw string value into buf; 1, or 0 (buf emptied) when absent, not a string, holding
// a backslash or longer than size - 1.
int json_get_string_key_strict(const char *text, const char *key, char *buf, size_t size);

int json_field_kind(const char *text, const char *key);

// Calls fn for each string element of the array member (unescaped, at most 255 raw characters);
// stops quietly at an element of another kind. Returns the calls made, -1 when the member is not
// an array or an element is unterminated.
int json_foreach_array_string(const char *text, const char *key, void (*fn)(const char *element, void *ctx),
                              void *ctx);
// Calls fn with a terminated copy of each object element (freed after fn returns). Returns the
// calls made, or -1 when the member is missing or an element is not an object.
int json_foreach_array_object(const char *text, const char *key,
                              void (*fn)(const char *element_text, void *ctx), void *ctx);

// JSON escapes applied, no quotes: heap copy (free() it) or arena copy; NULL for NULL input.
char *json_escape_string(const char *text);
char *json_escape_string_arena(arena *a, const char *text);

// ---- Builder ---------------------------------------------------------------------------------

// Kept by the caller (usually on its stack). Every member ends in "," and the closing bracket
// drops the last one; a member or element that follows a closed object or array gets its comma. A member is appended whole or not at all; any failure is sticky and makes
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
