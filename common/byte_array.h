// Fixed-capacity byte and text buffers carved from an arena: a frame or payload is assembled
// into a buffer of known maximum size and never grows. The caller keeps the record; its memory
// belongs to the arena. Any thread that owns the arena. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

struct arena;

struct byte_array {
    uint8_t *data;
    uint64_t length;
    uint64_t capacity;  // 0 when no memory was obtained
};

// Text bytes without a terminator of their own; same rules as byte_array.
struct string {
    char *data;
    uint64_t length;
    uint64_t capacity;
};

byte_array *byte_array_create(byte_array *ba, arena *a, size_t capacity);
bool byte_array_append(byte_array *ba, const void *bytes, size_t n);  // all n bytes, or none
uint8_t byte_array_get(const byte_array *ba, size_t i, int *ok);      // ok may be NULL
int byte_array_set(byte_array *ba, size_t i, uint8_t value);          // 1, or 0 past length

string *string_create(string *s, arena *a, size_t capacity);
bool string_append(string *s, const char *text, size_t n);
char string_get(const string *s, size_t i, int *ok);
