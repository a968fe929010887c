/*
 * Two buffer types share one create and one append template, so bytes and text follow the same
 * rules. Memory is taken from the arena once, at creation; appends then fill it, and get and set
 * reach only what has been appended.
 */
#include "common/byte_array.h"

#include <cstring>

#include "common/arena.h"

namespace {

template <typename T, typename E>
T *create(T *x, arena *a, size_t capacity) {
    if (!x) return nullptr;
    x->length = 0;
    // With no arena, zero capacity or a failed allocation the record is still returned, but with
    // null data, and every append to it fails.
    x->data = (a && capacity) ? static_cast<E *>(arena_alloc(a, capacity)) : nullptr;
    x->capacity = x->data ? capacity : 0;
    return x;
}

template <typename T>
bool append(T *x, const void *bytes, size_t n) {
    if (!x || !bytes || n == 0 || !x->data) return false;
    // Testing n first keeps capacity - n from wrapping. With capacity 10 and length 8, three bytes
    // are refused because 8 > 7.
    if (n > x->capacity || x->length > x->capacity - n) return false;
    memcpy(x->data + x->length, bytes, n);
    x->length += n;
    return true;
}

}  // namespace

byte_array *byte_array_create(byte_array *ba, arena *a, size_t capacity) {
    return create<byte_array, uint8_t>(ba, a, capacity);
}

bool byte_array_append(byte_array *ba, const void *bytes, size_t n) { return append(ba, bytes, n); }

uint8_t byte_array_get(const byte_array *ba, size_t i, int *ok) {
    bool in = ba && ba->data && i < ba->length;
    // A stored 0 and a miss return the same value; only ok tells them apart.
    if (ok) *ok = in ? 1 : 0;
    return in ? ba->data[i] : 0;
}

int byte_array_set(byte_array *ba, size_t i, uint8_t value) {
    if (!ba || !ba->data || i >= ba->length) return 0;
    ba->data[i] = value;
    return 1;
}

string *string_create(string *s, arena *a, size_t capacity) { return create<string, char>(s, a, capacity); }

bool string_append(string *s, const char *text, size_t n) { return append(s, text, n); }

char string_get(const string *s, size_t i, int *ok) {
    bool in = s && s->data && i < s->length;
    if (ok) *ok = in ? 1 : 0;
    return in ? s->data[i] : 0;
}
