// The run-log line reader: turns the bytes of each run-log file into lines, and each line into its
// time stamp, run, level, event key with its table row, and message with its key=value fields; it
// follows the runs from their start and end markers and hands every event line to the dispatch.
// One thread; the caller owns the record and opens and closes the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct log_summary;

// Reads the whole open file and feeds its lines; path names it in the record's file list.
void ls_feed_file(log_summary *s, const char *path, FILE *file);
// Parses one line (without its newline); cut is set for a last line that had no newline.
void ls_feed_line(log_summary *s, const char *line, bool cut);

// The "[<seconds>]" a line begins with: its value into *t and the text after "]"; nullptr when
// the line does not begin so.
const char *ls_parse_stamp(const char *line, double *t);

// The first field key=value of the message: its value (at most size - 1 characters, always
// terminated) into out; false, with out empty, when the key is absent.
bool ls_kv(const char *message, const char *key, char *out, size_t size);
bool kv_bool(const char *message, const char *key);    // the value is exactly "true"
double kv_num(const char *message, const char *key);   // its numeric beginning; 0 when absent
// The longest decimal number at the start of text; 0 when there is none.
double ls_number(const char *text);
// UTC seconds of "%d-%d-%dT%d:%d:%d"; 0 when the numbers are not there or out of range.
int64_t ls_parse_utc(const char *text);
