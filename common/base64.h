// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) into caller buffers: how
// arbitrary bytes travel inside JSON. Any thread; no state; nothing logs.
#pragma once

#include <cstddef>
#include <cstdint>

// Room needed by base64_encode for n bytes, terminator included.
inline size_t base64_encoded_size(size_t n) { return 4 * ((n + 2) / 3) + 1; }

// Writes the text and a terminator; returns its length, or -1 when out is NULL, size is 0,
// bytes is NULL with n > 0, or size is below base64_encoded_size(n).
int64_t base64_encode(const void *bytes, size_t n, char *out, size_t size);
// Decodes len characters (trailing "=" ignored, padding optional); returns the byte count, or -1
// for NULL text or out, size 0, a character outside the alphabet, or output that does not fit.
// A failed decode may have written part of out.
int64_t base64_decode(const char *text, size_t len, void *out, size_t size);
