// The pieces every report of the log summariser is written with: a growing string builder with
// plain, formatted, word-wrapped and JSON-string appends; the duration and wall-time formats; the
// time of a moment in a run; the plain-words gloss of a serial-port error; the sentence of one
// hardware-fault episode. One thread; a builder's text belongs to whoever takes it.
#pragma once

#include <cstddef>
#include <cstdint>

struct log_summary;
struct ls_episode;

struct ls_sb {
    char *buf = nullptr;  // NUL-terminated once allocated
    size_t len = 0;
    size_t cap = 0;
    bool failed = false;  // an append was dropped because memory ran out
    size_t max_cap = SIZE_MAX;  // growth beyond this fails as when memory runs out
};

void ls_sb_puts(ls_sb *sb, const char *text);
void ls_sb_printf(ls_sb *sb, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text word-wrapped into lines of at most 78 columns (a longer word stands alone), the first
// line after first, later ones after next; ends with a newline.
void ls_sb_wrap(ls_sb *sb, const char *first, const char *next, const char *text);
// The text as a JSON string literal; bytes that are not valid UTF-8 become \ufffd.
void sb_json_str(ls_sb *sb, const char *text);
// Hands the text over (the caller frees it); nullptr when an append failed, so no cut text is ever
// taken for a whole one. The builder is left empty.
char *ls_sb_take(ls_sb *sb);
void ls_sb_free(ls_sb *sb);

// A duration, or a time into a run: "-", "4.2 s", "37 s", "12 min 5 s", "10 min", "2 h 3 min".
void ls_fmt_t(double seconds, char *out, size_t size);
// A wall time: "?" for 0 or less, else "HH:MM:SS UTC", with the date "YYYY-MM-DD HH:MM:SS UTC".
void ls_fmt_utc(int64_t epoch_s, char *out, size_t size, bool with_date);
// A moment t of run r: its wall time when the run's start is known, else the duration form.
void ls_fmt_moment(const log_summary *s, int run, double t, char *out, size_t size);
// Whether the run was written on Linux (its platform word begins "linux").
bool ls_run_is_linux(const log_summary *s, int run);

// What a serial-port error text means in plain words ("" when nothing is known); a "failed: <n>"
// number is read as an errno on a Linux run, else as a Windows error.
const char *ls_serial_gloss(const char *error_text, bool linux_run);
// The sentence of one hardware-fault episode, cut to size.
void ls_episode_text(const log_summary *s, const ls_episode *e, char *out, size_t size);

// Formats into out (size > 0), cut to size - 1 characters; a cut is what the caller wants.
void ls_format(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// "s" unless n is exactly 1.
inline const char *ls_plural(unsigned long n) { return n == 1 ? "" : "s"; }
