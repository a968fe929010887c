// Bounded copies of C texts into fixed-size fields (records, settings, command-line values).
// Pure functions, safe on any thread; nothing here logs or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// Where a cut text may end.
enum text_cut {
    TEXT_CUT_BYTES = 0,  // at any byte
    TEXT_CUT_UTF8 = 1,   // never inside a UTF-8 sequence
};

// Copies src (NULL: the empty text) into dst of size bytes, cut to at most max bytes and to
// size - 1, always terminated; nothing is written when dst is NULL or size is 0. A byte cut
// reads src no further than the copy reaches, so src may be a piece of an unterminated buffer
// (a UTF-8 cut reads one byte more). Returns the number of bytes copied.
size_t text_copy(char *dst, size_t size, const char *src, size_t max = SIZE_MAX,
                 text_cut cut = TEXT_CUT_BYTES);

// Reads the UTF-8 character at the start of s (len bytes, len > 0): returns how many bytes it
// takes and sets *cp. A bad sequence (stray continuation byte, overlong form, surrogate, beyond
// U+10FFFF, or cut short) gives U+FFFD for its longest valid-looking start, at least one byte,
// so a reader that keeps going replaces each bad sequence by one U+FFFD. 0 for len 0.
size_t text_utf8_next(const char *s, size_t len, uint32_t *cp);
// Writes code point cp (at most U+10FFFF) as UTF-8 into out (room for 4); returns the byte count.
size_t text_utf8_put(uint32_t cp, char *out);
