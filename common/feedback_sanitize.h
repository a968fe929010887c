// Cleans operator text (and anything else bound for a report, a mail or a log shown to people):
// removes terminal escape and control sequences, control and invisible characters, turns line
// separators into line feeds and replaces invalid UTF-8, counting what it changed. Pure functions,
// any thread; the caller owns every buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct feedback_sanitize_stats {
    uint64_t in_bytes = 0;   // input length before any cut
    uint64_t out_bytes = 0;
    uint64_t invalid = 0;    // invalid UTF-8 sequences replaced by U+FFFD
    uint64_t escapes = 0;    // terminal escape sequences removed
    uint64_t controls = 0;   // control characters removed or turned into line feeds
    uint64_t invisible = 0;  // invisible or direction-changing characters removed
    bool cut = false;        // input or output was longer than allowed
};

constexpr size_t FEEDBACK_MAX_IN = 65536;
constexpr size_t FEEDBACK_MAX_OUT = 16384;

// Cleans at most max_in bytes of text into out (at most max_out bytes and cap - 1, always
// terminated, never a partial character); returns the bytes written. stats may be null.
size_t feedback_sanitize_max(const char *text, size_t len, char *out, size_t cap, size_t max_out,
                             size_t max_in, feedback_sanitize_stats *stats);
// The same with the usual limits: 65536 bytes in, 16384 out.
size_t feedback_sanitize(const char *text, size_t len, char *out, size_t cap,
                         feedback_sanitize_stats *stats);
// One line saying what was changed, empty when nothing was (or stats is null).
void feedback_sanitize_summary(const feedback_sanitize_stats *stats, char *buf, size_t cap);

// The UTF-8 character at p[i] (a byte of 128 or more) of n bytes: returns its length; *cp is the
// code point, or -1 for an invalid sequence of that length (overlong, surrogate, cut short).
size_t utf8_decode_at(const unsigned char *p, size_t n, size_t i, int64_t *cp);
