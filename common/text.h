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
// size - 1, always terminated; nothing is written when dst is NULL or size is 0. Returns the
// number of bytes copied.
size_t text_copy(char *dst, size_t size, const char *src, size_t max = SIZE_MAX,
                 text_cut cut = TEXT_CUT_BYTES);
