// The verdicts: after the last file is read, at most twelve plain sentences that say what went
// wrong, each with a score that orders them and a place in the log to look at. One thread.
#pragma once

struct log_summary;
struct ls_verdict;

// Formats and inserts one verdict after every kept verdict of the same or higher score; at twelve
// the lowest goes. Returns the stored verdict, or nullptr when it was not kept.
ls_verdict *ls_add_verdict(log_summary *s, int score, int run, int file, int line, double t, const char *format, ...)
    __attribute__((format(printf, 7, 8)));
// Every rule, then the protocol tracker's verdicts, the after-traffic step and the final sort.
void ls_draw_verdicts(log_summary *s);
