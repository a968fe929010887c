// Text-building helpers shared by the CAT profile's plan and its steps. Rig thread only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Writes a formatted text into a fixed field, cut to it.
template <size_t N>
void profile_fill(char (&field)[N], const char *fmt, ...) __attribute__((format(printf, 2, 3)));
template <size_t N>
void profile_fill(char (&field)[N], const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(field, N, fmt, ap);
    va_end(ap);
}

// Appends a formatted text to the text already in buf (size bytes), cut to it.
void profile_append(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// "s" unless the count is exactly 1.
inline const char *profile_plural(long n) { return n == 1 ? "" : "s"; }
