// The small text helpers the form readers share: ASCII case folding and comparisons over
// bounded byte ranges (pages are lengths of bytes, not terminated texts), white space, and one
// attribute value (quoted or bare) of a tag. Pure functions; any thread.
#pragma once

#include <cstddef>

// ASCII letters to lower case; every other byte as it is.
char forms_lower(char c);
// Space or tab.
bool forms_blank(char c);
// Space, tab, CR, LF, form feed or vertical tab.
bool forms_space(char c);
// The n bytes at a begin with prefix, letters compared without case.
bool forms_starts_nocase(const char *a, size_t n, const char *prefix);
// The n bytes at a are the text b, letters compared without case.
bool forms_eq_nocase(const char *a, size_t n, const char *b);
// Two terminated texts equal without case.
bool forms_same_nocase(const char *a, const char *b);
// The first place of needle (any case) in [p, end), or null.
const char *forms_find_nocase(const char *p, const char *end, const char *needle);
// An attribute value at p (right after '='): quoted by ' or ", or bare up to white space or '>'.
// Its bytes are [*vs, *ve); the answer is the position after it.
const char *forms_attr_value(const char *p, const char *end, const char **vs, const char **ve);
// One line of at most width bytes from the n bytes at s: the whole when it fits, else up to the
// last space within the width (the space dropped), else width bytes. Its length; *next is where
// the rest starts, spaces after the cut skipped.
size_t forms_line_cut(const char *s, size_t n, size_t width, size_t *next);
