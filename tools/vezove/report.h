// The reports of a finished log_summary: the plain-words report, the JSON summary and the
// --events listing. Each reads the record only and returns one heap text the caller frees, or
// nullptr when memory ran out while writing it (never a cut text). max_cap bounds the text's
// buffer, as memory running out would. One thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct log_summary;
struct ls_note;
struct ls_sb;

char *ls_text(const log_summary *s, size_t max_cap = SIZE_MAX);
char *ls_json(const log_summary *s, size_t max_cap = SIZE_MAX);
char *ls_events_table(const log_summary *s, size_t max_cap = SIZE_MAX);

// The words of one timeline note (at most size - 1 characters).
void group_words(const log_summary *s, const ls_note *note, char *out, size_t size);
// The PROTOCOL section of the plain report.
void proto_text(const log_summary *s, ls_sb *sb);
// Control bytes other than the newline become '?', so a log line cannot drive the terminal.
void ls_neutralise_report(char *text);
